// The program's configuration object: the Main, System, User and plug-in
// stores over property-set files, typed reads that store their default and
// writes announced before and after on the event bus, user folders, saved
// logins, switching users, autostart and URL-protocol registration.
// Main thread only; change listeners run nested inside the write.
#pragma once

#include <cstdint>

#include "VxCommon/VxComObj.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/UserNameList.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vx {
struct TVxXMPPProfile;
}

namespace vx::host {

// A font as stored: seven keys under the font's key.
struct TVxFontData {
    WideString Name;
    std::int32_t Size = 0;
    std::int32_t Color = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
};

inline constexpr const char16_t* kBeforeChangeEvent = u"/event/main/config/beforechange";
inline constexpr const char16_t* kAfterChangeEvent = u"/event/main/config/afterchange";

// Typed access to any store; a missing store is allowed everywhere (reads
// answer the default, writes do nothing).
class TVxBaseConfigData {
public:
    TVxBaseConfigData();
    virtual ~TVxBaseConfigData();
    TVxBaseConfigData(const TVxBaseConfigData&) = delete;
    TVxBaseConfigData& operator=(const TVxBaseConfigData&) = delete;

    // A key without a readable value answers the default and stores it.
    std::int32_t ReadInteger(IVxConfigData* store, const WideString& key, std::int32_t def);
    WideString ReadString(IVxConfigData* store, const WideString& key, const WideString& def);
    // True when the low byte of the integer read is not zero.
    bool ReadBool(IVxConfigData* store, const WideString& key, bool def);
    // Fills name, size and colour; adds the styles that read true.
    void ReadFont(IVxConfigData* store, const WideString& key, TVxFontData& font);
    // A write of the value held does nothing; any other is announced by
    // "/event/main/config/beforechange" (a listener may refuse it) and
    // "/event/main/config/afterchange". A listener that raises raises here.
    void WriteInteger(IVxConfigData* store, const WideString& key, std::int32_t value);
    void WriteString(IVxConfigData* store, const WideString& key, const WideString& value);
    void WriteBool(IVxConfigData* store, const WideString& key, bool value);
    // Written directly, without comparison and without events; nothing without a store.
    void WriteFont(IVxConfigData* store, const WideString& key, const TVxFontData& font);

protected:
    std::int32_t AfterChangeEvent = 0;
    std::int32_t BeforeChangeEvent = 0;

private:
    // Fires the change events around `write`.
    template <class Write>
    void ChangeValue(const WideString& key, const Variant& value, Write&& write);
};

class TVxConfigData : public TVxBaseConfigData {
public:
    // Opens the Main and System stores, sets DefaultDomain, loads the saved
    // logins and reads the language. Needs the folders (InitFolders).
    TVxConfigData();
    ~TVxConfigData() override;

    WideString GetMainConfigString(const WideString& key, const WideString& def);
    std::int32_t GetMainConfigInt(const WideString& key, std::int32_t def);
    bool GetMainConfigBool(const WideString& key, bool def);
    void SetMainConfigString(const WideString& key, const WideString& value);
    void SetMainConfigInt(const WideString& key, std::int32_t value);
    void SetMainConfigBool(const WideString& key, bool value);

    WideString GetSystemConfigString(const WideString& key, const WideString& def);
    std::int32_t GetSystemConfigInt(const WideString& key, std::int32_t def);
    bool GetSystemConfigBool(const WideString& key, bool def);

    WideString GetUserConfigString(const WideString& key, const WideString& def);
    std::int32_t GetUserConfigInt(const WideString& key, std::int32_t def);
    bool GetUserConfigBool(const WideString& key, bool def);
    void GetUserConfigFont(const WideString& key, TVxFontData& font);
    void SetUserConfigString(const WideString& key, const WideString& value);
    void SetUserConfigInt(const WideString& key, std::int32_t value);
    void SetUserConfigBool(const WideString& key, bool value);
    void SetUserConfigFont(const WideString& key, const TVxFontData& font);

    WideString GetPluginConfigString(const GUID& classId, const WideString& key, const WideString& def);
    std::int32_t GetPluginConfigInt(const GUID& classId, const WideString& key, std::int32_t def);
    bool GetPluginConfigBool(const GUID& classId, const WideString& key, bool def);
    void SetPluginConfigString(const GUID& classId, const WideString& key, const WideString& value);
    void SetPluginConfigInt(const GUID& classId, const WideString& key, std::int32_t value);
    void SetPluginConfigBool(const GUID& classId, const WideString& key, bool value);

    // Typed forms over the key table.
    WideString Get(IVxConfigData* store, const TStringKey& key) { return ReadString(store, key.Key, key.Default); }
    std::int32_t Get(IVxConfigData* store, const TIntKey& key) { return ReadInteger(store, key.Key, key.Default); }
    bool Get(IVxConfigData* store, const TBoolKey& key) { return ReadBool(store, key.Key, key.Default); }

    IVxConfigData* MainStore() const { return MainStore_.Get(); }
    IVxConfigData* UserStore() const { return UserStore_.Get(); }
    ComPtr<IVxConfigData> GetSystemConfig() const { return SystemStore_; }
    // The store of a plug-in class, opened on first use; none when it cannot be had.
    ComPtr<IVxConfigData> GetPluginConfig(const GUID& classId);
    void ClearPluginConfigs();

    std::string GetUserFolder(WideStringView jid) const;
    const std::string& GetUserPath() const { return UserPath_; }
    const WideString& CurrentUser() const { return CurrentUser_; }
    // Opens the user's User.dat (keeping it when it is the one open; an
    // outgoing user's store is saved first) and sets the per-user paths.
    // Raises for a key that is not a plain folder name.
    void OpenUserConfig(const WideString& key);
    void InitUserPaths();
    void SetCurrentUser(const WideString& loginName);
    void SwitchUser(const WideString& loginName);
    // Deletes a saved login's folder; false when it is missing, not a plain
    // name, or something in it cannot be deleted (checked before anything
    // goes, so a refused delete leaves the login whole).
    bool DeleteUser(const WideString& jid);
    void LoadUserNames();
    ComPtr<IVxWideStringList> GetLoginNames() const;
    WideString LoginNameToJID(const WideString& name) const { return UserNames_.FindByLoginName(name); }
    WideString FindJIDByLoginName(const WideString& name) const { return UserNames_.FindByLoginName(name); }
    TVxUserNameList& UserNames() { return UserNames_; }
    // Writes Main, User, the saved logins and the plug-in stores, every one
    // of them tried; the first failure raises after the last.
    void SaveAll();
    // Connection settings from the stores. The preference for a password over
    // an unencrypted stream (Main network\allowplain), which the record cannot
    // carry, goes to the XMPP library's store as its core's own key.
    void LoadProfile(TVxXMPPProfile& profile);

    // The program's autostart entry (a desktop entry in the XDG autostart folder).
    bool GetAutoStart();
    void SetAutoStart(bool on);
    // URL protocols handled by the program (desktop entry + default in mimeapps.list).
    bool IsURLProtocolRegistered(const std::string& protocol);
    void RegisterURLProtocol(const std::string& protocol, bool on);
    bool IsXMPPProtocolRegistered() { return IsURLProtocolRegistered("xmpp"); }
    void RegisterXMPPProtocol(bool on) { RegisterURLProtocol("xmpp", on); }
    void RegisterOwnURLProtocol(bool on) { RegisterURLProtocol("kelvo", on); }

    // Position and client size of a window in the Main store, by the window's
    // own C++ class name without namespaces ("main\formsizelist\" + class +
    // "\left", "\top", "\width", "\height"): one set per kind of window.
    void SaveFormBounds(QWidget& form);
    // Restores them, kept on the first screen horizontally; a window never
    // saved is centred at its minimum size.
    void LoadFormBounds(QWidget& form);

    // Tells this configuration from any made before it in the process (a
    // run's own values can be kept against it).
    std::uint64_t Serial() const { return Serial_; }

private:
    // Saves the open user store before it goes; a failure is reported, not raised.
    void SaveUserStore();

    std::uint64_t Serial_;
    std::string UserPath_;
    ComPtr<IVxConfigData> SystemStore_;
    ComPtr<IVxConfigData> MainStore_;
    std::vector<ComPtr<IVxConfigData>> PluginStores_;
    ComPtr<IVxConfigData> UserStore_;
    std::string UserStoreFolder_; // the folder whose User.dat is open
    WideString CurrentUser_;
    TVxUserNameList UserNames_;
};

// The one configuration object of the program; none before CreateGlobalConfigData.
TVxConfigData* GlobalConfigData();
void CreateGlobalConfigData();
void FreeGlobalConfigData();

// A built-in secret from the section "Secrets" of config.ini beside the
// program, or the default; read at each use and never written back. The file
// is read through the trust check of modules (LoadTrustedKeyFile): one that
// others could change raises, naming it and why.
WideString ReadSecret(const char* name, const char16_t* def);
// The same for a store's key: none, with `why`, when config.ini is there but
// cannot be read (the default would be a guess, and a store opened under it
// would be taken for damaged or written under the wrong key).
std::optional<WideString> ReadStoreSecret(const char* name, const char16_t* def, std::string& why);

} // namespace vx::host
