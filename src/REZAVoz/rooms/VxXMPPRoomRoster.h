// The occupants of a room: one object per occupant (the own occupant has a
// class of its own), the room's occupant list, and each occupant's presence as
// the room last saw it. The room fills and empties them from the presence
// stanzas and affiliation lists it receives. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vx {

class TVxPicture;
class TVxXMPPConferenceRoom;
class TVxXMPPCustomRoomRosterItem;
class TVxXMPPRoomRoster;

class TVxXMPPRoomPresence : public VxImplements<TVxDispatchObject, IVxXMPPPresence> {
public:
    TVxXMPPRoomPresence(TVxXMPPCustomRoomRosterItem& item, bool isSelf);
    ~TVxXMPPRoomPresence() override;

    HRESULT ChangePresence(const WideString& valStatus, std::int32_t valPriority,
                           TVxXMPPPresenceShow valShow) override;
    HRESULT ChangeImage(const WideString& valFilePath) override;
    HRESULT Get_Status(WideString* result) override;
    HRESULT Get_Priority(std::int32_t* result) override;
    HRESULT Get_Show(TVxXMPPPresenceShow* result) override;
    HRESULT Get_Stamp(double* result) override;
    HRESULT Get_HeadImage(IVxPicture** result) override;

    void SetShow(TVxXMPPPresenceShow show) noexcept { FShow = show; }
    // What the occupant's presence said.
    void SetPresence(TVxXMPPPresenceShow show, const WideString& status, std::int32_t priority);
    TVxXMPPPresenceShow Show() const noexcept { return FShow; }
    const WideString& Status() const noexcept { return FStatus; }
    std::int32_t Priority() const noexcept { return FPriority; }
    // The occupant is gone: the object no longer reaches it.
    void Detach() noexcept { FRosterItem = nullptr; }

private:
    bool FIsSelf;
    TVxXMPPPresenceShow FShow = XMPPswNone;
    WideString FStatus;
    std::int32_t FPriority = 0;
    ComPtr<TVxPicture> FPicture;
    TVxXMPPCustomRoomRosterItem* FRosterItem;
    TVxModuleObject FModuleObject;
};

class TVxXMPPCustomRoomRosterItem : public VxImplements<TVxDispatchObject, IVxXMPPRoomRosterItem> {
public:
    TVxXMPPCustomRoomRosterItem(TVxXMPPRoomRoster* roster, const WideString& jid, const WideString& nickName,
                                bool isSelf = false);
    ~TVxXMPPCustomRoomRosterItem() override;

    HRESULT Get_NickName(WideString* result) override;
    HRESULT Set_NickName(const WideString& value) override;
    HRESULT Get_RoomJID(WideString* result) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Presence(IVxXMPPPresence** result) override;
    HRESULT Get_Role(TVxXMPPRoomRole* result) override;
    HRESULT Set_Role(TVxXMPPRoomRole value) override;
    HRESULT Get_Affiliation(TVxXMPPRoomAffiliations* result) override;
    HRESULT Set_Affiliation(TVxXMPPRoomAffiliations value) override;

    const WideString& NickName() const noexcept { return FNickName; }
    // Both keep the list's look-ups up to date while the occupant is in it.
    void SetNickName(const WideString& nick);
    const WideString& RealJID() const noexcept { return FJID; }
    void SetRealJID(const WideString& jid);
    TVxXMPPRoomRole Role() const noexcept { return FRole; }
    void SetRole(TVxXMPPRoomRole role) noexcept { FRole = role; }
    TVxXMPPRoomAffiliations Affiliation() const noexcept { return FAffiliation; }
    void SetAffiliation(TVxXMPPRoomAffiliations affiliation) noexcept { FAffiliation = affiliation; }
    TVxXMPPRoomPresence& PresenceObj() noexcept { return *FPresence; }
    // The room address, "/" and the nickname.
    WideString OccupantJID() const;
    // The room, or none once the occupant left its list.
    TVxXMPPConferenceRoom* Room() const noexcept;
    void Detach() noexcept;

private:
    WideString FNickName;
    TVxXMPPRoomRole FRole = XMPPrrNone;
    TVxXMPPRoomAffiliations FAffiliation = XMPPraNone;
    WideString FJID;
    WideString FRoomJID; // kept for a host that holds the object after it left
    ComPtr<TVxXMPPRoomPresence> FPresence;
    TVxXMPPRoomRoster* FRoster;
    TVxModuleObject FModuleObject;
    // The occupant's place in the list's order while it is in the list
    // (kept by the list), else 0.
    std::int64_t FOrder = 0;
    friend class TVxXMPPRoomRoster;

protected:
    bool IsSelf() const noexcept { return FIsSelf; }

private:
    bool FIsSelf;
};

// The own occupant: its JID is the session's own address, and its nickname
// and presence go to the room.
class TVxXMPPSelfRoomRosterItem : public TVxXMPPCustomRoomRosterItem {
public:
    explicit TVxXMPPSelfRoomRosterItem(TVxXMPPRoomRoster* roster);

    HRESULT Get_JID(WideString* result) override;
    HRESULT Set_NickName(const WideString& value) override;
};

class TVxXMPPRoomRoster : public VxImplements<TVxDispatchObject, IVxXMPPRoomRoster> {
public:
    explicit TVxXMPPRoomRoster(TVxXMPPConferenceRoom* room);
    ~TVxXMPPRoomRoster() override;

    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Items(const Variant& IndexOrNickName, IVxXMPPRoomRosterItem** result) override;

    // The own occupant goes first, any other last.
    void AddItem(TVxXMPPCustomRoomRosterItem* item, bool self = false);
    void Clear();
    // Removes the occupant with exactly that nickname.
    void DeleteItem(WideStringView nickName);
    void DeleteItem(TVxXMPPCustomRoomRosterItem* item);
    // The occupant with exactly that nickname (letter case kept), or none.
    TVxXMPPCustomRoomRosterItem* FindByNick(WideStringView nickName) const;
    // The first occupant whose real address matches (resource compared when asked).
    TVxXMPPCustomRoomRosterItem* FindByJID(WideStringView jid, bool withResource) const;
    const std::vector<ComPtr<TVxXMPPCustomRoomRosterItem>>& Items() const noexcept { return FList; }
    TVxXMPPConferenceRoom* Room() const noexcept { return FRoom; }
    void Detach() noexcept;

    // An occupant of the list changes its nickname or real address.
    void NickChanging(TVxXMPPCustomRoomRosterItem* item, const WideString& nick);
    void JIDChanging(TVxXMPPCustomRoomRosterItem* item, const WideString& jid);

private:
    // The occupants under one key, the first in the list's order found first.
    using TIndex = std::unordered_map<WideString, std::vector<TVxXMPPCustomRoomRosterItem*>>;
    static void IndexAdd(TIndex& index, const WideString& key, TVxXMPPCustomRoomRosterItem* item);
    static void IndexRemove(TIndex& index, const WideString& key, TVxXMPPCustomRoomRosterItem* item);
    static TVxXMPPCustomRoomRosterItem* IndexFirst(const TIndex& index, const WideString& key);
    void Index(TVxXMPPCustomRoomRosterItem* item);
    void Unindex(TVxXMPPCustomRoomRosterItem* item);

    std::vector<ComPtr<TVxXMPPCustomRoomRosterItem>> FList;
    // Nicknames exactly as they are; real addresses parsed, with and
    // without their resource (the host in lower case), so a look-up neither
    // scans the list nor parses its addresses again.
    TIndex FByNick;
    TIndex FByFullJID;
    TIndex FByBareJID;
    std::int64_t FFirstOrder = 0;
    std::int64_t FLastOrder = 0;
    TVxXMPPConferenceRoom* FRoom;
    TVxModuleObject FModuleObject;
};

} // namespace vx
