// The account's server-side privacy lists ("jabber:iq:privacy"):
// TVxXMPPPrivacy (all lists, which is active and which default),
// TVxXMPPPrivacyList (one list; edits stay local until Update) and
// TVxXMPPPrivacyItem (one rule, kept as its element). Every change sent to
// the server waits for its answer: a refusal raises its error and leaves the
// local state as it was. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <memory>
#include <vector>

namespace vx {

class TVxXMPPPrivacy;
class TXMLTag;

inline constexpr char16_t kPrivacyNS[] = u"jabber:iq:privacy";

class TVxXMPPPrivacyItem : public VxImplements<TVxDispatchObject, IVxXMPPPrivacyItem> {
public:
    TVxXMPPPrivacyItem();
    // An item holding a copy of a received "item" element.
    explicit TVxXMPPPrivacyItem(const TXMLTag& item);
    ~TVxXMPPPrivacyItem() override;

    HRESULT Get_Types(TVxXMPPPrivacyItemType* result) override;
    HRESULT Set_Types(TVxXMPPPrivacyItemType value) override;
    HRESULT Get_Value(WideString* result) override;
    HRESULT Set_Value(const WideString& value) override;
    HRESULT Get_Allow(WordBool* result) override;
    HRESULT Set_Allow(WordBool value) override;
    HRESULT Get_Order(std::int32_t* result) override;
    HRESULT Set_Order(std::int32_t value) override;
    HRESULT Get_OptionMessage(WordBool* result) override;
    HRESULT Set_OptionMessage(WordBool value) override;
    HRESULT Get_OptionPresenceIn(WordBool* result) override;
    HRESULT Set_OptionPresenceIn(WordBool value) override;
    HRESULT Get_OptionPresenceOut(WordBool* result) override;
    HRESULT Set_OptionPresenceOut(WordBool value) override;
    HRESULT Get_OptionIQ(WordBool* result) override;
    HRESULT Set_OptionIQ(WordBool value) override;

    const TXMLTag& Tag() const noexcept { return *FXMLTag; }
    TVxXMPPPrivacyItemType Types() const;
    WideString Value() const;

private:
    WordBool Option(const char16_t* name) const;
    void SetOption(const char16_t* name, WordBool value);

    std::unique_ptr<TXMLTag> FXMLTag;
    TVxModuleObject FModuleObject;
};

class TVxXMPPPrivacyList : public VxImplements<TVxDispatchObject, IVxXMPPPrivacyList> {
public:
    // An empty list of that name, owned by the privacy object (not counted).
    TVxXMPPPrivacyList(TVxXMPPPrivacy* owner, const WideString& name);
    ~TVxXMPPPrivacyList() override;

    HRESULT Add(TVxXMPPPrivacyItemType valType, const WideString& valValue, WordBool valAllow, std::int32_t valOrder,
                IVxXMPPPrivacyItem** result) override;
    HRESULT Remove(std::int32_t valIndex) override;
    HRESULT Update() override;
    HRESULT Clear() override;
    HRESULT Get_Name(WideString* result) override;
    HRESULT Set_Name(const WideString& value) override;
    HRESULT Get_Items(std::int32_t valIndex, IVxXMPPPrivacyItem** result) override;
    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Active(WordBool* result) override;
    HRESULT Get_Default(WordBool* result) override;

    // Takes a received "list" element: its attributes and other children
    // stay in the list's element, its items become the items, last first.
    void SeTXMLTag(const TXMLTag& list);
    WideString Name() const;
    bool Active() const noexcept { return FActive; }
    bool Default() const noexcept { return FDefault; }
    // Marks the list; true clears the mark on every other list of the owner.
    void SetActive(bool value);
    void SetDefault(bool value);
    void Detach() noexcept { FPrivacy = nullptr; }

private:
    TVxXMPPPrivacyItem& At(std::int32_t index) const;

    std::unique_ptr<TXMLTag> FXMLTag;
    std::vector<ComPtr<TVxXMPPPrivacyItem>> FList;
    bool FActive = false;
    bool FDefault = false;
    TVxXMPPPrivacy* FPrivacy = nullptr;
    TVxModuleObject FModuleObject;
};

class TVxXMPPPrivacy : public VxImplements<TVxDispatchObject, IVxXMPPPrivacy> {
public:
    // Registers "/event/xmpp/privacy/complete".
    TVxXMPPPrivacy();
    ~TVxXMPPPrivacy() override;

    HRESULT New(const WideString& valName, IVxXMPPPrivacyList** result) override;
    HRESULT Active(const WideString& valName) override;
    HRESULT Default(const WideString& valName) override;
    HRESULT Remove(const WideString& valName) override;
    HRESULT Fetch() override;
    HRESULT Get_Lists(const Variant& NameOrIndex, IVxXMPPPrivacyList** result) override;
    HRESULT Get_Count(std::int32_t* result) override;

    TVxXMPPPrivacyList* Find(WideStringView name) const;
    const std::vector<ComPtr<TVxXMPPPrivacyList>>& Lists() const noexcept { return FList; }
    // Sends a set with that child of the query and waits for the answer;
    // raises the error of a refusal, a time-out or a missing connection.
    static void SetOnServer(std::unique_ptr<TXMLTag> child);

private:
    // One fetch: its outstanding list requests and the lists it brought.
    struct TFetch;
    void ListsAnswer(const std::shared_ptr<TFetch>& fetch, const std::string& event, TXMLTag* tag);
    void ListAnswer(const std::shared_ptr<TFetch>& fetch, const std::string& event, TXMLTag* tag);
    void Complete(const std::shared_ptr<TFetch>& fetch, HRESULT result);

    std::vector<ComPtr<TVxXMPPPrivacyList>> FList;
    WideString FActiveListName;
    WideString FDefaultListName;
    std::shared_ptr<TFetch> FFetch; // the fetch whose answers count
    std::int32_t FEHPrivacyComplete = 0;
    TVxModuleObject FModuleObject;
};

} // namespace vx
