#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "platform/interrupt.h"

namespace platform {

namespace {
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The handler may only read what was written before it was installed: a fixed buffer, no
// allocation.
char g_path[4096];
volatile sig_atomic_t g_armed = 0;
struct sigaction g_previous[3];

void OnSignal(int signal) {
  if (g_armed) ::unlink(g_path);
  // End the process as the signal would have, so the caller sees why it stopped.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}
}  // namespace

void RemoveOnInterrupt(const std::string& path) {
  DisarmInterrupt();
  if (path.size() >= sizeof g_path) return;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  g_armed = 1;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

void DisarmInterrupt() {
  if (!g_armed) return;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_armed = 0;
}

bool InterruptRequested() { return false; }

}  // namespace platform
