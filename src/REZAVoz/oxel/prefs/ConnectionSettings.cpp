/*
 * Turns a connection profile into the settings for one connection. Addresses come first, then the
 * TLS mode, then the proxy; the HTTP proxy look-up uses the results of both earlier steps, so that
 * order has to stay. Unusable ports become 0 on the way, and AddAddress drops such entries, so the
 * address list can end up empty.
 */
#include "REZAVoz/oxel/prefs/ConnectionSettings.h"

#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <algorithm>
#include <charconv>

namespace vx {

namespace {

std::uint16_t PortNumber(int port) { return port > 0 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0; }

std::uint16_t PortNumber(WideStringView text)
{
    const std::string utf8 = WideToUtf8(text);
    int port = 0;
    // Reads leading digits only, so "5222x" gives 5222. Text without a number, or one too large
    // for int, leaves port at 0, and 70000 is turned into 0 by the range check.
    std::from_chars(utf8.data(), utf8.data() + utf8.size(), port);
    return PortNumber(port);
}

void AddAddress(TConnectionSettings& settings, std::string host, std::uint16_t port)
{
    if (host.empty() || port == 0)
        return;
    // A look-up target that repeats the profile's own address is left out, so the earlier position
    // is kept and no address is tried twice.
    const auto same = [&](const TConnectionSettings::Address& a) { return a.host == host && a.port == port; };
    if (std::none_of(settings.addresses.begin(), settings.addresses.end(), same))
        settings.addresses.push_back({std::move(host), port});
}

} // namespace

TConnectionSettings ConnectionSettingsFor(const TJabberProfile& profile, const TPrefController& prefs,
                                          const TXMLTag* dns)
{
    TConnectionSettings settings;
    settings.server = profile.getServer();
    // The resolved port, when set, is used even if the host name below has to stand in for a
    // missing resolved address.
    const std::uint16_t port = PortNumber(profile.ResolvedPort != 0 ? profile.ResolvedPort : profile.Port);
    if (!profile.ResolvedIP.empty())
        AddAddress(settings, WideToUtf8(profile.ResolvedIP), port);
    else
        AddAddress(settings, WideToUtf8(profile.Host.empty() ? settings.server : profile.Host), port);
    if (dns)
        for (const TXMLTag* target : dns->QueryTags(u"target"))
            AddAddress(settings, WideToUtf8(target->GetAttribute(u"ip")), PortNumber(target->GetAttribute(u"port")));

    // A value outside the enum's range keeps the default, StartTls.
    if (profile.ssl >= 0 && profile.ssl <= 2)
        settings.ssl = static_cast<TSslMode>(profile.ssl);
    settings.sslCert = profile.SSL_Cert;

    ProxySettings& proxy = settings.proxy;
    switch (profile.SocksType) {
    case proxy_socks4:
    case proxy_socks4a:
    case proxy_socks5:
        proxy.kind = profile.SocksType == proxy_socks4    ? ProxySettings::Kind::Socks4
                     : profile.SocksType == proxy_socks4a ? ProxySettings::Kind::Socks4a
                                                          : ProxySettings::Kind::Socks5;
        proxy.host = WideToUtf8(profile.SocksHost);
        proxy.port = PortNumber(profile.SocksPort);
        proxy.authentication = profile.SocksAuth;
        // The name and password are copied only when the profile asks for authentication.
        if (profile.SocksAuth) {
            proxy.username = profile.SocksUsername;
            proxy.password = profile.SocksPassword;
        }
        break;
    case proxy_http: {
        THttpProxySettings http;
        // The preferences choose a proxy by destination, represented here by the first address to
        // be tried.
        const std::string target = settings.addresses.empty() ? std::string() : settings.addresses.front().host;
        prefs.setProxy(http, target, settings.ssl == TSslMode::DirectTls);
        // An empty host means the preferences name no proxy, so the proxy settings keep their
        // defaults.
        if (http.host.empty())
            break;
        proxy.kind = ProxySettings::Kind::Http;
        proxy.host = WideToUtf8(http.host);
        proxy.port = PortNumber(http.port);
        proxy.authentication = http.basicAuth;
        if (http.basicAuth) {
            proxy.username = WideToUtf8(http.username);
            proxy.password = WideToUtf8(http.password);
        }
        break;
    }
    default:
        break;
    }
    return settings;
}

} // namespace vx
