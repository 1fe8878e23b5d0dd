#include "REZAVoz/transfer/StreamHostCatch.h"

namespace vx {

void ClearStreamHost() {}

} // namespace vx
