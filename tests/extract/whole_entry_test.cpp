// The whole-entry path against zlib's stream: which entries take it, and that an entry gives the
// same file, the same pieces of progress and the same error whichever path decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "extract/whole_entry.h"
#include "extract/zip_reader.h"
#include "support/test_support.h"
#include "zip_builder.h"

using testing_support::TempDir;
using zip_internal::FitsWholeEntryBudget;
using zip_internal::WholeEntryBudget;
using zip_test::Build;
using zip_test::Entry;
using zip_test::Pattern;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// The reader's own input blocks: a read larger than this one took an entry's data whole.
constexpr size_t kInputBlock = 1024 * 1024;

// An archive in memory that notes the largest read made of it.
class WatchedSource : public ZipSource {
 public:
  explicit WatchedSource(const std::vector<uint8_t>& bytes, size_t* largest)
      : m_bytes(bytes), m_largest(largest) {}
  uint64_t Size() override { return m_bytes.size(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    *m_largest = std::max(*m_largest, n);
    if (offset >= m_bytes.size()) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, m_bytes.size() - offset));
    std::memcpy(buffer, m_bytes.data() + offset, count);
    return count;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t* m_largest;
};

struct Pieces : ExtractionCallback {
  std::vector<uint32_t> pieces;
  size_t stopAtPiece = 0;  // 1-based; 0 never stops
  bool OnProgress(uint32_t count) override {
    pieces.push_back(count);
    return pieces.size() != stopAtPiece;
  }
};

// What extracting entry 0 gave: the cause raised (0 none), the pieces reported, the file's bytes
// (empty when none is left), and whether the data were read whole.
struct Outcome {
  int cause = 0;
  std::vector<uint32_t> pieces;
  std::vector<uint8_t> file;
  bool fileLeft = false;
  bool whole = false;
};

Outcome Extract(const std::vector<uint8_t>& archive, uint64_t budget, size_t stopAtPiece = 0) {
  Outcome outcome;
  size_t largest = 0;
  ZipReader reader;
  reader.SetWholeEntryBudget(budget);
  reader.OpenArchive(std::make_unique<WatchedSource>(archive, &largest));
  Pieces pieces;
  pieces.stopAtPiece = stopAtPiece;
  reader.SetProgressCallback(&pieces);
  ZipEntryInfo info;
  reader.GetEntryInfo(info, 0);
  TempDir dir;
  try {
    reader.ExtractEntry(0, dir.str());
  } catch (const CZipException& e) {
    outcome.cause = e.m_iCause;
  }
  const std::string path = dir / info.m_szFileName;
  outcome.fileLeft = std::filesystem::exists(path);
  if (outcome.fileLeft) outcome.file = testing_support::ReadBytes(path);
  outcome.pieces = pieces.pieces;
  outcome.whole = largest > kInputBlock;
  return outcome;
}

uint64_t NeedOf(const std::vector<uint8_t>& archive) {
  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(archive));
  ZipEntryInfo info;
  reader.GetEntryInfo(info, 0);
  // What a stored entry would need: its data, which are their own output.
  return info.m_uMethod == 8 ? zip_internal::WholeEntryNeed(info.m_uComprSize, info.m_uUncomprSize)
                             : info.m_uComprSize;
}

void ExpectSame(const Outcome& whole, const Outcome& streamed, const std::string& what) {
  EXPECT_EQ(whole.cause, streamed.cause) << what;
  EXPECT_EQ(whole.pieces, streamed.pieces) << what;
  EXPECT_EQ(whole.fileLeft, streamed.fileLeft) << what;
  EXPECT_TRUE(whole.file == streamed.file) << what;
}

TEST(WholeEntryBudget, TakesDeflatedEntriesUpToIt) {
  EXPECT_EQ(WholeEntryBudget(4), 32 * kMiB);
  EXPECT_EQ(WholeEntryBudget(8), 32 * kMiB);

  struct Case {
    const char* what;
    bool deflated;
    uint32_t compressed, size;
    uint64_t budget;
    bool fits;
  };
  const uint64_t budget = WholeEntryBudget();
  const uint32_t half = static_cast<uint32_t>(budget / 2);
  const std::vector<Case> cases = {
      {"deflated, one byte under", true, half, half - 1, budget, true},
      {"deflated, at", true, half, half, budget, true},
      {"deflated, one byte over", true, half, half + 1, budget, false},
      {"stored: nothing to inflate", false, 10, 10, budget, false},
      {"a 100 MB entry streams", true, 30'000'000, 100'000'000, budget, false},
      {"the largest entry streams", true, 0xFFFFFFFFu, 0xFFFFFFFFu, budget, false},
      {"budget 0 streams even an empty entry", true, 2, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitsWholeEntryBudget(c.deflated, c.compressed, c.size, c.budget), c.fits) << c.what;
}

TEST(WholeEntry, EntriesAtTheBudgetsEdgesExtractAlikeByBothPaths) {
  // Text, then noise that deflate cannot shrink: its data need more than one block of the
  // stream's input, deflated or not.
  std::vector<uint8_t> data = Pattern(2'000'000, 5);
  uint32_t x = 7;
  for (int i = 0; i < 3'000'000; ++i) {
    x = x * 1664525u + 1013904223u;
    data.push_back(static_cast<uint8_t>(x >> 24));
  }
  for (const uint16_t method : {uint16_t{8}, uint16_t{0}}) {
    const std::vector<uint8_t> archive = Build({Entry{"edge.bin", data, method}});
    const uint64_t need = NeedOf(archive);
    const Outcome streamed = Extract(archive, 0);
    EXPECT_FALSE(streamed.whole);
    EXPECT_EQ(streamed.cause, 0);
    struct Case {
      const char* what;
      uint64_t budget;
      bool whole;
    };
    for (const Case& c : {Case{"budget one byte under the need", need - 1, false},
                          Case{"budget at the need", need, true},
                          Case{"budget one byte over the need", need + 1, true}}) {
      const std::string what = std::string(c.what) + (method == 8 ? ", deflated" : ", stored");
      const Outcome outcome = Extract(archive, c.budget);
      // Stored data are copied through the stream's input buffer whatever the budget.
      EXPECT_EQ(outcome.whole, c.whole && method == 8) << what;
      ExpectSame(outcome, streamed, what);
    }
  }
}

TEST(WholeEntry, DamageIsReportedAsTheStreamReportsIt) {
  const std::vector<uint8_t> data = Pattern(2'000'000, 9);
  // A byte flipped in the middle of the deflated data: zlib meets the damage part-way, after
  // pieces have been written and reported.
  std::vector<uint8_t> flipped = Build({Entry{"d.bin", data}});
  const size_t dataStart = 30 + 5;
  const size_t compressed = flipped.size() / 2;  // well inside the data
  flipped[dataStart + compressed / 2] ^= 0x5A;
  Entry badCrc{"d.bin", data};
  badCrc.crc = 0x12345678;
  Entry corrupt{"d.bin", data};
  corrupt.corruptData = true;
  Entry longer{"d.bin", data};
  longer.uncompressedSize = 1'999'999;
  Entry shorter{"d.bin", data};
  shorter.uncompressedSize = 2'000'001;
  Entry storedCrc{"d.bin", data, 0};
  storedCrc.crc = 1;
  Entry descriptorCrc{"d.bin", data, 8, {}, true};
  descriptorCrc.descriptorCrc = 2;
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
  };
  const std::vector<Case> cases = {
      {"a byte flipped mid-stream", flipped},
      {"wrong CRC", Build({badCrc})},
      {"wrong CRC, stored", Build({storedCrc})},
      {"wrong CRC in the data descriptor", Build({descriptorCrc})},
      {"a reserved block type", Build({corrupt})},
      {"more data than declared", Build({longer})},
      {"less data than declared", Build({shorter})},
  };
  for (const Case& c : cases) {
    const Outcome streamed = Extract(c.archive, 0);
    EXPECT_NE(streamed.cause, 0) << c.what;
    EXPECT_FALSE(streamed.fileLeft) << c.what;
    ExpectSame(Extract(c.archive, WholeEntryBudget()), streamed, c.what);
  }
}

TEST(WholeEntry, ACancelStopsAtTheNextPieceAsWhenStreamed) {
  const std::vector<uint8_t> archive = Build({Entry{"c.bin", Pattern(1'000'000, 4)}});
  for (const size_t stopAt : {size_t{1}, size_t{7}, size_t{16}}) {  // 16: the last piece
    const Outcome whole = Extract(archive, WholeEntryBudget(), stopAt);
    EXPECT_EQ(whole.pieces.size(), stopAt);
    EXPECT_EQ(whole.cause, stopAt == 16 ? 106 : 105);
    ExpectSame(whole, Extract(archive, 0, stopAt), "stop at piece " + std::to_string(stopAt));
  }
}

TEST(WholeEntry, TheDefaultBudgetStreamsALargerEntry) {
  // Its output alone fills the budget.
  const std::vector<uint8_t> archive =
      Build({Entry{"large.bin", Pattern(static_cast<size_t>(WholeEntryBudget()), 3)}});
  const Outcome streamed = Extract(archive, WholeEntryBudget());
  EXPECT_FALSE(streamed.whole);
  EXPECT_EQ(streamed.cause, 0);
  const Outcome whole = Extract(archive, 2 * WholeEntryBudget());
  EXPECT_TRUE(whole.whole);
  ExpectSame(whole, streamed, "a large deflated entry");
}

}  // namespace
