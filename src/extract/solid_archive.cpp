#include "extract/solid_archive.h"

#include <libdeflate.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header, read before decoding (a static library)
#include <zstd.h>

#include <algorithm>

#include "extract/entry_extractor.h"
#include "extract/zip_exception.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "zipformat/address_filter.h"

namespace zip_internal {

SolidArchive::SolidArchive(ZipSource& source, const zipformat::SolidTrailer& trailer,
                           uint64_t streamOffset, unsigned maxWindowLog)
    : m_source(source), m_trailer(trailer) {
  m_place.offset = streamOffset;
  m_place.size = trailer.streamSize;
  m_place.total = trailer.total;
  m_place.maxWindowLog = maxWindowLog;
}

SolidArchive::~SolidArchive() = default;

void SolidArchive::Add(const ZipEntryInfo& info) {
  const auto fail = [] { throw CZipException(CZipException::badZipFile); };
  if (info.m_uMethod != zipformat::kMethodZstd || info.IsEncrypted() || info.m_uComprSize != 0 ||
      info.m_uOffset != m_starts.size())
    fail();
  if (info.IsFolderEntry() && info.m_uUncomprSize != 0) fail();
  m_starts.push_back(m_sum);
  const zipformat::SolidFilterSpan filter =
      zipformat::SolidFilter(info.m_extraField.data(), info.m_extraField.size());
  const zipformat::AddressImage image{filter.imageBase, filter.imageSize};
  switch (filter.filter) {
    case 0:
    case zipformat::kFilterX86Branch:
      break;
    case zipformat::kFilterX64Address:
      if (!zipformat::AddressFilterUsable(image)) fail();
      break;
    default:
      fail();
  }
  if (filter.filter != 0 && uint64_t{filter.offset} + filter.length > uint64_t{info.m_uUncomprSize})
    fail();
  // In order and apart: each starts at or after the one before ends.
  if (filter.filter != 0 && filter.length > 0)
    m_spans.push_back(
        FilteredSpan{m_sum + filter.offset, filter.length, m_sum, filter.filter, image});
  m_sum += info.m_uUncomprSize;
}

void SolidArchive::Check() {
  if (m_trailer.method != zipformat::kSolidMethodZstd || m_trailer.flags != 0 ||
      m_sum != m_trailer.total || m_starts.size() != m_trailer.entries)
    throw CZipException(CZipException::badZipFile);
  if (m_trailer.windowLog > m_place.maxWindowLog)
    throw CZipException(CZipException::solidWindowTooLarge);
  // The first frame's header: its window and, when it states one, its length.
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof head, m_place.size));
  if (m_source.ReadAt(m_place.offset, head, n) != n) throw CZipException(CZipException::badZipFile);
  ZSTD_frameHeader frame{};
  if (ZSTD_getFrameHeader(&frame, head, n) != 0 || frame.frameType != ZSTD_frame ||
      !frame.checksumFlag)
    throw CZipException(CZipException::badZipFile);
  if (frame.windowSize > (1ull << m_place.maxWindowLog))
    throw CZipException(CZipException::solidWindowTooLarge);
  if (frame.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
      frame.frameContentSize != m_trailer.total)
    throw CZipException(CZipException::badZipFile);
}

template <typename Call>
auto SolidArchive::Guarded(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const CZipException& e) {
    m_broken = e.m_iCause;
    throw;
  } catch (const CFileException& e) {
    m_broken = CZipException::generic;
    m_brokenOsError = e.m_lOsError;
    throw;
  }
}

void SolidArchive::SeekTo(uint16_t index) {
  const uint64_t start = m_starts[index];
  if (m_stream && m_stream->Position() > start) m_stream.reset();
  if (!m_stream) {
    m_broken = 0;
    m_finished = false;
    m_stream = std::make_unique<SolidStream>(m_source, m_place, m_spans);
  }
  if (m_broken != 0) {
    // Nothing of this entry can be decoded: the stream stopped before it.
    if (m_broken == CZipException::generic) throw CFileException(m_brokenOsError, {});
    throw CZipException(m_broken);
  }
  Guarded([&] {
    m_stream->Skip(start - m_stream->Position());
    return 0;
  });
}

const uint8_t* SolidArchive::Take(size_t n, uint8_t* scratch) {
  return Guarded([&] { return m_stream->Next(n, scratch); });
}

const uint8_t* SolidArchive::TakeSome(size_t n, size_t& got) {
  return Guarded([&] { return m_stream->Some(n, got); });
}

void SolidArchive::FinishIfAtEnd() {
  if (m_finished || m_stream->Position() != m_place.total) return;
  Guarded([&] {
    m_stream->Finish();
    return 0;
  });
  m_finished = true;
}

bool SolidArchive::Extract(uint16_t index, const ZipEntryInfo& info, const std::string& folder,
                           const std::string& relative, ExtractionCallback* callback,
                           uint32_t pieceSize, EntryExtractor& writer) {
  const std::string destination = EntryExtractor::Destination(folder, relative);
  // Damage before this entry is its failure too, with nothing created for it.
  SeekTo(index);
  platform::File out = writer.CreateNew(folder, relative, destination);
  PartialFile partial(out, destination);

  // Pieces for the callback are whole (gathered across buffers); with nobody to report to, the
  // data go out as they lie in the buffers.
  if (callback && m_scratch.size() < pieceSize) m_scratch.resize(pieceSize);
  uint64_t left = info.m_uUncomprSize;
  uint32_t crc = 0;
  int stop = 0;
  while (left > 0) {
    size_t n = 0;
    const uint8_t* piece = nullptr;
    if (callback) {
      n = static_cast<size_t>(std::min<uint64_t>(left, pieceSize));
      piece = Take(n, m_scratch.data());
    } else {
      piece = TakeSome(static_cast<size_t>(std::min<uint64_t>(left, SolidStream::kBufferSize)), n);
    }
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece, n));
    out.Write(piece, n);
    left -= n;
    if (callback && !callback->AdvanceProgress(static_cast<uint32_t>(n))) {
      stop = left > 0 ? CZipException::aborted : CZipException::abortedSafely;
      break;
    }
  }
  if (stop != CZipException::aborted) {
    if (crc != info.m_uCrc32) throw CZipException(CZipException::badCrc, destination);
    FinishIfAtEnd();
  }
  return writer.EndFile(out, partial, destination, info, stop, callback);
}

void SolidArchive::Test(uint16_t index, const ZipEntryInfo& info) {
  SeekTo(index);
  uint64_t left = info.m_uUncomprSize;
  uint32_t crc = 0;
  while (left > 0) {
    size_t n = 0;
    const uint8_t* piece =
        TakeSome(static_cast<size_t>(std::min<uint64_t>(left, SolidStream::kBufferSize)), n);
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece, n));
    left -= n;
  }
  if (crc != info.m_uCrc32) throw CZipException(CZipException::badCrc, info.m_szFileName);
  FinishIfAtEnd();
}

std::vector<uint8_t> SolidArchive::Head(uint16_t index, const ZipEntryInfo& info, size_t n) {
  SeekTo(index);
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(n, info.m_uUncomprSize)));
  if (!head.empty()) {
    const uint8_t* at = Take(head.size(), head.data());
    if (at != head.data()) std::copy(at, at + head.size(), head.begin());
  }
  return head;
}

}  // namespace zip_internal
