#include "platform/sync.h"

#include <chrono>

namespace platform {

void Mutex::lock() { m_lock.lock(); }

void Mutex::unlock() { m_lock.unlock(); }

void Condition::WaitOnce(std::unique_lock<Mutex>& lock, unsigned milliseconds) {
  // The standard condition wants a lock of std::mutex: wait on the inner one, which the outer
  // lock holds, and leave the outer lock's ownership as it was.
  std::unique_lock<std::mutex> inner(lock.mutex()->m_lock, std::adopt_lock);
  if (milliseconds == ~0u)
    m_condition.wait(inner);
  else
    m_condition.wait_for(inner, std::chrono::milliseconds(milliseconds));
  inner.release();
}

void Condition::NotifyAll() { m_condition.notify_all(); }

}  // namespace platform
