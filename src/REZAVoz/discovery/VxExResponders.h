// The answers the library gives to other entities' get queries: avatar,
// browse, disco#info, disco#items, last activity, time and software version.
// Each responder listens on the core session for its namespace; the session
// object installs them with the core session and removes them before it
// goes. Main thread only (inside the session's signal dispatch).
#pragma once

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vx {

class TJabberResponder {
public:
    // Listens for get queries whose "query" child carries that namespace.
    TJabberResponder(TJabberSession& session, const WideString& ns);
    virtual ~TJabberResponder();
    TJabberResponder(const TJabberResponder&) = delete;
    TJabberResponder& operator=(const TJabberResponder&) = delete;

    virtual void iqCallback(const std::string& event, TXMLTag* tag) = 0;

protected:
    // The answer frame (to the asker, same id, that type), or none when the
    // asker gets nothing of ours (a blocked address, or one that must not
    // learn that we are online): it was given the server's answer for a
    // resource that is not there instead.
    std::unique_ptr<TXMLTag> Answer(const TXMLTag& query, WideStringView type) const;
    void Send(std::unique_ptr<TXMLTag> answer);

    TJabberSession& _session;
    int _cb = -1;
};

class TAvatarResponder : public TJabberResponder {
public:
    explicit TAvatarResponder(TJabberSession& session);
    void iqCallback(const std::string& event, TXMLTag* tag) override;
};

class TBrowseResponder : public TJabberResponder {
public:
    explicit TBrowseResponder(TJabberSession& session);
    void iqCallback(const std::string& event, TXMLTag* tag) override;
    // Namespaces announced after the library's own.
    std::vector<WideString> Namespaces;
};

class TDiscoInfoResponder : public TJabberResponder {
public:
    explicit TDiscoInfoResponder(TJabberSession& session);
    void iqCallback(const std::string& event, TXMLTag* tag) override;
};

struct TDiscoItem {
    WideString Name;
    WideString JID;
};

class TDiscoItemsResponder : public TJabberResponder {
public:
    explicit TDiscoItemsResponder(TJabberSession& session);
    void iqCallback(const std::string& event, TXMLTag* tag) override;
    std::vector<TDiscoItem> _items;
};

class TLastResponder : public TJabberResponder {
public:
    explicit TLastResponder(TJabberSession& session);
    void iqCallback(const std::string& event, TXMLTag* tag) override;
};

class TTimeResponder : public TJabberResponder {
public:
    explicit TTimeResponder(TJabberSession& session);
    void iqCallback(const std::string& event, TXMLTag* tag) override;
};

class TVersionResponder : public TJabberResponder {
public:
    explicit TVersionResponder(TJabberSession& session);
    void iqCallback(const std::string& event, TXMLTag* tag) override;
};

// Creates the seven responders on MainSession (avatar, browse, disco#info,
// disco#items, version, time, last), or frees them in the opposite order.
void InitResponders();
void CleanupResponders();

// The namespaces the client serves and announces, in the order its browse
// and disco#info answers list them.
const std::vector<WideString>& BrowseNamespaces();
const std::vector<WideString>& DiscoInfoFeatures();

// The operating system as the version answer names it: the kernel from
// uname and the distribution's name from that os-release file, e.g.
// "Linux 6.1.0-18-amd64 x86_64 (Debian GNU/Linux 12 (bookworm))".
WideString SystemVersion(const std::filesystem::path& osRelease = "/etc/os-release");

// Who may see our presence: the contacts family answers through the
// session's table; without it the core's roster tells the subscription.
// (What our invisibility hides is PresenceHiddenFrom, beside the table.)
bool MaySeePresence(const WideString& jid);

} // namespace vx
