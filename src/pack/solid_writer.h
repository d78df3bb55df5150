// Writes a solid archive (zipformat/solid_format.h): the index, then every file's bytes as one
// zstd stream, then the end record with the trailer. The index goes first with its CRC-32s still
// zero and is written again, the same size, once the files have been read: each file is read
// once, a piece at a time, so the memory stays that of the compressor whatever the file sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/output_file.h"
#include "pack/source_tree.h"
#include "zipformat/address_filter.h"

namespace pack {

// zstd's levels 1-22; the default packs an application folder about as small as 7-Zip's solid
// archive (-mx=7) in about its time.
constexpr int kSolidMinLevel = 1;
constexpr int kSolidMaxLevel = 22;
constexpr int kSolidDefaultLevel = 19;
constexpr unsigned kSolidDefaultLanes = 2;

struct SolidOptions {
  int level = kSolidDefaultLevel;
  unsigned windowLog = 27;           // at most what the package's launcher decodes with
  bool addressFilter = true;         // 64-bit programs through the address filter
  bool branchFilter = false;         // other x86/x64 programs' code through the branch filter
  std::optional<int64_t> fixedTime;  // SOURCE_DATE_EPOCH: every entry gets this time (UTC)
  unsigned threads = 0;              // 0: one per processor
  // Independent frames, each a contiguous run of files, decoded side by side; 1 makes the one
  // stream that launchers before lanes read.
  unsigned lanes = kSolidDefaultLanes;
  std::function<void(uint64_t done)> progress;
};

struct SolidSummary {
  uint64_t total = 0;       // bytes of all files
  uint64_t streamSize = 0;  // bytes of the compressed stream
  size_t filtered = 0;      // files that went through a filter
  size_t lanes = 1;
};

// Appends the archive to `out`. Raises PackError for a file that cannot be read or changes while
// it is read, and for more entries or larger files than the launcher reads.
SolidSummary WriteSolidArchive(OutputFile& out, const std::vector<SourceItem>& items,
                               const SolidOptions& options);

// How the entries of a solid archive go into lanes: each lane a contiguous run of entries from
// `first` on, cut at the entry boundaries nearest to equal shares of the decoded bytes (a file
// larger than a share stays whole, so its lane is larger), never a lane without bytes. Its
// window is the smallest that holds the lane (at least 1 KiB) while the lanes' windows together
// stay within 2^windowLogBudget: smaller lanes take what they need first, the others share the
// rest. One lane when `lanes` is 1 or the files do not divide.
struct LanePlan {
  size_t first = 0;
  uint64_t decoded = 0;
  unsigned windowLog = 10;
};
std::vector<LanePlan> PlanLanes(const std::vector<uint64_t>& sizes, unsigned lanes,
                                unsigned windowLogBudget);

// A lane's window. Its decoder writes the lane into fresh pages of memory up to the window's
// size, and many small files gain little from matches far back, where a folder of libraries
// gains a few percent: a lane planned larger than kSmallWindowLog (so holding more than it)
// takes it when `frameSize` (a quick pass over the lane) is at most 1/kWindowSlackPart larger
// with it. Quick passes see the
// long repeats between libraries, but not what the default level finds in text a few MiB back
// (on 5,000 files of text they saw no cost where the default level lost 0.24% at 8 MiB and 2%
// at 2 MiB): hence one small window, and not a smaller one.
constexpr int kWindowTrialLevel = 3;
constexpr unsigned kSmallWindowLog = 23;    // 8 MiB
constexpr uint64_t kWindowSlackPart = 200;  // 0.5%
unsigned SmallerWindowLog(unsigned planned,
                          const std::function<uint64_t(unsigned windowLog)>& frameSize);

// The stretch of a file the branch filter covers: the code sections of an x86 or x64 program
// (from the first to the end of the last), within its size; nothing for other files.
struct CodeStretch {
  uint32_t offset = 0;
  uint32_t length = 0;
};
std::optional<CodeStretch> BranchFilterStretch(const std::string& name, const uint8_t* head,
                                               size_t size, uint64_t fileSize);
// The image the address filter works with for a file starting with `head`: a 64-bit (PE32+)
// program whose base the filter can take; nothing for any other file.
std::optional<zipformat::AddressImage> AddressFilterImage(const uint8_t* head, size_t size);

}  // namespace pack
