// TVxXMPPConferenceRoom: one multi-user chat room of a conference service. It
// joins and leaves with presence, keeps the occupant list from the presence
// the room sends, follows the subject, and runs the moderation and owner
// requests (kick, ban, roles and affiliations, destroy, invitations), each
// outcome a host event. Traffic counts only from the room's exact address.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/rooms/RoomPresence.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"
#include "platform/loop/Storm.h"

#include <string>

namespace vx {

class TXMLTag;
class TVxWideStringList;
class TVxXMPPConference;
class TVxXMPPCustomRoomRosterItem;
class TVxXMPPRegisterRoom;
class TVxXMPPRoomRoster;
class TVxXMPPRoomTransaction;
class TVxXMPPSelfRoomRosterItem;

class TVxXMPPConferenceRoom : public VxImplements<TVxDispatchObject, IVxXMPPConferenceRoom> {
public:
    // Adds itself to the service's rooms; registers the six host events.
    explicit TVxXMPPConferenceRoom(TVxXMPPConference* conference);
    ~TVxXMPPConferenceRoom() override;

    HRESULT Join() override;
    HRESULT Command(const WideString& valCMD, const WideString& varParam1, const WideString& varParam2) override;
    HRESULT Invite(const WideString& valJID, const WideString& varComment) override;
    HRESULT Ban(const WideString& valRoomNick, const WideString& varComment) override;
    HRESULT UnBan(const WideString& valRoomNick, const WideString& varComment) override;
    HRESULT Kick(const WideString& valRoomNick, const WideString& varComment) override;
    HRESULT Leave(const WideString& valMessage) override;
    HRESULT DropRoom(const WideString& varComment) override;
    HRESULT RequestVoice() override;
    HRESULT Register(IVxXMPPTransaction** result) override;
    HRESULT QueryItemsByRole(TVxXMPPRoomRole valRole, IVxWideStringList** result) override;
    HRESULT QueryItemsByAffi(TVxXMPPRoomAffiliations valAffiliation, IVxWideStringList** result) override;
    HRESULT UpdateItemsWithRole(TVxXMPPRoomRole valRole, IVxWideStringList* valRoleItems) override;
    HRESULT UpdateItemsWithAffi(TVxXMPPRoomAffiliations valAffiliation, IVxWideStringList* valRoleItems) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_NickName(WideString* result) override;
    HRESULT Set_NickName(const WideString& value) override;
    HRESULT Get_Password(WideString* result) override;
    HRESULT Set_Password(const WideString& value) override;
    HRESULT Get_History(TVxXMPPRoomHistoryOption* result) override;
    HRESULT Set_History(const TVxXMPPRoomHistoryOption& value) override;
    HRESULT Get_Roster(IVxXMPPRoomRoster** result) override;
    HRESULT Get_Subject(WideString* result) override;
    HRESULT Set_Subject(const WideString& value) override;
    HRESULT Get_Option(IVxXMPPTransaction** result) override;
    HRESULT Get_Chat(IVxXMPPChat** result) override;
    HRESULT Get_RoomType(TVxConferenceRoomType* result) override;
    HRESULT Set_RoomType(TVxConferenceRoomType value) override;
    HRESULT Get_User(IVxXMPPRoomRosterItem** result) override;
    HRESULT Get_RoomState(TVxXMPPRoomState* result) override;
    HRESULT Get_Option2(IVxXMPPRoomTransaction** result) override;
    HRESULT Set_Option2(IVxXMPPRoomTransaction* value) override;
    HRESULT Get_RegisterRoom(IVxXMPPRegisterRoom** result) override;
    HRESULT Set_RegisterRoom(IVxXMPPRegisterRoom* value) override;

    // Once, right after construction: the prepared room address; listens to
    // the room's traffic from then on.
    void SetJID(const WideString& jid);
    const WideString& JID() const noexcept { return FJID; }
    TVxXMPPRoomState State() const noexcept { return FRoomState; }
    TVxXMPPSelfRoomRosterItem& User() const noexcept { return *FUser; }
    TVxXMPPRoomRoster& RosterObj() const noexcept { return *FRoster; }
    TVxXMPPRoomTransaction& RoomTransaction();
    TVxXMPPRegisterRoom& RegisterRoomObj();
    bool IsMembersOnly();

    // Handlers of the room's traffic (public for the tests that play it).
    void CallBackPres(const TXMLTag& tag);
    void CallBackMsg(const TXMLTag& tag);
    // The connection is gone: the room is left.
    void ConnectionLost();

    // The own nickname changes (the own occupant asks, while joined).
    void BeginNickChange(const WideString& oldNick) { FOldNick = oldNick; FNickChanging = true; }

    // The occupant of that real address and nickname, made when missing
    // (`made` tells); none while the room has no list.
    TVxXMPPCustomRoomRosterItem* GetRostItem(const WideString& jid, const WideString& nick, bool* made);

private:
    void ResetRoom();
    // Left, or the join refused: a room joined while hidden gets our presence no more.
    void ShownNoLonger();
    // Every occupant but the own one leaves, as their unavailable presence says.
    void OthersLeave();
    void FireLeave(std::int32_t handle, const WideString& subject, const std::vector<WideString>& values);
    std::vector<WideString> DepartureArray(const TRoomPresenceInfo& info) const;
    void OccupantUpdate(const TRoomPresenceInfo& info);
    // Our own presence in the room: the one with status 110, or without it
    // the one under exactly our nickname (nicknames keep their letter case).
    bool IsOwnPresence(const TRoomPresenceInfo& info) const;
    void AsyncQueryItemsByAffi(TVxXMPPRoomAffiliations affiliation);
    void CallBackAffiliationList(const std::string& event, TXMLTag* tag);
    void DiscoveryInfo();
    void CallbackDiscoInfo(const std::string& event, TXMLTag* tag);
    // One muc#admin (or owner) request with one item, waiting for the answer;
    // an error answer raises its code.
    void SendAdmin(const WideString& ns, TXMLTag item);
    void CheckConnected() const;
    ComPtr<TVxWideStringList> QueryItems(const char16_t* attribute, const char16_t* value);
    void SetAffiliationOf(const WideString& nick, TVxXMPPRoomAffiliations affiliation, const WideString& comment);
    void RegisterListeners();
    void RemoveListeners();

    WideString FJID;
    WideString FNickName;
    WideString FPassword;
    TVxXMPPRoomHistoryOption FHistory;
    WideString FSubject;
    TVxXMPPRoomState FRoomState = XMPPrsDisconnected;
    ComPtr<TVxXMPPRoomRoster> FRoster;
    ComPtr<TVxXMPPSelfRoomRosterItem> FUser;
    ComPtr<TVxXMPPRoomTransaction> FRoomTransaction;
    ComPtr<TVxXMPPRegisterRoom> FRegisterRoom;
    ComPtr<TVxXMPPConference> FXMPPConference;
    WideString FOldNick;
    bool FNickChanging = false;
    std::int32_t FEHJoin = 0;
    std::int32_t FEHLeave = 0;
    std::int32_t FEHRosterItemAdd = 0;
    std::int32_t FEHRosterItemDelete = 0;
    std::int32_t FEHRosterItemChange = 0;
    std::int32_t FEHRoomChange = 0;
    int FEHPresCallback = 0;
    int FEHMsgCallBack = 0;
    int FEHDisconnected = 0;
    TVxModuleObject FModuleObject;
    // A test build's storm has every other occupant leave.
    storm::THook FStormHook{storm::Step::RoomsUnavailable, [this] { OthersLeave(); }};
};

// A room of this login that we joined or are joining (its bare address,
// the service's domain in any letter case).
bool IsJoinedRoom(WideStringView bareJID);

} // namespace vx
