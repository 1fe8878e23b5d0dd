// Where the program's own links are checked and followed. Main thread only.
#include "Components/VxComponent/VxOwnLinks.h"

#include <utility>

namespace vx {

namespace {

TVxOwnLinks& Links()
{
    static TVxOwnLinks links;
    return links;
}

} // namespace

void SetOwnLinks(TVxOwnLinks links) { Links() = std::move(links); }

bool IsOwnLinkUrl(std::string_view url) { return Links().IsOwn && Links().IsOwn(url); }

bool FollowOwnLink(std::string_view url)
{
    if (!IsOwnLinkUrl(url) || !Links().Follow)
        return false;
    Links().Follow(url);
    return true;
}

} // namespace vx
