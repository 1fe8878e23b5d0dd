// What the socket stream takes from a connection profile and the preferences.
#include "REZAVoz/oxel/prefs/ConnectionSettings.h"
#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/stream/DNSResolver.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

using Addresses = std::vector<std::pair<std::string, std::uint16_t>>;

// Turns the addresses into plain pairs in their original order, so that a whole list can be
// compared at once.
Addresses AddressesOf(const TConnectionSettings& s)
{
    Addresses out;
    for (const auto& a : s.addresses)
        out.emplace_back(a.host, a.port);
    return out;
}

class Settings : public testing::Test {
protected:
    // The starting point for each test: a server name and port, with no host, proxy or resolved
    // address set.
    Settings()
    {
        profile.setServer(u"example.com");
        profile.Port = 5222;
    }
    TPrefController prefs{""};
    // A reference to the profile created in prefs, so prefs must be declared first and outlive its
    // use.
    TJabberProfile& profile = *prefs.CreateProfile(u"p");
};

} // namespace

TEST_F(Settings, AddressesAreTheResolvedOneThenTheFurtherSrvTargets)
{
    // Without a Host the server name itself is the address to connect to; the Host set next takes
    // its place.
    EXPECT_EQ(AddressesOf(ConnectionSettingsFor(profile, prefs)), (Addresses{{"example.com", 5222}}));
    profile.Host = u"10.0.0.1";
    EXPECT_EQ(AddressesOf(ConnectionSettingsFor(profile, prefs)), (Addresses{{"10.0.0.1", 5222}}));

    SrvLookupResult lookup;
    lookup.found = true;
    // The first target is the same as the resolved address set below, to show that it is not
    // listed twice.
    lookup.targets = {{0, 0, 5222, "a.example.com"}, {1, 0, 5269, "b.example.com"}};
    lookup.host = "a.example.com";
    lookup.port = 5222;
    const auto dns = MakeDNSResultTag(lookup);
    profile.ResolvedIP = u"a.example.com";
    profile.ResolvedPort = 5222;
    const TConnectionSettings s = ConnectionSettingsFor(profile, prefs, dns.get());
    // The resolved address leads, and the second target follows with its own port, 5269. The Host
    // set earlier no longer appears.
    EXPECT_EQ(AddressesOf(s), (Addresses{{"a.example.com", 5222}, {"b.example.com", 5269}}));
    // The server stays the profile's domain, whichever host is connected to.
    EXPECT_EQ(s.server, u"example.com");
}

TEST_F(Settings, TlsModeAndClientCertificateComeFromTheProfile)
{
    profile.ssl = ssl_port;
    profile.SSL_Cert = "/tmp/me.pem";
    const TConnectionSettings s = ConnectionSettingsFor(profile, prefs);
    EXPECT_EQ(s.ssl, TSslMode::DirectTls);
    EXPECT_EQ(s.sslCert, "/tmp/me.pem");
    // Nothing in the profile asks for a proxy, so the kind stays None.
    EXPECT_EQ(s.proxy.kind, ProxySettings::Kind::None);
}

TEST_F(Settings, SocksProxyFromTheProfileWithItsLoginOnlyWhenAsked)
{
    // SOCKS5 appears with and without a login, so the auth flag and not the type decides whether
    // the login is passed on.
    const struct {
        int type;
        ProxySettings::Kind kind;
        bool auth;
    } cases[] = {{proxy_socks4, ProxySettings::Kind::Socks4, false},
                 {proxy_socks4a, ProxySettings::Kind::Socks4a, false},
                 {proxy_socks5, ProxySettings::Kind::Socks5, true},
                 {proxy_socks5, ProxySettings::Kind::Socks5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        profile.SocksType = c.type;
        profile.SocksHost = u"socks.local";
        profile.SocksPort = 1080;
        profile.SocksAuth = c.auth;
        // Set in every round, even when no login is asked for; in those rounds both values must
        // come out empty.
        profile.SocksUsername = "u";
        profile.SocksPassword = "pw";
        const ProxySettings p = ConnectionSettingsFor(profile, prefs).proxy;
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.host, "socks.local");
        EXPECT_EQ(p.port, 1080);
        EXPECT_EQ(p.authentication, c.auth);
        EXPECT_EQ(p.username, c.auth ? "u" : "");
        EXPECT_EQ(p.password, c.auth ? "pw" : "");
    }
}

TEST_F(Settings, HttpProxyComesFromThePreferences)
{
    // The profile only says that an HTTP proxy is wanted; host, port and login are read from the
    // preferences.
    profile.SocksType = proxy_http;
    // This setting wins over the profile: with it, no proxy is used although the profile's type is
    // HTTP.
    prefs.setInt("http_proxy_approach", http_proxy_none);
    EXPECT_EQ(ConnectionSettingsFor(profile, prefs).proxy.kind, ProxySettings::Kind::None);

    prefs.setInt("http_proxy_approach", http_proxy_custom);
    prefs.setString("http_proxy_host", u"proxy.local");
    prefs.setInt("http_proxy_port", 3128);
    // Turns the login on, so the user and password set below reach the result.
    prefs.setBool("http_proxy_auth", true);
    prefs.setString("http_proxy_user", u"user");
    prefs.setString("http_proxy_password", u"secret");
    const ProxySettings p = ConnectionSettingsFor(profile, prefs).proxy;
    EXPECT_EQ(p.kind, ProxySettings::Kind::Http);
    EXPECT_EQ(p.host, "proxy.local");
    EXPECT_EQ(p.port, 3128);
    EXPECT_TRUE(p.authentication);
    EXPECT_EQ(p.username, "user");
    EXPECT_EQ(p.password, "secret");
}
