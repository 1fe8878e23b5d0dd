// Saved logins and their LastLogin.ini files. Main thread only.
#include "kelvo/core/UserNameList.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/core/UserFolder.h"
#include "kelvo/core/ConfigDataObject.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/StoreFile.h"

#include <algorithm>
#include <exception>

namespace vx::host {

namespace {

// Keeps the saved logins in memory and moves them to and from the LastLogin.ini of each user
// folder. Load reads an entry and places it by its time, UpdateLogin stamps it and brings it to
// the front, and Save or SaveAll writes it into the folder GetUserFolder derives from its key. The
// list owns its entries through unique_ptr, so pointers handed out survive reordering but not
// Remove or Clear. UserKeyOfFolder goes the other way, from a folder to its key.
constexpr const char* kLoginSection = "Login";
constexpr const char* kLastLoginFile = "LastLogin.ini";

bool Contains(const std::vector<WideString>& list, const WideString& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

void TVxUserName::UpdateLogin(const WideString& name)
{
    LastTime = NowAsDateTime();
    LoginName = name;
    if (!Contains(LoginNames, name))
        LoginNames.push_back(name);
}

// A name already further down the list stays where it is; only a missing one is put at the front.
void TVxUserName::AddOwnJIDName()
{
    const WideString own = DisplayJID(UserKey);
    if (!Contains(LoginNames, own))
        LoginNames.insert(LoginNames.begin(), own);
}

// The fields are reset first, so a file that yields nothing leaves an entry that was never logged
// in, with the display form of the key as its only name.
void TVxUserName::LoadFromFile(const std::string& file, const WideString& key)
{
    LastTime = 0;
    UserKey = key;
    LoginName = DisplayJID(key);
    LoginNames.clear();
    const StoreFileRead read = ReadStoreFile(file);
    Unreadable = read.State == StoreFileState::Unreadable ? "it cannot be read: " + read.Why() : std::string();
    if (read.State == StoreFileState::Read) {
        const KeyFile ini = KeyFile::Parse(read.Bytes, KeyFileStyle::Ini);
        double time = 0;
        if (ParseDateTime(ini.Get(kLoginSection, "LastTime").value_or(""), time))
            LastTime = time;
        if (const auto name = ini.Get(kLoginSection, "LoginName"))
            LoginName = Utf8ToWide(*name);
        // Empty items between separators stay; an empty last one does not.
        const WideString names = Utf8ToWide(ini.Get(kLoginSection, "UserNameList").value_or(""));
        size_t start = 0;
        while (start < names.size()) {
            // min turns "not found" into the end of the text, so a last item without a separator
            // is read too. "a;;b;" is split into "a", "" and "b".
            const size_t end = std::min(names.find(u';', start), names.size());
            LoginNames.push_back(DisplayJID(names.substr(start, end - start)));
            start = end + 1;
        }
    }
    AddOwnJIDName();
}

// Does nothing without a ConfigDataPath or with a key that cannot name a folder. A failed write
// raises, while a file that cannot be read is only reported.
void TVxUserName::SaveToFile()
{
    if (ConfigDataPath.empty() || !IsPlainUserKey(UserKey))
        return;
    const std::string folder = GetUserFolder(UserKey);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return; // a deleted user stays deleted
    AddOwnJIDName();
    const std::string file = folder + "/" + kLastLoginFile;
    // Written over only as it was read: a file that cannot be read now is
    // left as it is (its names are what shortened folders are found by).
    const StoreFileRead read = ReadStoreFile(file);
    if (read.State == StoreFileState::Unreadable) {
        ReportStoreProblem(file, "it cannot be read: " + read.Why(), true);
        return;
    }
    // The entries are set on top of what was just read, so the file is not rebuilt from these
    // three values alone.
    KeyFile ini = KeyFile::Parse(read.Bytes, KeyFileStyle::Ini);
    WideString joined;
    for (size_t i = 0; i < LoginNames.size(); ++i)
        joined += (i ? u";" : u"") + LoginNames[i];
    ini.Set(kLoginSection, "LastTime", FormatDateTime(LastTime));
    ini.Set(kLoginSection, "LoginName", WideToUtf8(LoginName));
    ini.Set(kLoginSection, "UserNameList", WideToUtf8(joined));
    if (!ini.Save(file))
        throw Exception("Cannot write " + file);
}

// A folder name with a CRC tag cannot be turned back into a key, so each login name is made a bare
// JID and its folder computed and compared. The folder must therefore be spelled as GetUserFolder
// spells it, without a trailing "/".
WideString UserKeyOfFolder(const std::string& file, const std::string& folder)
{
    TVxUserName names;
    names.LoadFromFile(file, {});
    names.LoginNames.push_back(names.LoginName);
    for (const WideString& name : names.LoginNames) {
        if (name.empty())
            continue;
        const WideString key = JIDWithoutRes(QualifyJID(name));
        if (IsPlainUserKey(key) && GetUserFolder(key) == folder)
            return key;
    }
    return {};
}

TVxUserName* TVxUserNameList::Find(WideStringView key) const
{
    for (const auto& item : Items_)
        if (SameJID(item->UserKey, key, false))
            return item.get();
    return nullptr;
}

// A new entry goes to the end and its file is not read; LastTime stays 0 until a login is
// recorded.
TVxUserName* TVxUserNameList::FindOrAdd(const WideString& key)
{
    if (TVxUserName* found = Find(key))
        return found;
    auto item = std::make_unique<TVxUserName>();
    item->UserKey = key;
    Items_.push_back(std::move(item));
    return Items_.back().get();
}

TVxUserName* TVxUserNameList::Load(const std::string& file, const WideString& key)
{
    // An entry already in the list is returned as it is, without reading the file again.
    if (TVxUserName* found = Find(key))
        return found;
    auto item = std::make_unique<TVxUserName>();
    item->LoadFromFile(file, key);
    if (!item->Unreadable.empty())
        ReportStoreProblem(file, item->Unreadable);
    // With times 30 and 10 in the list, a new 20 lands between them; an equal time goes behind the
    // entries already there.
    const auto at = std::find_if(Items_.begin(), Items_.end(),
                                 [&](const auto& other) { return other->LastTime < item->LastTime; });
    return Items_.insert(at, std::move(item))->get();
}

void TVxUserNameList::UpdateLogin(WideStringView key, const WideString& name)
{
    const auto it = std::find_if(Items_.begin(), Items_.end(),
                                 [&](const auto& item) { return SameJID(item->UserKey, key, false); });
    if (it == Items_.end())
        return;
    (*it)->UpdateLogin(DisplayJID(name));
    // Only the entries before the found one move, each one place back: A B C with a login of C
    // becomes C A B. Its time is now the newest, which keeps the order Load relies on.
    std::rotate(Items_.begin(), it, std::next(it));
}

void TVxUserNameList::Save(WideStringView key)
{
    if (TVxUserName* item = Find(key))
        item->SaveToFile();
}

void TVxUserNameList::SaveAll()
{
    std::exception_ptr first;
    for (const auto& item : Items_) {
        try {
            item->SaveToFile();
        } catch (...) {
            // Later failures are dropped; the caller learns only of the first.
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

// When several users share a login name, the one nearest the front wins.
WideString TVxUserNameList::FindByLoginName(WideStringView name) const
{
    const WideString display = DisplayJID(name);
    for (const auto& item : Items_)
        if (Contains(item->LoginNames, display))
            return item->UserKey;
    return {};
}

// Destroys the entry, so pointers to it from Find or Load must no longer be used. The file on disk
// is not touched.
void TVxUserNameList::Remove(WideStringView key)
{
    std::erase_if(Items_, [&](const auto& item) { return SameJID(item->UserKey, key, false); });
}

} // namespace vx::host
