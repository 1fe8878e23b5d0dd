// TJabberRoster: the contact list of the session ("jabber:iq:roster"). Fetches
// it once per login (retried with a growing delay after an error or time-out),
// applies the server's pushes (only from the own account, each answered),
// sends local edits, adds contacts and follows the presence database. Every
// change is announced on the roster signal "/roster".
#pragma once

#include "REZAVoz/oxel/session/JabberGroup.h"
#include "REZAVoz/oxel/session/JabberRosterItem.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vx {

class TJabberPres;
class TJabberSessionServices;
class TRosterSignal;
class Timer;

class TJabberRoster {
public:
    // Fetch retries after an error or a time-out: at most this many, the
    // first after kFirstRetrySeconds, each following one after twice as long.
    static constexpr int kMaxFetchRetries = 5;
    static constexpr int kFirstRetrySeconds = 2;

    TJabberRoster();
    ~TJabberRoster();
    TJabberRoster(const TJabberRoster&) = delete;
    TJabberRoster& operator=(const TJabberRoster&) = delete;

    // Registers the roster's listeners on the session (which has a "/roster"
    // signal of the kind TRosterSignal).
    void SetSession(TJabberSessionServices& js);

    // Creates the built-in groups and asks for the whole roster.
    void Fetch();
    // The item stored under the text (letter case ignored), or none.
    TJabberRosterItem* Find(const WideString& jid) const;
    // Adds a contact: a subscribed one gets the group as an edit (a roster
    // set); any other is asked for with an add request.
    void AddItem(const WideString& jid, const WideString& nickname, bool subscribe, const WideString& group);
    // Stores the item under the text, files it in the groups and fires
    // "/roster/item" with its element.
    TJabberRosterItem* AddItem(const WideString& jid, std::unique_ptr<TJabberRosterItem> item);
    void Clear();

    int Count() const noexcept { return int(items_.size()); }
    TJabberRosterItem* Item(int index) const { return items_.at(size_t(index)).second.get(); }
    // The group of that full name, or none.
    TJabberGroup* Group(const WideString& name) const;
    int GroupCount() const noexcept { return int(_groups.size()); }
    std::vector<WideString> GroupNames() const;

    // Fires an event on the roster signal.
    void FireRosterEvent(const std::string& event, TXMLTag* tag, TJabberRosterItem* item);

    // Names of the built-in groups.
    static constexpr const char16_t* kUnfiled = u"Unfiled";
    static constexpr const char16_t* kOffline = u"Offline";
    static constexpr const char16_t* kMyResources = u"My Resources";

private:
    void SendFetch();
    void ParseFullRoster(const std::string& event, TXMLTag* tag);
    // No roster comes for this fetch: an empty one ("/roster/start", "/roster/end"),
    // then "/roster/error" with an `error` element whose `reason` says why
    // ("unanswered": given up after the retries; "refused": an error answer).
    void NoRoster(const WideString& reason);
    void ScheduleRetry();
    // Announces the items pushed while the roster was awaited, then forgets
    // them: a listener that came after a push learns of it here.
    void AnnouncePushed();
    void Callback(TXMLTag* tag);
    void UpdateCallback(TXMLTag* tag, TJabberRosterItem* item);
    void RemoveCallback(TXMLTag* tag, TJabberRosterItem* item);
    void PrefsCallback();
    void presCallback(const std::string& event, TXMLTag* tag, TJabberPres* pres);
    void parseItem(TJabberRosterItem& item, const TXMLTag& tag);
    // Stores a new item under the key; returns it.
    TJabberRosterItem* Store(const WideString& key, std::unique_ptr<TJabberRosterItem> item);
    void Delete(TJabberRosterItem* item);
    void checkGroups(TJabberRosterItem& item);
    TJabberGroup* checkGroup(const WideString& name, bool showPresence = true);
    void RemoveGroup(const WideString& name);
    std::vector<WideString> SplitGroup(const WideString& name) const;
    WideString Separator() const;
    bool IsOwnAccount(const WideString& from) const;
    void SendQuery(TXMLTag& item);

    TJabberSessionServices* _js = nullptr;
    TRosterSignal* signal_ = nullptr;
    std::vector<std::pair<WideString, std::unique_ptr<TJabberRosterItem>>> items_;
    std::unordered_map<WideString, TJabberRosterItem*> index_; // lower-cased key
    std::map<WideString, std::unique_ptr<TJabberGroup>> _groups;
    std::vector<int> listenerIds_;
    int _pres_cb = -1;
    int fetchRetries_ = 0;
    // Until the roster's answer is read, the keys (lower-cased) of the items
    // pushed meanwhile, in the order pushed: a push is the server's word as
    // of its sending, at least as new as the answer's entry of that item
    // (RFC 6121 2.1.6), so the answer does not take it back.
    bool awaitingRoster_ = true;
    std::vector<WideString> pushedOrder_;
    std::unordered_set<WideString> pushed_;
    std::unique_ptr<Timer> retryTimer_;
    std::shared_ptr<TJabberRoster*> alive_;
};

} // namespace vx
