// Counts the live objects of this module's classes, so that DllCanUnloadNow
// can tell whether anything of the module is still in use.
#pragma once

#include <cstdint>

namespace vx {

// A member of every class the module serves: counted from construction to destruction.
class TVxModuleObject {
public:
    TVxModuleObject() noexcept;
    ~TVxModuleObject();
    TVxModuleObject(const TVxModuleObject&) = delete;
    TVxModuleObject& operator=(const TVxModuleObject&) = delete;
};

std::int32_t ModuleObjectCount() noexcept;

} // namespace vx
