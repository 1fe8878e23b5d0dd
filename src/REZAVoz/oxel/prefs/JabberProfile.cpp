/*
 * Builds a connection profile from one of two sources: the constructor copies the
 * "brand_profile_..." preferences, while Load reads a "profile" element and assigns those same
 * fields again with its own defaults. User, server and resource are not stored apart but held
 * together in _jabberID. SetJID rebuilds that ID whole, so a setter hands back in the two parts it
 * keeps. Load ends with fix-ups that test the fields read before them, so they have to stay last.
 */
#include "REZAVoz/oxel/prefs/JabberProfile.h"

#include "REZAVoz/oxel/prefs/ApplicationInfo.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/oxel/xml/ValueReaders.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

namespace vx {

namespace {

// An empty or unreadable number takes the default.
int IntOr(const TXMLTag& tag, const char16_t* name, int def)
{
    const WideString text = tag.GetBasicText(name);
    if (text.empty())
        return def;
    const int v = SToInt(text);
    // A result of 0 counts as a real number only when the text is exactly "0". With a default of
    // 5222, "0" gives 0, while "abc" or "00" gives 5222.
    return v == 0 && text != u"0" ? def : v;
}

bool BoolOr(const TXMLTag& tag, const char16_t* name, bool def)
{
    const TXMLTag* t = tag.GetFirstTag(name);
    // The default is for a missing tag alone; a tag that is there but empty goes through SafeBool.
    return t ? SafeBool(t->DataView()) : def;
}

} // namespace

// Load assigns every field set here once more, so these preferences shape a profile from
// CreateProfile but leave no trace in one from LoadProfiles.
TJabberProfile::TJabberProfile(const WideString& name, const TPrefController& p) : Name(name)
{
    _password = p.getString("brand_profile_password");
    SetJID(p.getString("brand_profile_username"), p.getString("brand_profile_server"),
           p.getString("brand_profile_resource"));
    Priority = p.getInt("brand_profile_priority");
    SavePasswd = p.getBool("brand_profile_save_password");
    ConnectionType = p.getInt("brand_profile_conn_type");
    WinLogin = p.getBool("brand_profile_winlogin");
    KerbAuth = p.getBool("brand_profile_kerbauth");
    SASLRealm = p.getString("brand_profile_saslrealm");
    Host = p.getString("brand_profile_host");
    Port = p.getInt("brand_profile_port");
    srv = p.getBool("brand_profile_srv");
    ssl = p.getInt("brand_profile_ssl");
    SocksType = p.getInt("brand_profile_socks_type");
    SocksHost = p.getString("brand_profile_socks_host");
    SocksPort = p.getInt("brand_profile_socks_port");
    SocksAuth = p.getBool("brand_profile_socks_auth");
    SocksUsername = WideToUtf8(p.getString("brand_profile_socks_user"));
    SocksPassword = WideToUtf8(p.getString("brand_profile_socks_password"));
    URL = p.getString("brand_profile_http_url");
    Poll = p.getInt("brand_profile_http_poll");
    NumPollKeys = p.getInt("brand_profile_num_poll_keys");
}

void TJabberProfile::SetJID(const WideString& user, const WideString& server, const WideString& resource)
{
    WideString text = TJabberID::applyJEP106(user);
    if (!text.empty())
        text += u"@";
    text += server;
    if (!resource.empty())
        text += u"/" + resource;
    _jabberID = TJabberID(text, true);
}

void TJabberProfile::setUsername(const WideString& user)
{
    SetJID(user, getServer(), getResource());
}

void TJabberProfile::setServer(const WideString& server)
{
    // userDisplay() is passed, not getUsername(), since SetJID applies the escaping itself and an
    // escaped name would go through it twice.
    SetJID(_jabberID.userDisplay(), server, getResource());
}

void TJabberProfile::setResource(const WideString& resource)
{
    SetJID(_jabberID.userDisplay(), getServer(), resource);
}

void TJabberProfile::Load(const TXMLTag& tag)
{
    Name = tag.GetAttribute(u"name");
    if (const TXMLTag* pw = tag.GetFirstTag(u"password")) {
        // Text marked encoded="yes" is decoded, other text is taken as it stands. TPrefFile::save
        // leaves this element out, so a profile read back from a saved file has no password.
        _password = pw->AttributeView(u"encoded") == u"yes" ? DecodeString(pw->DataView()) : pw->Data();
    } else {
        _password.clear(); // no password child: none remembered
    }
    WideString server = tag.GetBasicText(u"server");
    WideString resource = tag.GetBasicText(u"resource");
    // A missing resource tag and an empty one differ: the first becomes "Vantor", the second stays
    // empty until the last fix-up puts in the program's ID.
    if (!tag.TagExists(u"resource"))
        resource = u"Vantor";
    SetJID(tag.GetBasicText(u"username"), server, resource);

    Priority = IntOr(tag, u"priority", 0);
    SavePasswd = BoolOr(tag, u"save_passwd", true);
    ConnectionType = IntOr(tag, u"connection_type", conn_normal);
    temp = false;
    NewAccount = false;
    if (const TXMLTag* avatar = tag.GetFirstTag(u"avatar")) {
        AvatarHash = avatar->GetAttribute(u"hash");
        AvatarMime = avatar->GetAttribute(u"mime-type");
    } else {
        AvatarHash.clear();
        AvatarMime.clear();
    }
    WinLogin = BoolOr(tag, u"winlogin", false);
    KerbAuth = BoolOr(tag, u"kerblogin", false);
    SASLRealm = tag.GetBasicText(u"saslrealm");
    Host = tag.GetBasicText(u"host");
    Port = IntOr(tag, u"port", 5222);
    // The element carries no resolved address; clearing it keeps a second Load from pairing a new
    // host with an old result.
    ResolvedIP.clear();
    ResolvedPort = 0;
    srv = BoolOr(tag, u"srv", false);
    const WideString sslText = WideLowerCase(tag.GetBasicText(u"ssl"));
    // The tag may hold a word or a number: "TRUE" gives ssl_port, "false" gives ssl_tls, "1" gives
    // ssl_only_tls through IntOr, and a missing or unreadable tag gives ssl_tls.
    ssl = sslText == u"true" ? ssl_port : sslText == u"false" ? ssl_tls : IntOr(tag, u"ssl", ssl_tls);
    SSL_Cert = WideToUtf8(tag.GetBasicText(u"ssl_cert"));
    SocksType = IntOr(tag, u"socks_type", proxy_none);
    SocksHost = tag.GetBasicText(u"socks_host");
    SocksPort = IntOr(tag, u"socks_port", 0);
    SocksAuth = BoolOr(tag, u"socks_auth", false);
    SocksUsername = WideToUtf8(tag.GetBasicText(u"socks_username"));
    SocksPassword = WideToUtf8(tag.GetBasicText(u"socks_password"));
    URL = tag.GetBasicText(u"url");
    Poll = IntOr(tag, u"poll", 10);
    NumPollKeys = IntOr(tag, u"num_poll_keys", 256);

    // Fix-ups: the standard ports without an explicit host use SRV look-up.
    if (!srv && Port == 5222 && Host.empty())
        srv = true;
    // Port 5223 qualifies only together with ssl_port. On both ports an srv tag of "false" is
    // overridden as long as no host is given.
    if (!srv && Port == 5223 && ssl == ssl_port && Host.empty())
        srv = true;
    if (Name.empty())
        Name = u"Untitled Profile";
    // SetJID replaces the whole ID, so user and resource are handed back in with the default
    // server, or they would be lost.
    if (getServer().empty())
        SetJID(_jabberID.userDisplay(), kDefaultServer, getResource());
    if (getResource().empty())
        SetJID(_jabberID.userDisplay(), getServer(), Utf8ToWide(getAppInfo().GetID()));
}

} // namespace vx
