// A presence stanza as a room (or anyone) sends it: the reader answers for
// every element without failing, and what it answers agrees with the element
// (the kind with the type, the nickname with the sender, the error number is
// a number, the priority stays a presence priority, the occupant item and the
// destroy notice only inside the group-chat child). The same bytes, split in
// two, are a room name and a service: a room address made from them is one
// "@", no resource or quote, prepared once for all (making it again from its
// own parts gives it back), and the room's traffic counts as from the room.
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/rooms/RoomPresence.h"
#include "../ReceivedText.h"
#include "VxCommon/VxUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace vx;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsNumber(WideStringView text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

void CheckPresence(const TXMLTag& presence)
{
    const TRoomPresenceInfo info = ReadRoomPresence(presence);
    Check(info.from == presence.GetAttribute(u"from"));
    const size_t slash = info.from.find(u'/');
    Check(info.nick == (slash == WideString::npos ? WideString() : info.from.substr(slash + 1)));
    const WideStringView type = presence.AttributeView(u"type");
    Check((info.kind == TRoomPresenceKind::Error) == WideSameText(type, u"error"));
    Check((info.kind == TRoomPresenceKind::Unavailable) == WideSameText(type, u"unavailable"));
    Check(info.hasError == presence.TagExists(u"error"));
    Check(info.errorCode.empty() || (info.hasError && IsNumber(info.errorCode)));
    Check(info.priority >= -128 && info.priority <= 127);
    Check(info.show >= XMPPswNone && info.show <= XMPPswXa);
    Check(info.hasMucUser || (!info.hasItem && !info.destroyed && info.statusCodes.empty()));
    for (const WideString& code : info.statusCodes)
        Check(info.HasStatus(code));
    if (const TXMLTag* error = presence.GetFirstTag(u"error"))
        Check(StanzaErrorCode(*error) >= -1);
}

void CheckRoomAddress(WideStringView name, WideStringView service)
{
    const std::optional<WideString> jid = MakeRoomJID(name, service);
    if (!jid)
        return;
    const size_t at = jid->find(u'@');
    Check(at != WideString::npos && at > 0 && at + 1 < jid->size());
    Check(jid->find_first_of(u"/\"'") == WideString::npos && jid->find(u'@', at + 1) == WideString::npos);
    Check(MakeRoomJID(jid->substr(0, at), jid->substr(at + 1)) == jid);
    Check(FromRoom(*jid, *jid) && FromRoom(*jid + u"/nick", *jid));
    Check(!FromRoom(u"x" + *jid, *jid));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;
    const auto received = fuzz::ReceivedText({reinterpret_cast<const char*>(data), size});
    if (!received)
        return 0;
    const WideString& wide = *received;

    const size_t split = wide.find(u'\n');
    if (split != WideString::npos && wide.size() < 1024)
        CheckRoomAddress(WideStringView(wide).substr(0, split), WideStringView(wide).substr(split + 1));

    if (const std::unique_ptr<TXMLTag> presence = CreateTagFromXML(wide))
        CheckPresence(*presence);
    return 0;
}
