// What the library's exported entry points do: class factories, unloading,
// and registration in the per-user class registry.
#pragma once

#include "platform/com/ClassRegistry.h"
#include "platform/com/Types.h"

#include <filesystem>

namespace sharbox {

// The factory of one of the creatable classes; CLASS_E_CLASSNOTAVAILABLE for others.
vx::HRESULT GetSharboxClassObject(const vx::CLSID& clsid, const vx::IID& riid, void** ppv);
// S_OK when no object and no server lock is alive, else S_FALSE.
vx::HRESULT SharboxCanUnloadNow();
// Registers the four classes (both ProgIDs, the versioned one last so that it
// is the class's own) and the type library, served by `module`.
vx::HRESULT RegisterSharbox(vx::ClassRegistry& registry, const std::filesystem::path& module);
vx::HRESULT UnregisterSharbox(vx::ClassRegistry& registry);

} // namespace sharbox
