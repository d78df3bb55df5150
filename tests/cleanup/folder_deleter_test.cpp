/*
 * Tests FolderDeleter and the clean-up helpers around it on real folder trees. It covers source
 * validation, the file pass that deletes listed files and removes each folder once it is emptied,
 * and the final folder pass. It also covers read-only, hidden, held, vanished and linked files,
 * message pumping and cancel, progress and failure lists. RecordingDeleter records every status
 * text through the OnStatus override and lets a test act at a chosen text; that is how files are
 * changed, held or removed in the middle of a run. FileHolder and FolderHold keep files or folders
 * open from outside. TestWindow stands in for the progress bar, the status text and a dialog whose
 * messages the tests check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <functional>
#include <thread>

#include "cleanup/cleanup_step.h"
#include "cleanup/folder_deleter.h"
#include "cleanup_fixture.h"
#include "support/test_support.h"

using cleanup::FolderDeleter;
using cleanup_testing::Exists;
using cleanup_testing::FileHolder;
using cleanup_testing::ListTree;
using cleanup_testing::MakeTree;
using cleanup_testing::TestWindow;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::TempDir;

namespace {

using Texts = std::vector<std::string>;

// Keeps every status text and lets a test act when a given one arrives.
class RecordingDeleter : public FolderDeleter {
 public:
  Texts statuses;
  std::function<void(const std::string&)> onText;

  // onText runs inside the status call, so a test acting on a file's path text does so before that
  // file's deletion is attempted.
  void OnStatus(std::string text) override {
    statuses.push_back(text);
    if (onText) onText(text);
  }

  // The deletion steps without validation or listing, for lists made by hand.
  using FolderDeleter::DeleteListedFiles;
};

// The settings the run's clean-up step uses, on folder.
void UseRunSettings(FolderDeleter& deleter, const std::string& folder) {
  deleter.source = folder + "\\*.*";
  deleter.recurse = 1;
  deleter.continueOnError = 1;
  deleter.includeHidden = 1;
}

// The texts of one successful deletion per path, between the opening and closing texts.
Texts Successes(const std::vector<std::string>& paths) {
  // Each path text is followed by its success text, with the opening and closing texts around them
  // all.
  Texts texts = {"Start deleting files"};
  for (const std::string& path : paths) {
    texts.push_back(path);
    texts.push_back("Delete successful");
  }
  texts.push_back("End deleting files");
  return texts;
}

TEST(ValidateSource, RejectsSourcesThatCannotNameAFolder) {
  const struct {
    std::string source;
    const char* reason;
  } cases[] = {
      {"", "Source was empty"},
      {"C:\\", "Source was less than 4 characters"},
      {"C:\\temp\\", "Source ends with a slash"},
      {"temp\\*.*", "Source did not have drive specifier"},
      {"temp/x", "Source did not have drive specifier"},
      {"C:/temp/*.*", "Source contains invalid character"},
      {"C:\\a|b\\*.*", "Source contains invalid character"},
      {"C:\\a<b", "Source contains invalid character"},
      {"C:\\a>b", "Source contains invalid character"},
      {"C:\\a\"b", "Source contains invalid character"},
  };
  for (const auto& c : cases) {
    TestWindow bar(PROGRESS_CLASSA);
    std::vector<std::pair<UINT, LPARAM>> barMessages;
    bar.onMessage = [&](UINT message, WPARAM wParam, LPARAM lParam) {
      // PBM_SETRANGE carries its range in lParam and PBM_SETPOS its position in wParam, so both
      // are stored as one LPARAM value for comparison.
      if (message == PBM_SETRANGE) barMessages.emplace_back(message, lParam);
      if (message == PBM_SETPOS) barMessages.emplace_back(message, static_cast<LPARAM>(wParam));
    };
    RecordingDeleter deleter;
    deleter.source = c.source;
    deleter.progressBar = bar.handle();
    EXPECT_EQ(deleter.DeleteFiles(0), cleanup::kDeleteInvalidSource) << c.source;
    EXPECT_THAT(deleter.statuses, ElementsAre("Start deleting files", c.reason, "Invalid source",
                                              "End deleting files"))
        << c.source;
    // For an invalid source, the source itself is what lands in failedFiles.
    EXPECT_EQ(deleter.failedFiles, c.source);
    EXPECT_THAT(barMessages, ElementsAre(std::make_pair(UINT{PBM_SETRANGE}, MAKELPARAM(0, 100)),
                                         std::make_pair(UINT{PBM_SETPOS}, LPARAM{0})))
        << "the bar is reset even for an invalid source";
  }
}

TEST(ValidateSource, AcceptsDrivesAndNetworkPathsWithWildcardsAndSpaces) {
  for (const std::string source :
       {"\\\\server\\share\\*.*", "C:\\some folder\\*.?x*", "x:dir", "C:dir"}) {
    RecordingDeleter deleter;
    deleter.source = source;
    EXPECT_TRUE(deleter.ValidateSource()) << source;
    EXPECT_THAT(deleter.statuses, IsEmpty());
  }
  // C:dir passes validation but lists nothing, so the run succeeds with only the opening and
  // closing texts.
  RecordingDeleter noBackslash;
  noBackslash.source = "C:dir";
  EXPECT_EQ(noBackslash.DeleteFiles(0), cleanup::kDeleteSucceeded) << "nothing is listed";
  EXPECT_THAT(noBackslash.statuses, ElementsAre("Start deleting files", "End deleting files"));
}

TEST(FolderDeleter, EmptiesTheTreeAndRemovesEachFolderOnceItsLastFileIsGone) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"A\\B\\b1.txt", "A\\a1.txt", "c.txt"});
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  std::vector<std::string> seen;
  // a1's text arrives only after b1 was deleted, and c.txt's only after a1 was deleted. Seeing B
  // and A already gone proves that each folder is removed as soon as its last file goes, not at
  // the end.
  deleter.onText = [&](const std::string& text) {
    if (text == x + "\\A\\a1.txt") seen.push_back(Exists(x + "\\A\\B") ? "B kept" : "B gone");
    if (text == x + "\\c.txt") seen.push_back(Exists(x + "\\A") ? "A kept" : "A gone");
  };
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteSucceeded);
  EXPECT_EQ(deleter.statuses, Successes({x + "\\A\\B\\b1.txt", x + "\\A\\a1.txt", x + "\\c.txt"}));
  EXPECT_THAT(seen, ElementsAre("B gone", "A gone"));
  EXPECT_TRUE(Exists(x)) << "the root is left for the caller";
  EXPECT_THAT(ListTree(x), IsEmpty());
  EXPECT_EQ(deleter.failedFiles, "");
}

TEST(FolderDeleter, FoldersEmptiedByThePassTakeTheirEmptyParentsAlong) {
  // P's two folders are both emptied during the file pass; P itself holds no file, so only the
  // folder pass at the end can remove it, and the empty folders deep below E with it.
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"P\\A\\a.txt", "P\\B\\b.txt", "E\\F\\G\\", "c.txt"});
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteSucceeded);
  EXPECT_THAT(ListTree(x), IsEmpty());
  EXPECT_TRUE(Exists(x));
}

TEST(FolderDeleter, FileMadeReadOnlyAfterTheListingIsStillDeleted) {
  // The listing said plain; the file changed before its turn, as if its attributes had been
  // read just before: they are reset, and it goes.
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"a.txt", "b.txt"});
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.onText = [&](const std::string& text) {
    if (text == x + "\\b.txt") SetFileAttributesA(text.c_str(), FILE_ATTRIBUTE_READONLY);
  };
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteSucceeded);
  EXPECT_EQ(deleter.statuses, Successes({x + "\\a.txt", x + "\\b.txt"}));
  EXPECT_THAT(ListTree(x), IsEmpty());
}

TEST(CleanUpExtractionFolder, RemovesReadOnlyHiddenAndSystemFilesAndTheFolder) {
  TempDir dir;
  const std::string x = dir.str() + "\\qb_ext_temp_0";
  MakeTree(x, {"ro.txt", "A\\hidden.txt", "A\\B\\system.dat", "empty\\"});
  // Read-only, hidden and system files, plus an empty subfolder, must all be cleared for the
  // folder itself to go.
  ASSERT_TRUE(SetFileAttributesA((x + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA((x + "\\A\\hidden.txt").c_str(),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA((x + "\\A\\B\\system.dat").c_str(), FILE_ATTRIBUTE_SYSTEM));
  cleanup::CleanUpExtractionFolder(x);
  EXPECT_FALSE(Exists(x));
}

// Holds a folder open without delete sharing, as a console host or a virus scanner does for a
// moment, and lets go after releaseAfterMs (or when it goes out of scope).
class FolderHold {
 public:
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFile open a folder. Sharing read and write but not
  // delete makes any removal fail while the handle is open. m_handle and m_stop are declared
  // before m_thread, so both are set before the thread starts using them.
  FolderHold(const std::string& folder, DWORD releaseAfterMs)
      : m_handle(CreateFileA(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
        m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        m_thread([this, releaseAfterMs] {
          WaitForSingleObject(m_stop, releaseAfterMs);
          CloseHandle(m_handle);
        }) {}
  // Setting the stop event ends the thread's wait early. The join comes before the event is
  // closed, because the thread still waits on it.
  ~FolderHold() {
    SetEvent(m_stop);
    m_thread.join();
    CloseHandle(m_stop);
  }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
  bool Holding() const { return m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle;
  HANDLE m_stop;
  std::thread m_thread;
};

TEST(CleanUpExtractionFolder, WaitsForAFolderHeldForAMoment) {
  struct Case {
    const char* what;
    std::vector<std::string> tree;
    DWORD holdMs;
  };
  const Case cases[] = {
      {"files, folder held after they are gone", {"probe.exe", "A\\data.txt"}, 500},
      {"an empty folder held", {}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string x = dir.str() + "\\qb_ext_temp_0";
    ASSERT_TRUE(CreateDirectoryA(x.c_str(), nullptr));
    MakeTree(x, c.tree);
    FolderHold hold(x, c.holdMs);
    ASSERT_TRUE(hold.Holding());
    // Confirms that the hold really blocks removal here; otherwise the test would prove nothing
    // about waiting.
    ASSERT_FALSE(RemoveDirectoryA(x.c_str())) << "a held folder can be removed here";
    // The 500 ms hold outlasts an immediate attempt, so the call must wait it out for the folder
    // to be gone afterwards.
    cleanup::CleanUpExtractionFolder(x);
    EXPECT_FALSE(Exists(x));
  }
}

TEST(RemoveFolderPatiently, GivesUpOnAFolderHeldLongerAndPumpsMeanwhile) {
  TempDir dir;
  const std::string x = dir.str() + "\\held";
  ASSERT_TRUE(CreateDirectoryA(x.c_str(), nullptr));
  constexpr UINT kMessage = WM_USER + 42;
  TestWindow window;
  bool handled = false;
  window.onMessage = [&](UINT message, WPARAM, LPARAM) {
    if (message == kMessage) handled = true;
  };
  {
    FolderHold hold(x, INFINITE);
    ASSERT_TRUE(hold.Holding());
    PostMessageA(window.handle(), kMessage, 0, 0);
    // The hold never ends, so removal gives up once the limit of 300 is reached. The message
    // posted beforehand must have been dispatched during that wait.
    EXPECT_FALSE(cleanup::RemoveFolderPatiently(x, 300, true));
    EXPECT_TRUE(Exists(x));
    EXPECT_TRUE(handled) << "the window went unanswered while the removal waited";
  }
  // A failure that no wait can mend ends it at once (were it retried, this would never return).
  EXPECT_FALSE(cleanup::RemoveFolderPatiently(x + "\\missing", INFINITE, false));
}

TEST(FolderDeleter, FileHeldByAnotherProcessStaysAndIsReported) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"A\\a1.txt", "A\\a2.txt", "c.txt"});
  const std::string held = x + "\\A\\a1.txt";
  FileHolder holder({held});
  ASSERT_TRUE(holder.Holding());
  TestWindow text("STATIC");
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.statusText = text.handle();
  // The held file cannot be deleted, yet with continueOnError the pass goes on: a2 and c.txt go,
  // and A stays because a1 remains.
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteFailed);
  EXPECT_EQ(deleter.failedFiles, held);
  EXPECT_THAT(deleter.statuses, testing::Contains(std::string("Delete failed")));
  EXPECT_THAT(deleter.statuses,
              testing::Contains(std::string("Failed to delete one or more files")));
  EXPECT_EQ(deleter.statuses.back(), "End deleting files");
  EXPECT_THAT(ListTree(x), ElementsAre("A\\", "A\\a1.txt")) << "the pass went on past it";
  EXPECT_EQ(text.Text(), "Error");
}

TEST(FolderDeleter, FailuresAreJoinedByOneComma) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"A\\one.txt", "two.txt", "three.txt"});
  const std::string one = x + "\\A\\one.txt";
  const std::string two = x + "\\two.txt";
  FileHolder holder({one, two});
  ASSERT_TRUE(holder.Holding());
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteFailed);
  // A\one.txt comes first because subfolders are listed before files. The two paths are joined by
  // one comma with no space.
  EXPECT_EQ(deleter.failedFiles, one + "," + two);
  EXPECT_FALSE(Exists(x + "\\three.txt"));
}

TEST(FolderDeleter, WithoutContinueOnErrorTheFirstFailureEndsTheRun) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"A\\held.txt", "later.txt", "empty\\"});
  FileHolder holder({x + "\\A\\held.txt"});
  ASSERT_TRUE(holder.Holding());
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.continueOnError = 0;
  // The held file is the first one reached, so nothing after it is tried: later.txt stays, and no
  // folder pass removes empty.
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteFailed);
  EXPECT_EQ(deleter.failedFiles, x + "\\A\\held.txt");
  EXPECT_THAT(ListTree(x), ElementsAre("A\\", "A\\held.txt", "empty\\", "later.txt"));
}

TEST(FolderDeleter, VanishedFileStopsTheRunEvenWhenContinuingOnErrors) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"empty\\", "f1.txt", "f2.txt", "f3.txt"});
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  std::string vanished;
  std::string kept;
  deleter.onText = [&](const std::string& text) {
    // Acts once, at the first .txt text. Every other file in the list is then still ahead of the
    // deleter, and the first two in list order are picked.
    if (!vanished.empty() || text.find(".txt") == std::string::npos) return;
    // The first file is reached: the next two are the one to vanish and one that must stay.
    std::vector<std::string> later;
    for (size_t i = 0; i < deleter.files.GetSize(); ++i)
      if (!deleter.files[i].IsFolder() && deleter.files[i].path != text)
        later.push_back(deleter.files[i].path);
    vanished = later.at(0);
    kept = later.at(1);
    DeleteFileA(vanished.c_str());
  };
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteFailed);
  ASSERT_FALSE(vanished.empty());
  const Texts& s = deleter.statuses;
  auto at = std::find(s.begin(), s.end(), vanished);
  ASSERT_NE(at, s.end());
  EXPECT_EQ(*(at + 1), "Delete failed");
  EXPECT_EQ(*(at + 2), "Failed to delete one or more files");
  EXPECT_TRUE(Exists(kept)) << "later files stay";
  EXPECT_TRUE(Exists(x + "\\empty")) << "no folder pass";
  // A file missing at its turn stops the run even though continueOnError is set, and its path is
  // not added to failedFiles.
  EXPECT_EQ(deleter.failedFiles, "");
}

TEST(FolderDeleter, FolderWhoseLastFileVanishedGoesWithTheFileBeforeIt) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"A\\a1.txt", "A\\a2.txt", "A\\a3.txt", "c.txt"});
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.onText = [&](const std::string& text) {
    if (text != x + "\\A\\a2.txt") return;
    // a2 is deleted next and empties A only because a3 has vanished behind the deleter's back.
    EXPECT_TRUE(Exists(x + "\\A")) << "A still held a2 and a3 when a1 went";
    DeleteFileA((x + "\\A\\a3.txt").c_str());
  };
  // Deleting a2 leaves A with no listed file, so A goes with it. The run then fails on the
  // vanished a3, and c.txt is never reached.
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteFailed);
  EXPECT_FALSE(Exists(x + "\\A")) << "emptied by a2, though the run stopped at a3";
  EXPECT_THAT(ListTree(x), ElementsAre("c.txt"));
}

TEST(FolderDeleter, PumpsBeforeTheFirstFileWithNothingAttached) {
  TempDir dir;
  const std::string x = dir.str();
  for (int32_t pump : {1, 0}) {
    // The tree is rebuilt on each round, because the previous run emptied it.
    MakeTree(x, {"f1.txt", "f2.txt"});
    constexpr UINT kMessage = WM_USER + 41;
    TestWindow window;
    bool handled = false;
    window.onMessage = [&](UINT message, WPARAM, LPARAM) {
      if (message == kMessage) handled = true;
    };
    RecordingDeleter deleter;
    UseRunSettings(deleter, x);
    std::vector<bool> handledAtFirstDeletion;
    deleter.onText = [&](const std::string& text) {
      // The message is posted when f1's text arrives. It is handled before f1's success text only
      // when the run pumps messages.
      if (text == x + "\\f1.txt") PostMessageA(window.handle(), kMessage, 0, 0);
      if (text == "Delete successful" && handledAtFirstDeletion.empty())
        handledAtFirstDeletion.push_back(handled);
    };
    EXPECT_EQ(deleter.DeleteFiles(pump), cleanup::kDeleteSucceeded);
    EXPECT_THAT(handledAtFirstDeletion, ElementsAre(pump != 0)) << "pump " << pump;
    MSG msg;
    // Removes the undelivered message from the queue before the window is destroyed at the end of
    // the round.
    while (PeekMessageA(&msg, window.handle(), 0, 0, PM_REMOVE)) {
    }
  }
}

TEST(FolderDeleter, CancelSetByAMessageHandlerDuringThePumpStopsAtTheThirdFile) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"empty\\", "f1.txt", "f2.txt", "f3.txt", "f4.txt"});
  int cancel = 0;
  constexpr UINT kCancelMessage = WM_USER + 40;
  TestWindow dialog;
  dialog.onMessage = [&](UINT message, WPARAM, LPARAM) {
    if (message == kCancelMessage) cancel = 1;
  };
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.cancelFlag = &cancel;
  int reached = 0;
  deleter.onText = [&](const std::string& text) {
    // The cancel message is posted at the third file's text. The pump dispatches it before that
    // file is deleted, so the flag stops the run there: two successes, the result kDeleteFailed,
    // and no folder pass.
    if (text.find(".txt") != std::string::npos && ++reached == 3)
      PostMessageA(dialog.handle(), kCancelMessage, 0, 0);
  };
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteFailed);
  EXPECT_EQ(reached, 3);
  EXPECT_EQ(std::count(deleter.statuses.begin(), deleter.statuses.end(), "Delete successful"), 2);
  EXPECT_EQ(ListTree(x).size(), 3u) << "the third and fourth files and the empty folder stay";
  EXPECT_TRUE(Exists(x + "\\empty"));
}

TEST(FolderDeleter, ProgressRunsOverListedEntriesAndEndsAt100) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"F1\\1", "F1\\2", "F1\\3", "F2\\4", "F2\\5", "F2\\6", "7", "8"});
  TestWindow bar(PROGRESS_CLASSA);
  std::vector<WPARAM> positions;
  bar.onMessage = [&](UINT message, WPARAM wParam, LPARAM) {
    if (message == PBM_SETPOS) positions.push_back(wParam);
  };
  TestWindow text("STATIC");
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.progressBar = bar.handle();
  deleter.statusText = text.handle();
  EXPECT_EQ(deleter.DeleteFiles(1), cleanup::kDeleteSucceeded);
  // Eight files and two folders give ten listed entries, but only files count as done. Each file
  // moves the bar by 10, and the folders' share is skipped by the final jump to 100.
  EXPECT_EQ(deleter.totalCount, 10);
  EXPECT_EQ(deleter.doneCount, 8);
  EXPECT_THAT(positions, ElementsAre(0, 10, 20, 30, 40, 50, 60, 70, 80, 100));
  EXPECT_EQ(SendMessageA(bar.handle(), PBM_GETPOS, 0, 0), 100);
  EXPECT_EQ(text.Text(), "Done");
}

TEST(FolderDeleter, SourceDecidesWhatIsDeleted) {
  const struct {
    const char* what;
    const char* name;
    int32_t recurse;
    Texts remaining;
  } cases[] = {
      {"pattern with recurse: only .txt, folders with other files stay",
       "*.txt",
       1,
       {"keep.dat", "sub\\", "sub\\keep.dat"}},
      {"pattern without recurse: subfolders untouched",
       "*.txt",
       0,
       {"keep.dat", "sub\\", "sub\\keep.dat", "sub\\s.txt", "txtonly\\", "txtonly\\t.txt"}},
      {"one file: its folder is the root and stays",
       "a.txt",
       1,
       {"keep.dat", "sub\\", "sub\\keep.dat", "sub\\s.txt", "txtonly\\", "txtonly\\t.txt"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    MakeTree(dir.str(), {"a.txt", "keep.dat", "sub\\s.txt", "sub\\keep.dat", "txtonly\\t.txt"});
    RecordingDeleter deleter;
    deleter.source = dir.str() + "\\" + c.name;
    deleter.recurse = c.recurse;
    EXPECT_EQ(deleter.DeleteFiles(0), cleanup::kDeleteSucceeded) << c.what;
    EXPECT_THAT(ListTree(dir.str()), ElementsAreArray(c.remaining)) << c.what;
  }
}

TEST(FolderDeleter, HiddenFilesAreLeftAloneWhenNotIncludedAndThePassGoesOn) {
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"a.txt", "b.txt", "c.txt"});
  ASSERT_TRUE(SetFileAttributesA((x + "\\b.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.includeHidden = 0;
  EXPECT_EQ(deleter.DeleteFiles(0), cleanup::kDeleteSucceeded);
  EXPECT_THAT(ListTree(x), ElementsAre("b.txt"));
  // The hidden file is not counted in totalCount. Its path text still appears, but is followed by
  // neither a success nor a failure, and the run still succeeds.
  EXPECT_EQ(deleter.totalCount, 2);
  auto at = std::find(deleter.statuses.begin(), deleter.statuses.end(), x + "\\b.txt");
  ASSERT_NE(at, deleter.statuses.end());
  EXPECT_NE(*(at + 1), "Delete successful");
  EXPECT_NE(*(at + 1), "Delete failed");
}

TEST(FolderDeleter, FolderLinkInsideTheTreeIsNeverEntered) {
  TempDir outside;
  MakeTree(outside.str(), {"precious.txt", "deep\\precious.txt"});
  TempDir dir;
  const std::string x = dir.str();
  MakeTree(x, {"own.txt", "A\\a.txt"});
  const std::string link = x + "\\A\\link";
  // Declared after both TempDirs, so it is destroyed first, and the link is gone before either
  // tree is removed, whether the test passes, fails or is skipped.
  cleanup_testing::FolderLinkGuard removeLink(link);
  if (!cleanup_testing::MakeFolderLink(link, outside.str()))
    GTEST_SKIP() << "no folder link can be made here";
  RecordingDeleter deleter;
  UseRunSettings(deleter, x);
  deleter.DeleteFiles(1);
  // Nothing in the outside tree may be touched, and no status text may name a path below the link.
  EXPECT_THAT(ListTree(outside.str()), ElementsAre("deep\\", "deep\\precious.txt", "precious.txt"));
  for (const std::string& text : deleter.statuses)
    EXPECT_EQ(text.find(link + "\\"), std::string::npos) << "reached through the link: " << text;
  bool listed = false;
  for (size_t i = 0; i < deleter.files.GetSize(); ++i)
    listed = listed || deleter.files[i].path == link;
  EXPECT_TRUE(listed) << "the link itself is listed, so that the folder pass removes it";
  EXPECT_FALSE(Exists(x + "\\own.txt"));
}

TEST(FolderDeleter, FileLinkIsDeletedWithoutResettingAttributes) {
  // Wine shows host file links as plain files, so the link is marked in the list by hand.
  TempDir dir;
  const std::string path = dir.str() + "\\link.txt";
  MakeTree(dir.str(), {"link.txt"});
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  const DWORD before = GetFileAttributesA(path.c_str());
  RecordingDeleter deleter;
  deleter.source = dir.str() + "\\*.*";
  cleanup::FileEntry entry;
  entry.path = path;
  // The entry is marked as a reparse point while still read-only. DeleteListedFiles must then
  // fail, report the path and leave its attributes as they were.
  entry.attributes = FILE_ATTRIBUTE_READONLY | cleanup::kAttributeReparsePoint;
  deleter.files.Add(entry, cleanup::SortAppend);
  EXPECT_FALSE(deleter.DeleteListedFiles());
  // A reset would have cleared read-only, on a real link possibly on the file it points to.
  EXPECT_EQ(GetFileAttributesA(path.c_str()), before);
  EXPECT_EQ(deleter.failedFiles, path);
}

TEST(DeleteFileThroughShell, RefusesPathsTheRequestCannotHold) {
  const std::string tooLong = "C:\\" + std::string(cleanup::kShellRequestMaxPath - 2, 'x');
  ASSERT_EQ(tooLong.size(), cleanup::kShellRequestMaxPath + 1);
  EXPECT_FALSE(cleanup::DeleteFileThroughShell(tooLong));
}

}  // namespace
