/*
 * Finishes written files on one worker thread or on the caller's. Finish queues each file's steps,
 * Work takes them in order and runs RunFinalSteps outside the lock, and each failed entry is
 * recorded under m_mutex. Drain waits until the queue is empty and m_busy is zero, which
 * TakeFailures relies on.
 */
#include "extract/file_closer.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/new_file.h"

namespace zip_internal {

FinalStepsSeam& TestFinalStepsSeam() {
  static FinalStepsSeam seam;
  return seam;
}

bool RunFinalSteps(FinalSteps& steps) {
  const FinalStepsSeam& seam = TestFinalStepsSeam();
  // The seam is asked first, while the file is still open; a fault still lets every step run.
  const bool fault = seam.succeeds && !seam.succeeds(steps.path);
  const bool timed = steps.file.SetDosTime(steps.dosDate, steps.dosTime);
  steps.file.Close();
  // The attributes are set even when the time failed, and false comes back if any step failed.
  return platform::SetNewFileAttributes(steps.path, steps.attributes) && timed && !fault;
}

FileCloser::FileCloser() {
  // With the seam's onWorker false, m_worker stays unjoinable and Finish does every file itself.
  if (!TestFinalStepsSeam().onWorker) return;
  try {
    m_worker = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No second thread: files are finished where they are written.
  }
}

FileCloser::~FileCloser() {
  if (!m_worker.joinable()) return;
  {
    std::lock_guard<platform::Mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.NotifyAll();
  m_worker.join();
}

void FileCloser::Finished(FinalSteps& steps, bool ok) {
  if (ok) return;
  try {
    m_failures.push_back(steps.entry);
  } catch (const std::bad_alloc&) {
    // Out of memory, the failure goes unreported, as ExtractAll's own failures do.
  }
}

void FileCloser::Work() {
  std::unique_lock<platform::Mutex> lock(m_mutex);
  for (;;) {
    m_changed.Wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty()) return;  // stopping, with nothing left
    FinalSteps steps = std::move(m_queue.front());
    m_queue.pop_front();
    // m_busy counts the file taken off the queue, so Drain also waits for it while the lock is
    // released.
    ++m_busy;
    lock.unlock();
    const bool ok = RunFinalSteps(steps);
    lock.lock();
    --m_busy;
    Finished(steps, ok);
    m_changed.NotifyAll();
  }
}

void FileCloser::Finish(FinalSteps&& steps) {
  steps.entry = m_entry;
  if (m_worker.joinable() && !platform::SetsNewFileAttributesByName(steps.attributes)) {
    std::unique_lock<platform::Mutex> lock(m_mutex);
    // At most kQueued (32) files wait, which bounds the open handles.
    m_changed.Wait(lock, [this] { return m_queue.size() < kQueued; });
    bool taken = false;
    try {
      m_queue.push_back(std::move(steps));
      taken = true;
    } catch (const std::bad_alloc&) {
      // A failed push_back leaves the steps where they were: they are done below.
    }
    if (taken) {
      lock.unlock();
      m_changed.NotifyAll();
      return;
    }
  }
  // Draining first keeps this file behind every file already handed over.
  Drain();
  const bool ok = RunFinalSteps(steps);
  std::lock_guard<platform::Mutex> lock(m_mutex);
  Finished(steps, ok);
}

void FileCloser::Drain() {
  std::unique_lock<platform::Mutex> lock(m_mutex);
  m_changed.Wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
}

std::vector<uint16_t> FileCloser::TakeFailures() {
  Drain();
  std::lock_guard<platform::Mutex> lock(m_mutex);
  return std::move(m_failures);
}

}  // namespace zip_internal
