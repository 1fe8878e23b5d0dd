// The library-wide cache of bytestream stream hosts, emptied at every
// disconnect. Main thread.
#pragma once

namespace vx {

// Empties the cache when there is one. The cache is made by the bytestreams,
// which this build does not carry yet, so there is nothing to empty.
void ClearStreamHost();

} // namespace vx
