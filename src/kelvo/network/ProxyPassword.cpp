#include "kelvo/network/ProxyPassword.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ProxyPasswordReader.h"
#include "kelvo/login/SavedPassword.h"

namespace vx::host {

namespace {

// The keyring entry's key: never a user's (those are bare JIDs).
constexpr const char16_t* kProxyKey = u"network\\proxypass";

// Where no keyring answers: the user's store (encrypted) holds it encoded; an
// older build left it in Main in the clear.
WideString StoredPassword(TVxConfigData& config)
{
    if (WideString kept = DecodeStoredPassword(config.Get(config.UserStore(), Con_User_ProxyPass2)); !kept.empty())
        return kept;
    return config.Get(config.MainStore(), Con_Main_ProxyPass);
}

// Keeps the password (or none) in the user's store; Main's clear copy goes
// once the password has a place of its own.
void SetStoredPassword(TVxConfigData& config, IVxConfigData* userStore, const WideString& password)
{
    if (!userStore) {
        if (!password.empty())
            DebugMsg("network settings: no keyring and no user's store: the proxy password is not kept",
                     kDebugNormal);
        else
            config.WriteString(config.MainStore(), Con_Main_ProxyPass.Key, WideString());
        return;
    }
    config.WriteString(userStore, Con_User_ProxyPass2.Key, password.empty() ? WideString()
                                                                             : EncodeStoredPassword(password));
    config.WriteString(config.MainStore(), Con_Main_ProxyPass.Key, WideString());
}

void SaveStores(TVxConfigData& config)
{
    try {
        config.SaveAll();
    } catch (const std::exception& e) {
        DebugMsg(std::string("network settings: the store was not saved: ") + e.what(), kDebugError);
    }
}

// The user's store a keyring wait began with, while it is still the open one.
IVxConfigData* SameStore(TVxConfigData& config, const ComPtr<IVxConfigData>& before)
{
    return before && config.UserStore() == before.Get() ? before.Get() : nullptr;
}

} // namespace

WideString ReadProxyPassword()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return {};
    const ComPtr<IVxConfigData> store(config->UserStore());
    WideString password;
    const TKeyringResult result = KeyringRead(kProxyKey, password);
    if (result == TKeyringResult::Done)
        return password;
    // The wait may have changed the user: only the store it began with is read.
    if (!SameStore(*config, store) && store)
        return {};
    const WideString stored = StoredPassword(*config);
    if (stored.empty())
        return {};
    const bool clearInMain = !config->Get(config->MainStore(), Con_Main_ProxyPass).empty();
    if (result == TKeyringResult::NotFound) {
        // Left where no keyring answered: into the keyring with it.
        if (KeyringWrite(kProxyKey, stored) == TKeyringResult::Done) {
            SetStoredPassword(*config, SameStore(*config, store), {});
            SaveStores(*config);
        }
    } else if (clearInMain && SameStore(*config, store)) {
        SetStoredPassword(*config, store.Get(), stored);
        SaveStores(*config);
    }
    return stored;
}

void WriteProxyPassword(const WideString& password)
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    const ComPtr<IVxConfigData> store(config->UserStore());
    const TKeyringResult result = password.empty() ? KeyringRemove(kProxyKey) : KeyringWrite(kProxyKey, password);
    // The store keeps it only where no keyring answers; a keyring that
    // refuses keeps it nowhere.
    SetStoredPassword(*config, SameStore(*config, store),
                      result == TKeyringResult::NoKeyring ? password : WideString());
}

void InstallProxyPasswordReader()
{
    // The keyring is asked only when a proxy wants the password.
    SetProxyPasswordReader([] {
        TVxConfigData* config = GlobalConfigData();
        if (!config || config->Get(config->MainStore(), Con_Main_ProxyType) == 0 ||
            !config->Get(config->MainStore(), Con_Main_ProxyAuth))
            return WideString();
        return ReadProxyPassword();
    });
}

} // namespace vx::host
