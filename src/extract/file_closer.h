// The last steps of an extracted file (its time through the open handle, the close, its
// attributes), done on a second thread while the next entry is read, decoded and written.
// Closing a new file is slow on Windows wherever a virus scanner looks at it. Only ExtractAll
// uses this: callers of ExtractEntry read the file as soon as it returns.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/sync.h"

namespace zip_internal {

// A file written completely, and what it still needs.
struct FinalSteps {
  platform::File file;
  std::string path;
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  uint32_t attributes = 0;  // as SetNewFileAttributes takes them
  uint16_t entry = 0;       // the entry it was extracted from
};

// Sets the time, closes the file and gives it its attributes. False when the time or the
// attributes could not be set; the file is closed and kept either way.
bool RunFinalSteps(FinalSteps& steps);

// For tests: how ExtractAll finishes its files, and a final step made to fail.
struct FinalStepsSeam {
  bool onWorker = true;  // false: every file is finished where it was written
  // Called with each file's path before its final steps, on the thread doing them, the file
  // still open; when it returns false, they fail.
  std::function<bool(const std::string& path)> succeeds;
};
FinalStepsSeam& TestFinalStepsSeam();

// One worker taking files in the order they are handed over; bounded, so that few handles are
// open at once. Every failure is kept for the caller, by entry.
class FileCloser {
 public:
  FileCloser();
  // Finishes what is left and ends the worker.
  ~FileCloser();
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

  // The entry whose file is handed over next.
  void SetEntry(uint16_t entry) { m_entry = entry; }

  // Takes a written file. Files whose attributes are set by name, and every file when the worker
  // could not be started or the hand-over runs out of memory, are finished here, after all
  // handed over before them: nothing done by name overtakes an earlier file's steps.
  void Finish(FinalSteps&& steps);

  // Waits until every file handed over has been finished.
  void Drain();

  // Drains and gives the entries whose final steps failed, in the order they were handed over.
  std::vector<uint16_t> TakeFailures();

 private:
  void Work();
  void Finished(FinalSteps& steps, bool ok);  // records a failure; call with m_mutex held

  static constexpr size_t kQueued = 32;

  platform::Mutex m_mutex;
  platform::Condition m_changed;
  std::deque<FinalSteps> m_queue;  // waiting for the worker
  size_t m_busy = 0;               // taken by the worker, not finished yet
  bool m_stop = false;
  std::vector<uint16_t> m_failures;
  uint16_t m_entry = 0;
  std::thread m_worker;  // not joinable: no worker; everything is finished on the caller's thread
};

}  // namespace zip_internal
