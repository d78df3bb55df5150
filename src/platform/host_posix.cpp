/*
 * Answers the host queries on Linux: terminal check, executable path from /proc/self/exe, random
 * bytes from getrandom, and processor count from the affinity mask.
 */
#include <sched.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/host.h"

namespace platform {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and truncates silently, so a result filling the whole buffer is
  // treated as cut off and rejected.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

bool SecureRandomBytes(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  // getrandom may return fewer bytes than asked, so it loops until all are filled; EINTR retries.
  while (size > 0) {
    ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // The fallback is used when the affinity query fails or counts none; a 0 from it becomes 1.
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace platform
