#include "REZAVoz/oxel/session/EnumerationTexts.h"

#include "VxCommon/VxUtils.h"

#include <span>

namespace vx {

namespace {

constexpr const char16_t* kSubscription[] = {u"none", u"to", u"from", u"both"};
constexpr const char16_t* kMessageType[] = {u"chat", u"groupchat", u"headline", u"normal", u"error"};

int IndexIn(std::span<const char16_t* const> table, WideStringView text)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (WideSameText(text, table[i]))
            return int(i);
    return 0;
}

} // namespace

int ShowStrToShowType(WideStringView text) { return IndexIn(C_PRESENCE_SHOW_ARRAY, text); }
int SubStrToSubType(WideStringView text) { return IndexIn(kSubscription, text); }
int MsgStrToMsgType(WideStringView text) { return IndexIn(kMessageType, text); }
// The room tables are the ones the room objects index, so a number read here
// names the same role there.
int RoleStrToRoleType(WideStringView text) { return IndexIn(C_ROOM_ROLE_ARRAY, text); }
int AffiStrToAffiType(WideStringView text) { return IndexIn(C_ROOM_AFFILIATION_ARRAY, text); }

} // namespace vx
