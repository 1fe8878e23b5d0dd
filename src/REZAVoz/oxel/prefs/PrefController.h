// TPrefController: the core's layered preference store (built-in defaults,
// brand file, user file, server copy), with its connection profiles and the
// default presence templates.
#pragma once

#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/prefs/PrefFile.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

class TJabberSessionLink;

enum TPrefKind { pkClient = 0, pkServer = 1 };
enum { http_proxy_ie = 0, http_proxy_none = 1, http_proxy_custom = 2 };

// What an HTTP client needs to go through the proxy.
struct THttpProxySettings {
    WideString host; // empty: direct
    int port = 0;
    bool basicAuth = false;
    WideString username;
    WideString password;
};

// True when the key's state in the file is "ro" or "inv".
bool lockedDown(const TPrefFile& file, std::string_view key);

class TPrefController {
public:
    // The process-wide layers: the empty defaults and "branding.xml" beside the program.
    static const TPrefFile& DefaultLayer();
    static const TPrefFile& BrandLayer();

    // A name without folder is taken in the current directory; an empty name
    // keeps the user layer in memory only. Layers may be given (tests);
    // otherwise the process-wide ones serve.
    explicit TPrefController(const std::string& filename, const TPrefFile* defaults = nullptr,
                             const TPrefFile* brand = nullptr);
    ~TPrefController();
    TPrefController(const TPrefController&) = delete;
    TPrefController& operator=(const TPrefController&) = delete;

    void SetSession(TJabberSessionLink* js);

    WideString getString(std::string_view key, TPrefKind kind = pkClient) const;
    int getInt(std::string_view key, TPrefKind kind = pkClient) const;
    bool getBool(std::string_view key, TPrefKind kind = pkClient) const;
    void fillStringlist(std::string_view key, std::vector<WideString>& list, TPrefKind kind = pkClient) const;
    std::unique_ptr<TXMLTag> getXMLPref(std::string_view key, TPrefKind kind = pkClient) const;
    // Into the user layer (the server layer for pkServer once fetched); then saved.
    void setString(std::string_view key, const WideString& value, TPrefKind kind = pkClient);
    void setInt(std::string_view key, int value, TPrefKind kind = pkClient);
    void setBool(std::string_view key, bool value, TPrefKind kind = pkClient);
    void setStringlist(std::string_view key, const std::vector<WideString>& list, TPrefKind kind = pkClient);
    void Save();

    // The layer that answers for the key.
    const TPrefFile& getBestFile(const TPrefFile& user, std::string_view key) const;

    // The HTTP proxy by "http_proxy_approach"; the target (host, secure)
    // matters for the system proxy's exclusions.
    void getHttpProxy(WideString& host, int& port, std::string_view targetHost = {}, bool secure = false) const;
    void setProxy(THttpProxySettings& client, std::string_view targetHost = {}, bool secure = false) const;

    TJabberProfile* CreateProfile(const WideString& name);
    void LoadProfiles();
    int ProfileCount() const noexcept { return int(_profiles.size()); }
    TJabberProfile* Profile(int index) const;

    void setupDefaultPresence();
    // Asks the server for its stored preferences (private storage).
    void FetchServerPrefs();
    // Does nothing: the server copy is never written back.
    void SaveServerPrefs() {}

    TPrefFile& UserFile() noexcept { return *_pref_file; }
    const TPrefFile* ServerFile() const noexcept { return _server_file.get(); }

private:
    TPrefFile& Writable(TPrefKind kind);
    const TPrefFile& Readable(TPrefKind kind) const;
    void ServerPrefsCallback(const std::string& event, TXMLTag* tag);

    TJabberSessionLink* _js = nullptr;
    std::string _pref_filename;
    std::unique_ptr<TPrefFile> _pref_file;
    std::unique_ptr<TPrefFile> _server_file;
    std::vector<std::pair<WideString, std::unique_ptr<TJabberProfile>>> _profiles;
    const TPrefFile& defaults_;
    const TPrefFile& brand_;
    std::shared_ptr<TPrefController*> alive_; // a pending fetch checks it
};

} // namespace vx
