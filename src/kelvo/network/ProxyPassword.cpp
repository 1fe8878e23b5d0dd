#include "kelvo/network/ProxyPassword.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ProxyPassword.h"
#include "kelvo/login/SavedPassword.h"

namespace vx::host {

namespace {

// The keyring entry's key: never a user's (those are bare JIDs).
constexpr const char16_t* kProxyKey = u"network\\proxypass";

WideString StoredPassword(TVxConfigData& config) { return config.Get(config.MainStore(), Con_Main_ProxyPass); }

void SetStoredPassword(TVxConfigData& config, const WideString& password)
{
    config.WriteString(config.MainStore(), Con_Main_ProxyPass.Key, password);
}

} // namespace

WideString ReadProxyPassword()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return {};
    WideString password;
    switch (KeyringRead(kProxyKey, password)) {
    case TKeyringResult::Done:
        return password;
    case TKeyringResult::NotFound: {
        // Left in the store by an older build: into the keyring with it.
        const WideString stored = StoredPassword(*config);
        if (!stored.empty() && KeyringWrite(kProxyKey, stored) == TKeyringResult::Done) {
            SetStoredPassword(*config, {});
            try {
                config->SaveAll();
            } catch (const std::exception& e) {
                DebugMsg(std::string("network settings: the store was not saved: ") + e.what(), kDebugError);
            }
        }
        return stored;
    }
    case TKeyringResult::Refused:
    case TKeyringResult::NoKeyring:
        break;
    }
    return StoredPassword(*config);
}

void WriteProxyPassword(const WideString& password)
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    const TKeyringResult result = password.empty() ? KeyringRemove(kProxyKey) : KeyringWrite(kProxyKey, password);
    // The store keeps it only where no keyring answers; a keyring that
    // refuses keeps it nowhere.
    SetStoredPassword(*config, result == TKeyringResult::NoKeyring ? password : WideString());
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
