// The interfaces, records and enumerations of the group-chat family: the
// conference service, its rooms, their occupants, the room configuration and
// the room registration. Declarations only.
#pragma once

#include "VxCommon/VxSDK.h"

#include <cstdint>

namespace vx {

// Sets the contract between a host program and the group-chat objects. A conference hands out
// rooms; a room hands out its roster, its own occupant, its configuration and its registration
// form; the roster hands out the occupants. The interfaces defined here derive from IDispatch, and
// their methods return an HRESULT and give values back through a result pointer. Nickname,
// password and history have to be set before Join, since the room reads them when it builds the
// request. The numbers of the role and affiliation enumerations matter, as the room compares them
// and uses them as indexes.
struct IVxXMPPPresence;
struct IVxXMPPTransaction;
struct IVxXMPPChat;
enum TVxXMPPTransactionState : std::int32_t;

// The values rise with the rights, and TVxXMPPConferenceRoom relies on it: Kick refuses an own
// role below XMPPrrModerator, so a participant (2) fails and a moderator (3) passes. They also
// index C_ROOM_ROLE_ARRAY, so a new or moved value needs that table changed with it.
enum TVxXMPPRoomRole : std::int32_t {
    XMPPrrNone = 0, XMPPrrVisitor = 1, XMPPrrParticipant = 2, XMPPrrModerator = 3
};

// Also an index, into C_ROOM_AFFILIATION_ARRAY, and compared by size for the own rights: Ban and
// UnBan need at least XMPPraAdmin (3), DropRoom needs XMPPraOwner (4). The low end is no ranking,
// as an outcast (1) stands above no affiliation (0).
enum TVxXMPPRoomAffiliations : std::int32_t {
    XMPPraNone = 0, XMPPraOutcast = 1, XMPPraMember = 2, XMPPraAdmin = 3, XMPPraOwner = 4
};

// The usual course is 0, then 1 when Join has sent its presence, 2 when the own presence comes
// back, 3 when Leave has sent its farewell, and 0 again once the service confirms it. A refused
// join or a lost connection goes straight back to 0.
enum TVxXMPPRoomState : std::int32_t {
    XMPPrsDisconnected = 0, XMPPrsConnecting = 1, XMPPrsConnected = 2, XMPPrsDisConnecting = 3
};

// Two names share the value 1, as the type library stores them.
enum TVxConferenceRoomType : std::int32_t {
    // Set_RoomType in TVxXMPPConferenceRoom accepts the value 1 alone, so XMPPcrtNonAnonymous
    // passes its test too and hides the room just as XMPPcrtHidden does. The value 4 has no name.
    XMPPcrtFullyAnonymous = 0, XMPPcrtHidden = 1, XMPPcrtNonAnonymous = 1, XMPPcrtMembersOnly = 2,
    XMPPcrtModerated = 3, XMPPcrtOpenRoom = 5, XMPPcrtPasswordProtected = 6, XMPPcrtPersistent = 7,
    XMPPcrtPublic = 8, XMPPcrtSemiAnonymous = 9, XMPPcrtTemporary = 10, XMPPcrtUnmoderated = 11,
    XMPPcrtUnsecured = 12
};

enum TVxXMPPWhoConfirmJID : std::int32_t { XMPPwdjModerators = 1, XMPPwdjAnyone = 2 };

// How much discussion history a join asks for. Optional: 1 maxchars,
// 2 maxstanzas, 4 seconds, 8 since (a local date-time in days); 0 nothing.
struct TVxXMPPRoomHistoryOption {
    // The bits add up: 5 (1 + 4) sends MaxChars and Seconds and leaves the other two out, whatever
    // they hold. A field without its bit is not sent.
    std::int32_t Optional = 0;
    std::int32_t MaxChars = 0;
    std::int32_t MaxStanzas = 0;
    std::int32_t Seconds = 0;
    double Since = 0;
};

// One occupant of a room (the own one changes the nickname and presence).
struct IVxXMPPRoomRosterItem : IDispatch {
    static constexpr GUID iid = "{CE98F78F-7966-4EFC-A8C3-FF5CBBA575ED}"_guid;
    virtual HRESULT Get_NickName(WideString* result) = 0;
    virtual HRESULT Set_NickName(const WideString& value) = 0;
    virtual HRESULT Get_RoomJID(WideString* result) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_Presence(IVxXMPPPresence** result) = 0;
    virtual HRESULT Get_Role(TVxXMPPRoomRole* result) = 0;
    virtual HRESULT Set_Role(TVxXMPPRoomRole value) = 0;
    virtual HRESULT Get_Affiliation(TVxXMPPRoomAffiliations* result) = 0;
    virtual HRESULT Set_Affiliation(TVxXMPPRoomAffiliations value) = 0;
};

// The occupants of a room, by index or by nickname.
struct IVxXMPPRoomRoster : IDispatch {
    static constexpr GUID iid = "{B5AB06D7-A2A2-4A9A-AA2E-C820544793B5}"_guid;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Items(const Variant& IndexOrNickName, IVxXMPPRoomRosterItem** result) = 0;
};

// The owner's configuration form of a room as properties.
struct IVxXMPPRoomTransaction : IDispatch {
    static constexpr GUID iid = "{8B01A433-C149-4947-8D3D-B01E33766441}"_guid;
    virtual HRESULT Fetch() = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT Get_AllowInvite(WordBool* result) = 0;
    virtual HRESULT Set_AllowInvite(WordBool value) = 0;
    virtual HRESULT Get_BroadcastList(IVxWideStringList** result) = 0;
    virtual HRESULT Set_BroadcastList(IVxWideStringList* value) = 0;
    virtual HRESULT Get_CanChangeNick(WordBool* result) = 0;
    virtual HRESULT Set_CanChangeNick(WordBool value) = 0;
    virtual HRESULT Get_CanChangeSubject(WordBool* result) = 0;
    virtual HRESULT Set_CanChangeSubject(WordBool value) = 0;
    virtual HRESULT Get_CanEnableLogging(WordBool* result) = 0;
    virtual HRESULT Set_CanEnableLogging(WordBool value) = 0;
    virtual HRESULT Get_CanRegistration(WordBool* result) = 0;
    virtual HRESULT Set_CanRegistration(WordBool value) = 0;
    virtual HRESULT Get_Changed(WordBool* result) = 0;
    virtual HRESULT Get_IsMembersOnly(WordBool* result) = 0;
    virtual HRESULT Set_IsMembersOnly(WordBool value) = 0;
    virtual HRESULT Get_IsModeratedRoom(WordBool* result) = 0;
    virtual HRESULT Set_IsModeratedRoom(WordBool value) = 0;
    virtual HRESULT Get_IsPersistentRoom(WordBool* result) = 0;
    virtual HRESULT Set_IsPersistentRoom(WordBool value) = 0;
    virtual HRESULT Get_IsProtectedRoom(WordBool* result) = 0;
    virtual HRESULT Set_IsProtectedRoom(WordBool value) = 0;
    virtual HRESULT Get_IsPublicRoom(WordBool* result) = 0;
    virtual HRESULT Set_IsPublicRoom(WordBool value) = 0;
    virtual HRESULT Get_IsReservedNick(WordBool* result) = 0;
    virtual HRESULT Set_IsReservedNick(WordBool value) = 0;
    virtual HRESULT Get_MaxUsers(std::int32_t* result) = 0;
    virtual HRESULT Set_MaxUsers(std::int32_t value) = 0;
    virtual HRESULT Get_Password(WideString* result) = 0;
    virtual HRESULT Set_Password(const WideString& value) = 0;
    virtual HRESULT Get_RoomAdminList(IVxWideStringList** result) = 0;
    virtual HRESULT Set_RoomAdminList(IVxWideStringList* value) = 0;
    virtual HRESULT Get_RoomDesc(WideString* result) = 0;
    virtual HRESULT Set_RoomDesc(const WideString& value) = 0;
    virtual HRESULT Get_RoomName(WideString* result) = 0;
    virtual HRESULT Set_RoomName(const WideString& value) = 0;
    virtual HRESULT Get_RoomOwnerList(IVxWideStringList** result) = 0;
    virtual HRESULT Set_RoomOwnerList(IVxWideStringList* value) = 0;
    virtual HRESULT Get_State(TVxXMPPTransactionState* result) = 0;
    virtual HRESULT Get_WhoConfirmJID(TVxXMPPWhoConfirmJID* result) = 0;
    virtual HRESULT Set_WhoConfirmJID(TVxXMPPWhoConfirmJID value) = 0;
};

// The registration form of a members-only room, filled from properties.
struct IVxXMPPRegisterRoom : IDispatch {
    static constexpr GUID iid = "{98882172-BBC5-4EA8-B596-17CFE994B93B}"_guid;
    virtual HRESULT RegisterRoom() = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT Get_FirstName(WideString* result) = 0;
    virtual HRESULT Set_FirstName(const WideString& value) = 0;
    virtual HRESULT Get_LastName(WideString* result) = 0;
    virtual HRESULT Set_LastName(const WideString& value) = 0;
    virtual HRESULT Get_RoomNick(WideString* result) = 0;
    virtual HRESULT Set_RoomNick(const WideString& value) = 0;
    virtual HRESULT Get_Url(WideString* result) = 0;
    virtual HRESULT Set_Url(const WideString& value) = 0;
    virtual HRESULT Get_Email(WideString* result) = 0;
    virtual HRESULT Set_Email(const WideString& value) = 0;
    virtual HRESULT Get_Faqentry(WideString* result) = 0;
    virtual HRESULT Set_Faqentry(const WideString& value) = 0;
};

// One multi-user chat room.
struct IVxXMPPConferenceRoom : IDispatch {
    static constexpr GUID iid = "{EFEB1412-2C7D-4773-8E03-01FB7EAACC0D}"_guid;
    // Success means that the request has gone out, not that the room is joined. The outcome is
    // known later, usually by a join event whose value is 0 for a plain join.
    virtual HRESULT Join() = 0;
    virtual HRESULT Command(const WideString& valCMD, const WideString& varParam1, const WideString& varParam2) = 0;
    virtual HRESULT Invite(const WideString& valJID, const WideString& varComment) = 0;
    virtual HRESULT Ban(const WideString& valRoomNick, const WideString& varComment) = 0;
    virtual HRESULT UnBan(const WideString& valRoomNick, const WideString& varComment) = 0;
    virtual HRESULT Kick(const WideString& valRoomNick, const WideString& varComment) = 0;
    // Succeeds without sending anything when the session is not active; with an active session, a
    // room that is not connected gives XMPP_E_NOT_CONNECTED.
    virtual HRESULT Leave(const WideString& valMessage) = 0;
    virtual HRESULT DropRoom(const WideString& varComment) = 0;
    virtual HRESULT RequestVoice() = 0;
    virtual HRESULT Register(IVxXMPPTransaction** result) = 0;
    virtual HRESULT QueryItemsByRole(TVxXMPPRoomRole valRole, IVxWideStringList** result) = 0;
    virtual HRESULT QueryItemsByAffi(TVxXMPPRoomAffiliations valAffiliation, IVxWideStringList** result) = 0;
    // Entries here may be nicknames, room addresses or real addresses, because roles are requested
    // by nickname. UpdateItemsWithAffi takes real addresses and skips an entry that has no name
    // part.
    virtual HRESULT UpdateItemsWithRole(TVxXMPPRoomRole valRole, IVxWideStringList* valRoleItems) = 0;
    virtual HRESULT UpdateItemsWithAffi(TVxXMPPRoomAffiliations valAffiliation, IVxWideStringList* valRoleItems) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_NickName(WideString* result) = 0;
    // Kept for the next Join; a room already joined is not renamed by it. The own occupant from
    // Get_User carries the nickname in force.
    virtual HRESULT Set_NickName(const WideString& value) = 0;
    virtual HRESULT Get_Password(WideString* result) = 0;
    virtual HRESULT Set_Password(const WideString& value) = 0;
    virtual HRESULT Get_History(TVxXMPPRoomHistoryOption* result) = 0;
    virtual HRESULT Set_History(const TVxXMPPRoomHistoryOption& value) = 0;
    virtual HRESULT Get_Roster(IVxXMPPRoomRoster** result) = 0;
    virtual HRESULT Get_Subject(WideString* result) = 0;
    virtual HRESULT Set_Subject(const WideString& value) = 0;
    // Each read makes a new transaction and starts a new request, unlike Get_Option2, which keeps
    // handing out one object.
    virtual HRESULT Get_Option(IVxXMPPTransaction** result) = 0;
    virtual HRESULT Get_Chat(IVxXMPPChat** result) = 0;
    virtual HRESULT Get_RoomType(TVxConferenceRoomType* result) = 0;
    virtual HRESULT Set_RoomType(TVxConferenceRoomType value) = 0;
    virtual HRESULT Get_User(IVxXMPPRoomRosterItem** result) = 0;
    virtual HRESULT Get_RoomState(TVxXMPPRoomState* result) = 0;
    virtual HRESULT Get_Option2(IVxXMPPRoomTransaction** result) = 0;
    virtual HRESULT Set_Option2(IVxXMPPRoomTransaction* value) = 0;
    virtual HRESULT Get_RegisterRoom(IVxXMPPRegisterRoom** result) = 0;
    virtual HRESULT Set_RegisterRoom(IVxXMPPRegisterRoom* value) = 0;
};

// The group-chat face of a discovered service entity.
struct IVxXMPPConference : IDispatch {
    static constexpr GUID iid = "{2AE4BC29-2831-45D0-82E9-34059D3426C6}"_guid;
    // Asking again for a name whose room object is still alive returns that same object, so two
    // callers share its state and settings.
    virtual HRESULT CreateRoom(const WideString& valRoomName, IVxXMPPConferenceRoom** result) = 0;
    virtual HRESULT QueryTempRoomName(WideString* result) = 0;
};

// Result codes of the rooms.
// The room protocol's namespaces.
inline constexpr const char16_t* kMucUserNS = u"http://jabber.org/protocol/muc#user";
inline constexpr const char16_t* kMucAdminNS = u"http://jabber.org/protocol/muc#admin";

inline constexpr HRESULT XMPP_E_ROOM_RIGHTS = MakeHResult(0x80049D0B); // own role or affiliation too low
// CallBackPres sends this as the value of the join event, in place of 0. Its top bit is set as in
// an error code, so a listener has to compare with the value itself instead of testing for
// failure.
inline constexpr HRESULT XMPP_S_ROOM_CREATED = MakeHResult(0x80049DAF); // joined a room waiting for its configuration

} // namespace vx
