// Address-text routines, base64 over a given table, random identifiers and
// the protocol text tables shared by the library and the program.
#pragma once

#include "platform/com/Errors.h"
#include "platform/text/WideString.h"

#include <string>
#include <string_view>

namespace vx {

struct TVxXMPPJID {
    WideString UserName;
    WideString Host;
    WideString Resource;
};

// Splits user@host/resource: the name before the first "@", the server up to
// the first "/", the resource after it. A "/" before the "@" leaves the server
// empty; text without "@" is all server part. Never fails.
TVxXMPPJID StrToJID(WideStringView text);
// The same, except that text without "@" is all name part (for showing JIDs).
TVxXMPPJID SplitJID(WideStringView text);
// name@server (the server alone without a name), then "/" and the resource when there is one.
WideString JIDToStr(const TVxXMPPJID& jid);
// The text holds a "/"; it holds none.
bool HasResource(WideStringView text);
bool IsBareJID(WideStringView text);
// Names equal exactly, servers without regard to case, resources exactly when asked.
bool SameJID(WideStringView a, WideStringView b, bool withResource);
WideString JIDName(WideStringView text);
WideString JIDServer(WideStringView text);
WideString JIDResource(WideStringView text);
// name@server, or the server alone without a name.
WideString JIDWithoutRes(WideStringView text);

// Base64 over a table of exactly 64 characters; "=" pads the last group.
std::string Base64Encode(std::string_view bytes, std::string_view table);
// The inverse over the same table: groups of four characters while a group
// starts before the last character; a group ending in "=" gives two bytes, in
// "==" one. A character outside the table, or past the end, counts as 0.
std::string Base64Decode(std::string_view text, std::string_view table);
inline constexpr std::string_view kBase64StandardTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A new random GUID as 32 capital hexadecimal digits.
WideString RandomString();

// Text tables indexed by the type library's enumerations.
inline constexpr const char16_t* C_ROOM_ROLE_ARRAY[4] = {u"none", u"visitor", u"participant", u"moderator"};
inline constexpr const char16_t* C_ROOM_AFFILIATION_ARRAY[5] = {u"none", u"outcast", u"member", u"admin", u"owner"};
inline constexpr const char16_t* C_PRESENCE_SHOW_ARRAY[6] = {u"none", u"away", u"chat", u"dnd", u"xa",
                                                            u"unavailable"};
inline constexpr const char16_t* C_PRESENCE_SUBSCRIPTION_ARRAY[4] = {u"none", u"to", u"from", u"both"};
inline constexpr const char16_t* C_MESSAGE_TYPE_ARRAY[5] = {u"chat", u"groupchat", u"headline", u"normal", u"error"};
inline constexpr const char16_t* C_MESSAGE_NOTIFY_ARRAY[5] = {u"active", u"inactive", u"composing", u"paused",
                                                             u"gone"};

} // namespace vx
