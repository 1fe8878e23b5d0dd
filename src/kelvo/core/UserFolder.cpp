// User folder names. Main thread only.
#include "kelvo/core/UserFolder.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/TextRoutines.h"

#include <cstdio>

namespace vx::host {

namespace {

// Maps a user key to its folder path, adding a CRC tag when the key has capitals or had to be cut.
// Saved logins are matched to folders by computing this path again, so a key must keep giving the
// same result.
std::string CrcTag(WideStringView text)
{
    char tag[8];
    std::snprintf(tag, sizeof tag, "[%04X]", static_cast<unsigned>(StrCrc16(WideToAnsi(text))));
    return tag;
}

} // namespace

std::string GetUserFolder(WideStringView jid)
{
    constexpr size_t kLongest = 100;
    if (jid.size() > kLongest) {
        TVxXMPPJID parts = StrToJID(jid);
        WideString& cut = parts.UserName.size() > parts.Host.size() ? parts.UserName : parts.Host;
        const size_t other = (&cut == &parts.UserName ? parts.Host : parts.UserName).size();
        // 93 characters, the "@" and the six of the tag make 100. With a user name of 120 and a
        // host of 13, the user name keeps 80 and the other 40 go into the CRC.
        const size_t keep = other < 93 ? 93 - other : 0;
        const WideString tail = cut.size() > keep ? cut.substr(keep) : WideString();
        cut.resize(std::min(cut.size(), keep));
        return ConfigDataPath + WideToAnsi(JIDToStr(parts)) + CrcTag(tail);
    }
    if (HasUpperCase(jid))
        return ConfigDataPath + WideToAnsi(jid) + CrcTag(jid);
    return ConfigDataPath + WideToAnsi(jid);
}

bool IsPlainUserKey(WideStringView key)
{
    return !key.empty() && key != u"." && key != u".." && key.find(u'/') == WideStringView::npos &&
           key.find(u'\0') == WideStringView::npos;
}

} // namespace vx::host
