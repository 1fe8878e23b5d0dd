// The recent-contacts list and its file. Main thread only.
#include "kelvo/recent/LastContracts.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFileIO.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/messages/MessagePool.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/StoreFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace vx::host {

namespace {

// Keeps the addresses of recent contacts, newest first, in FList, with each entry's person at the
// same index in FPersons. A message from the pool's filter goes through ProcessRecentMessage to
// AddRecent, which takes out the old entry, puts the new one first, fires an event for each step
// and saves when the addresses changed. Load fills the list once during construction. The two
// functions set from outside decide when two entries count as one, so they affect every search of
// the list.
TVxLastContracts* gRecentContacts = nullptr;

} // namespace

TVxLastContracts* RecentContacts() { return gRecentContacts; }

TVxLastContracts::TVxLastContracts(std::string fileName, TVxMessagePool* pool, std::function<WideString()> ownFullJID)
    : FFileName(std::move(fileName)), FPool(pool), FOwnFullJID(std::move(ownFullJID))
{
    // The lambda holds a bare `this`, so the destructor has to empty OnProcess before the object
    // goes.
    FFilter = MakeCom<TMessageFilterController>(
        [this](IVxXMPPMessage* message, bool& handled) { ProcessRecentMessage(message, handled); });
    Load();
    OleCheck(RegisterEvent(kLastContractsNewEvent, &FNewEvent));
    OleCheck(RegisterEvent(kLastContractsRemoveEvent, &FRemoveEvent));
    if (FPool)
        FPool->AddFilter(FFilter.Get());
    // Set last, so a constructor that throws earlier leaves no pointer to a dead object behind.
    gRecentContacts = this;
}

TVxLastContracts::~TVxLastContracts()
{
    // A newer list may have taken the pointer already; then it stays.
    if (gRecentContacts == this)
        gRecentContacts = nullptr;
    for (const std::int32_t event : {FNewEvent, FRemoveEvent})
        if (event != 0)
            (void)RemoveEvent(event);
    // Only a failed write sets FUnsaved, so a list that was saved is not written again here.
    if (FUnsaved)
        Save();
    if (FPool)
        FPool->RemoveFilter(FFilter.Get());
    // The pool may still hold the filter through a message under way.
    FFilter->OnProcess = nullptr;
}

namespace {

std::function<bool(const WideString&)>& KeptWhole()
{
    // Made at the first call, so the setter works even during the start-up of other static
    // objects.
    static std::function<bool(const WideString&)> kept;
    return kept;
}

} // namespace

void SetRecentKeptWhole(std::function<bool(const WideString& jid)> kept) { KeptWhole() = std::move(kept); }

bool RecentKeptWhole(const WideString& jid) { return KeptWhole() && KeptWhole()(jid); }

bool SameRecentJID(const WideString& a, const WideString& b)
{
    // One address kept whole is enough to compare both with their resources: room@x/Ann and
    // room@x/Bob are two rows, while ann@x/home and ann@x/work of a plain contact are one.
    return SameJID(a, b, RecentKeptWhole(a) || RecentKeptWhole(b));
}

namespace {

std::function<WideString(IVxXMPPMessage*)>& PersonOf()
{
    static std::function<WideString(IVxXMPPMessage*)> personOf;
    return personOf;
}

} // namespace

void SetRecentPersonOf(std::function<WideString(IVxXMPPMessage* message)> personOf)
{
    PersonOf() = std::move(personOf);
}

WideString RecentPersonOf(IVxXMPPMessage* message) { return PersonOf() ? PersonOf()(message) : WideString(); }

bool SameRecentEntry(const WideString& jid1, const WideString& person1, const WideString& jid2,
                     const WideString& person2)
{
    // An empty person matches anybody, so one entry without a person can match two entries that
    // differ from each other. Searches take the first match.
    return SameRecentJID(jid1, jid2) && (person1.empty() || person2.empty() || SameJID(person1, person2, false));
}

void TVxLastContracts::AddRecent(const WideString& jid, const WideString& person)
{
    const std::vector<WideString> before = FList;
    // The remove event has to go out before the new event: the tree reads the pair, in this order,
    // as one move to the top.
    DoRemove(jid, person);
    FList.insert(FList.begin(), jid);
    FPersons.insert(FPersons.begin(), person);
    FireAsyncNoResultEvent(FNewEvent, Variant(jid), Variant(person));
    // Only addresses are compared, as only they are in the file. A second message from ann@x/home
    // at the top writes nothing; one from ann@x/work changes the stored text and does. An earlier
    // failed save is tried again either way.
    if (FList != before || FUnsaved)
        Save();
}

void TVxLastContracts::RemoveRecent(const WideString& jid, const WideString& person)
{
    if (DoRemove(jid, person) || FUnsaved)
        Save();
}

bool TVxLastContracts::DoRemove(const WideString& jid, const WideString& person)
{
    for (std::size_t i = 0; i < FList.size(); ++i) {
        if (!SameRecentEntry(FList[i], FPersons[i], jid, person))
            continue;
        // Sent before the erase because it carries the stored texts, whose resource may differ
        // from the caller's.
        FireAsyncNoResultEvent(FRemoveEvent, Variant(FList[i]), Variant(FPersons[i]));
        FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
        // Both lists lose the same index, or every later person would belong to the wrong address.
        FPersons.erase(FPersons.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

WideString TVxLastContracts::GetRecentEntry(std::int32_t index) const
{
    if (index < 0 || index >= GetRecentCount())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return FList[static_cast<size_t>(index)];
}

void TVxLastContracts::ProcessRecentMessage(IVxXMPPMessage* message, bool& handled)
{
    // The message stays unclaimed on every path, including the early return below.
    handled = false;
    TVxXMPPMessageType type = XMPPmtChat;
    OleCheck(message->Get_MessageType(&type));
    if (type != XMPPmtChat && type != XMPPmtNormal)
        return;
    WideString from;
    OleCheck(message->Get_FromJID(&from));
    const WideString person = RecentPersonOf(message);
    // The pool sees a message of the user's before it is sent.
    const WideString own = FOwnFullJID ? FOwnFullJID() : WideString();
    // Compared with the resource: for own me@x/pc, a message from me@x/phone counts as received
    // and is listed under its sender. With no own address known, every message counts as received.
    if (!own.empty() && SameJID(from, own, true)) {
        WideString to;
        OleCheck(message->Get_ToJID(&to));
        AddRecent(to, person);
    } else {
        AddRecent(from, person);
    }
}

std::string TVxLastContracts::Encode(const std::vector<WideString>& list)
{
    std::string bytes;
    for (size_t i = 0; i < list.size(); ++i) {
        // The length is given because the separator holds a zero byte. The list "a", "b" becomes
        // 61 00 0D 00 62 00.
        if (i > 0)
            bytes.append("\r\0", 2);
        for (const char16_t c : list[i]) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
    }
    return bytes;
}

std::vector<WideString> TVxLastContracts::Decode(std::string_view bytes)
{
    // An odd last byte is no code unit and is dropped.
    std::vector<WideString> list;
    WideString entry;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Without the unsigned casts a byte such as E9 could widen to a negative number and
        // overwrite the high half.
        const auto c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (c == u'\r') {
            list.push_back(std::move(entry));
            entry.clear();
        } else {
            entry.push_back(c);
        }
    }
    // Text after the last CR is an entry too; a file that ends in CR gets no empty one added.
    if (!entry.empty())
        list.push_back(std::move(entry));
    return list;
}

void TVxLastContracts::Load()
{
    // The list has no form a read could find broken; a file that cannot be
    // read at all is left as it is and never written over. (A folder in its
    // place holds no list, and no write can replace it: the saves go on
    // trying.)
    const StoreFileRead file = ReadStoreFile(FFileName);
    if (file.State == StoreFileState::Unreadable && file.Error != EISDIR) {
        FKeepFile = true;
        ReportStoreProblem(StoreProblem{FFileName, "it cannot be read: " + file.Why(), false,
                                        "Your recent contacts could not be read: %s. The file is left as it is, "
                                        "and the list is not saved this session."});
        return;
    }
    if (file.State == StoreFileState::Read)
        FList = Decode(file.Bytes);
    // Load leaves the two lists equally long, which the loops that index both rely on.
    FPersons.assign(FList.size(), WideString());
}

void TVxLastContracts::Save()
{
    if (FKeepFile)
        return;
    std::error_code ec;
    // An error here is not looked at: if the folder is missing, the write below fails and reports
    // it.
    std::filesystem::create_directories(std::filesystem::path(FFileName).parent_path(), ec);
    // Two people under one nickname are two entries of one address: the
    // file, which holds addresses, names it once.
    std::vector<WideString> addresses;
    // The set only finds exact repeats; the vector keeps the newest-first order, which a set would
    // lose.
    std::set<WideString> written;
    for (const WideString& entry : FList)
        if (written.insert(entry).second)
            addresses.push_back(entry);
    if (const int error = WriteFileAtomically(FFileName, Encode(addresses)); error != 0) {
        DebugMsg(kDebugError, "recent contacts not saved: %s: %s", FFileName.c_str(), std::strerror(error));
        // Makes the next add or remove, and at the latest the destructor, try again.
        FUnsaved = true;
        return;
    }
    FUnsaved = false;
}

} // namespace vx::host
