/*
 * Turns a solid archive's index into lanes of zstd-decoded data and reads each file's bytes from
 * its lane's stream. Add runs once per index record, in order, and collects each entry's start in
 * the decoded data and its filtered span. Check then matches these against the trailer, builds one
 * lane (or one per lane-table record) and checks each lane's frame header. Extract, Test and Head
 * go through SeekTo, which keeps the lane's SolidStream when the entry lies at or after its
 * position and starts a new one otherwise. They read through Guarded, so a failure stays recorded
 * on the lane.
 */
#include "extract/solid_archive.h"

#include <libdeflate.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header, read before decoding (a static library)
#include <zstd.h>

#include <algorithm>

#include "bytes/byte_order.h"
#include "extract/entry_extractor.h"
#include "extract/zip_exception.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "zipformat/address_filter.h"

namespace zip_internal {

// Holds the source by reference, so the source must outlive this object and every stream it
// starts.
SolidArchive::SolidArchive(ZipSource& source, const zipformat::SolidTrailer& trailer,
                           uint64_t streamOffset, unsigned maxWindowLog)
    : m_source(source),
      m_trailer(trailer),
      m_streamOffset(streamOffset),
      m_maxWindowLog(maxWindowLog) {}

SolidArchive::~SolidArchive() = default;

// Records must come in index order, because m_uOffset has to equal the number of records added so
// far. Starts are running totals of the sizes: sizes 100, 0 and 150 give starts 0, 100 and 100,
// and leave m_sum at 250.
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
  // Widened to 64 bits so that offset plus length cannot wrap: offset 90 with length 20 in a
  // 100-byte entry fails. A kept span counts in whole-stream bytes, and its file field is the
  // entry's own start.
  if (filter.filter != 0 && uint64_t{filter.offset} + filter.length > uint64_t{info.m_uUncomprSize})
    fail();
  // In order and apart: each starts at or after the one before ends.
  if (filter.filter != 0 && filter.length > 0)
    m_spans.push_back(
        FilteredSpan{m_sum + filter.offset, filter.length, m_sum, filter.filter, image});
  m_sum += info.m_uUncomprSize;
}

void SolidArchive::Check() {
  // Expects every record to have been added. The trailer must agree with them in total size and
  // entry count, and may set no flag other than the lanes one.
  if (m_trailer.method != zipformat::kSolidMethodZstd ||
      (m_trailer.flags & ~zipformat::kSolidFlagLanes) != 0 || m_sum != m_trailer.total ||
      m_starts.size() != m_trailer.entries)
    throw CZipException(CZipException::badZipFile);
  if (m_trailer.windowLog > m_maxWindowLog) throw CZipException(CZipException::solidWindowTooLarge);
  if (m_trailer.flags & zipformat::kSolidFlagLanes) return ReadLanes();
  Lane lane;
  // Without a lane table, one lane covers the whole stream. Its decoder may use the full process
  // limit, while CheckFrame holds the frame to the trailer's windowLog.
  lane.place =
      SolidStreamPlace{m_streamOffset, m_trailer.streamSize, m_trailer.total, m_maxWindowLog};
  lane.spans = m_spans;
  CheckFrame(lane, m_trailer.windowLog);
  m_lanes.push_back(std::move(lane));
}

void SolidArchive::ReadLanes() {
  const auto fail = [] { throw CZipException(CZipException::badZipFile); };
  uint8_t bytes[zipformat::LaneTableSize(zipformat::kMaxLanes)] = {};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof bytes, m_trailer.streamSize));
  if (m_source.ReadAt(m_streamOffset, bytes, n) != n) fail();
  bytes::ByteReader in(bytes, n);
  std::vector<zipformat::SolidLane> table;
  if (!zipformat::ReadLaneTable(in, table)) fail();
  // The lanes cover the stream and the index from end to end, in order, none empty; their
  // windows together stay within this process's one.
  uint64_t offset = zipformat::LaneTableSize(table.size());
  // Lane data begin right after the table, and each lane must start where the one before it ended,
  // so offset walks the stream with no gaps or overlaps.
  uint64_t windows = 0;
  for (size_t k = 0; k < table.size(); ++k) {
    const zipformat::SolidLane& record = table[k];
    const size_t first = record.firstEntry;
    // Since first must be below end, the firstEntry values strictly increase: firsts 0, 3, 3 fail
    // at the second lane, which would hold no entries.
    const size_t end = k + 1 < table.size() ? table[k + 1].firstEntry : m_starts.size();
    if (k == 0 && first != 0) fail();
    if (first >= end || end > m_starts.size()) fail();
    if (record.offset != offset || record.size == 0 || record.size > m_trailer.streamSize - offset)
      fail();
    offset += record.size;
    const uint64_t start = m_starts[first];
    const uint64_t stop = end < m_starts.size() ? m_starts[end] : m_sum;
    // A lane whose first entry starts at 100, followed by a lane starting at 400, must decode to
    // exactly 300 bytes.
    if (record.decoded != stop - start) fail();
    if (record.windowLog < 10 || record.windowLog > m_maxWindowLog)
      throw CZipException(CZipException::solidWindowTooLarge);
    // Windows are summed because lanes may decode at once on different threads. With a limit of
    // 2^27, two lanes of 2^26 fit exactly and a third fails.
    windows += uint64_t{1} << record.windowLog;
  }
  if (offset != m_trailer.streamSize) fail();
  if (windows > (uint64_t{1} << m_maxWindowLog))
    throw CZipException(CZipException::solidWindowTooLarge);

  m_lanes.resize(table.size());
  for (size_t k = 0; k < table.size(); ++k) {
    Lane& lane = m_lanes[k];
    lane.first = static_cast<uint16_t>(table[k].firstEntry);
    lane.start = m_starts[lane.first];
    lane.place = SolidStreamPlace{m_streamOffset + table[k].offset, table[k].size, table[k].decoded,
                                  table[k].windowLog};
    const uint64_t end = lane.start + table[k].decoded;
    // A span lies inside one entry and lanes split at entry boundaries, so a span that starts in
    // the lane also ends in it. Its start and file are rebased to the lane's first byte.
    for (const FilteredSpan& span : m_spans) {
      if (span.start < lane.start || span.start >= end) continue;
      FilteredSpan own = span;
      own.start -= lane.start;
      own.file -= lane.start;
      lane.spans.push_back(own);
    }
    CheckFrame(lane, table[k].windowLog);
  }
}

void SolidArchive::CheckFrame(const Lane& lane, unsigned windowLog) const {
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof head, lane.place.size));
  if (m_source.ReadAt(lane.place.offset, head, n) != n)
    throw CZipException(CZipException::badZipFile);
  ZSTD_frameHeader frame{};
  // A nonzero result is either an error or a request for more header bytes than were read, and
  // both fail. A frame without a content checksum is refused, so the decoder verifies each lane at
  // its end.
  if (ZSTD_getFrameHeader(&frame, head, n) != 0 || frame.frameType != ZSTD_frame ||
      !frame.checksumFlag)
    throw CZipException(CZipException::badZipFile);
  // Exceeding the process limit is reported as too large a window; exceeding only the lane's
  // stated log counts as damage.
  if (frame.windowSize > (1ull << m_maxWindowLog))
    throw CZipException(CZipException::solidWindowTooLarge);
  // A frame that needs more than the archive says it does: the memory its reader plans for
  // would not hold it.
  if (frame.windowSize > (1ull << windowLog)) throw CZipException(CZipException::badZipFile);
  if (frame.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
      frame.frameContentSize != lane.place.total)
    throw CZipException(CZipException::badZipFile);
}

uint16_t SolidArchive::LaneFirst(size_t lane) const {
  return lane < m_lanes.size() ? m_lanes[lane].first : static_cast<uint16_t>(m_starts.size());
}

SolidArchive::Lane& SolidArchive::LaneOf(uint16_t index) {
  // Walks down from the last lane to the first one whose first entry is at or below index. It
  // needs at least one lane.
  size_t k = m_lanes.size() - 1;
  while (k > 0 && m_lanes[k].first > index) --k;
  return m_lanes[k];
}

template <typename Call>
auto SolidArchive::Guarded(Lane& lane, Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const CZipException& e) {
    // Kept on the lane so that its later entries fail in SeekTo with the same cause. A file error
    // keeps its OS code so it can be raised again as a CFileException.
    lane.broken = e.m_iCause;
    throw;
  } catch (const CFileException& e) {
    lane.broken = CZipException::generic;
    lane.brokenOsError = e.m_lOsError;
    throw;
  }
}

SolidArchive::Lane& SolidArchive::SeekTo(uint16_t index) {
  Lane& lane = LaneOf(index);
  const uint64_t start = m_starts[index] - lane.start;
  // A stream cannot go back, so one already past the entry is dropped and the lane is decoded
  // afresh. With entries at 0, 100 and 250: after entry 0 the position is 100, entry 2 then skips
  // 150, and entry 0 again restarts the lane.
  if (lane.stream && lane.stream->Position() > start) lane.stream.reset();
  if (!lane.stream) {
    // A fresh stream clears the recorded damage, so entries before that damage can be read again.
    // The source lock is passed only when there are several lanes.
    lane.broken = 0;
    lane.finished = false;
    lane.stream = std::make_unique<SolidStream>(m_source, lane.place, lane.spans,
                                                m_lanes.size() > 1 ? &m_sourceLock : nullptr);
  }
  if (lane.broken != 0) {
    // Nothing of this entry can be decoded: the stream stopped before it.
    if (lane.broken == CZipException::generic) throw CFileException(lane.brokenOsError, {});
    throw CZipException(lane.broken);
  }
  Guarded(lane, [&] {
    lane.stream->Skip(start - lane.stream->Position());
    return 0;
  });
  return lane;
}

const uint8_t* SolidArchive::Take(Lane& lane, size_t n, uint8_t* scratch) {
  return Guarded(lane, [&] { return lane.stream->Next(n, scratch); });
}

const uint8_t* SolidArchive::TakeSome(Lane& lane, size_t n, size_t& got) {
  return Guarded(lane, [&] { return lane.stream->Some(n, got); });
}

void SolidArchive::FinishIfAtEnd(Lane& lane) {
  if (lane.finished || lane.stream->Position() != lane.place.total) return;
  Guarded(lane, [&] {
    lane.stream->Finish();
    return 0;
  });
  lane.finished = true;
}

bool SolidArchive::Extract(uint16_t index, const ZipEntryInfo& info, const std::string& folder,
                           const std::string& relative, ExtractionCallback* callback,
                           uint32_t pieceSize, EntryExtractor& writer) {
  const std::string destination = EntryExtractor::Destination(folder, relative);
  // Damage before this entry is its failure too, with nothing created for it.
  Lane& lane = SeekTo(index);
  platform::File out = writer.CreateNew(folder, relative, destination);
  PartialFile partial(out, destination);

  // Pieces for the callback are whole (gathered across buffers); with nobody to report to, the
  // data go out as they lie in the buffers.
  if (callback && lane.scratch.size() < pieceSize) lane.scratch.resize(pieceSize);
  uint64_t left = info.m_uUncomprSize;
  uint32_t crc = 0;
  int stop = 0;
  while (left > 0) {
    size_t n = 0;
    const uint8_t* piece = nullptr;
    if (callback) {
      n = static_cast<size_t>(std::min<uint64_t>(left, pieceSize));
      piece = Take(lane, n, lane.scratch.data());
    } else {
      piece = TakeSome(lane,
                       static_cast<size_t>(std::min<uint64_t>(left, SolidStream::kBufferSize)), n);
    }
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece, n));
    out.Write(piece, n);
    left -= n;
    if (callback && !callback->AdvanceProgress(static_cast<uint32_t>(n))) {
      // Stopping after the last byte leaves the file whole, so the stop is abortedSafely when
      // nothing is left and aborted otherwise.
      stop = left > 0 ? CZipException::aborted : CZipException::abortedSafely;
      break;
    }
  }
  // A safely stopped file is still checked; only a file cut short skips the CRC and the lane's end
  // check.
  if (stop != CZipException::aborted) {
    if (crc != info.m_uCrc32) throw CZipException(CZipException::badCrc, destination);
    FinishIfAtEnd(lane);
  }
  return writer.EndFile(out, partial, destination, info, stop, callback);
}

void SolidArchive::Test(uint16_t index, const ZipEntryInfo& info) {
  Lane& lane = SeekTo(index);
  uint64_t left = info.m_uUncomprSize;
  uint32_t crc = 0;
  while (left > 0) {
    size_t n = 0;
    const uint8_t* piece =
        TakeSome(lane, static_cast<size_t>(std::min<uint64_t>(left, SolidStream::kBufferSize)), n);
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece, n));
    left -= n;
  }
  if (crc != info.m_uCrc32) throw CZipException(CZipException::badCrc, info.m_szFileName);
  FinishIfAtEnd(lane);
}

std::vector<uint8_t> SolidArchive::Head(uint16_t index, const ZipEntryInfo& info, size_t n) {
  Lane& lane = SeekTo(index);
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(n, info.m_uUncomprSize)));
  if (!head.empty()) {
    const uint8_t* at = Take(lane, head.size(), head.data());
    // Take may return a pointer into the stream's buffer, which is valid only until the next call,
    // so the bytes are copied out. Neither the CRC nor the frame end is checked.
    if (at != head.data()) std::copy(at, at + head.size(), head.begin());
  }
  return head;
}

}  // namespace zip_internal
