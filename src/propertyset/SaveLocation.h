// The storage location of a set: the text "path?password" split into its
// parts, and the check that a path can hold a file.
#pragma once

#include "platform/text/WideString.h"

#include <string_view>

namespace sharbox {

struct LocationText {
    vx::WideString path;
    vx::WideString password; // the candidate after the first "?", empty without one
};

LocationText SplitLocation(vx::WideStringView text);

// False for an empty path or one the file system cannot take. With
// `createFolders` the folder of the path is made first (with its parents)
// and must exist afterwards.
bool CheckLocation(std::string_view path, bool createFolders);

} // namespace sharbox
