// Main thread only.
#include "kelvo/core/ConfigData.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxService.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/ProxyPasswordReader.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/core/UserFolder.h"
#include "kelvo/core/XMPPSession.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/TrustedFile.h"

namespace vx::host {

namespace {

// Reads and writes typed settings in stores that may be absent, and moves the user store along
// with the login. A read goes through TryRead and, finding nothing, stores its default silently; a
// write that changes something passes ChangeValue, which lets listeners refuse it. SwitchUser
// picks the user's key, OpenUserConfig swaps User.dat under it, and InitUserPaths then derives the
// folders from that store. Main and System stay open for the object's life, while plug-in stores
// open on demand. Changed values are written to file by SaveAll, or by SaveUserStore when a user
// leaves.
ComPtr<IVxConfigData> Child(IVxConfigData* store, const WideString& key)
{
    ComPtr<IVxConfigData> node;
    OleCheck(store->GetChildItem(Variant(key), node.ReleaseAndGetAddressOf()));
    // Callers use the result in the same expression without a check, so a success that brings no
    // node has to raise here.
    if (!node)
        RaiseHResult(E_POINTER);
    return node;
}

// The value of a key, or nothing when the key holds none that reads as asked.
template <class T, class Get>
bool TryRead(IVxConfigData* store, const WideString& key, T& value, Get get)
{
    // A missing node and a value of another type end alike, in false, and the caller falls back to
    // its default. Reading the error info also clears it, so that this expected failure isn't
    // picked up later as the cause of another one.
    ComPtr<IVxConfigData> node;
    if (Failed(store->GetChildItem(Variant(key), node.ReleaseAndGetAddressOf())) || !node ||
        Failed((node.Get()->*get)(&value))) {
        (void)GetErrorInfo();
        return false;
    }
    return true;
}

// A store opened without letting an exception out: absent on failure.
ComPtr<IVxConfigData> OpenStore(const std::string& path, const WideString& password, TConfigOpenMode mode)
{
    // A null store is a valid result for the callers: reads from it answer defaults and writes to
    // it do nothing, so the program runs on after the report.
    try {
        return OpenConfigData(path, password, mode);
    } catch (const std::exception& e) {
        ReportStoreProblem(path, e.what());
        return nullptr;
    }
}

// The own bare JID of a connected XMPP session, or nothing.
WideString ConnectedUserJID()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return {};
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    if (!user)
        return {};
    // The property is fetched by name through IDispatch. The result without its resource is what
    // SwitchUser takes as the user's key, so the folder doesn't depend on the resource of this
    // login.
    return JIDWithoutRes(DispatchInvokeByName(user.Get(), u"JID", {}, DISPATCH_PROPERTYGET).ToString());
}

std::unique_ptr<TVxConfigData> gConfigData;
// Kept apart from the configuration object, so a reader once set outlives FreeGlobalConfigData and
// serves the next object too.
TProxyPasswordReader gProxyPasswordReader;

} // namespace

// --- TVxBaseConfigData ------------------------------------------------------

TVxBaseConfigData::TVxBaseConfigData()
{
    // ChangeValue fires through these two handles, so they are registered in the base, before a
    // derived constructor opens any store.
    OleCheck(host::RegisterEvent(kBeforeChangeEvent, &BeforeChangeEvent));
    OleCheck(host::RegisterEvent(kAfterChangeEvent, &AfterChangeEvent));
}

// Results are dropped because a destructor must not raise.
TVxBaseConfigData::~TVxBaseConfigData()
{
    (void)host::RemoveEvent(AfterChangeEvent);
    (void)host::RemoveEvent(BeforeChangeEvent);
}

std::int32_t TVxBaseConfigData::ReadInteger(IVxConfigData* store, const WideString& key, std::int32_t def)
{
    if (!store)
        return def;
    std::int32_t value = 0;
    if (TryRead(store, key, value, &IVxConfigData::Get_LongValue))
        return value;
    // The default goes straight to the node and not through ChangeValue: filling in a missing key
    // is no change to announce, and no listener can refuse it. From then on the key holds this
    // value, so a different default passed later has no effect.
    OleCheck(Child(store, key)->Set_LongValue(def));
    return def;
}

WideString TVxBaseConfigData::ReadString(IVxConfigData* store, const WideString& key, const WideString& def)
{
    if (!store)
        return def;
    WideString value;
    if (TryRead(store, key, value, &IVxConfigData::Get_StringValue))
        return value;
    OleCheck(Child(store, key)->Set_StringValue(def));
    return def;
}

bool TVxBaseConfigData::ReadBool(IVxConfigData* store, const WideString& key, bool def)
{
    // Only the low byte counts: a stored 1 or -1 reads true, but 256 (0x100) masks to 0 and reads
    // false.
    return (ReadInteger(store, key, def ? 1 : 0) & 0xFF) != 0;
}

// The styles are only ever switched on: a font passed in with Bold set keeps it even when the
// store says false. Pass a fresh TVxFontData to get exactly what is stored.
void TVxBaseConfigData::ReadFont(IVxConfigData* store, const WideString& key, TVxFontData& font)
{
    font.Name = ReadString(store, key + u"\\fontname", u"Arial");
    font.Size = ReadInteger(store, key + u"\\fontsize", 15);
    font.Color = ReadInteger(store, key + u"\\fontcolor", 0);
    if (ReadBool(store, key + u"\\fontbold", false))
        font.Bold = true;
    if (ReadBool(store, key + u"\\fontitalic", false))
        font.Italic = true;
    if (ReadBool(store, key + u"\\fontunderline", false))
        font.Underline = true;
    if (ReadBool(store, key + u"\\fontstrikeout", false))
        font.StrikeOut = true;
}

template <class Write>
void TVxBaseConfigData::ChangeValue(const WideString& key, const Variant& value, Write&& write)
{
    // Starts as true, so the write goes ahead when no listener touches the result. On a refusal
    // neither the write nor the after event happens, and the caller isn't told.
    Variant result(true);
    OleCheck(host::FireEvent(BeforeChangeEvent, Variant(key), value, &result, true));
    if (!result.ToBool())
        return; // a listener refused the change
    // A write that raises skips the after event, so its listeners hear only of values that were
    // stored.
    write();
    Variant none;
    OleCheck(host::FireEvent(AfterChangeEvent, Variant(key), value, &none, true));
}

void TVxBaseConfigData::WriteInteger(IVxConfigData* store, const WideString& key, std::int32_t value)
{
    if (!store)
        return;
    std::int32_t current = 0;
    // A failed read counts as a difference: writing 0 to a key that holds nothing is announced and
    // stored, though current is 0 as well. Once ReadInteger has stored a default, writing that
    // same number is silent.
    if (TryRead(store, key, current, &IVxConfigData::Get_LongValue) && current == value)
        return;
    // ChangeValue runs the lambda before it returns, so capturing the arguments by reference is
    // sound.
    ChangeValue(key, Variant(value), [&] { OleCheck(Child(store, key)->Set_LongValue(value)); });
}

void TVxBaseConfigData::WriteString(IVxConfigData* store, const WideString& key, const WideString& value)
{
    if (!store)
        return;
    WideString current;
    if (TryRead(store, key, current, &IVxConfigData::Get_StringValue) && current == value)
        return;
    ChangeValue(key, Variant(value), [&] { OleCheck(Child(store, key)->Set_StringValue(value)); });
}

void TVxBaseConfigData::WriteBool(IVxConfigData* store, const WideString& key, bool value)
{
    // The comparison is made on the integer, not on its truth: with 2 stored, ReadBool already
    // answers true, yet writing true still replaces it by 1 and fires both events.
    WriteInteger(store, key, value ? 1 : 0);
}

// The keys must match those of ReadFont, with each style as 1 or 0 for ReadBool. They are written
// one by one, so a failure midway raises with the earlier keys already changed.
void TVxBaseConfigData::WriteFont(IVxConfigData* store, const WideString& key, const TVxFontData& font)
{
    if (!store)
        return;
    OleCheck(Child(store, key + u"\\fontname")->Set_StringValue(font.Name));
    OleCheck(Child(store, key + u"\\fontsize")->Set_LongValue(font.Size));
    OleCheck(Child(store, key + u"\\fontcolor")->Set_LongValue(font.Color));
    OleCheck(Child(store, key + u"\\fontbold")->Set_LongValue(font.Bold ? 1 : 0));
    OleCheck(Child(store, key + u"\\fontitalic")->Set_LongValue(font.Italic ? 1 : 0));
    OleCheck(Child(store, key + u"\\fontunderline")->Set_LongValue(font.Underline ? 1 : 0));
    OleCheck(Child(store, key + u"\\fontstrikeout")->Set_LongValue(font.StrikeOut ? 1 : 0));
}

// --- TVxConfigData ----------------------------------------------------------

TVxConfigData::TVxConfigData()
{
    // Counts up for the life of the process and starts at 1: an object created after
    // FreeGlobalConfigData gets 2, even if it lands at the same address as the first.
    static std::uint64_t made = 0;
    Serial_ = ++made;
    MainStore_ = OpenStore(ConfigDataPath + "MainConfig.dat", {}, TConfigOpenMode::Writable);
    // OpenStore isn't used for this one, as the system settings come with the deployment through a
    // function of their own.
    SystemStore_ = OpenDeployedConfigData(SystemConfigFile);
    DefaultDomain = Get(SystemStore_.Get(), Con_Sys_ServerDomain);
    LoadUserNames();
    // The language switch applies it once the user interface exists.
    (void)Get(MainStore_.Get(), Con_Main_LanguageCode);
}

// Releases the stores without calling Save on them; SaveAll is the separate step that writes them.
TVxConfigData::~TVxConfigData()
{
    UserNames_.Clear();
    UserStore_ = nullptr;
    MainStore_ = nullptr;
    SystemStore_ = nullptr;
    ClearPluginConfigs();
}

WideString TVxConfigData::GetMainConfigString(const WideString& key, const WideString& def)
{
    return ReadString(MainStore_.Get(), key, def);
}
std::int32_t TVxConfigData::GetMainConfigInt(const WideString& key, std::int32_t def)
{
    return ReadInteger(MainStore_.Get(), key, def);
}
bool TVxConfigData::GetMainConfigBool(const WideString& key, bool def) { return ReadBool(MainStore_.Get(), key, def); }
void TVxConfigData::SetMainConfigString(const WideString& key, const WideString& value)
{
    WriteString(MainStore_.Get(), key, value);
}
void TVxConfigData::SetMainConfigInt(const WideString& key, std::int32_t value)
{
    WriteInteger(MainStore_.Get(), key, value);
}
void TVxConfigData::SetMainConfigBool(const WideString& key, bool value) { WriteBool(MainStore_.Get(), key, value); }

// System settings have typed reads but no setters here, unlike Main and User. A read still goes
// through ReadString, which tries to store the default when the key has no value.
WideString TVxConfigData::GetSystemConfigString(const WideString& key, const WideString& def)
{
    return ReadString(SystemStore_.Get(), key, def);
}
std::int32_t TVxConfigData::GetSystemConfigInt(const WideString& key, std::int32_t def)
{
    return ReadInteger(SystemStore_.Get(), key, def);
}
bool TVxConfigData::GetSystemConfigBool(const WideString& key, bool def)
{
    return ReadBool(SystemStore_.Get(), key, def);
}

// Before a login and after a logout UserStore_ is null, so the user reads answer the caller's
// default and the user writes are dropped.
WideString TVxConfigData::GetUserConfigString(const WideString& key, const WideString& def)
{
    return ReadString(UserStore_.Get(), key, def);
}
std::int32_t TVxConfigData::GetUserConfigInt(const WideString& key, std::int32_t def)
{
    return ReadInteger(UserStore_.Get(), key, def);
}
bool TVxConfigData::GetUserConfigBool(const WideString& key, bool def) { return ReadBool(UserStore_.Get(), key, def); }
void TVxConfigData::GetUserConfigFont(const WideString& key, TVxFontData& font)
{
    ReadFont(UserStore_.Get(), key, font);
}
void TVxConfigData::SetUserConfigString(const WideString& key, const WideString& value)
{
    WriteString(UserStore_.Get(), key, value);
}
void TVxConfigData::SetUserConfigInt(const WideString& key, std::int32_t value)
{
    WriteInteger(UserStore_.Get(), key, value);
}
void TVxConfigData::SetUserConfigBool(const WideString& key, bool value) { WriteBool(UserStore_.Get(), key, value); }
void TVxConfigData::SetUserConfigFont(const WideString& key, const TVxFontData& font)
{
    WriteFont(UserStore_.Get(), key, font);
}

// Even a read may be the first use of the class and open its store file.
WideString TVxConfigData::GetPluginConfigString(const GUID& classId, const WideString& key, const WideString& def)
{
    const ComPtr<IVxConfigData> store = GetPluginConfig(classId);
    return store ? ReadString(store.Get(), key, def) : def;
}
std::int32_t TVxConfigData::GetPluginConfigInt(const GUID& classId, const WideString& key, std::int32_t def)
{
    const ComPtr<IVxConfigData> store = GetPluginConfig(classId);
    return store ? ReadInteger(store.Get(), key, def) : def;
}
bool TVxConfigData::GetPluginConfigBool(const GUID& classId, const WideString& key, bool def)
{
    const ComPtr<IVxConfigData> store = GetPluginConfig(classId);
    return store ? ReadBool(store.Get(), key, def) : def;
}
void TVxConfigData::SetPluginConfigString(const GUID& classId, const WideString& key, const WideString& value)
{
    // The local pointer holds a reference through the write, so the store survives a change
    // listener that calls ClearPluginConfigs.
    if (const ComPtr<IVxConfigData> store = GetPluginConfig(classId))
        WriteString(store.Get(), key, value);
}
void TVxConfigData::SetPluginConfigInt(const GUID& classId, const WideString& key, std::int32_t value)
{
    if (const ComPtr<IVxConfigData> store = GetPluginConfig(classId))
        WriteInteger(store.Get(), key, value);
}
void TVxConfigData::SetPluginConfigBool(const GUID& classId, const WideString& key, bool value)
{
    if (const ComPtr<IVxConfigData> store = GetPluginConfig(classId))
        WriteBool(store.Get(), key, value);
}

ComPtr<IVxConfigData> TVxConfigData::GetPluginConfig(const GUID& classId)
{
    // The digits of the class id serve twice: as the name of the file and as the store's name, by
    // which an open store is found again.
    const WideString digits = SimpleGUID(classId);
    for (const auto& store : PluginStores_) {
        WideString name;
        if (Succeeded(store->Get_Name(&name)) && name == digits)
            return store;
    }
    ComPtr<IVxConfigData> store = OpenStore(ConfigDataPath + WideToAnsi(digits) + ".pdat", {}, TConfigOpenMode::Writable);
    // A failure isn't remembered: the next call for this class tries to open the file again, and
    // reports again if it still fails.
    if (!store)
        return nullptr;
    // Named before it joins the list, since the search above goes by name; were naming to raise,
    // no unfindable store would be left behind.
    OleCheck(store->Set_Name(digits));
    PluginStores_.push_back(store);
    return store;
}

// Drops the list's references, newest first, without saving. Somebody still holding a store keeps
// it alive, but the next GetPluginConfig opens the file anew.
void TVxConfigData::ClearPluginConfigs()
{
    while (!PluginStores_.empty())
        PluginStores_.pop_back();
}

std::string TVxConfigData::GetUserFolder(WideStringView jid) const { return host::GetUserFolder(jid); }

void TVxConfigData::OpenUserConfig(const WideString& key)
{
    // The key becomes a folder name, so it is checked before any path is built or any member
    // changes.
    if (!IsPlainUserKey(key))
        throw TVxException("not a user key: " + WideToUtf8(key));
    const std::string folder = host::GetUserFolder(key);
    UserPath_ = folder + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // For the same user the open store stays, with its unsaved values. The null test matters too:
    // UserStoreFolder_ is set even when opening failed, and without that test a second login of
    // the same user would never retry.
    if (!UserStore_ || folder != UserStoreFolder_) {
        SaveUserStore(); // the outgoing user's changes are kept
        std::string why;
        if (const auto secret = ReadStoreSecret(kUserConfigPasswordName, kUserConfigPasswordDefault, why)) {
            UserStore_ = OpenStore(UserPath_ + "User.dat", *secret, TConfigOpenMode::Writable);
        } else {
            // Neither opened nor made under a guessed key: the next login tries again.
            UserStore_ = nullptr;
            ReportStoreProblem(UserPath_ + "User.dat", why);
        }
        UserStoreFolder_ = folder;
    }
    // After the store: the receive folder is this user's setting.
    InitUserPaths();
}

void TVxConfigData::InitUserPaths()
{
    // Without a user there is no folder to build on, and the global paths stay as they are.
    if (UserPath_.empty())
        return;
    ShortSentenceFile = UserPath_ + "shortsentence.xml";
    MessageLogPath = UserPath_ + "MessageLog/";
    RecvFilePath = UserPath_ + "RecvFiles/";
    if (!Get(UserStore_.Get(), Con_User_FileIsDefaultPath)) {
        const std::string custom = WideToAnsi(Get(UserStore_.Get(), Con_User_FileDefaultPath));
        // Code that appends file names relies on the closing slash: "/data/in" becomes
        // "/data/in/", while "/data/in/" stays. An empty custom folder leaves RecvFiles in force.
        if (!custom.empty())
            RecvFilePath = custom.back() == '/' ? custom : custom + "/";
    }
    std::error_code ec;
    std::filesystem::create_directories(MessageLogPath, ec);
    std::filesystem::create_directories(RecvFilePath, ec);
}

void TVxConfigData::SetCurrentUser(const WideString& loginName)
{
    // Set first because SwitchUser returns early for an empty name without touching it, so this
    // line is what clears the user at logout. For any other name SwitchUser replaces it with the
    // address it finds.
    CurrentUser_ = loginName;
    SwitchUser(loginName);
}

void TVxConfigData::SwitchUser(const WideString& loginName)
{
    if (loginName.empty()) {
        // Saved before the release, as the pointer is the only way SaveUserStore reaches the
        // store. Clearing the folder name makes the next login open its file afresh.
        SaveUserStore();
        UserStore_ = nullptr;
        UserStoreFolder_.clear();
        return;
    }
    // The address of a live session wins over the typed name. Without a connection the key can
    // only come from the saved logins.
    WideString key = ConnectedUserJID();
    std::string unsaved;
    if (!key.empty()) {
        UserNames_.FindOrAdd(key);
        OpenUserConfig(key);
        UserNames_.UpdateLogin(key, loginName);
        // The login goes on with its names in memory when their file cannot
        // be written: the user hears which file, the file stays as it was.
        try {
            UserNames_.Save(key);
        } catch (const std::exception& e) {
            unsaved = e.what();
        }
    } else {
        // Offline, only a login seen before has a key. The updated login stays in memory here and
        // is written by SaveAll, whereas the connected branch saves it at once.
        key = UserNames_.FindByLoginName(loginName);
        if (!key.empty()) {
            OpenUserConfig(key);
            UserNames_.UpdateLogin(key, loginName);
        }
    }
    // A name that matched no saved login is completed to an address instead, so CurrentUser_ is
    // set on both ways.
    CurrentUser_ = key.empty() ? QualifyJID(loginName) : key;
    // Reported last, when the user and the paths are already in place, so the report can't
    // interrupt the switch halfway.
    if (!unsaved.empty())
        ReportStoreProblem(unsaved, "the settings were not saved", true);
}

bool TVxConfigData::DeleteUser(const WideString& jid)
{
    const WideString key = JIDWithoutRes(jid);
    if (!IsPlainUserKey(key))
        return false;
    const std::string folder = host::GetUserFolder(key);
    std::error_code ec;
    // The whole tree is checked before the first removal, so one file that can't be deleted stops
    // the call with nothing gone.
    if (!std::filesystem::is_directory(folder, ec) || !FolderTreeDeletable(folder))
        return false;
    const std::string lastLogin = folder + "/LastLogin.ini";
    // A missing login file is no obstacle; one that exists and won't go ends the call before the
    // rest of the folder is touched.
    if (std::filesystem::exists(lastLogin, ec) && !std::filesystem::remove(lastLogin, ec))
        return false;
    const bool deleted = DeleteFolderTree(folder);
    if (deleted) {
        UserNames_.Remove(jid);
        // With the pointer null, SaveUserStore and SaveAll skip this store, and later user writes
        // do nothing. Another user's open store isn't affected.
        if (folder == UserStoreFolder_) { // nothing may write the deleted user back
            UserStore_ = nullptr;
            UserStoreFolder_.clear();
        }
    }
    return deleted;
}

void TVxConfigData::LoadUserNames()
{
    std::error_code ec;
    if (ConfigDataPath.empty() || !std::filesystem::is_directory(ConfigDataPath, ec))
        return;
    // With the error_code a folder that can't be opened yields an empty loop, and no logins are
    // loaded.
    for (const auto& entry : std::filesystem::directory_iterator(ConfigDataPath, ec)) {
        const std::string name = entry.path().filename().string();
        // User folders are told from others by the '@' in their names. Links are tested separately
        // because is_directory follows them and would accept a link to a folder.
        if (name.find('@') == std::string::npos || entry.is_symlink(ec) || !entry.is_directory(ec))
            continue;
        const std::string file = entry.path().string() + "/LastLogin.ini";
        WideString key = Utf8ToWide(name.substr(0, name.find('[')));
        // A long address names a shortened folder: its key is the login name
        // whose folder this is (the own one is always among the names).
        if (host::GetUserFolder(key) != entry.path().string()) {
            key = UserKeyOfFolder(file, entry.path().string());
            if (key.empty()) {
                DebugMsg(kDebugNormal, "saved logins: no address of %s names its folder", name.c_str());
                continue;
            }
        }
        UserNames_.Load(file, key);
    }
}

// Builds a new list at each call, so changes the caller makes to it don't reach the saved logins.
ComPtr<IVxWideStringList> TVxConfigData::GetLoginNames() const
{
    auto list = MakeCom<TVxWideStringList>();
    for (std::int32_t i = 0; i < UserNames_.GetCount(); ++i)
        list->AddString(UserNames_.GetItem(i)->LoginName);
    return list;
}

void TVxConfigData::SaveUserStore()
{
    if (!UserStore_)
        return;
    // Caught here because the callers are in the middle of a user switch or logout, which has to
    // go on when the old user's file can't be written.
    try {
        OleCheck(UserStore_->Save());
    } catch (const std::exception& e) {
        ReportStoreProblem(UserPath_ + "User.dat", e.what(), true);
    }
}

void TVxConfigData::SaveAll()
{
    // Every store is tried: one that cannot be written costs no other its save.
    std::exception_ptr first;
    // Keeps only the first exception. If Main and a plug-in store both fail, the plug-in store is
    // still tried, then Main's error is raised and the other is dropped.
    const auto attempt = [&first](auto&& save) {
        try {
            save();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    };
    if (MainStore_)
        attempt([&] { OleCheck(MainStore_->Save()); });
    if (UserStore_)
        attempt([&] { OleCheck(UserStore_->Save()); });
    attempt([&] { UserNames_.SaveAll(); });
    for (const auto& store : PluginStores_)
        attempt([&] { OleCheck(store->Save()); });
    if (first)
        std::rethrow_exception(first);
}

void TVxConfigData::LoadProfile(TVxXMPPProfile& profile)
{
    // Starts from a blank record so that no field of an earlier connection survives.
    profile = TVxXMPPProfile{};
    IVxConfigData* main = MainStore_.Get();
    profile.Resource = Get(UserStore_.Get(), Con_User_LastResource);
    profile.Host = Get(main, Con_Main_ServerAddr);
    profile.Port = Get(main, Con_Main_ServerPort);
    profile.ProxyType = static_cast<TVxXMPPProxyType>(Get(main, Con_Main_ProxyType));
    profile.ProxyServer = Get(main, Con_Main_ProxyServer);
    profile.ProxyPort = Get(main, Con_Main_ProxyPort);
    profile.ProxyNeedAuth = ToWordBool(Get(main, Con_Main_ProxyAuth));
    profile.ProxyUserName = Get(main, Con_Main_ProxyUser);
    // A reader that is set replaces the stored password entirely; the Main store isn't asked, even
    // if the reader answers with an empty string.
    profile.ProxyPassword = gProxyPasswordReader ? gProxyPasswordReader() : Get(main, Con_Main_ProxyPass);
    // Goes through WriteBool, so repeating a connection with the setting unchanged writes nothing
    // and fires no events.
    SetPluginConfigBool(CLSID_XMPPLibraryStore, Con_XMPP_AllowPlainPassword.Key, Get(main, Con_Main_AllowPlain));
}

// Passing an empty reader brings back the password from the Main store.
void SetProxyPasswordReader(TProxyPasswordReader reader) { gProxyPasswordReader = std::move(reader); }

TVxConfigData* GlobalConfigData() { return gConfigData.get(); }

void CreateGlobalConfigData()
{
    // The pointer is assigned only after the constructor has finished: code that runs inside it
    // still gets null from GlobalConfigData, and a constructor that raises leaves none, so the
    // call can be repeated.
    if (!gConfigData)
        gConfigData = std::make_unique<TVxConfigData>();
}

// The pointer is already null while the destructor runs, so code called from there finds no
// configuration.
void FreeGlobalConfigData() { gConfigData.reset(); }

WideString ReadSecret(const char* name, const char16_t* def)
{
    // The file is loaded at each call, so an edited entry takes effect without a restart.
    const auto value = LoadTrustedKeyFile(DeploymentFile, KeyFileStyle::Ini).Get(kSecretsSection, name);
    return value ? Utf8ToWide(*value) : WideString(def);
}

std::optional<WideString> ReadStoreSecret(const char* name, const char16_t* def, std::string& why)
{
    const TrustedRead file = ReadTrustedFile(DeploymentFile);
    // Reads the file itself so that a refusal comes back as text in why and not as an exception.
    // Only a refusal gives nothing: a file that reads well but lacks the entry still yields the
    // default.
    if (!file.Refusal.empty()) {
        why = "its key's source " + file.Refusal;
        return std::nullopt;
    }
    const auto value = KeyFile::Parse(file.Bytes, KeyFileStyle::Ini).Get(kSecretsSection, name);
    return value ? Utf8ToWide(*value) : WideString(def);
}

} // namespace vx::host
