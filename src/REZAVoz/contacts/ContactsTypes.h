// The interfaces and enumerations of the contact family: roster and roster
// items, presence, privacy lists and room bookmarks. Declarations only.
#pragma once

#include "VxCommon/VxSDK.h"

#include <cstdint>

namespace vx {

// The interfaces below pass these only by pointer, so a declaration is enough. The roster needs
// one in any case, because IVxXMPPRoster and IVxXMPPRosterItem refer to each other.
struct IVxXMPPVCard;
struct IVxXMPPRoster;
struct IVxXMPPPresence;

// The values combine as bits: XMPPssBoth (3) is XMPPssTo (1) plus XMPPssFrom (2). To means that we
// receive the contact's presence, From that the contact receives ours.
enum TVxXMPPSubscriptionState : std::int32_t { XMPPssNone = 0, XMPPssTo = 1, XMPPssFrom = 2, XMPPssBoth = 3 };

// Zero is XMPPswNone, not offline: a zeroed variable does not read as an absent contact, which has
// its own value, 5.
enum TVxXMPPPresenceShow : std::int32_t {
    XMPPswNone = 0, XMPPswAway = 1, XMPPswChat = 2, XMPPswDnd = 3, XMPPswXa = 4, XMPPswOffline = 5
};

// The type settles how a rule's Value is to be read: as an address, a group name or a subscription
// state.
enum TVxXMPPPrivacyItemType : std::int32_t {
    XMPPpiNone = 0, XMPPpiJID = 1, XMPPpiGroup = 2, XMPPpiSubscription = 3
};

// The presence of one address; only the own account's object changes anything.
struct IVxXMPPPresence : IDispatch {
    // Callers find the interface by this iid and call it by method position. Reordering or
    // inserting virtual methods under the same iid breaks callers that were built earlier, here
    // and in the interfaces below.
    static constexpr GUID iid = "{193386E8-4468-4720-BC80-AAC76735E582}"_guid;
    // Status, priority and show travel in one XMPP presence, so they are set in one call and not
    // by separate setters.
    virtual HRESULT ChangePresence(const WideString& valStatus, std::int32_t valPriority,
                                   TVxXMPPPresenceShow valShow) = 0;
    virtual HRESULT ChangeImage(const WideString& valFilePath) = 0;
    virtual HRESULT Get_Status(WideString* result) = 0;
    virtual HRESULT Get_Priority(std::int32_t* result) = 0;
    virtual HRESULT Get_Show(TVxXMPPPresenceShow* result) = 0;
    virtual HRESULT Get_Stamp(double* result) = 0;
    // By COM convention an interface returned through a double pointer carries a reference that
    // the caller must release.
    virtual HRESULT Get_HeadImage(IVxPicture** result) = 0;
};

// One contact of the roster, or the own account.
struct IVxXMPPRosterItem : IDispatch {
    static constexpr GUID iid = "{EC52F13B-F41C-4355-8771-8A70253988FB}"_guid;
    virtual HRESULT Subscribe() = 0;
    virtual HRESULT UnSubscribe() = 0;
    // Asks for the presence of one named resource; Get_Presence takes no resource. A contact can
    // be online from several at once.
    virtual HRESULT ResPresence(const WideString& valResource, IVxXMPPPresence** result) = 0;
    virtual HRESULT Authorize() = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_ResourceList(IVxWideStringList** result) = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_Group(WideString* result) = 0;
    virtual HRESULT Set_Group(const WideString& value) = 0;
    virtual HRESULT Get_SubscriptionState(TVxXMPPSubscriptionState* result) = 0;
    virtual HRESULT Get_Roster(IVxXMPPRoster** result) = 0;
    virtual HRESULT Get_Presence(IVxXMPPPresence** result) = 0;
    virtual HRESULT Get_VCard(IVxXMPPVCard** result) = 0;
    // A WordBool true is VARIANT_TRUE, which is -1 and not 1. Compare with VARIANT_FALSE instead
    // of testing for equality with 1.
    virtual HRESULT Get_Blocked(WordBool* result) = 0;
    virtual HRESULT Set_Blocked(WordBool value) = 0;
    virtual HRESULT Get_FullJID(WideString* result) = 0;
    virtual HRESULT Get_SubGroup(IVxWideStringList** result) = 0;
};

// The contact list of a login.
struct IVxXMPPRoster : IDispatch {
    static constexpr GUID iid = "{CC78A125-9EFD-460B-9E0B-AB561AA740E3}"_guid;
    virtual HRESULT Add(const WideString& valJID, const WideString& valNickName, const WideString& valGroup,
                        WordBool valSubcription) = 0;
    virtual HRESULT Remove(const WideString& JID) = 0;
    // The Variant lets one property serve both lookups, by address and by index.
    virtual HRESULT Get_Items(const Variant& JIDOrIndex, IVxXMPPRosterItem** result) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
};

// The contact "/event/xmpp/roster/beforeadd" hands to its hooks: what they
// change here is what the roster adds.
struct IVxXMPPRosterAddItem : IDispatch {
    static constexpr GUID iid = "{5E0B7C21-8A43-4F6E-9D2B-3C61A7F09E14}"_guid;
    virtual HRESULT Get_JID(WideString* result) = 0;
    // The address can still be set because the contact is not in the roster yet; IVxXMPPRosterItem
    // offers no such setter.
    virtual HRESULT Set_JID(const WideString& value) = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_Group(WideString* result) = 0;
    virtual HRESULT Set_Group(const WideString& value) = 0;
};

// One rule of a privacy list.
struct IVxXMPPPrivacyItem : IDispatch {
    static constexpr GUID iid = "{178B18F3-D762-4839-A401-3FD0CC9B3BE7}"_guid;
    virtual HRESULT Get_Types(TVxXMPPPrivacyItemType* result) = 0;
    virtual HRESULT Set_Types(TVxXMPPPrivacyItemType value) = 0;
    virtual HRESULT Get_Value(WideString* result) = 0;
    virtual HRESULT Set_Value(const WideString& value) = 0;
    virtual HRESULT Get_Allow(WordBool* result) = 0;
    virtual HRESULT Set_Allow(WordBool value) = 0;
    // XMPP applies the rules in ascending order and the first match decides. With an allow for one
    // address at 1 and a deny for everyone at 2, that address still gets through; with the orders
    // swapped it does not.
    virtual HRESULT Get_Order(std::int32_t* result) = 0;
    virtual HRESULT Set_Order(std::int32_t value) = 0;
    // The four options narrow a rule to kinds of traffic. In the protocol a rule that names no
    // kind covers all of them, so four false values do not mean a rule without effect.
    virtual HRESULT Get_OptionMessage(WordBool* result) = 0;
    virtual HRESULT Set_OptionMessage(WordBool value) = 0;
    // In and out are seen from the account: in is presence arriving from others, out is our own
    // presence going to them.
    virtual HRESULT Get_OptionPresenceIn(WordBool* result) = 0;
    virtual HRESULT Set_OptionPresenceIn(WordBool value) = 0;
    virtual HRESULT Get_OptionPresenceOut(WordBool* result) = 0;
    virtual HRESULT Set_OptionPresenceOut(WordBool value) = 0;
    virtual HRESULT Get_OptionIQ(WordBool* result) = 0;
    virtual HRESULT Set_OptionIQ(WordBool value) = 0;
};

// One privacy list; edits stay local until Update.
struct IVxXMPPPrivacyList : IDispatch {
    static constexpr GUID iid = "{C7164A33-9DA1-48DF-9A9A-178357A765C0}"_guid;
    // The new rule is handed back because Add has no parameters for the four options; the caller
    // sets those on the result.
    virtual HRESULT Add(TVxXMPPPrivacyItemType valType, const WideString& valValue, WordBool valAllow,
                        std::int32_t valOrder, IVxXMPPPrivacyItem** result) = 0;
    // Takes the rule's position in the list, which is not its Order value.
    virtual HRESULT Remove(std::int32_t valIndex) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_Items(std::int32_t valIndex, IVxXMPPPrivacyItem** result) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    // Active and default are read here but chosen by name through IVxXMPPPrivacy.
    virtual HRESULT Get_Active(WordBool* result) = 0;
    virtual HRESULT Get_Default(WordBool* result) = 0;
};

// The account's privacy lists and which are active and default.
struct IVxXMPPPrivacy : IDispatch {
    static constexpr GUID iid = "{80D948C0-E6EF-4C79-948D-5679B09C3349}"_guid;
    virtual HRESULT New(const WideString& valName, IVxXMPPPrivacyList** result) = 0;
    // In XMPP the active list holds for the current session only, while the default list belongs
    // to the account and applies where no active one is set.
    virtual HRESULT Active(const WideString& valName) = 0;
    virtual HRESULT Default(const WideString& valName) = 0;
    virtual HRESULT Remove(const WideString& valName) = 0;
    virtual HRESULT Fetch() = 0;
    virtual HRESULT Get_Lists(const Variant& NameOrIndex, IVxXMPPPrivacyList** result) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
};

// One room bookmark.
struct IVxXMPPBKConference : IDispatch {
    static constexpr GUID iid = "{A2F9B04A-5D18-4FAA-A0BF-ACCE2164D719}"_guid;
    // There is no setter: moving a bookmark to another room means adding a new entry and removing
    // the old one.
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_NickName(WideString* result) = 0;
    virtual HRESULT Set_NickName(const WideString& value) = 0;
    virtual HRESULT Get_Password(WideString* result) = 0;
    virtual HRESULT Set_Password(const WideString& value) = 0;
    virtual HRESULT Get_AutoJoin(WordBool* result) = 0;
    virtual HRESULT Set_AutoJoin(WordBool value) = 0;
};

// The room bookmarks kept in the account's private storage.
struct IVxXMPPBookmarkList : IDispatch {
    static constexpr GUID iid = "{7FEB58B2-BB4B-4C67-8876-986351D802E5}"_guid;
    virtual HRESULT AddConference(const WideString& valName, const WideString& valJID, WordBool valAutoJoin,
                                  const WideString& valNickName, const WideString& valPassword,
                                  IVxXMPPBKConference** result) = 0;
    // Remove finds the entry by object and Delete by index. Both change the local list only, and
    // the server learns of it with Save.
    virtual HRESULT Remove(IVxXMPPBKConference* valBookmark) = 0;
    virtual HRESULT Delete(std::int32_t valIndex) = 0;
    // Returns once the request is sent; the outcome arrives as an event. Save, in contrast, waits
    // for the server's answer.
    virtual HRESULT Fetch() = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Get_Items(const Variant& JIDOrIndex, IVxXMPPBKConference** result) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
};

} // namespace vx
