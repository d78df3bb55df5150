/*
 * Backs Mutex and Condition with an SRWLOCK and a CONDITION_VARIABLE held in pointer-sized fields.
 * Their null start matches the all-zero initial value of both system types.
 */
#include <windows.h>

#include "platform/sync.h"

namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "a CONDITION_VARIABLE is one pointer");

void Mutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_lock)); }

void Mutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_lock)); }

void Condition::WaitOnce(std::unique_lock<Mutex>& lock, unsigned milliseconds) {
  // Flag 0 waits in exclusive mode, as lock() takes it, and ~0u becomes INFINITE. A timeout also
  // returns with the lock held again.
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&m_condition),
                            reinterpret_cast<PSRWLOCK>(&lock.mutex()->m_lock),
                            milliseconds == ~0u ? INFINITE : milliseconds, 0);
}

void Condition::NotifyAll() {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&m_condition));
}

}  // namespace platform
