// JID text routines of the program, and opening room objects. Main thread only.
#include "kelvo/core/JIDRoutines.h"

#include "kelvo/core/Folders.h"

#include <string>

namespace vx::host {

namespace {

std::function<WideString(WideStringView)>& JIDTextTranslator()
{
    static std::function<WideString(WideStringView)> translate;
    return translate;
}

WideString Tr(WideStringView text)
{
    // Looked up at each call and never cached, so a newly set translator applies from the next
    // message on.
    const auto& translate = JIDTextTranslator();
    return translate ? translate(text) : WideString(text);
}

// Replaces the first two "%d" of the translated format with the numbers.
WideString FormatCounts(WideStringView format, int first, int second)
{
    WideString text = Tr(format);
    for (const int value : {first, second}) {
        // Each search starts from the beginning: the placeholder just filled is gone, so the
        // second number lands in the next one. A translation with fewer placeholders simply loses
        // the remaining numbers.
        const std::size_t at = text.find(u"%d");
        if (at == WideString::npos)
            break;
        text.replace(at, 2, Utf8ToWide(std::to_string(value)));
    }
    return text;
}

} // namespace

void SetJIDTextTranslator(std::function<WideString(WideStringView)> translate)
{
    // Replaces the earlier translator; an empty function switches translation off again.
    JIDTextTranslator() = std::move(translate);
}

TVxXMPPVCardAddr MakeVCardAddr(const WideString& street, const WideString& extAdr, const WideString& locality,
                               const WideString& region, const WideString& pCode, const WideString& country)
{
    return TVxXMPPVCardAddr{street, extAdr, locality, region, pCode, country};
}

WideString DisplayJID(WideStringView jid)
{
    // Without a default domain no JID counts as local. Otherwise a JID with an empty host would
    // match the empty domain below.
    if (DefaultDomain.empty())
        return WideString(jid);
    const TVxXMPPJID parts = SplitJID(jid);
    if (parts.Host != DefaultDomain)
        return WideString(jid);
    // User ann with resource Home shows as ann[Home].
    return parts.Resource.empty() ? parts.UserName : parts.UserName + u"[" + parts.Resource + u"]";
}

WideString QualifyJID(WideStringView text)
{
    // Only a text whose split yields no host is completed; an empty text stays empty rather than
    // turning into a bare "@domain".
    if (!text.empty() && !DefaultDomain.empty() && SplitJID(text).Host.empty())
        return WideString(text) + u"@" + DefaultDomain;
    return WideString(text);
}

WideString ValidateUserName(WideStringView name)
{
    // Lengths 4 and 16 both pass; the size counts UTF-16 units.
    if (name.size() < 4 || name.size() > 16)
        return FormatCounts(u"username must be more then %d and less then %d", 4, 17);
    // Checked after conversion to bytes: one above 127, or a "?" put in for a character that could
    // not be converted, matches none of the allowed ones.
    for (const unsigned char c : WideToAnsi(name)) {
        const bool allowed = c == ' ' || c == '!' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_' ||
                             c == '~' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!allowed)
            return Tr(u"username must be union with \"a-z\", \"A-Z\", \"0-9\", \"-\", \"_\", \".\", \"!\", \"~\", "
                      u"\"(\", \")\", \" \"");
    }
    return {};
}

void CheckUserName(WideStringView name)
{
    // An empty message is the sign for "valid", so a translator must not return an empty text for
    // any validator message.
    if (const WideString message = ValidateUserName(name); !message.empty())
        throw Exception(WideToUtf8(message));
}

WideString ValidateJID(WideStringView jid)
{
    // This test and the next work on the raw text before it is split, so the character checks
    // below only see JIDs that contain "@". The first fault found decides the message.
    if (jid.empty())
        return Tr(u"JID can not is empty, please enter JID");
    if (jid.find(u'@') == WideStringView::npos)
        return Tr(u"Please enter the JID as \"name@domain\"");
    const TVxXMPPJID parts = StrToJID(jid);
    if (HasInvalidNameChar(parts.UserName))
        return Tr(u"username can not use these char: \"/\", \"\\\", \":\", \"*\", \"?\", \"\"\", \"<\", \">\", \"|\"");
    if (HasInvalidServerChar(parts.Host))
        return Tr(u"servername must be union with \"a-z\",\"A-Z\",\"0-9\",\"-\"");
    return {};
}

void CheckJID(WideStringView jid)
{
    if (const WideString message = ValidateJID(jid); !message.empty())
        throw Exception(WideToUtf8(message));
}

namespace {

bool HasAnyOf(WideStringView text, WideStringView set) { return text.find_first_of(set) != WideStringView::npos; }

} // namespace

bool HasInvalidNameChar(WideStringView text) { return HasAnyOf(text, u"/\\:*?\"<>|"); }

// Not simply a wider form of the name set: "*" is refused there but passes here, so the two are
// not interchangeable.
bool HasInvalidLoginChar(WideStringView text) { return HasAnyOf(text, u":@#$%^<>?\"\\&;/+=|{}[],`"); }

bool HasInvalidServerChar(WideStringView text)
{
    // front() and back() need a non-empty text. A hyphen is refused only at the ends: "a-b"
    // passes, "-a" does not.
    if (!text.empty() && (text.front() == u'-' || text.back() == u'-'))
        return true;
    return HasAnyOf(text, u"+ !$&?*/%><:\"");
}

namespace {

std::int32_t FeatureCount(IVxXMPPService* service)
{
    ComPtr<IVxWideStringList> features;
    OleCheck(service->Get_Features(features.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    // A null list counts as 0, so "no list" and "empty list" look the same to OpenRoom.
    if (features)
        OleCheck(features->Get_Count(&count));
    return count;
}

} // namespace

ComPtr<IVxXMPPConferenceRoom> OpenRoom(IVxXMPPSession* session, const WideString& roomName,
                                       const WideString& serviceJID, const WideString& nickName,
                                       const WideString& password)
{
    if (!session)
        RaiseHResult(E_POINTER);
    ComPtr<IVxXMPPService> service;
    OleCheck(session->QueryServices(serviceJID, WideString(), service.ReleaseAndGetAddressOf()));
    if (!service)
        RaiseHResult(E_POINTER);
    // Zero features means the service has not been asked yet. They are counted again after
    // DiscoInfo, since a successful call may still bring none; this relies on the list being
    // filled by the time DiscoInfo returns.
    if (FeatureCount(service.Get()) == 0) {
        // A refusal, a time-out or a lost connection: no room.
        if (Failed(service->DiscoInfo(VARIANT_TRUE)) || FeatureCount(service.Get()) == 0)
            return {};
    }
    // A service without the conference interface is an expected case and gives an empty result,
    // unlike the null objects above, which raise.
    const ComPtr<IVxXMPPConference> conference = service.As<IVxXMPPConference>();
    if (!conference)
        return {};
    ComPtr<IVxXMPPConferenceRoom> room;
    OleCheck(conference->CreateRoom(roomName, room.ReleaseAndGetAddressOf()));
    if (!room)
        RaiseHResult(E_POINTER);
    // The settings are made before the caller receives the room, so it only has to join. If one is
    // refused, OleCheck raises and the ComPtr releases the room.
    OleCheck(room->Set_NickName(nickName));
    OleCheck(room->Set_Password(password));
    TVxXMPPRoomHistoryOption history;
    history.Optional = 1;
    OleCheck(room->Set_History(history));
    return room;
}

} // namespace vx::host
