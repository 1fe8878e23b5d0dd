/*
 * Answers preference look-ups from several layers and owns the connection profiles. A read picks
 * the user or server file by kind, lets getBestFile choose the one layer that answers, and falls
 * back to DynamicDefault when the text is empty; getInt and getBool convert what getString
 * returns. Writes go to the user file, or to the server copy once ServerPrefsCallback has
 * installed it, and Save then writes the user file. New profiles and the proxy settings draw their
 * values through the same getters.
 */
#include "REZAVoz/oxel/prefs/PrefController.h"

#include "REZAVoz/oxel/prefs/ApplicationInfo.h"
#include "REZAVoz/oxel/prefs/SystemProxy.h"
#include "REZAVoz/oxel/signals/JabberCustomPres.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/xml/ValueReaders.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "platform/sys/TrustedFile.h"

#include <filesystem>
#include <string>

namespace vx {

namespace {

struct DefaultPresence {
    const char16_t* title;
    const char16_t* show;
    const char16_t* hotkey;
};
// setupDefaultPresence uses the title as the status text too. An empty show means plain
// availability, for which XMPP has no show value.
constexpr DefaultPresence kDefaultPresence[] = {
    {u"Available", u"", u"Ctrl + O"}, {u"Free for Chat", u"chat", u""}, {u"Away", u"away", u"Ctrl + A"},
    {u"Lunch", u"away", u"Ctrl + L"}, {u"Meeting", u"away", u"Ctrl + M"}, {u"Bank", u"away", u""},
    {u"Extended Away", u"xa", u""},   {u"Gone Home", u"xa", u""},         {u"Gone to Work", u"xa", u""},
    {u"Sleeping", u"xa", u""},        {u"Do Not disturb", u"dnd", u""},   {u"Busy", u"dnd", u""},
    {u"Working", u"dnd", u""},        {u"Mad", u"dnd", u""},
};

// Defaults worked out when no layer has a value.
WideString DynamicDefault(std::string_view key)
{
    const std::string id = getAppInfo().GetID();
    if (key == "away_status")
        return u"Away as a result of idle.";
    if (key == "xa_status")
        return u"XA as a result of idle.";
    // Nothing is put between the folder and the ID, so getMyDocs() has to end with a separator; an
    // ID of "App" gives a folder "App-Logs" below it.
    if (key == "log_path")
        return Utf8ToWide(getMyDocs() + id + "-Logs");
    if (key == "xfer_path")
        return Utf8ToWide(getMyDocs() + id + "-Downloads");
    if (key == "spool_path")
        return Utf8ToWide(getUserDir() + "spool.xml");
    // The desktop's font is the program's business; these are neutral defaults.
    if (key == "roster_font_name")
        return u"Sans";
    if (key == "roster_font_size")
        return u"9";
    if (key == "roster_font_color")
        return u"0";
    // Seconds each step of a login may take.
    if (key == "login_timeout")
        return u"60";
    return {};
}

std::string ResolveName(const std::string& filename)
{
    // A name with a "/" is kept as it is, even a relative one. A bare "prefs.xml" with /tmp as
    // current directory becomes "/tmp/prefs.xml", so a later change of directory does not move it.
    // If the directory can't be found out, the bare name stays.
    if (filename.empty() || filename.find('/') != std::string::npos)
        return filename;
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return ec ? filename : (cwd / filename).string();
}

} // namespace

bool lockedDown(const TPrefFile& file, std::string_view key)
{
    // A key missing from the file has the state psUnknown and so locks nothing.
    const TPrefState s = file.getState(key);
    return s == psReadOnly || s == psInvisible;
}

const TPrefFile& TPrefController::DefaultLayer()
{
    // Built on first use and kept until the program ends, so the references held by controllers
    // stay valid.
    static const std::unique_ptr<TPrefFile> layer = TPrefFile::CreateFromResource("defaults");
    return *layer;
}

const TPrefFile& TPrefController::BrandLayer()
{
    // Its locked values win over the user's (the certificate authority,
    // plain passwords, the proxy and its credentials): read only through the
    // gate of code, and not at all when others could change it.
    static const std::unique_ptr<TPrefFile> layer = [] {
        const std::string file = getProgramDir() + "branding.xml";
        std::error_code ec;
        // symlink_status looks at the link itself, so a link with a missing target counts as
        // present and goes on to ReadTrustedFile. A name that is missing or can't be looked up
        // ends here with an empty layer.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
            return std::make_unique<TPrefFile>(std::string());
        const TrustedRead read = ReadTrustedFile(file);
        if (!read.Present)
            return std::make_unique<TPrefFile>(std::string());
        TXMLTagParser parser;
        parser.ParseFileText(read.Bytes);
        const std::unique_ptr<TXMLTag> root = parser.popTag();
        // A text without a root element gives an empty layer rather than null, since the return
        // below dereferences the pointer.
        return root ? std::make_unique<TPrefFile>(*root) : std::make_unique<TPrefFile>(std::string());
    }();
    return *layer;
}

// Layers passed in are held by reference, so they must outlive the controller.
TPrefController::TPrefController(const std::string& filename, const TPrefFile* defaults, const TPrefFile* brand)
    : _pref_filename(ResolveName(filename)), defaults_(defaults ? *defaults : DefaultLayer()),
      brand_(brand ? *brand : BrandLayer()), alive_(std::make_shared<TPrefController*>(this))
{
    std::error_code ec;
    if (!_pref_filename.empty() && std::filesystem::is_directory(_pref_filename, ec))
        _pref_filename.clear(); // a folder names no file
    _pref_file = std::make_unique<TPrefFile>(_pref_filename);
    // This is set by the conversion of a legacy file that had no "custom_pres"; a new, empty file
    // gets no templates here.
    if (_pref_file->NeedDefaultPresence())
        setupDefaultPresence();
}

// With alive_ gone, the weak pointer in a pending fetch expires and a late answer is dropped.
TPrefController::~TPrefController() = default;

void TPrefController::SetSession(TJabberSessionLink* js)
{
    _js = js;
    // The user file needs the session to report failed writes.
    _pref_file->SetSession(js);
}

const TPrefFile& TPrefController::Readable(TPrefKind kind) const
{
    // Until a server copy has been fetched, pkServer reads the user file.
    return kind == pkServer && _server_file ? *_server_file : *_pref_file;
}

TPrefFile& TPrefController::Writable(TPrefKind kind)
{
    // A pkServer write before the fetch lands in the user file and is saved with it; after the
    // fetch, the change stays in the server copy in memory.
    return kind == pkServer && _server_file ? *_server_file : *_pref_file;
}

const TPrefFile& TPrefController::getBestFile(const TPrefFile& user, std::string_view key) const
{
    // Locks are tested first, so a brand value marked "ro" wins over the user's, and a lock in the
    // defaults wins over both. Without locks, brand "9" and user "12" give "12", and "9" again
    // once the user's key is removed.
    if (lockedDown(defaults_, key))
        return defaults_;
    if (lockedDown(brand_, key))
        return brand_;
    if (user.hasPref(key))
        return user;
    return brand_.hasPref(key) ? brand_ : defaults_;
}

WideString TPrefController::getString(std::string_view key, TPrefKind kind) const
{
    WideString value = getBestFile(Readable(kind), key).getString(key);
    // Empty text counts as no value, even from a locked layer: "login_timeout" set nowhere gives
    // "60".
    return value.empty() ? DynamicDefault(key) : value;
}

int TPrefController::getInt(std::string_view key, TPrefKind kind) const
{
    return SToInt(getString(key, kind));
}

bool TPrefController::getBool(std::string_view key, TPrefKind kind) const
{
    return SafeBool(getString(key, kind));
}

void TPrefController::fillStringlist(std::string_view key, std::vector<WideString>& list, TPrefKind kind) const
{
    // One layer supplies the whole list: entries of different layers are not merged, and
    // DynamicDefault plays no part.
    getBestFile(Readable(kind), key).fillStringlist(key, list);
}

std::unique_ptr<TXMLTag> TPrefController::getXMLPref(std::string_view key, TPrefKind kind) const
{
    return getBestFile(Readable(kind), key).getXMLPref(key);
}

void TPrefController::setString(std::string_view key, const WideString& value, TPrefKind kind)
{
    // Locks act on reading, so a value stored for a locked key stays hidden behind the locked
    // layer. An empty value removes the key, which lets the brand or default layer answer again.
    Writable(kind).setString(key, value);
    Save();
}

void TPrefController::setInt(std::string_view key, int value, TPrefKind kind)
{
    setString(key, Utf8ToWide(std::to_string(value)), kind);
}

void TPrefController::setBool(std::string_view key, bool value, TPrefKind kind)
{
    setString(key, value ? u"true" : u"false", kind);
}

void TPrefController::setStringlist(std::string_view key, const std::vector<WideString>& list, TPrefKind kind)
{
    Writable(kind).setStringlist(key, list);
    Save();
}

void TPrefController::Save()
{
    _pref_file->save();
}

void TPrefController::getHttpProxy(WideString& host, int& port, std::string_view targetHost, bool secure) const
{
    // Cleared first, so http_proxy_none and unknown numbers end with an empty host, which means a
    // direct connection.
    host.clear();
    port = 0;
    switch (getInt("http_proxy_approach")) {
    case http_proxy_ie: {
        const TSystemProxy proxy = GetSystemHttpProxy(targetHost, secure);
        host = proxy.host;
        port = proxy.port;
        break;
    }
    case http_proxy_custom:
        host = getString("http_proxy_host");
        port = getInt("http_proxy_port");
        break;
    default:
        break;
    }
}

void TPrefController::setProxy(THttpProxySettings& client, std::string_view targetHost, bool secure) const
{
    WideString host;
    int port = 0;
    getHttpProxy(host, port, targetHost, secure);
    // Without a proxy the client's settings stay untouched, so a caller wanting a direct
    // connection has to pass a fresh object.
    if (host.empty())
        return;
    client.host = host;
    client.port = port;
    // The login applies to the system proxy as well as to a custom one.
    if (getBool("http_proxy_auth")) {
        client.basicAuth = true;
        client.username = getString("http_proxy_user");
        client.password = getString("http_proxy_password");
    }
}

TJabberProfile* TPrefController::CreateProfile(const WideString& name)
{
    auto profile = std::make_unique<TJabberProfile>(name, *this);
    // The list owns the profile. The returned pointer survives growth of the vector but not
    // LoadProfiles, which clears the list.
    TJabberProfile* raw = profile.get();
    _profiles.emplace_back(name, std::move(profile));
    return raw;
}

void TPrefController::LoadProfiles()
{
    _profiles.clear();
    for (TXMLTag* tag : _pref_file->Profiles().QueryTags(u"profile")) {
        auto profile = std::make_unique<TJabberProfile>(WideString(), *this);
        profile->Load(*tag);
        // Copied after Load, which may have set the name to "Untitled Profile".
        WideString name = profile->Name;
        _profiles.emplace_back(std::move(name), std::move(profile));
    }
}

TJabberProfile* TPrefController::Profile(int index) const
{
    return index >= 0 && index < ProfileCount() ? _profiles[size_t(index)].second.get() : nullptr;
}

void TPrefController::setupDefaultPresence()
{
    // Clearing first also drops the presence entries that the legacy conversion moved over.
    _pref_file->removeAllPresence();
    for (const DefaultPresence& d : kDefaultPresence) {
        TJabberCustomPres p;
        p.title = d.title;
        p.Status = d.title;
        p.Show = d.show;
        p.hotkey = d.hotkey;
        _pref_file->setPresence(p);
    }
    _pref_file->save();
}

void TPrefController::FetchServerPrefs()
{
    if (!_js)
        return;
    // The answer may come after the controller is gone, so the callback holds a weak pointer
    // instead of this.
    std::weak_ptr<TPrefController*> alive = alive_;
    auto iq = std::make_unique<TJabberIQ>(*_js, 60,
                                          TSignalMethod<TSignalEvent>(
                                              [alive](const std::string& event, TXMLTag* tag) {
                                                  if (auto self = alive.lock())
                                                      (*self)->ServerPrefsCallback(event, tag);
                                              },
                                              "TPrefController", "ServerPrefsCallback"),
                                          _js->generateID());
    iq->iqType = u"get";
    iq->setNamespace(u"jabber:iq:private");
    // The empty element tells the server which stored data to return.
    iq->qTag->AddTagNS(u"storage", u"storage:imprefs");
    TJabberIQ::Send(std::move(iq));
}

void TPrefController::ServerPrefsCallback(const std::string& event, TXMLTag* tag)
{
    if (event != "xml" || !tag)
        return;
    // An answer without storage (an error) leaves the server layer as it was.
    TXMLTag* storage = tag->QueryXPTag(u"/iq/query/storage");
    if (!storage)
        return;
    // The layer copies the element, so it does not depend on the answer's lifetime. Storage
    // without a version attribute goes through the legacy conversion in TPrefFile::init, which
    // turns its plain children into preferences. The layer is in place before the event fires, so
    // listeners read the new values.
    _server_file = std::make_unique<TPrefFile>(*storage);
    if (_js)
        _js->FireEvent("/session/server_prefs", storage);
}

} // namespace vx
