// TVxXMPPRoster: the contact list of a login as the host sees it. It keeps one
// item object per bare address in step with the core roster, tracks the
// resources each contact is online with, decides subscription requests with
// the host and announces every change as a host event. TVxRosterAddItem is
// the contact that the beforeadd hooks may change. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace vx {

class TJabberRosterItem;
class TVxXMPPCustomRosterItem;
class TXMLTag;

// The state of a subscription text of C_PRESENCE_SUBSCRIPTION_ARRAY (letter case ignored); XMPPssNone for any other text.
TVxXMPPSubscriptionState SubscriptionOfText(WideStringView text);
// The key under which the roster files an address: the name exactly, the
// server in lower case, no resource.
WideString RosterKey(WideStringView jid);

class TVxRosterAddItem : public VxImplements<TVxDispatchObject, IVxXMPPRosterAddItem> {
public:
    WideString JID, Name, Group;

    HRESULT Get_JID(WideString* result) override;
    HRESULT Set_JID(const WideString& value) override;
    HRESULT Get_Name(WideString* result) override;
    HRESULT Set_Name(const WideString& value) override;
    HRESULT Get_Group(WideString* result) override;
    HRESULT Set_Group(const WideString& value) override;
};

class TVxXMPPRoster : public VxImplements<TVxDispatchObject, IVxXMPPRoster> {
public:
    // Registers the nine host events and listens to the core roster and session.
    TVxXMPPRoster();
    // Stops listening, removes the events and detaches every item, last first.
    ~TVxXMPPRoster() override;

    HRESULT Add(const WideString& valJID, const WideString& valNickName, const WideString& valGroup,
                WordBool valSubcription) override;
    HRESULT Remove(const WideString& JID) override;
    HRESULT Get_Items(const Variant& JIDOrIndex, IVxXMPPRosterItem** result) override;
    HRESULT Get_Count(std::int32_t* result) override;

    // Appends an item (the session adds the own item this way); itemadd fires.
    void AddItem(TVxXMPPCustomRosterItem* item);
    // The item of that address (resource ignored), or none.
    TVxXMPPCustomRosterItem* FindItem(WideStringView jid) const;

private:
    void CallbackRoster(const std::string& event, TXMLTag* tag, TJabberRosterItem* item);
    void CallbackSession(const std::string& event, TXMLTag* tag);
    void OnRosterItem(TXMLTag& tag, TJabberRosterItem& core);
    void OnSubscribe(const WideString& from);
    // Asks the user about one request and sends the answer; false when the
    // session ended meanwhile.
    bool AskSubscribe(const WideString& bare);
    // A listed contact (not blocked): its request is approved without asking.
    bool ApprovesListed(const WideString& bare);
    void OnSubscribed(const WideString& from);
    // itemdelete fires synchronously, then the item leaves the list.
    void RemoveItem(TVxXMPPCustomRosterItem* item);

    std::vector<ComPtr<TVxXMPPCustomRosterItem>> FList;
    std::unordered_map<WideString, TVxXMPPCustomRosterItem*> FIndex; // by RosterKey
    // Addresses whose subscription request the host is deciding right now.
    std::vector<WideString> FSubscribeList;  // the request the user is asked about now
    std::deque<WideString> FSubscribeQueue;  // requests waiting for their turn, oldest first

    std::int32_t FEHRoster = -1;
    std::int32_t FEHSession = -1;
    std::int32_t FEHBeforeAdd = 0;
    std::int32_t FEHRosterAdd = 0;
    std::int32_t FEHRosterDelete = 0;
    std::int32_t FEHRosterChange = 0;
    std::int32_t FEHRosterError = 0;
    std::int32_t FEHRosterFetchError = 0;
    std::int32_t FEHPrecenceChange = 0;
    std::int32_t FEHPrecencePhotoChange = 0;
    std::int32_t FEHPrecenceSuscribe = 0;
    TVxModuleObject FModuleObject;
};

} // namespace vx
