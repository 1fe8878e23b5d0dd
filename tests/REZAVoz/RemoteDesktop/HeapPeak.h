// The largest amount of heap memory the process held at once
// since the last reset, for tests that bound what hostile input can make a
// reader take. Any thread.
#pragma once

#include <cstddef>

namespace rdtest {

// Starts a new measurement from what is held now.
void ResetHeapPeak() noexcept;
// Bytes above the held amount at the last reset, at the highest point since.
std::size_t HeapPeakSinceReset() noexcept;

} // namespace rdtest
