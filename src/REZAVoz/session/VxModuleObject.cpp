/*
 * Counts constructions up and destructions down in one atomic, so different threads may do either.
 */
#include "REZAVoz/session/VxModuleObject.h"

#include <atomic>

namespace vx {

namespace {
std::atomic<std::int32_t> gObjects{0};
}

TVxModuleObject::TVxModuleObject() noexcept { ++gObjects; }
TVxModuleObject::~TVxModuleObject() { --gObjects; }

std::int32_t ModuleObjectCount() noexcept { return gObjects.load(); }

} // namespace vx
