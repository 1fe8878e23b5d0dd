/*
 * Edits XMPP privacy lists (jabber:iq:privacy) locally and moves them to and from the server.
 * Items and lists are thin wrappers over XML elements, so attributes and child tags are the data
 * itself. Edits to a list stay local until its Update sends the whole list; activating, choosing a
 * default and removing go to the server first and change the local state after it agrees. Fetch
 * runs in two stages, the names and then one request per list, gathers everything in a TFetch, and
 * replaces FList in Complete only when the whole fetch succeeded. FFetch identifies the current
 * fetch, so answers to an older one are dropped.
 */
#include "REZAVoz/contacts/VxXMPPPrivacy.h"

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XMLUtils.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>

namespace vx {

namespace {

// Applies to each request separately. A fetch asks for the names first and for the lists
// afterwards, so it can outlast one such period.
constexpr int kPrivacySeconds = 15;
// Indexed by TVxXMPPPrivacyItemType in both directions: Set_Types reads the text at the enum value
// and Types casts the index back. The order must follow the enum; slot 0 stands for an item
// without a type.
constexpr const char16_t* kTypeTexts[4] = {u"", u"jid", u"group", u"subscription"};

// VARIANT_TRUE is -1, so a plain cast of a bool, which gives 1, would not equal it.
WordBool Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

} // namespace

// --- item ------------------------------------------------------------------------------------

TVxXMPPPrivacyItem::TVxXMPPPrivacyItem() : FXMLTag(std::make_unique<TXMLTag>(u"item")) {}

// Takes a copy, so the item outlives the element it was read from; TVxXMPPPrivacyList::SeTXMLTag
// removes that element right afterwards.
TVxXMPPPrivacyItem::TVxXMPPPrivacyItem(const TXMLTag& item) : FXMLTag(std::make_unique<TXMLTag>(item)) {}

TVxXMPPPrivacyItem::~TVxXMPPPrivacyItem() = default;

// The match is exact, letter case included. A missing or unknown type reads as XMPPpiNone, while
// the attribute itself stays as it was.
TVxXMPPPrivacyItemType TVxXMPPPrivacyItem::Types() const
{
    const WideStringView type = FXMLTag->AttributeView(u"type");
    for (std::int32_t i = 1; i < 4; ++i)
        if (type == kTypeTexts[i])
            return static_cast<TVxXMPPPrivacyItemType>(i);
    return XMPPpiNone;
}

WideString TVxXMPPPrivacyItem::Value() const { return FXMLTag->GetAttribute(u"value"); }

// An option is the mere presence of an empty child tag. By the protocol, an item with none of the
// four tags applies to all kinds of stanza.
WordBool TVxXMPPPrivacyItem::Option(const char16_t* name) const { return Bool(FXMLTag->TagExists(name)); }

void TVxXMPPPrivacyItem::SetOption(const char16_t* name, WordBool value)
{
    const bool on = value != VARIANT_FALSE;
    // Setting an option twice must not add a second tag, and past this check the removal below is
    // sure to find a tag.
    if (on == FXMLTag->TagExists(name))
        return;
    if (on)
        FXMLTag->AddTag(name);
    else
        FXMLTag->RemoveTag(FXMLTag->GetFirstTag(name));
}

HRESULT TVxXMPPPrivacyItem::Get_Types(TVxXMPPPrivacyItemType* result)
{
    return SafeCall([&] { *result = Types(); });
}
HRESULT TVxXMPPPrivacyItem::Set_Types(TVxXMPPPrivacyItemType value)
{
    return SafeCall([&] {
        // An item without a type is the protocol's catch-all, hence the attribute is removed
        // rather than left empty. A value outside the enum's range changes nothing and still
        // succeeds.
        if (value == XMPPpiNone)
            FXMLTag->removeAttribute(u"type");
        else if (value > XMPPpiNone && value <= XMPPpiSubscription)
            FXMLTag->setAttribute(u"type", kTypeTexts[value]);
    });
}
HRESULT TVxXMPPPrivacyItem::Get_Value(WideString* result)
{
    return SafeCall([&] { *result = Value(); });
}
HRESULT TVxXMPPPrivacyItem::Set_Value(const WideString& value)
{
    return SafeCall([&] {
        // Keeps the catch-all form clean of an empty value attribute; Value() reads back as empty
        // either way.
        if (value.empty())
            FXMLTag->removeAttribute(u"value");
        else
            FXMLTag->setAttribute(u"value", value);
    });
}
HRESULT TVxXMPPPrivacyItem::Get_Allow(WordBool* result)
{
    // Anything but the exact text "allow" reads as false, including the missing action of an item
    // just made.
    return SafeCall([&] { *result = Bool(FXMLTag->AttributeView(u"action") == u"allow"); });
}
HRESULT TVxXMPPPrivacyItem::Set_Allow(WordBool value)
{
    return SafeCall([&] { FXMLTag->setAttribute(u"action", value != VARIANT_FALSE ? u"allow" : u"deny"); });
}
HRESULT TVxXMPPPrivacyItem::Get_Order(std::int32_t* result)
{
    return SafeCall([&] { *result = VxTryStrToInt(FXMLTag->AttributeView(u"order"), 0); });
}
HRESULT TVxXMPPPrivacyItem::Set_Order(std::int32_t value)
{
    // The server evaluates items by ascending order value, not by their position in the list, so
    // this number decides which rule wins.
    return SafeCall([&] { FXMLTag->setAttribute(u"order", Utf8ToWide(std::to_string(value))); });
}
HRESULT TVxXMPPPrivacyItem::Get_OptionMessage(WordBool* result)
{
    return SafeCall([&] { *result = Option(u"message"); });
}
HRESULT TVxXMPPPrivacyItem::Set_OptionMessage(WordBool value)
{
    return SafeCall([&] { SetOption(u"message", value); });
}
HRESULT TVxXMPPPrivacyItem::Get_OptionPresenceIn(WordBool* result)
{
    return SafeCall([&] { *result = Option(u"presence-in"); });
}
HRESULT TVxXMPPPrivacyItem::Set_OptionPresenceIn(WordBool value)
{
    return SafeCall([&] { SetOption(u"presence-in", value); });
}
HRESULT TVxXMPPPrivacyItem::Get_OptionPresenceOut(WordBool* result)
{
    return SafeCall([&] { *result = Option(u"presence-out"); });
}
HRESULT TVxXMPPPrivacyItem::Set_OptionPresenceOut(WordBool value)
{
    return SafeCall([&] { SetOption(u"presence-out", value); });
}
HRESULT TVxXMPPPrivacyItem::Get_OptionIQ(WordBool* result)
{
    return SafeCall([&] { *result = Option(u"iq"); });
}
HRESULT TVxXMPPPrivacyItem::Set_OptionIQ(WordBool value)
{
    return SafeCall([&] { SetOption(u"iq", value); });
}

// --- list ------------------------------------------------------------------------------------

TVxXMPPPrivacyList::TVxXMPPPrivacyList(TVxXMPPPrivacy* owner, const WideString& name)
    : FXMLTag(std::make_unique<TXMLTag>(u"list")), FPrivacy(owner)
{
    FXMLTag->setAttribute(u"name", name);
}

TVxXMPPPrivacyList::~TVxXMPPPrivacyList() = default;

WideString TVxXMPPPrivacyList::Name() const { return FXMLTag->GetAttribute(u"name"); }

TVxXMPPPrivacyItem& TVxXMPPPrivacyList::At(std::int32_t index) const
{
    // The sign is checked before the cast to size_t below, where -1 would become a huge index. An
    // empty list raises for every index.
    if (index < 0 || index >= static_cast<std::int32_t>(FList.size()))
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return *FList[static_cast<std::size_t>(index)];
}

// Replaces the name and the items with those of the given element. Items move out into FList;
// whatever else the element holds stays in FXMLTag and goes back with the next Update.
void TVxXMPPPrivacyList::SeTXMLTag(const TXMLTag& list)
{
    FXMLTag = std::make_unique<TXMLTag>(list);
    FList.clear();
    const TXMLTagList children = FXMLTag->ChildTags();
    // Walks from the last child to the first, so FList is in reverse document order: items A, B, C
    // give index 0 = C and index 2 = A. The rules' meaning is unaffected, since it rests on the
    // order attribute.
    for (int i = children.Count() - 1; i >= 0; --i) {
        TXMLTag* child = children.GetTag(i);
        if (child->Name() != u"item")
            continue;
        // The copy has to be made before RemoveTag takes the child out of the element.
        FList.push_back(MakeCom<TVxXMPPPrivacyItem>(*child));
        FXMLTag->RemoveTag(child);
    }
}

// Marks only, nothing is sent. Setting the mark clears it on the owner's other lists, so one list
// at most is active; clearing it touches this list alone. Without an owner only this list changes.
void TVxXMPPPrivacyList::SetActive(bool value)
{
    if (value == FActive)
        return;
    FActive = value;
    if (value && FPrivacy)
        for (const auto& other : FPrivacy->Lists())
            if (other.Get() != this)
                other->FActive = false;
}

// Works as SetActive does, on a separate mark: a list can be active and default at once.
void TVxXMPPPrivacyList::SetDefault(bool value)
{
    if (value == FDefault)
        return;
    FDefault = value;
    if (value && FPrivacy)
        for (const auto& other : FPrivacy->Lists())
            if (other.Get() != this)
                other->FDefault = false;
}

HRESULT TVxXMPPPrivacyList::Add(TVxXMPPPrivacyItemType valType, const WideString& valValue, WordBool valAllow,
                                std::int32_t valOrder, IVxXMPPPrivacyItem** result)
{
    return SafeCall([&] {
        *result = nullptr;
        // Type and value together identify an item. Adding jid "a@b" as allow with order 1 and
        // then as deny with order 5 leaves one item, deny with order 5. A reused item keeps its
        // option tags, so a caller wanting other options must set them.
        const auto it = std::find_if(FList.begin(), FList.end(), [&](const ComPtr<TVxXMPPPrivacyItem>& item) {
            return item->Types() == valType && item->Value() == valValue;
        });
        ComPtr<TVxXMPPPrivacyItem> item = it != FList.end() ? *it : MakeCom<TVxXMPPPrivacyItem>();
        if (it == FList.end())
            FList.push_back(item);
        OleCheck(item->Set_Types(valType));
        OleCheck(item->Set_Value(valValue));
        OleCheck(item->Set_Allow(valAllow));
        OleCheck(item->Set_Order(valOrder));
        *result = item.As<IVxXMPPPrivacyItem>().Detach();
    });
}

HRESULT TVxXMPPPrivacyList::Remove(std::int32_t valIndex)
{
    return SafeCall([&] {
        // Called for its bounds check alone; a bad index raises before erase could receive an
        // invalid iterator.
        At(valIndex);
        FList.erase(FList.begin() + valIndex);
    });
}

// Sends the list as a whole, replacing the server's list of that name, and waits for the answer.
// With no items the same request means deletion to the server, though the local object stays in
// its owner's FList.
HRESULT TVxXMPPPrivacyList::Update()
{
    return SafeCall([&] {
        // The items go into a copy; added to FXMLTag itself, they would be sent twice by the next
        // Update.
        auto list = std::make_unique<TXMLTag>(*FXMLTag);
        for (const auto& item : FList)
            list->AddTag(std::make_unique<TXMLTag>(item->Tag()));
        TVxXMPPPrivacy::SetOnServer(std::move(list));
    });
}

HRESULT TVxXMPPPrivacyList::Clear()
{
    // Drops the items only: the name, the marks and other children remain, and the server's list
    // is untouched until Update.
    return SafeCall([&] { FList.clear(); });
}

HRESULT TVxXMPPPrivacyList::Get_Name(WideString* result)
{
    return SafeCall([&] { *result = Name(); });
}

HRESULT TVxXMPPPrivacyList::Set_Name(const WideString& value)
{
    // Renames the local object only. The next Update saves under the new name, and a list stored
    // under the old one stays on the server.
    return SafeCall([&] { FXMLTag->setAttribute(u"name", value); });
}

HRESULT TVxXMPPPrivacyList::Get_Items(std::int32_t valIndex, IVxXMPPPrivacyItem** result)
{
    return SafeCall([&] {
        *result = nullptr;
        *result = ComPtr<IVxXMPPPrivacyItem>(static_cast<IVxXMPPPrivacyItem*>(&At(valIndex))).Detach();
    });
}

HRESULT TVxXMPPPrivacyList::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

HRESULT TVxXMPPPrivacyList::Get_Active(WordBool* result)
{
    return SafeCall([&] { *result = Bool(FActive); });
}

HRESULT TVxXMPPPrivacyList::Get_Default(WordBool* result)
{
    return SafeCall([&] { *result = Bool(FDefault); });
}

// --- all lists -------------------------------------------------------------------------------

struct TVxXMPPPrivacy::TFetch {
    // List requests still unanswered; the fetch completes when this falls to 0.
    std::int32_t pending = 0;
    // Any failure here fails the whole fetch, even if other lists arrived.
    HRESULT result = S_OK;
    // Stays empty when the server names no active list; def works likewise.
    WideString active;
    WideString def;
    // In the order the answers arrive, held back from FList until the fetch succeeds.
    std::vector<ComPtr<TVxXMPPPrivacyList>> lists;
    // Lists made here while the fetch ran: the server may not know them yet.
    std::vector<WideString> madeMeanwhile;
};

TVxXMPPPrivacy::TVxXMPPPrivacy() { OleCheck(RegisterEvent(EVENT_XMPP_PRIVACY_COMPLETE, &FEHPrivacyComplete)); }

TVxXMPPPrivacy::~TVxXMPPPrivacy()
{
    if (FEHPrivacyComplete != 0)
        RemoveEvent(FEHPrivacyComplete);
    // A host may still hold a list after this object is gone, so each is cut loose from its owner
    // first.
    for (const auto& list : FList)
        list->Detach();
}

// Compares names exactly. The pointer is borrowed from FList, which keeps the reference.
TVxXMPPPrivacyList* TVxXMPPPrivacy::Find(WideStringView name) const
{
    for (const auto& list : FList)
        if (list->Name() == name)
            return list.Get();
    return nullptr;
}

// Returns only once the server answered with a result; an error answer raises. Callers therefore
// change their local state after this call, and a refusal leaves it as it was. Messages are pumped
// during the wait, so FList may differ afterwards.
void TVxXMPPPrivacy::SetOnServer(std::unique_ptr<TXMLTag> child)
{
    TVxXMPPIQ iq;
    iq.SetIQType(XMPPiqSet);
    iq.SetXMLNS(kPrivacyNS);
    iq.SetTimeOut(kPrivacySeconds);
    iq.QueryTag().AddTag(std::move(child));
    const TXMLTag* answer = iq.SendSync();
    if (answer->AttributeView(u"type") != u"result")
        RaiseStandardResult(*answer);
}

// A known name returns the existing list with its items, so a caller wanting a fresh one must
// Clear it. A new list is local until its Update.
HRESULT TVxXMPPPrivacy::New(const WideString& valName, IVxXMPPPrivacyList** result)
{
    return SafeCall([&] {
        *result = nullptr;
        TVxXMPPPrivacyList* list = Find(valName);
        if (!list) {
            FList.push_back(MakeCom<TVxXMPPPrivacyList>(this, valName));
            list = FList.back().Get();
            if (FFetch)
                FFetch->madeMeanwhile.push_back(valName);
        }
        *result = ComPtr<IVxXMPPPrivacyList>(static_cast<IVxXMPPPrivacyList*>(list)).Detach();
    });
}

// An empty name declines the active (or default) list on the server.
HRESULT TVxXMPPPrivacy::Active(const WideString& valName)
{
    return SafeCall([&] {
        // The wait for the answer pumps messages: a disconnect may release us meanwhile.
        const ComPtr<TVxXMPPPrivacy> keep(this);
        TVxXMPPPrivacyList* list = Find(valName);
        // An unknown name raises here without asking the server, whereas Default ignores it and
        // reports success.
        if (!list && !valName.empty())
            throw EOleSysError("no privacy list of that name", E_INVALIDARG);
        auto active = std::make_unique<TXMLTag>(u"active");
        if (!valName.empty())
            active->setAttribute(u"name", valName);
        SetOnServer(std::move(active));
        if (list)
            list->SetActive(true);
        else
            for (const auto& other : FList)
                other->SetActive(false);
    });
}

HRESULT TVxXMPPPrivacy::Default(const WideString& valName)
{
    return SafeCall([&] {
        // The wait for the answer pumps messages: a disconnect may release us meanwhile.
        const ComPtr<TVxXMPPPrivacy> keep(this);
        TVxXMPPPrivacyList* list = Find(valName);
        // Succeeds without a request or any change of marks.
        if (!list && !valName.empty())
            return;
        auto def = std::make_unique<TXMLTag>(u"default");
        if (!valName.empty())
            def->setAttribute(u"name", valName);
        SetOnServer(std::move(def));
        if (list)
            list->SetDefault(true);
        else
            for (const auto& other : FList)
                other->SetDefault(false);
    });
}

HRESULT TVxXMPPPrivacy::Remove(const WideString& valName)
{
    return SafeCall([&] {
        // The wait for the answer pumps messages: a disconnect may release us meanwhile.
        const ComPtr<TVxXMPPPrivacy> keep(this);
        TVxXMPPPrivacyList* list = Find(valName);
        // Removing a list not known here counts as success, so callers need not check for it
        // first.
        if (!list)
            return;
        // A named list element without items is the protocol's request to delete that list.
        auto empty = std::make_unique<TXMLTag>(u"list");
        empty->setAttribute(u"name", valName);
        SetOnServer(std::move(empty));
        // Searched anew by pointer, since messages handled during the wait may have changed FList.
        const auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& l) { return l.Get() == list; });
        if (it != FList.end()) {
            (*it)->Detach();
            FList.erase(it);
        }
    });
}

// Returns before any answer; the outcome arrives as EVENT_XMPP_PRIVACY_COMPLETE. A second call
// supersedes the first, whose later answers are ignored.
HRESULT TVxXMPPPrivacy::Fetch()
{
    return SafeCall([&] {
        // The callbacks share ownership, so an old fetch's address cannot be reused while one of
        // its answers is outstanding, and comparing with FFetch stays reliable.
        const auto fetch = std::make_shared<TFetch>();
        FFetch = fetch;
        TVxXMPPIQ iq;
        iq.SetXMLNS(kPrivacyNS);
        iq.SetTimeOut(kPrivacySeconds);
        // The answer keeps the object alive: the host may release it meanwhile.
        const ComPtr<TVxXMPPPrivacy> self(this);
        iq.SendAsync([self, fetch](const std::string& event, TXMLTag* tag) { self->ListsAnswer(fetch, event, tag); });
    });
}

// Handles the first stage: this answer carries only the names and the active and default choice,
// so the items of every list are requested separately.
void TVxXMPPPrivacy::ListsAnswer(const std::shared_ptr<TFetch>& fetch, const std::string& event, TXMLTag* tag)
{
    if (fetch != FFetch)
        return; // a later fetch took its place
    if (event != "xml" || !tag) {
        Complete(fetch, XMPP_E_TIMEOUT);
        return;
    }
    if (tag->AttributeView(u"type") != u"result") {
        Complete(fetch, StandardResultOf(*tag));
        return;
    }
    const TXMLTag* query = tag->GetFirstTag(u"query");
    if (query) {
        if (const TXMLTag* active = query->GetFirstTag(u"active"))
            fetch->active = active->GetAttribute(u"name");
        if (const TXMLTag* def = query->GetFirstTag(u"default"))
            fetch->def = def->GetAttribute(u"name");
    }
    const TXMLTagList names = query ? query->QueryTags(u"list") : TXMLTagList();
    // An account without lists is a success: Complete then empties FList except for lists made
    // meanwhile.
    if (names.Count() == 0) {
        Complete(fetch, S_OK);
        return;
    }
    const ComPtr<TVxXMPPPrivacy> self(this);
    for (const TXMLTag* name : names) {
        TVxXMPPIQ iq;
        iq.SetXMLNS(kPrivacyNS);
        iq.SetTimeOut(kPrivacySeconds);
        iq.QueryTag().AddTag(u"list")->setAttribute(u"name", name->GetAttribute(u"name"));
        // Counted before sending, so ListAnswer finds its request included; a failed send takes
        // the count back, as no answer will follow.
        ++fetch->pending;
        try {
            iq.SendAsync([self, fetch](const std::string& ev, TXMLTag* answer) { self->ListAnswer(fetch, ev, answer); });
        } catch (...) {
            --fetch->pending;
            // The fetch is now bound to fail but still waits for requests already sent: if two of
            // three went out, the second answer completes it with this result.
            fetch->result = XMPP_E_NOT_CONNECTED;
        }
    }
    // Nothing is outstanding, as when every send failed, so no ListAnswer would come to finish the
    // fetch.
    if (fetch->pending == 0)
        Complete(fetch, fetch->result);
}

void TVxXMPPPrivacy::ListAnswer(const std::shared_ptr<TFetch>& fetch, const std::string& event, TXMLTag* tag)
{
    --fetch->pending;
    if (fetch != FFetch)
        return;
    if (event != "xml" || !tag) {
        // The first failure is kept; later ones don't overwrite it.
        if (Succeeded(fetch->result))
            fetch->result = XMPP_E_TIMEOUT;
    } else if (tag->AttributeView(u"type") != u"result") {
        if (Succeeded(fetch->result))
            fetch->result = StandardResultOf(*tag);
    } else if (const TXMLTag* element = tag->QueryXPTag(u"/iq/query/list")) {
        // The empty name is a placeholder: SeTXMLTag replaces the whole element, name included.
        ComPtr<TVxXMPPPrivacyList> list = MakeCom<TVxXMPPPrivacyList>(this, WideString());
        list->SeTXMLTag(*element);
        fetch->lists.push_back(list);
    }
    if (fetch->pending == 0)
        Complete(fetch, fetch->result);
}

void TVxXMPPPrivacy::Complete(const std::shared_ptr<TFetch>& fetch, HRESULT result)
{
    // Clears the member, not the caller's fetch, which is the callback's own copy. Lists made from
    // here on need no noting, and late answers no longer match.
    FFetch.reset();
    if (Succeeded(result)) {
        // A list made here while the fetch ran stays, with its marks: it may
        // be on its way to the server, which answered without it.
        const auto madeMeanwhile = [&](const WideString& name) {
            return std::find(fetch->madeMeanwhile.begin(), fetch->madeMeanwhile.end(), name) !=
                   fetch->madeMeanwhile.end();
        };
        // Example: FList holds "block" and "x", "x" was made meanwhile, and the server reports
        // both. The old "block" is detached and replaced by the fetched one, the server's "x" is
        // skipped, and the local "x" is appended, so no name appears twice.
        std::vector<ComPtr<TVxXMPPPrivacyList>> kept;
        for (const auto& list : FList) {
            if (madeMeanwhile(list->Name()))
                kept.push_back(list);
            else
                list->Detach();
        }
        FList.clear();
        for (auto& list : fetch->lists)
            if (!madeMeanwhile(list->Name()))
                FList.push_back(std::move(list));
        FActiveListName = fetch->active;
        FDefaultListName = fetch->def;
        for (auto& list : kept) {
            // A mark on a kept list is newer than the server's answer and overrides it.
            if (list->Active())
                FActiveListName = list->Name();
            if (list->Default())
                FDefaultListName = list->Name();
            FList.push_back(std::move(list));
        }
        // Runs after all lists are in place, because setting a mark also clears it on the others.
        // An empty name matches no named list and leaves them unmarked.
        for (const auto& list : FList) {
            list->SetActive(list->Name() == FActiveListName);
            list->SetDefault(list->Name() == FDefaultListName);
        }
    } else {
        // The previous lists and marks stay in use after a failure.
        DebugMsg(kDebugNormal, "TVxXMPPPrivacy: the privacy lists could not be fetched: %08X",
                 static_cast<unsigned>(result));
    }
    // Fired on success and failure alike, with the HRESULT as its first value.
    FireAsyncNoResultEvent(FEHPrivacyComplete, Variant(static_cast<std::int32_t>(result)), Variant());
}

// A number selects by position, anything else by name. An unknown name or an index out of range
// succeeds with a null result, so callers must test the pointer as well as the HRESULT.
HRESULT TVxXMPPPrivacy::Get_Lists(const Variant& NameOrIndex, IVxXMPPPrivacyList** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (NameOrIndex.IsNothing())
            RaiseHResult(E_INVALIDARG);
        TVxXMPPPrivacyList* list = nullptr;
        if (NameOrIndex.IsNumeric()) {
            // Compared in 64 bits, so a huge index is rejected instead of wrapping into the valid
            // range.
            const std::int64_t index = NameOrIndex.ToInt64();
            if (index >= 0 && index < static_cast<std::int64_t>(FList.size()))
                list = FList[static_cast<std::size_t>(index)].Get();
        } else {
            list = Find(NameOrIndex.ToString());
        }
        if (list)
            *result = ComPtr<IVxXMPPPrivacyList>(static_cast<IVxXMPPPrivacyList*>(list)).Detach();
    });
}

HRESULT TVxXMPPPrivacy::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

} // namespace vx
