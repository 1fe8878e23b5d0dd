// The rows of the class table: which wrapper serves which Qt class.
#pragma once

namespace vx::host {

class TVxVCLComObjectFactory;

// Registers the standard rows, in this order: labels and the own windowless
// controls, widgets, image lists, actions (menu items), menu bars, menus,
// push buttons.
void RegisterVCLClasses(TVxVCLComObjectFactory& factory);

} // namespace vx::host
