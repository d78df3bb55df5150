// ExtractAll finishes its files (time, close, attributes) on a second thread. Whatever that
// thread does, a run must look exactly as it does with every file finished where it was written:
// the same callbacks in the same order on the caller's thread, the same report, the same files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "extract/extract_all.h"
#include "extract/file_closer.h"
#include "extract/zip_reader.h"
#include "support/test_support.h"
#include "zip_builder.h"

using testing_support::TempDir;
using zip_test::Build;
using zip_test::Bytes;
using zip_test::Entry;
using zip_test::Pattern;

namespace {

std::string Native(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '/') c = platform::kPathSeparator;
  return out;
}

// Everything a run shows its caller.
struct Outcome {
  std::vector<std::string> events;  // callbacks and progress ranges, in order
  std::vector<std::string> failures;
  bool cancelled = false;
  std::map<std::string, std::string> files;  // relative path -> content ("/" for a folder)
  bool otherThread = false;                  // a callback ran on another thread
};

struct Recording : ExtractionCallback {
  Outcome* run = nullptr;
  int* cancel = nullptr;
  size_t cancelAtPiece = 0;  // 1-based; 0 never cancels
  size_t pieces = 0;
  std::thread::id caller = std::this_thread::get_id();

  void Note(const std::string& event) {
    if (std::this_thread::get_id() != caller) run->otherThread = true;
    run->events.push_back(event);
  }
  bool OnProgress(uint32_t count) override {
    Note("piece " + std::to_string(count));
    if (++pieces == cancelAtPiece) *cancel = 1;
    return *cancel == 0;
  }
  void BeginEntry(const std::string& name, const std::string& destination) override {
    ExtractionCallback::BeginEntry(name, destination);
    Note("begin " + name);
  }
  void SetEntryTotal(uint32_t total) override { Note("total " + std::to_string(total)); }
  void EndEntry() override { Note("end"); }
};

struct Bar : platform::ProgressControl {
  Recording* recording = nullptr;
  bool IsLive() const override { return true; }
  void SetRange32(int32_t low, int32_t high) override {
    recording->Note("range " + std::to_string(low) + " " + std::to_string(high));
  }
  void SetPos(int32_t) override {}
};

// Runs ExtractAll over the archive, finishing files on the worker or not; `failing` names the
// files whose final steps are made to fail; `slow` keeps each file open a while before them.
Outcome Extract(const std::vector<uint8_t>& archive, bool onWorker, size_t cancelAtPiece,
                const std::vector<std::string>& failing = {}, bool slow = false) {
  zip_internal::FinalStepsSeam& seam = zip_internal::TestFinalStepsSeam();
  seam.onWorker = onWorker;
  seam.succeeds = [failing, slow](const std::string& path) {
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const std::string& name : failing)
      if (std::filesystem::path(path).filename() == name) return false;
    return true;
  };
  Outcome run;
  int cancel = 0;
  Recording recording;
  recording.run = &run;
  recording.cancel = &cancel;
  recording.cancelAtPiece = cancelAtPiece;
  Bar bar;
  bar.recording = &recording;
  TempDir dir;
  ZipReader reader;
  reader.OpenArchive(std::make_unique<MemoryZipSource>(archive));
  ZipEntryInfo info;
  const ExtractReport report =
      ExtractAll(reader, info, dir.str(), 1, "pw", &recording, &bar, &cancel);
  seam = zip_internal::FinalStepsSeam();
  for (const EntryFailure& f : report.failures) {
    // Errors that name a file name it below the run's own folder.
    std::string error = f.error;
    for (size_t at; (at = error.find(dir.str())) != std::string::npos;)
      error.replace(at, dir.str().size(), "FOLDER");
    std::ostringstream line;
    line << f.index << " " << f.name << ": " << error << " (" << f.cause << ", " << f.systemError
         << ")";
    run.failures.push_back(line.str());
  }
  run.cancelled = report.cancelled;
  EXPECT_TRUE(report.closeError.empty());
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(item.path(), dir.path()).generic_string();
    if (item.is_directory()) {
      run.files[name] = "/";
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      run.files[name] = content.str();
    }
  }
  return run;
}

// A file packed on Windows with the archive bit alone, as launchpack packs them: nothing of it
// is set by name, so on Windows too its final steps go to the worker.
Entry Dos(Entry entry) {
  entry.madeBy = 0x0014;
  entry.external = platform::kAttrArchive;
  return entry;
}

std::vector<uint8_t> Archive() {
  Entry damaged = Dos({"damaged.bin", Pattern(70000), 8});
  damaged.crc = 1;
  Entry readOnly{"docs/ro.txt", Bytes("read only")};
  readOnly.external = 0100444u << 16;  // its attributes are set by name, after the close
  return Build({{"docs/", {}},
                Dos({"docs/one.bin", Pattern(150000)}),
                Dos({"fails.txt", Pattern(3000, 2)}),
                damaged,
                readOnly,
                Dos({"locked.bin", Pattern(80000, 3), 8, "pw"}),
                Dos({"empty", {}}),
                Dos({"last.bin", Pattern(200000, 9)})});
}

void ExpectSame(const Outcome& worker, const Outcome& inline_, const std::string& what) {
  EXPECT_EQ(worker.events, inline_.events) << what;
  EXPECT_EQ(worker.failures, inline_.failures) << what;
  EXPECT_EQ(worker.cancelled, inline_.cancelled) << what;
  EXPECT_EQ(worker.files, inline_.files) << what;
  EXPECT_FALSE(worker.otherThread) << what << ": a callback ran on the worker";
  EXPECT_FALSE(inline_.otherThread) << what;
}

TEST(FileCloser, RunsLookTheSameWithAndWithoutTheWorker) {
  struct Case {
    const char* what;
    size_t cancelAtPiece;
    std::vector<std::string> failing;
  };
  const Case cases[] = {
      {"whole run", 0, {}},
      {"final steps failing", 0, {"fails.txt", "ro.txt", "last.bin"}},
      {"cancelled further on", 7, {"fails.txt"}},
      {"cancelled on the last piece of the first file", 3, {}},
  };
  const auto archive = Archive();
  for (const Case& c : cases) {
    const Outcome worker = Extract(archive, true, c.cancelAtPiece, c.failing);
    const Outcome inline_ = Extract(archive, false, c.cancelAtPiece, c.failing);
    ExpectSame(worker, inline_, c.what);
    for (const std::string& event : worker.events) {
      if (event.rfind("piece ", 0) != 0) continue;
      EXPECT_LE(std::stoul(event.substr(6)), 65536u) << c.what;
    }
  }
}

TEST(FileCloser, AFailedFinalStepIsReportedAgainstItsEntry) {
  const auto archive = Archive();
  for (bool onWorker : {true, false}) {
    const Outcome run = Extract(archive, onWorker, 0, {"fails.txt", "ro.txt", "last.bin"});
    const std::string incomplete =
        ": not extracted completely (its time or attributes could not be set) (0, 0)";
    const std::string damaged = "3 damaged.bin: Crc mismatched (102, 0)";
    EXPECT_EQ(run.failures, (std::vector<std::string>{"2 fails.txt" + incomplete, damaged,
                                                      "4 " + Native("docs/ro.txt") + incomplete,
                                                      "7 last.bin" + incomplete}))
        << onWorker;
    // Such a file was written completely and is kept; the damaged one is not.
    EXPECT_EQ(run.files.at("fails.txt").size(), 3000u) << onWorker;
    EXPECT_EQ(run.files.at("last.bin").size(), 200000u) << onWorker;
    EXPECT_EQ(run.files.count("damaged.bin"), 0u) << onWorker;
    EXPECT_EQ(run.files.count("locked.bin"), 1u) << onWorker;
  }
}

TEST(FileCloser, AFileOfTheSameNameNeverReplacesTheEarlierOne) {
  // An archive not made by launchpack may hold a name twice: each later entry of that name fails
  // and the first file stays as it was written, whether or not it is still open on the worker.
  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back(Dos({"same.txt", Bytes("copy " + std::to_string(i))}));
  entries.push_back(Dos({"SAME.txt", Bytes("upper")}));
  entries.push_back(Dos({"after.txt", Bytes("after")}));
  const auto archive = Build(entries);
  // Each file is held open a while on the worker, so that the next one of its name comes while
  // it is still open.
  const Outcome worker = Extract(archive, true, 0, {}, true);
  const Outcome inline_ = Extract(archive, false, 0);
  ExpectSame(worker, inline_, "same name");
  EXPECT_EQ(worker.files.at("same.txt"), "copy 0");
  EXPECT_EQ(worker.files.at("after.txt"), "after");
  // Where names differ in case only, the upper-case one is the same file too.
  const bool foldsCase = platform::kPathSeparator == '\\';
  ASSERT_EQ(worker.failures.size(), foldsCase ? 40u : 39u);
  for (size_t i = 0; i < worker.failures.size(); ++i)
    EXPECT_EQ(worker.failures[i].rfind(std::to_string(i + 1) + " ", 0), 0u) << worker.failures[i];
  if (!foldsCase) {
    EXPECT_EQ(worker.files.at("SAME.txt"), "upper");
  }
}

}  // namespace
