// A lock and a condition for the extraction's worker threads. On Windows they are the system's
// slim reader/writer lock and condition variable, which wait and wake in the process itself;
// the threads library's own condition goes through a kernel semaphore for every wake-up, which
// costs a server round trip per file under Wine. Elsewhere they are the standard ones.
#pragma once

#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace platform {

// A plain, non-recursive lock; usable with std::lock_guard and std::unique_lock.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
  friend class Condition;
#ifdef _WIN32
  void* m_lock = nullptr;  // an SRWLOCK, which is one pointer, all bits clear when free
#else
  std::mutex m_lock;
#endif
};

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Waits until `ready()` holds; the lock is held when it is tested and on return.
  template <typename Ready>
  void Wait(std::unique_lock<Mutex>& lock, Ready ready) {
    while (!ready()) WaitOnce(lock);
  }
  // As Wait, but returns after about `milliseconds` all the same.
  template <typename Ready>
  void WaitFor(std::unique_lock<Mutex>& lock, unsigned milliseconds, Ready ready) {
    if (!ready()) WaitOnce(lock, milliseconds);
  }
  void NotifyAll();

 private:
  // Returns when notified, now and then without cause, or after `milliseconds` (~0u: never).
  void WaitOnce(std::unique_lock<Mutex>& lock, unsigned milliseconds = ~0u);
#ifdef _WIN32
  void* m_condition = nullptr;  // a CONDITION_VARIABLE, one pointer as well
#else
  std::condition_variable m_condition;
#endif
};

}  // namespace platform
