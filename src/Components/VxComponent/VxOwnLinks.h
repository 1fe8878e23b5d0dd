// The program's own links in what a chat view shows (the transfer notices'
// open and locate links): an address form of the program's own scheme, each
// carrying its own proof. Whoever registers them says which addresses are
// genuine and what a click on one does; the views keep a genuine one as a
// link whoever sent the message (CleanPeerHtml's `ownLink`), check it again
// on the click and hand it over. No Qt; main thread only.
#pragma once

#include <functional>
#include <string_view>

namespace vx {

// The scheme of the program's own links.
inline constexpr std::string_view kOwnLinkScheme = "kelvo-file";

struct TVxOwnLinks {
    std::function<bool(std::string_view url)> IsOwn;
    std::function<void(std::string_view url)> Follow;
};
// Empty members (the default): no address is an own link.
void SetOwnLinks(TVxOwnLinks links);
bool IsOwnLinkUrl(std::string_view url);
// Checks the address again and follows it; false (nothing done) for any
// address that is not a genuine own link.
bool FollowOwnLink(std::string_view url);

} // namespace vx
