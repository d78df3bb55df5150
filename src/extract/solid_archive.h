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
  // this process decodes with, for all the lanes together.
  SolidArchive(ZipSource& source, const zipformat::SolidTrailer& trailer, uint64_t streamOffset,
               unsigned maxWindowLog);
  ~SolidArchive();
  SolidArchive(const SolidArchive&) = delete;
  SolidArchive& operator=(const SolidArchive&) = delete;

  // The index's records, in order; then Check. Check raises CZipException (badZipFile, or
  // solidWindowTooLarge) when the index and the trailer disagree, when a record is not of a
  // solid archive, when the lane table does not cover the stream and the index exactly, or when
  // a lane's frame needs a larger window than its record states or the lanes together need more
  // than this process decodes with, or states another length.
  void Add(const ZipEntryInfo& info);
  void Check();

  const zipformat::SolidTrailer& Trailer() const { return m_trailer; }
  // The lanes (after Check): 1 for an archive of one stream. Lane k holds the entries
  // [LaneFirst(k), LaneFirst(k + 1)), the last to the end.
  size_t LaneCount() const { return m_lanes.size(); }
  uint16_t LaneFirst(size_t lane) const;

  // Writes file entry `index` to `relative` below `folder` as EntryExtractor::WriteFile does:
  // pieces of `pieceSize` bytes to the callback, the file removed unless complete and checked,
  // aborted or abortedSafely when the callback stops it; `writer` creates and finishes the
  // file as it does ZIP entries' files. Damage in the stream is raised against the file being
  // written; the lane's entries after it then fail at once. Extract, Test and Head may be called
  // on different threads at once for entries of different lanes.
  bool Extract(uint16_t index, const ZipEntryInfo& info, const std::string& folder,
               const std::string& relative, ExtractionCallback* callback, uint32_t pieceSize,
               EntryExtractor& writer);
  // Reads file entry `index` through every check, writing nothing.
  void Test(uint16_t index, const ZipEntryInfo& info);
  // The first up to n bytes of entry `index`, unchecked.
  std::vector<uint8_t> Head(uint16_t index, const ZipEntryInfo& info, size_t n);

 private:
  // One independent frame and the entries it holds, with the stream that decodes it.
  struct Lane {
    uint16_t first = 0;  // its first entry
    uint64_t start = 0;  // its first byte in the decoded data of all lanes
    SolidStreamPlace place;
    std::vector<FilteredSpan> spans;  // counted from the lane's start
    std::unique_ptr<SolidStream> stream;
    bool finished = false;  // the stream's end was checked
    int broken = 0;         // the cause that stopped the stream; later entries fail with it
    unsigned long brokenOsError = 0;
    std::vector<uint8_t> scratch;
  };
  // The lane table, checked against the index and the stream.
  void ReadLanes();
  // A lane's frame header: its window and, when it states one, its length.
  void CheckFrame(const Lane& lane, unsigned windowLog) const;
  Lane& LaneOf(uint16_t index);
  // Positions the entry's lane at its start; raises the damage that stops it.
  Lane& SeekTo(uint16_t index);
  // The stream's calls, recording damage so that later entries fail at once.
  const uint8_t* Take(Lane& lane, size_t n, uint8_t* scratch);
  const uint8_t* TakeSome(Lane& lane, size_t n, size_t& got);
  // After a file's bytes: at the lane's end, its own checks.
  void FinishIfAtEnd(Lane& lane);
  template <typename Call>
  auto Guarded(Lane& lane, Call call) -> decltype(call());

  ZipSource& m_source;
  zipformat::SolidTrailer m_trailer;
  uint64_t m_streamOffset;
  unsigned m_maxWindowLog;
  std::vector<uint64_t> m_starts;  // each entry's first byte in the decoded data
  std::vector<FilteredSpan> m_spans;
  uint64_t m_sum = 0;
  std::vector<Lane> m_lanes;
  platform::Mutex m_sourceLock;  // the lanes' workers read the one source in turn
};

}  // namespace zip_internal
