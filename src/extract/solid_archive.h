// The reader's side of a solid archive (zipformat/solid_format.h): the index checked against
// the trailer and the stream's first frame, and each file's bytes taken from the one stream in
// turn. ZipReader lists a solid archive's entries as it lists a ZIP archive's and hands its
// file entries here; entries are read best in order: one further on skips what lies between,
// an earlier one starts the stream again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/extraction_callback.h"
#include "extract/solid_stream.h"
#include "extract/zip_entry_info.h"
#include "extract/zip_source.h"
#include "zipformat/solid_format.h"

namespace zip_internal {

class EntryExtractor;

class SolidArchive {
 public:
  // `streamOffset`: where the stream starts in the source. `maxWindowLog`: the largest window
  // this process decodes with.
  SolidArchive(ZipSource& source, const zipformat::SolidTrailer& trailer, uint64_t streamOffset,
               unsigned maxWindowLog);
  ~SolidArchive();
  SolidArchive(const SolidArchive&) = delete;
  SolidArchive& operator=(const SolidArchive&) = delete;

  // The index's records, in order; then Check. Check raises CZipException (badZipFile, or
  // solidWindowTooLarge) when the index and the trailer disagree, when a record is not of a
  // solid archive, or when the stream's first frame needs too large a window or states another
  // length.
  void Add(const ZipEntryInfo& info);
  void Check();

  const zipformat::SolidTrailer& Trailer() const { return m_trailer; }
  size_t LaneCount() const { return 1; }

  // Writes file entry `index` to `relative` below `folder` as EntryExtractor::WriteFile does:
  // pieces of `pieceSize` bytes to the callback, the file removed unless complete and checked,
  // aborted or abortedSafely when the callback stops it; `writer` creates and finishes the
  // file as it does ZIP entries' files. Damage in the stream is raised against the file being written; the entries after it
  // then fail at once.
  bool Extract(uint16_t index, const ZipEntryInfo& info, const std::string& folder,
               const std::string& relative, ExtractionCallback* callback, uint32_t pieceSize,
               EntryExtractor& writer);
  // Reads file entry `index` through every check, writing nothing.
  void Test(uint16_t index, const ZipEntryInfo& info);
  // The first up to n bytes of entry `index`, unchecked.
  std::vector<uint8_t> Head(uint16_t index, const ZipEntryInfo& info, size_t n);

 private:
  // Positions the stream at the start of entry `index`; raises the damage that stops it.
  void SeekTo(uint16_t index);
  // The stream's calls, recording damage so that later entries fail at once.
  const uint8_t* Take(size_t n, uint8_t* scratch);
  const uint8_t* TakeSome(size_t n, size_t& got);
  // After a file's bytes: at the stream's end, its own checks.
  void FinishIfAtEnd();
  template <typename Call>
  auto Guarded(Call call) -> decltype(call());

  ZipSource& m_source;
  zipformat::SolidTrailer m_trailer;
  SolidStreamPlace m_place;
  std::vector<uint64_t> m_starts;  // each entry's first byte in the decoded data
  std::vector<FilteredSpan> m_spans;
  uint64_t m_sum = 0;
  std::unique_ptr<SolidStream> m_stream;
  bool m_finished = false;  // the stream's end was checked
  int m_broken = 0;         // the cause that stopped the stream; later entries fail with it
  unsigned long m_brokenOsError = 0;
  std::vector<uint8_t> m_scratch;
};

}  // namespace zip_internal
