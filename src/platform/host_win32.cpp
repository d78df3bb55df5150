/*
 * Answers the same host queries on Windows, narrowing wide results to UTF-8.
 */
#include <windows.h>

#include <bcrypt.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "platform/host.h"
#include "platform/wide.h"

namespace platform {

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // n equal to the size means truncation. The buffer doubles 260, 520, … 33280, and it gives up
    // once the size reaches 32768 or more.
    if (n < buffer.size()) return Narrow(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool SecureRandomBytes(void* buffer, size_t size) {
  // A null algorithm handle with the system-preferred flag uses the system RNG; status 0 means
  // success.
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    // process &= process - 1 clears the lowest set bit, so mask 0b1011 takes three rounds and
    // counts 3.
    for (; process != 0; process &= process - 1) ++count;
  }
  if (count > 0) return count;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace platform
