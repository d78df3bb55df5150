// Allocation failure on demand for the test program that links alloc_failure.cpp, which replaces
// the global operator new.
#pragma once

namespace alloc_failure {

// From now on, the allocation numbered `n` (counting from 1) throws std::bad_alloc, once.
void Arm(long n);
// Stops counting; true when the failure happened.
bool Disarm();

}  // namespace alloc_failure
