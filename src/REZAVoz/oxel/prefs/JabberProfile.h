// TJabberProfile: one connection profile, everything the session needs to
// connect and log in.
#pragma once

#include "REZAVoz/oxel/jid/JabberID.h"

#include <string>

namespace vx {

class TPrefController;
class TXMLTag;

enum { conn_normal = 0, conn_http = 1 };
enum { ssl_tls = 0, ssl_only_tls = 1, ssl_port = 2 };
enum { proxy_none = 0, proxy_socks4 = 1, proxy_socks4a = 2, proxy_socks5 = 3, proxy_http = 4 };

class TJabberProfile {
public:
    // The server a profile takes when none is given.
    static constexpr const char16_t* kDefaultServer = u"jabber.org";

    // Filled from the "brand_profile_..." preferences.
    TJabberProfile(const WideString& name, const TPrefController& prefs);
    // Fills the fields from a "profile" element, then applies the fix-ups.
    void Load(const TXMLTag& tag);

    WideString getUsername() const { return _jabberID.user(); }
    WideString getServer() const { return _jabberID.domain(); }
    WideString getResource() const { return _jabberID.resource(); }
    void setUsername(const WideString& user);
    void setServer(const WideString& server);
    void setResource(const WideString& resource);
    const WideString& getPassword() const noexcept { return _password; }
    void setPassword(WideString password) { _password = std::move(password); }
    const TJabberID& getJabberID() const noexcept { return _jabberID; }

    WideString Name;
    int Priority = 0;
    bool SavePasswd = false;
    int ConnectionType = conn_normal;
    bool temp = false;
    bool NewAccount = false;
    WideString Avatar; // the own avatar's data as text
    WideString AvatarHash;
    WideString AvatarMime;
    bool WinLogin = false;
    bool KerbAuth = false;
    WideString SASLRealm;
    WideString Host;
    int Port = 0;
    WideString ResolvedIP;
    int ResolvedPort = 0;
    bool srv = false;
    int ssl = ssl_tls;
    std::string SSL_Cert;
    int SocksType = proxy_none;
    WideString SocksHost;
    int SocksPort = 0;
    bool SocksAuth = false;
    std::string SocksUsername;
    std::string SocksPassword;
    WideString URL;
    int Poll = 0;
    int NumPollKeys = 0;

private:
    void SetJID(const WideString& user, const WideString& server, const WideString& resource);

    WideString _password;
    TJabberID _jabberID;
};

} // namespace vx
