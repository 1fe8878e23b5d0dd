// Short sentences and their list. Main thread only.
#include "kelvo/sentences/ShortSentence.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFileIO.h"
#include "kelvo/core/HostEvents.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/StoreFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vx::host {

namespace fs = std::filesystem;

namespace {

// Keeps the login's short sentences as interface objects and moves them between the file and the
// callers. Construction registers two events and then loads the file; saving reads each object
// back into a record and writes the whole list in one go. FKeepFile ties the two directions
// together: once a load could neither read the file nor move it away, saves are refused so that
// the file survives. Calls from the type library run inside SafeCall, and the pointer below holds
// the program's own reference to the current list.
ComPtr<TVxShortSentenceList> gShortSentenceList;

// At relies on this not returning: its lookup follows without an else. Index 5 gives the text
// "List index out of bounds (5)".
[[noreturn]] void RaiseIndex(std::int32_t index)
{
    throw EOleSysError("List index out of bounds (" + std::to_string(index) + ")", E_INVALIDARG);
}

} // namespace

// --- TVxShortSentence ------------------------------------------------------

HRESULT TVxShortSentence::Get_Sentence(WideString* result)
{
    return SafeCall([&] { *result = FSentence; });
}
HRESULT TVxShortSentence::Set_Sentence(const WideString& value)
{
    return SafeCall([&] { FSentence = value; });
}
HRESULT TVxShortSentence::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = FJID; });
}
HRESULT TVxShortSentence::Set_JID(const WideString& value)
{
    return SafeCall([&] { FJID = value; });
}
HRESULT TVxShortSentence::Get_Group(WideString* result)
{
    return SafeCall([&] { *result = FGroup; });
}
HRESULT TVxShortSentence::Set_Group(const WideString& value)
{
    return SafeCall([&] { FGroup = value; });
}
HRESULT TVxShortSentence::Get_ShortCut(std::int32_t* result)
{
    return SafeCall([&] { *result = FShortCut; });
}
HRESULT TVxShortSentence::Set_ShortCut(std::int32_t value)
{
    return SafeCall([&] { FShortCut = value; });
}
HRESULT TVxShortSentence::Get_SendDirect(WordBool* result)
{
    return SafeCall([&] { *result = FSendDirect; });
}
HRESULT TVxShortSentence::Set_SendDirect(WordBool value)
{
    return SafeCall([&] { FSendDirect = value; });
}
HRESULT TVxShortSentence::Get_IsHtml(WordBool* result)
{
    return SafeCall([&] { *result = ToWordBool(FIsHtml); });
}
HRESULT TVxShortSentence::Set_IsHtml(WordBool value)
{
    // Folds any non-zero value into a bool, so 1 put in here reads back as -1, while
    // Set_SendDirect would keep the 1.
    return SafeCall([&] { FIsHtml = value != 0; });
}

// A getter that fails raises through OleCheck, so no half-filled record reaches a caller.
TShortSentenceRecord ReadShortSentence(IVxShortSentence* sentence)
{
    TShortSentenceRecord record;
    WordBool flag = 0;
    OleCheck(sentence->Get_Group(&record.Group));
    OleCheck(sentence->Get_IsHtml(&flag));
    record.IsHtml = ToWordBool(flag != 0);
    OleCheck(sentence->Get_JID(&record.JID));
    OleCheck(sentence->Get_SendDirect(&flag));
    // Evens out what the object kept: a SendDirect of 1 and one of -1 give the same value in the
    // record.
    record.SendDirect = ToWordBool(flag != 0);
    OleCheck(sentence->Get_Sentence(&record.Sentence));
    OleCheck(sentence->Get_ShortCut(&record.ShortCut));
    return record;
}

// --- TVxShortSentenceList --------------------------------------------------

TVxShortSentenceList::TVxShortSentenceList(std::string fileName, TNotice notice)
    : FFileName(std::move(fileName)), FNotice(std::move(notice))
{
    InstallMainTypeLibrary();
    // Both ids must exist before Load, which ends by firing the afterload event.
    OleCheck(RegisterEvent(kShortSentenceAfterSaveEvent, &FAfterSaveEvent));
    OleCheck(RegisterEvent(kShortSentenceAfterLoadEvent, &FAfterLoadEvent));
    Load();
}

TVxShortSentenceList::~TVxShortSentenceList()
{
    // Releases the sentences while the other members are still alive, instead of leaving it to
    // member destruction.
    FList.clear();
    // Both ids start at 0, which therefore stands for an event that was not registered.
    for (const std::int32_t event : {FAfterSaveEvent, FAfterLoadEvent})
        if (event != 0)
            (void)RemoveEvent(event);
}

// Add and Load both end here. Equal texts, JIDs or hot keys are not looked for, so duplicates are
// kept. The list grows only after all the setters have succeeded.
void TVxShortSentenceList::Append(const TShortSentenceRecord& record)
{
    ComPtr<TVxShortSentence> sentence = MakeCom<TVxShortSentence>();
    OleCheck(sentence->Set_Sentence(record.Sentence));
    OleCheck(sentence->Set_JID(record.JID));
    OleCheck(sentence->Set_Group(record.Group));
    OleCheck(sentence->Set_ShortCut(record.ShortCut));
    OleCheck(sentence->Set_SendDirect(record.SendDirect));
    OleCheck(sentence->Set_IsHtml(record.IsHtml));
    FList.emplace_back(static_cast<IVxShortSentence*>(sentence.Get()));
}

HRESULT TVxShortSentenceList::Add(const WideString& valSentence, const WideString& valJID, const WideString& valGroup,
                                  std::int32_t valShortCut, WordBool valSendDirect, WordBool valIsHtml)
{
    return SafeCall([&] {
        Append(TShortSentenceRecord{valSentence, valJID, valGroup, valShortCut, valSendDirect, valIsHtml});
    });
}

// With three sentences 0 to 2 pass, while -1 and 3 raise. The pointer is borrowed from FList, so
// whoever hands it on or keeps it needs a reference of its own.
IVxShortSentence* TVxShortSentenceList::At(std::int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= FList.size())
        RaiseIndex(index);
    return FList[static_cast<size_t>(index)].Get();
}

HRESULT TVxShortSentenceList::Delete(std::int32_t valIndex)
{
    return SafeCall([&] { RemoveItem(At(valIndex)); });
}

// Takes out only the first sentence whose JID matches exactly, case included; later ones stay, and
// no match changes nothing. An empty valJID finds the first sentence that has no JID.
HRESULT TVxShortSentenceList::Remove(const WideString& valJID)
{
    return SafeCall([&] {
        for (const ComPtr<IVxShortSentence>& item : FList) {
            WideString jid;
            OleCheck(item->Get_JID(&jid));
            if (jid == valJID) {
                RemoveItem(item.Get());
                // The loop must end here: the erase in RemoveItem has made its iterators and
                // `item` invalid.
                return;
            }
        }
    });
}

HRESULT TVxShortSentenceList::Clear()
{
    return SafeCall([&] {
        // Released after the list is empty: a sentence's last release may
        // run code that looks at the list.
        std::vector<ComPtr<IVxShortSentence>> old;
        old.swap(FList);
    });
}

// Looks for the same object, not the same content, so of two sentences with equal texts only the
// one passed in goes.
void TVxShortSentenceList::RemoveItem(IVxShortSentence* item)
{
    if (!item)
        return;
    const auto found = std::find_if(FList.begin(), FList.end(),
                                    [&](const ComPtr<IVxShortSentence>& entry) { return entry.Get() == item; });
    if (found == FList.end())
        return;
    // Holds the sentence past the erase, so a last release happens on return, when FList is in
    // order again.
    const ComPtr<IVxShortSentence> keep = *found;
    FList.erase(found);
}

HRESULT TVxShortSentenceList::Save()
{
    return SafeCall([&] {
        // The sentences in that file never reached FList, so writing now would replace them with a
        // list that lacks them.
        if (FKeepFile)
            throw EOleSysError("The short sentences file " + FFileName +
                                   " could not be read and is kept; the sentences were not saved.",
                               E_FAIL);
        // Every sentence is read before the file is touched; a getter that fails ends the save
        // with the old file still in place.
        std::vector<TShortSentenceRecord> records;
        records.reserve(FList.size());
        for (const ComPtr<IVxShortSentence>& item : FList)
            records.push_back(ReadShortSentence(item.Get()));
        std::error_code ec;
        // The error code only keeps this call from throwing. If the folder is missing afterwards,
        // the write below fails and reports it.
        fs::create_directories(fs::path(FFileName).parent_path(), ec);
        if (const int error = WriteFileAtomically(FFileName, ShortSentencesText(records)); error != 0) {
            DebugMsg(kDebugError, "short sentences not saved: %s: %s", FFileName.c_str(), std::strerror(error));
            throw EOleSysError("The short sentences could not be saved to " + FFileName + ": " +
                                   std::strerror(error),
                               E_FAIL);
        }
        FireAsyncNoResultEvent(FAfterSaveEvent, Variant(static_cast<IDispatch*>(static_cast<IVxShortSentenceList*>(this))), Variant());
    });
}

HRESULT TVxShortSentenceList::Get_Items(std::int32_t valIndex, IVxShortSentence** ppValItem)
{
    return SafeCall([&] {
        // A bad index raises here, before *ppValItem is written. On success the caller owns the
        // added reference and has to release it.
        IVxShortSentence* item = At(valIndex);
        item->AddRef();
        *ppValItem = item;
    });
}

HRESULT TVxShortSentenceList::Get_Count(std::int32_t* pValCount)
{
    return SafeCall([&] { *pValCount = static_cast<std::int32_t>(FList.size()); });
}

// Has three outcomes: an unreadable file is kept, a file that was read is appended or set aside,
// and otherwise nothing is added. Each of them ends with the afterload event. FList is not emptied
// first, so a second call would add the file's sentences again.
void TVxShortSentenceList::Load()
{
    // Only a file read whole that is no list is the file's own fault and set
    // aside; one that cannot be read is left, and kept from the saves.
    const StoreFileRead file = ReadStoreFile(FFileName);
    if (file.State == StoreFileState::Unreadable) {
        Keep("it cannot be read: " + file.Why());
    } else if (file.State == StoreFileState::Read) {
        std::optional<std::vector<TShortSentenceRecord>> records;
        // Stays as the reason when the parser returns no list without throwing; an exception puts
        // its own text here.
        std::string reason = "not a list of short sentences";
        try {
            records = ParseShortSentences(file.Bytes);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        // The file is parsed as a whole before the first Append, so one that breaks off halfway
        // adds no sentences.
        if (records) {
            for (const TShortSentenceRecord& record : *records)
                Append(record);
        } else {
            SetAside(reason);
        }
    }
    FireAsyncNoResultEvent(FAfterLoadEvent, Variant(static_cast<IDispatch*>(static_cast<IVxShortSentenceList*>(this))), Variant());
}

void TVxShortSentenceList::Keep(const std::string& reason)
{
    DebugMsg(kDebugError, "short sentences not read: %s: %s", FFileName.c_str(), reason.c_str());
    // Nothing sets this back, so saves stay refused for the life of this list object; only a newly
    // made list tries the file again.
    FKeepFile = true;
    if (FNotice)
        FNotice(u"Your short sentences could not be read from " + Utf8ToWide(FFileName) + u" (" +
                Utf8ToWide(reason) +
                u"). The file is kept as it is, and changes to the short sentences will not be saved.");
}

void TVxShortSentenceList::SetAside(const std::string& reason)
{
    std::string why;
    // Names the n-th candidate: 1 gives "shortsentence.xml.bad", 2 gives "shortsentence.xml.bad1"
    // and 3 gives "shortsentence.xml.bad2".
    const std::string target = SetStoreAside(FFileName, [](const std::string& file, int n) {
        return file + ".bad" + (n == 1 ? std::string() : std::to_string(n - 1));
    }, why);
    // An empty name means the file still stands where Save would write, so it is protected by
    // Keep. After a move the place is free and saves go on as usual.
    if (target.empty()) {
        Keep(reason + "; it could not be moved aside: " + why);
        return;
    }
    DebugMsg(kDebugError, "short sentences not read: %s: %s", FFileName.c_str(), reason.c_str());
    FSetAsideName = target;
    if (FNotice)
        FNotice(u"Your short sentences could not be read from " + Utf8ToWide(FFileName) + u". The file was moved to " +
                Utf8ToWide(target) + u", and the list starts empty.");
}

// --- the current login's list ----------------------------------------------

TVxShortSentenceList* ShortSentenceList() { return gShortSentenceList.Get(); }

void CreateShortSentenceList(const std::string& userPath, TVxShortSentenceList::TNotice notice)
{
    // The former list goes first, so a failure below leaves no list rather than that of the
    // previous login.
    FreeShortSentenceList();
    try {
        // Load runs inside this constructor, before the assignment, so a notice called from it
        // still finds ShortSentenceList() empty.
        gShortSentenceList = MakeCom<TVxShortSentenceList>(userPath + kShortSentenceFileName, std::move(notice));
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "short sentences not made: %s", e.what());
    }
}

void FreeShortSentenceList()
{
    // The swap empties the global before the reference is dropped at the end of the scope, so code
    // run by the release finds no current list instead of one being destroyed.
    ComPtr<TVxShortSentenceList> old;
    old.Swap(gShortSentenceList);
}

} // namespace vx::host
