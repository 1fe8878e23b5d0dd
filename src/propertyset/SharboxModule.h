// The module's count of live objects and server locks, which alone decides
// whether it can be unloaded.
#pragma once

namespace sharbox {

void ModuleObjectCreated();
void ModuleObjectDestroyed();
void ModuleLockServer(bool lock);
// No object and no server lock is alive.
bool ModuleCanUnload();

} // namespace sharbox
