/*
 * Edits room bookmarks locally as XML elements and exchanges them with the account's private
 * storage. Each entry owns a copy of its "conference" element, and its getters and setters work
 * straight on that copy, so content this code does not know is kept. Fetch sends a request and
 * FetchAnswer later rebuilds the list, keeping the whole storage element as the base for saving.
 * Save merges the list into a copy of that base and waits for the server. A fetch must therefore
 * have succeeded before Save, and entries added before its answer arrives are replaced by it.
 */
#include "REZAVoz/contacts/VxXMPPBookmarks.h"

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XMLUtils.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <algorithm>

namespace vx {

namespace {

// Fetch does not hold up its caller during this time, whereas Save blocks for as long as its own
// limit allows.
constexpr int kFetchSeconds = 180;
constexpr int kSaveSeconds = 30;
constexpr char16_t kPrivateNS[] = u"jabber:iq:private";
constexpr char16_t kBookmarksNS[] = u"storage:bookmarks";

} // namespace

// --- one entry -----------------------------------------------------------------------------------

TVxXMPPBKConference::TVxXMPPBKConference() : FXMLTag(std::make_unique<TXMLTag>(u"conference")) {}

// TXMLTag is a complete type here, which the unique_ptr needs in order to delete it.
TVxXMPPBKConference::~TVxXMPPBKConference() = default;

// Takes a deep copy, so the entry does not depend on the server's answer or the local element it
// was filled from.
void TVxXMPPBKConference::SeTXMLTag(const TXMLTag& conference) { FXMLTag = std::make_unique<TXMLTag>(conference); }

WideString TVxXMPPBKConference::JID() const { return FXMLTag->GetAttribute(u"jid"); }

// Writes into the existing child when there is one, so that a second Set_NickName does not leave
// two "nick" elements; otherwise it adds the child.
void TVxXMPPBKConference::SetChildText(const char16_t* name, const WideString& text)
{
    if (TXMLTag* child = FXMLTag->GetFirstTag(name)) {
        // Old text and nested tags go first, so the new text stands alone. An empty value leaves
        // the child in place but empty.
        child->ClearCData();
        child->ClearTags();
        if (!text.empty())
            child->AddCData(text);
        return;
    }
    FXMLTag->AddBasicTag(name, text);
}

HRESULT TVxXMPPBKConference::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = JID(); });
}
HRESULT TVxXMPPBKConference::Get_Name(WideString* result)
{
    return SafeCall([&] { *result = FXMLTag->GetAttribute(u"name"); });
}
HRESULT TVxXMPPBKConference::Set_Name(const WideString& value)
{
    return SafeCall([&] { FXMLTag->setAttribute(u"name", value); });
}
HRESULT TVxXMPPBKConference::Get_NickName(WideString* result)
{
    return SafeCall([&] { *result = FXMLTag->GetBasicText(u"nick"); });
}
HRESULT TVxXMPPBKConference::Set_NickName(const WideString& value)
{
    return SafeCall([&] { SetChildText(u"nick", value); });
}
HRESULT TVxXMPPBKConference::Get_Password(WideString* result)
{
    return SafeCall([&] { *result = FXMLTag->GetBasicText(u"password"); });
}
HRESULT TVxXMPPBKConference::Set_Password(const WideString& value)
{
    return SafeCall([&] { SetChildText(u"password", value); });
}
// XEP-0048 writes the boolean as "true" or "1".
HRESULT TVxXMPPBKConference::Get_AutoJoin(WordBool* result)
{
    return SafeCall([&] {
        // "TRUE" and "1" give true; any other text, such as "yes", gives false.
        const WideStringView text = FXMLTag->AttributeView(u"autojoin");
        *result = WideSameText(text, u"true") || text == u"1" ? VARIANT_TRUE : VARIANT_FALSE;
    });
}
HRESULT TVxXMPPBKConference::Set_AutoJoin(WordBool value)
{
    // Any non-zero value counts as true, so a host that passes 1 instead of VARIANT_TRUE is
    // understood.
    return SafeCall([&] { FXMLTag->setAttribute(u"autojoin", value != VARIANT_FALSE ? u"true" : u"false"); });
}

// --- the list ------------------------------------------------------------------------------------

TVxXMPPBookmarkList::TVxXMPPBookmarkList() { OleCheck(RegisterEvent(EVENT_XMPP_BOOKMARK_FETCH, &FEHFetchResult)); }

// A zero handle means that no event was registered, so there is nothing to remove.
TVxXMPPBookmarkList::~TVxXMPPBookmarkList()
{
    if (FEHFetchResult != 0)
        RemoveEvent(FEHFetchResult);
}

HRESULT TVxXMPPBookmarkList::AddConference(const WideString& valName, const WideString& valJID, WordBool valAutoJoin,
                                           const WideString& valNickName, const WideString& valPassword,
                                           IVxXMPPBKConference** result)
{
    return SafeCall([&] {
        *result = nullptr;
        TXMLTag element(u"conference");
        element.setAttribute(u"jid", valJID);
        element.setAttribute(u"name", valName);
        element.setAttribute(u"autojoin", valAutoJoin != VARIANT_FALSE ? u"true" : u"false");
        element.AddBasicTag(u"nick", valNickName);
        element.AddBasicTag(u"password", valPassword);
        ComPtr<TVxXMPPBKConference> entry = MakeCom<TVxXMPPBKConference>();
        entry->SeTXMLTag(element);
        // The entry is appended without comparing addresses. If a room is added twice, both
        // entries stay and Get_Items by address finds the first.
        FList.push_back(entry);
        *result = entry.As<IVxXMPPBKConference>().Detach();
    });
}

HRESULT TVxXMPPBookmarkList::Remove(IVxXMPPBKConference* valBookmark)
{
    return SafeCall([&] {
        const auto it = std::find_if(FList.begin(), FList.end(), [&](const ComPtr<TVxXMPPBKConference>& entry) {
            // Compares object identity, not addresses, so the caller must pass an entry obtained
            // from this list. An unknown one is ignored without an error.
            return static_cast<IVxXMPPBKConference*>(entry.Get()) == valBookmark;
        });
        if (it != FList.end())
            FList.erase(it);
    });
}

HRESULT TVxXMPPBookmarkList::Delete(std::int32_t valIndex)
{
    return SafeCall([&] {
        // With three entries 0 to 2 are valid. A bad index is an error here, while Get_Items
        // answers it with null.
        if (valIndex < 0 || valIndex >= static_cast<std::int32_t>(FList.size()))
            throw Exception("List index out of bounds (" + std::to_string(valIndex) + ")");
        FList.erase(FList.begin() + valIndex);
    });
}

HRESULT TVxXMPPBookmarkList::Fetch()
{
    return SafeCall([&] {
        // Numbers the request; the callback carries the number so that FetchAnswer can recognise
        // an outdated answer.
        const std::int32_t fetch = ++FFetchCount;
        TVxXMPPIQ iq;
        iq.SetXMLNS(kPrivateNS);
        iq.SetTimeOut(kFetchSeconds);
        iq.QueryTag().AddTagNS(u"storage", kBookmarksNS);
        // The answer keeps the list alive: the host may release it meanwhile.
        const ComPtr<TVxXMPPBookmarkList> self(this);
        iq.SendAsync([self, fetch](const std::string& event, TXMLTag* tag) { self->FetchAnswer(fetch, event, tag); });
    });
}

void TVxXMPPBookmarkList::FetchAnswer(std::int32_t fetch, const std::string& event, TXMLTag* tag)
{
    // After two quick fetches the count is 2, so the answer to request 1 is dropped without an
    // event and only the latest one reports.
    if (fetch != FFetchCount)
        return;
    HRESULT result = S_OK;
    // Any outcome other than a received element is reported as a timeout.
    if (event != "xml" || !tag) {
        result = XMPP_E_TIMEOUT;
    } else if (tag->AttributeView(u"type") != u"result") {
        result = StandardResultOf(*tag);
    } else if (const TXMLTag* storage = tag->QueryXPTag(u"/iq/query/storage")) {
        // A later fetch replaces the entries of an earlier one.
        FBaseTag = std::make_unique<TXMLTag>(*storage);
        // Reached only with a valid storage, so a failed fetch leaves the list and the base as
        // they were. Entries the host still holds survive but are no longer in the list, and Save
        // does not write them.
        FList.clear();
        for (const TXMLTag* conference : storage->QueryTags(u"conference")) {
            ComPtr<TVxXMPPBKConference> entry = MakeCom<TVxXMPPBKConference>();
            entry->SeTXMLTag(*conference);
            FList.push_back(entry);
        }
    } else {
        result = E_FAIL; // a result without the storage
    }
    // Fired after the list has been rebuilt, so a handler can read the new entries at once.
    // Failures come through the same event, with their code.
    FireAsyncNoResultEvent(FEHFetchResult, Variant(static_cast<std::int32_t>(result)), Variant());
}

HRESULT TVxXMPPBookmarkList::Save()
{
    return SafeCall([&] {
        // Writing without the fetched storage would wipe what the server keeps.
        if (!FBaseTag)
            throw Exception("The bookmarks have not been fetched");
        // Works on a copy, so a failed save leaves the base intact. Only "conference" children are
        // exchanged: a base with three of them and one other element, saved with a list of two,
        // sends the other element and those two.
        auto storage = std::make_unique<TXMLTag>(*FBaseTag);
        for (const TXMLTag* conference : storage->QueryTags(u"conference"))
            storage->RemoveTag(conference);
        for (const auto& entry : FList)
            storage->AddTag(std::make_unique<TXMLTag>(entry->Tag()));
        TVxXMPPIQ iq;
        iq.SetIQType(XMPPiqSet);
        iq.SetXMLNS(kPrivateNS);
        iq.SetTimeOut(kSaveSeconds);
        iq.QueryTag().AddTag(std::move(storage));
        // Blocks until the server answers; an answer of a type other than "result" is raised as an
        // error.
        const TXMLTag* answer = iq.SendSync();
        if (answer->AttributeView(u"type") != u"result")
            RaiseStandardResult(*answer);
    });
}

HRESULT TVxXMPPBookmarkList::Get_Items(const Variant& JIDOrIndex, IVxXMPPBKConference** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (JIDOrIndex.IsNothing())
            RaiseHResult(E_INVALIDARG);
        TVxXMPPBKConference* found = nullptr;
        if (JIDOrIndex.IsNumeric()) {
            // The range is checked in 64 bits, before narrowing, so a huge number cannot wrap
            // round to a valid index.
            const std::int64_t index = JIDOrIndex.ToInt64();
            if (index >= 0 && index < static_cast<std::int64_t>(FList.size()))
                found = FList[static_cast<std::size_t>(index)].Get();
        } else {
            const WideString jid = JIDOrIndex.ToString();
            for (const auto& entry : FList)
                if (SameJID(entry->JID(), jid, false)) {
                    found = entry.Get();
                    break;
                }
        }
        // The temporary ComPtr takes a reference and Detach passes it to the caller. When nothing
        // matches, the call succeeds with a null result, which the caller must check.
        if (found)
            *result = ComPtr<IVxXMPPBKConference>(static_cast<IVxXMPPBKConference*>(found)).Detach();
    });
}

HRESULT TVxXMPPBookmarkList::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

} // namespace vx
