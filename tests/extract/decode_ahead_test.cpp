// Decoding the next entry on a second thread: every entry comes out, fails and is reported
// exactly as when each is decoded in its turn, whatever the order the caller takes them in.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/extract_all.h"
#include "extract/zip_reader.h"
#include "support/test_support.h"
#include "zip_builder.h"

using testing_support::TempDir;
using zip_test::Build;
using zip_test::Entry;
using zip_test::Pattern;

namespace {

struct Recorder : ExtractionCallback {
  std::vector<std::string> events;
  size_t stopAtPiece = 0;  // 1-based over the whole run; 0 never stops
  size_t piecesSeen = 0;
  bool OnProgress(uint32_t count) override {
    events.push_back("piece " + std::to_string(count));
    return ++piecesSeen != stopAtPiece;
  }
};

// What a run gave: per entry the cause raised (0 none), every progress piece in order, the files
// left, and how many entries took data decoded ahead.
struct Outcome {
  std::vector<int> causes;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  uint32_t decodedAhead = 0;
  uint32_t piped = 0;
};

// Alone: each entry decoded in its turn on this thread. Ahead: the decode ahead on. Piped:
// every deflated entry streamed, through a worker of its own.
enum class Mode { kAlone, kAhead, kPiped };

Outcome Extract(const std::vector<uint8_t>& archive, Mode mode, const std::vector<uint16_t>& order,
                const std::string& password = "pw", size_t stopAtPiece = 0) {
  Outcome run;
  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(archive));
  reader.SetDecodeAhead(mode != Mode::kAlone, 0);
  if (mode == Mode::kPiped) {
    reader.SetWholeEntryBudget(0);
    reader.SetPipeMinimum(0);
  }
  reader.SetPassword(password.c_str());
  Recorder recorder;
  recorder.stopAtPiece = stopAtPiece;
  reader.SetProgressCallback(&recorder);
  TempDir dir;
  for (uint16_t index : order) {
    int cause = 0;
    try {
      reader.ExtractEntry(index, dir.str());
    } catch (const CZipException& e) {
      cause = e.m_iCause;
    } catch (const CFileException&) {
      cause = -1;  // an entry taken a second time finds its file there
    }
    run.causes.push_back(cause);
    recorder.events.push_back("end of " + std::to_string(index));
    if (cause == 105 || cause == 106) break;  // cancelled: the caller goes no further
  }
  run.decodedAhead = reader.EntriesDecodedAhead();
  run.piped = reader.EntriesPiped();
  reader.CloseArchive();
  run.events = recorder.events;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path()))
    if (item.is_regular_file())
      run.files.emplace_back(item.path().lexically_relative(dir.path()).string(),
                             testing_support::ReadBytes(item.path().string()));
  std::sort(run.files.begin(), run.files.end());
  return run;
}

void ExpectSame(const Outcome& ahead, const Outcome& alone, const std::string& what) {
  EXPECT_EQ(ahead.causes, alone.causes) << what;
  EXPECT_EQ(ahead.events, alone.events) << what;
  EXPECT_TRUE(ahead.files == alone.files) << what;
}

std::vector<uint16_t> InOrder(size_t count) {
  std::vector<uint16_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint16_t>(i);
  return order;
}

TEST(DecodeAhead, EveryEntryComesOutAsWhenDecodedInItsTurn) {
  // Deflated, stored and encrypted entries with a folder between, one damaged, one with a wrong
  // CRC: the decode ahead fails on those, and their streams fail in their place as before.
  Entry badCrc{"bad/crc.txt", Pattern(300'000, 5)};
  badCrc.crc = 0x12345678;
  Entry reserved{"bad/reserved.txt", Pattern(200'000, 6)};
  reserved.corruptData = true;
  const std::vector<Entry> entries = {
      Entry{"a.txt", Pattern(400'000, 1)},
      Entry{"dir/", {}},
      Entry{"dir/b.txt", Pattern(300'000, 2), 8, "pw"},
      Entry{"dir/c.bin", Pattern(200'000, 3), 0, "pw"},
      Entry{"d.bin", Pattern(100'000, 4), 0},
      badCrc,
      reserved,
      Entry{"e.txt", Pattern(250'000, 7), 8, "pw", true},
      Entry{"f.txt", Pattern(10, 8)},
  };
  const std::vector<uint8_t> archive = Build(entries);
  struct Case {
    const char* what;
    std::vector<uint16_t> order;
    std::string password;
  };
  const std::vector<uint16_t> all = InOrder(entries.size());
  const std::vector<Case> cases = {
      {"in order", all, "pw"},
      {"a wrong password", all, "not it"},
      {"backwards", {8, 7, 6, 5, 4, 3, 2, 1, 0}, "pw"},
      {"skipping and going back", {0, 4, 2, 7, 3, 0}, "pw"},
  };
  for (const Case& c : cases) {
    const Outcome alone = Extract(archive, Mode::kAlone, c.order, c.password);
    const Outcome ahead = Extract(archive, Mode::kAhead, c.order, c.password);
    ExpectSame(ahead, alone, c.what);
    EXPECT_EQ(alone.decodedAhead, 0u) << c.what;
    ExpectSame(Extract(archive, Mode::kPiped, c.order, c.password), alone, c.what + std::string(", piped"));
  }
  // In order, the worker takes every other entry while this thread decodes the one between:
  // b.txt, crc.txt and e.txt; d.bin, stored and only checksummed, is not worth it.
  const Outcome sound = Extract(archive, Mode::kAhead, all);
  EXPECT_EQ(sound.decodedAhead, 3u);
  EXPECT_EQ(sound.causes, (std::vector<int>{0, 0, 0, 0, 0, CZipException::badCrc,
                                            CZipException::dataError, 0, 0}));
}

TEST(DecodeAhead, ACancelWhileTheNextEntryIsDecodedStopsAsBefore) {
  const std::vector<uint8_t> archive =
      Build({Entry{"a.txt", Pattern(1'000'000, 1)}, Entry{"b.txt", Pattern(1'000'000, 2)},
             Entry{"c.txt", Pattern(1'000'000, 3)}});
  for (const size_t stopAt : {size_t{1}, size_t{16}, size_t{20}}) {
    const std::string what = "stop at piece " + std::to_string(stopAt);
    const Outcome ahead = Extract(archive, Mode::kAhead, InOrder(3), "", stopAt);
    ExpectSame(ahead, Extract(archive, Mode::kAlone, InOrder(3), "", stopAt), what);
    EXPECT_EQ(ahead.causes.back(), stopAt == 16 ? 106 : 105) << what;
  }
}

TEST(DecodeAhead, AnEntryInflatedOnAWorkerOfItsOwnComesOutAsWhenStreamed) {
  // Larger than the worker's ring of buffers (4 MiB): sound, encrypted, with a wrong CRC, and
  // declared longer or shorter than their data.
  const std::vector<uint8_t> big = Pattern(6'500'000, 9);
  Entry badCrc{"crc.txt", big};
  badCrc.crc = 1;
  Entry longer{"longer.txt", big};
  longer.uncompressedSize = 6'600'000;
  Entry shorter{"shorter.txt", big};
  shorter.uncompressedSize = 6'000'000;
  const std::vector<Entry> entries = {Entry{"a.txt", big}, badCrc,  longer,
                                      shorter,             Entry{"pw.txt", big, 8, "pw"},
                                      Entry{"b.txt", Pattern(100, 1)}};
  const std::vector<uint8_t> archive = Build(entries);
  const Outcome alone = Extract(archive, Mode::kAlone, InOrder(entries.size()));
  const Outcome piped = Extract(archive, Mode::kPiped, InOrder(entries.size()));
  ExpectSame(piped, alone, "in order");
  EXPECT_EQ(piped.piped, 6u);
  EXPECT_EQ(piped.causes, (std::vector<int>{0, CZipException::badCrc, 101, 101, 0, 0}));

  // Bytes flipped early, in the middle and near the end of the deflated data; cancels in the
  // first buffer, just past it and at the last piece.
  const std::vector<uint8_t> one = Build({Entry{"a.txt", big}});
  const size_t dataStart = 30 + 5;
  const size_t dataEnd = one.size() - (46 + 5) - 22;
  for (const size_t at : {dataStart + 100, (dataStart + dataEnd) / 2, dataEnd - 50}) {
    std::vector<uint8_t> damaged = one;
    damaged[at] ^= 0x55;
    const std::string what = "a byte flipped at " + std::to_string(at);
    ExpectSame(Extract(damaged, Mode::kPiped, {0}), Extract(damaged, Mode::kAlone, {0}), what);
  }
  const size_t pieces = (big.size() + 65535) / 65536;
  for (const size_t stopAt : {size_t{1}, size_t{17}, pieces}) {
    const std::string what = "stop at piece " + std::to_string(stopAt);
    const Outcome stopped = Extract(one, Mode::kPiped, {0}, "", stopAt);
    ExpectSame(stopped, Extract(one, Mode::kAlone, {0}, "", stopAt), what);
    EXPECT_EQ(stopped.causes, (std::vector<int>{stopAt == pieces ? 106 : 105})) << what;
  }
}

TEST(DecodeAhead, ExtractAllAndTestAllUseIt) {
  // Large enough to be worth the hand-over at the default threshold: noise deflate cannot shrink.
  std::vector<uint8_t> noise;
  uint32_t x = 3;
  for (int i = 0; i < 100'000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<uint8_t>(x >> 24));
  }
  const std::vector<Entry> entries = {Entry{"1.bin", noise}, Entry{"2.bin", noise, 8, "pw"},
                                      Entry{"3.bin", noise}, Entry{"4.bin", noise, 0, "pw"}};
  const std::vector<uint8_t> archive = Build(entries);
  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(archive));
  EXPECT_TRUE(TestAll(reader, 1, "pw").failures.empty());
  EXPECT_EQ(reader.EntriesDecodedAhead(), 2u);  // 2.bin and 4.bin
  reader.OpenArchive(std::make_unique<MemoryZipSource>(archive));
  TempDir dir;
  ZipEntryInfo info;
  const ExtractReport report =
      ExtractAll(reader, info, dir.str(), 1, "pw", nullptr, nullptr, nullptr);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(reader.EntriesDecodedAhead(), 2u);
  for (const Entry& entry : entries)
    EXPECT_TRUE(testing_support::ReadBytes(dir / entry.name) == noise) << entry.name;
}

}  // namespace
