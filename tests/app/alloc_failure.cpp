/*
 * Replaces the global operator new so a test can make one chosen allocation throw std::bad_alloc:
 * Arm resets the count and target, each armed allocation counts, and Disarm reports whether the
 * target was hit.
 */
#include "app/alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {
bool g_armed = false;
long g_count = 0;
long g_failAt = 0;
bool g_fired = false;
}  // namespace

namespace alloc_failure {

void Arm(long n) {
  g_count = 0;
  g_failAt = n;
  g_fired = false;
  g_armed = true;
}

bool Disarm() {
  g_armed = false;
  return g_fired;
}

}  // namespace alloc_failure

void* operator new(std::size_t size) {
  if (g_armed && ++g_count == g_failAt) {
    g_fired = true;
    throw std::bad_alloc();
  }
  // Zero bytes become one, since malloc(0) may return null and would then be taken for failure.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
