// The responders, each a listener on the core session's packet signal.
#include "REZAVoz/discovery/VxExResponders.h"

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/session/JabberUtils.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/session/VxXMPPClientIdentity.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"

#include <sys/utsname.h>

#include <algorithm>
#include <ctime>
#include <fstream>

namespace vx {

namespace {

constexpr const char16_t* kDiscoInfoNamespace = u"http://jabber.org/protocol/disco#info";

// These stay null until InitResponders runs. Their destructors unregister from the session, so
// CleanupResponders must be called while that session still exists.
std::unique_ptr<TAvatarResponder> _avatar;
std::unique_ptr<TBrowseResponder> _Browse;
std::unique_ptr<TDiscoInfoResponder> _DiscoInfo;
std::unique_ptr<TDiscoItemsResponder> _DiscoItems;
std::unique_ptr<TVersionResponder> _version;
std::unique_ptr<TTimeResponder> _time;
std::unique_ptr<TLastResponder> _last;

constexpr const char16_t* kStanzasNS = u"urn:ietf:params:xml:ns:xmpp-stanzas";

// The browse list up to the group-chat namespaces, then the Jingle ones; the
// full disco#info list puts stream initiation and bytestreams between them.
const std::vector<WideString> kBrowseHead = {
    u"jabber:iq:browse",
    u"jabber:iq:time",
    u"jabber:iq:version",
    u"jabber:iq:last",
    u"http://jabber.org/protocol/disco#items",
    u"http://jabber.org/protocol/disco#info",
    u"jabber:x:data",
    u"jabber:x:conference",
    u"jabber:x:event",
    u"http://jabber.org/protocol/muc",
    u"http://jabber.org/protocol/muc#user",
};
const std::vector<WideString> kStreams = {
    u"http://jabber.org/protocol/si",
    u"http://jabber.org/protocol/si/profile/file-transfer",
    u"http://jabber.org/protocol/bytestreams",
};
const std::vector<WideString> kBrowseTail = {
    u"urn:xmpp:jingle:1",
    u"http://jabber.org/protocol/jingle/description/audio",
    u"http://jabber.org/protocol/jingle/description/video",
    u"urn:xmpp:jingle:apps:file-transfer:1",
    u"urn:xmpp:jingle:apps:remote-assistance:1",
    u"http://jabber.org/protocol/si/profile/remote-assistance",
};

// The path matches only requests of type get. For jabber:iq:last it is
// /packet/iq[@type="get"]/query[@xmlns="jabber:iq:last"], so results and errors in the same
// namespace do not reach the responder.
std::string PathFor(const WideString& ns)
{
    return "/packet/iq[@type=\"get\"]/query[@xmlns=\"" + WideToUtf8(ns) + "\"]";
}

TXMLTag* AddQuery(TXMLTag& iq, WideStringView ns)
{
    TXMLTag* query = iq.AddTag(u"query");
    query->setAttribute(u"xmlns", ns);
    return query;
}

// "code" 404, "type" cancel, holding the condition.
void AddItemNotFound(TXMLTag& iq, WideStringView conditionNS)
{
    TXMLTag* error = iq.AddTag(u"error");
    error->setAttribute(u"code", u"404");
    error->setAttribute(u"type", u"cancel");
    TXMLTag* condition = error->AddTag(u"item-not-found");
    // With an empty namespace the condition element gets no xmlns of its own; the avatar answer
    // uses this form and disco#info passes the stanza namespace.
    if (!conditionNS.empty())
        condition->setAttribute(u"xmlns", conditionNS);
}

WideString Ascii(const std::string& text) { return Utf8ToWide(text); }

// The local date-time in the locale's short date and long time form.
WideString LocalDisplay()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[128];
    // strftime returns 0 when the text does not fit and leaves the buffer undefined. Building the
    // string from the returned length gives an empty text in that case.
    const size_t n = std::strftime(buf, sizeof buf, "%x %X", &tm);
    return Utf8ToWide(std::string(buf, n));
}

// The zone's standard name, at most 32 characters.
WideString ZoneName()
{
    // tzset loads tzname from the environment or the system setting. Entry 0 is the standard name,
    // so the result stays the same during daylight saving time.
    tzset();
    WideString name = Utf8ToWide(tzname[0] ? tzname[0] : "");
    if (name.size() > 32)
        name.resize(32);
    return name;
}

} // namespace

// --- base --------------------------------------------------------------------------------

TJabberResponder::TJabberResponder(TJabberSession& session, const WideString& ns) : _session(session)
{
    // The callback captures this object, so a responder must stay at its address until its
    // destructor removes the registration. The call to iqCallback is resolved when a packet
    // arrives, by which time the derived class is complete.
    _cb = _session.RegisterCallback(
        PathFor(ns), {[this](const std::string& event, TXMLTag* tag) { iqCallback(event, tag); }, "TJabberResponder",
                      "iqCallback"});
}

TJabberResponder::~TJabberResponder() { _session.UnRegisterCallback(_cb); }

// Builds the addressed shell of a reply, which the caller fills and passes to Send. A null result
// means that the request is already dealt with: a blocked or withheld sender gets the absent
// answer here, if the session is active, and the caller must stop without sending.
std::unique_ptr<TXMLTag> TJabberResponder::Answer(const TXMLTag& query, WideStringView type) const
{
    const WideString from = query.GetAttribute(u"from");
    if (_session.IsBlocked(from) || AnswersWithheldFrom(from)) {
        // Never silence: what its server sends for a resource that is not there.
        if (_session.GetActive())
            _session.AnswerAbsent(query);
        return nullptr;
    }
    auto iq = std::make_unique<TXMLTag>(u"iq");
    iq->setAttribute(u"to", from);
    // The asker matches a reply to its request by this id, so it is copied unchanged.
    iq->setAttribute(u"id", query.GetAttribute(u"id"));
    iq->setAttribute(u"type", type);
    return iq;
}

// Takes ownership of the answer. A null answer or an inactive session drops it without an error.
void TJabberResponder::Send(std::unique_ptr<TXMLTag> answer)
{
    if (answer && _session.GetActive())
        _session.SendTag(std::move(answer));
}

// --- avatar ------------------------------------------------------------------------------

TAvatarResponder::TAvatarResponder(TJabberSession& session) : TJabberResponder(session, u"jabber:iq:avatar") {}

void TAvatarResponder::iqCallback(const std::string&, TXMLTag* tag)
{
    if (!tag)
        return;
    const TJabberProfile* profile = _session.Profile();
    // Decided before Answer is called, because the stanza type, result or error, is written when
    // the shell is made. A missing profile and an empty avatar are treated alike.
    const bool has = profile && !profile->Avatar.empty();
    std::unique_ptr<TXMLTag> iq = Answer(*tag, has ? u"result" : u"error");
    if (!iq)
        return;
    if (has) {
        TXMLTag* data = AddQuery(*iq, u"jabber:iq:avatar")->AddBasicTag(u"data", profile->Avatar);
        data->setAttribute(u"mimetype", profile->AvatarMime);
    } else {
        AddItemNotFound(*iq, {});
    }
    Send(std::move(iq));
}

// --- browse ------------------------------------------------------------------------------

TBrowseResponder::TBrowseResponder(TJabberSession& session) : TJabberResponder(session, u"jabber:iq:browse") {}

// Describes this client in one user element: its full address and user name as attributes,
// followed by one ns child per supported namespace.
void TBrowseResponder::iqCallback(const std::string&, TXMLTag* tag)
{
    if (!tag)
        return;
    std::unique_ptr<TXMLTag> iq = Answer(*tag, u"result");
    if (!iq)
        return;
    TXMLTag* user = iq->AddTag(u"user");
    user->setAttribute(u"xmlns", u"jabber:iq:browse");
    user->setAttribute(u"type", u"client");
    user->setAttribute(u"jid", _session.GetFullJid());
    user->setAttribute(u"name", _session.GetUsername());
    for (const WideString& ns : BrowseNamespaces())
        user->AddBasicTag(u"ns", ns);
    // These are the responder's own additional namespaces, written after the fixed list that
    // BrowseNamespaces shares between calls.
    for (const WideString& ns : Namespaces)
        user->AddBasicTag(u"ns", ns);
    Send(std::move(iq));
}

// --- disco#info --------------------------------------------------------------------------

TDiscoInfoResponder::TDiscoInfoResponder(TJabberSession& session) : TJabberResponder(session, kDiscoInfoNamespace) {}

// First decides what the node asks for, since the stanza type depends on it, then builds the
// answer. A request without a node gets the full feature list and the client identity.
void TDiscoInfoResponder::iqCallback(const std::string&, TXMLTag* tag)
{
    if (!tag || !tag->GetFirstTag(u"query"))
        return;
    const WideString node = tag->GetFirstTag(u"query")->GetAttribute(u"node");
    // A capabilities node reads uri#ext: the own version is the full list; an
    // extension of the session lists its own features (none in this
    // library); anything else is unknown here.
    enum { Full, Extension, NotFound } answerKind = Full;
    if (!node.empty()) {
        const size_t hash = node.find(u'#');
        // The node is split at its first "#". For "U#V", U must equal the client_caps_uri
        // preference exactly and V is looked at next; a node without "#" is unknown.
        if (hash == WideString::npos ||
            node.substr(0, hash) != _session.Prefs().getString("client_caps_uri")) {
            answerKind = NotFound;
        } else {
            const WideString ext = node.substr(hash + 1);
            // The version is compared exactly, while the session's extension names below are
            // compared without regard to letter case.
            if (ext == g_AppVersion) {
                answerKind = Full;
            } else {
                const auto& list = _session.GetExtList();
                const bool known = std::any_of(list.begin(), list.end(),
                                               [&](const WideString& e) { return WideSameText(e, ext); });
                answerKind = known ? Extension : NotFound;
            }
        }
    }
    std::unique_ptr<TXMLTag> iq = Answer(*tag, answerKind == NotFound ? u"error" : u"result");
    if (!iq)
        return;
    TXMLTag* query = AddQuery(*iq, kDiscoInfoNamespace);
    // The node is echoed in error answers too, so the asker can tell which node the reply is
    // about.
    if (!node.empty())
        query->setAttribute(u"node", node);
    if (answerKind == NotFound) {
        // A known extension takes neither branch, so its answer is a result with an empty query
        // that carries just the node.
        AddItemNotFound(*iq, kStanzasNS);
    } else if (answerKind == Full) {
        for (const WideString& feature : DiscoInfoFeatures())
            query->AddTag(u"feature")->setAttribute(u"var", feature);
        if (node.empty()) {
            TXMLTag* identity = query->AddTag(u"identity");
            identity->setAttribute(u"category", u"client");
            identity->setAttribute(u"type", u"pc");
            identity->setAttribute(u"name", g_AppName);
        }
    }
    Send(std::move(iq));
}

// --- disco#items -------------------------------------------------------------------------

TDiscoItemsResponder::TDiscoItemsResponder(TJabberSession& session)
    : TJabberResponder(session, u"http://jabber.org/protocol/disco#items")
{
}

// With no items registered the answer is still a result, holding an empty query, and not an error.
void TDiscoItemsResponder::iqCallback(const std::string&, TXMLTag* tag)
{
    if (!tag)
        return;
    std::unique_ptr<TXMLTag> iq = Answer(*tag, u"result");
    if (!iq)
        return;
    TXMLTag* query = AddQuery(*iq, u"http://jabber.org/protocol/disco#items");
    for (const TDiscoItem& item : _items) {
        TXMLTag* child = query->AddTag(u"item");
        child->setAttribute(u"jid", item.JID);
        child->setAttribute(u"name", item.Name);
    }
    Send(std::move(iq));
}

// --- last activity -----------------------------------------------------------------------

TLastResponder::TLastResponder(TJabberSession& session) : TJabberResponder(session, u"jabber:iq:last") {}

void TLastResponder::iqCallback(const std::string&, TXMLTag* tag)
{
    if (!tag)
        return;
    // The permission is needed before Answer because it selects the stanza type. It is a separate
    // test from the blocking check inside Answer, which may still withhold the reply altogether.
    const bool allowed = MaySeePresence(tag->GetAttribute(u"from"));
    std::unique_ptr<TXMLTag> iq = Answer(*tag, allowed ? u"result" : u"error");
    if (!iq)
        return;
    // The query is added in both cases; on a refusal it stays empty and the error element stands
    // beside it.
    TXMLTag* query = AddQuery(*iq, u"jabber:iq:last");
    if (allowed) {
        query->setAttribute(u"seconds", Ascii(std::to_string(g_IdleTime)));
    } else {
        // Only those who may see our presence learn how long we were idle.
        TXMLTag* error = iq->AddTag(u"error");
        error->setAttribute(u"code", u"403");
        error->setAttribute(u"type", u"auth");
        error->AddTagNS(u"forbidden", kStanzasNS);
    }
    Send(std::move(iq));
}

// --- time --------------------------------------------------------------------------------

TTimeResponder::TTimeResponder(TJabberSession& session) : TJabberResponder(session, u"jabber:iq:time") {}

// Sends the current time in three forms. The utc field is the one meant for programs; tz and
// display are texts for people and depend on the zone and locale of this machine.
void TTimeResponder::iqCallback(const std::string&, TXMLTag* tag)
{
    if (!tag)
        return;
    std::unique_ptr<TXMLTag> iq = Answer(*tag, u"result");
    if (!iq)
        return;
    TXMLTag* query = AddQuery(*iq, u"jabber:iq:time");
    // The local clock reading is converted to UTC before formatting, so the asker needs no
    // knowledge of our zone to use this value.
    query->AddBasicTag(u"utc", DateTimeToJabber(LoacalDateTimeToUTC(NowLocal())));
    query->AddBasicTag(u"tz", ZoneName());
    query->AddBasicTag(u"display", LocalDisplay());
    Send(std::move(iq));
}

// --- version -----------------------------------------------------------------------------

TVersionResponder::TVersionResponder(TJabberSession& session) : TJabberResponder(session, u"jabber:iq:version") {}

void TVersionResponder::iqCallback(const std::string&, TXMLTag* tag)
{
    if (!tag)
        return;
    std::unique_ptr<TXMLTag> iq = Answer(*tag, u"result");
    if (!iq)
        return;
    TXMLTag* query = AddQuery(*iq, u"jabber:iq:version");
    query->AddBasicTag(u"name", g_AppName);
    query->AddBasicTag(u"version", g_AppVersion);
    // The system text is built anew for each request, which includes reading the release file.
    query->AddBasicTag(u"os", SystemVersion());
    Send(std::move(iq));
}

// --- module ------------------------------------------------------------------------------

void InitResponders()
{
    // Dropping the old responders first keeps a second call from registering each one twice, which
    // would answer every request two times. It also leaves none behind when there is no session.
    CleanupResponders();
    if (!MainSession)
        return;
    _avatar = std::make_unique<TAvatarResponder>(*MainSession);
    _Browse = std::make_unique<TBrowseResponder>(*MainSession);
    _DiscoInfo = std::make_unique<TDiscoInfoResponder>(*MainSession);
    _DiscoItems = std::make_unique<TDiscoItemsResponder>(*MainSession);
    _version = std::make_unique<TVersionResponder>(*MainSession);
    _time = std::make_unique<TTimeResponder>(*MainSession);
    _last = std::make_unique<TLastResponder>(*MainSession);
}

// Releases in the reverse order of creation. Resetting an empty pointer does nothing, so this may
// be called repeatedly or before InitResponders.
void CleanupResponders()
{
    _last.reset();
    _time.reset();
    _version.reset();
    _DiscoItems.reset();
    _DiscoInfo.reset();
    _Browse.reset();
    _avatar.reset();
}

const std::vector<WideString>& BrowseNamespaces()
{
    // Built on the first call and kept, so the returned reference stays valid while the program
    // runs. The list holds 11 head and 6 tail entries, 17 in all. The first call must come after
    // start-up has constructed the two source vectors.
    static const std::vector<WideString> list = [] {
        std::vector<WideString> all = kBrowseHead;
        all.insert(all.end(), kBrowseTail.begin(), kBrowseTail.end());
        return all;
    }();
    return list;
}

const std::vector<WideString>& DiscoInfoFeatures()
{
    static const std::vector<WideString> list = [] {
        std::vector<WideString> all = kBrowseHead;
        // The stream entries go between head and tail, giving 11 + 3 + 6 = 20 features in a fixed
        // order.
        all.insert(all.end(), kStreams.begin(), kStreams.end());
        all.insert(all.end(), kBrowseTail.begin(), kBrowseTail.end());
        return all;
    }();
    return list;
}

// Joins the kernel's name, release and machine with the distribution's name in brackets, as in
// "Linux 6.1 x86_64 (Some Distro)". If one source is missing the other stands alone; if both are
// missing the text is empty.
WideString SystemVersion(const std::filesystem::path& osRelease)
{
    std::string text;
    utsname u{};
    if (uname(&u) == 0)
        text = std::string(u.sysname) + " " + u.release + " " + u.machine;
    // A file that cannot be opened makes the first getline fail, so the loop is skipped and no
    // error is raised.
    std::ifstream in(osRelease);
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // 12 is the length of "PRETTY_NAME=", so the rest of the line is the value, possibly still
        // quoted.
        std::string name = line.substr(12);
        // Quotes are removed only as a matching pair. The length test keeps a value that is a
        // single quote character from being taken as both ends of a pair.
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
            name = name.substr(1, name.size() - 2);
        if (!name.empty())
            text += text.empty() ? name : " (" + name + ")";
        break;
    }
    return Utf8ToWide(text);
}

// Tells whether an address is entitled to our presence. An installed hook in SessionParts decides
// alone; otherwise the core roster does, and with no session or an unlisted address the answer is
// no.
bool MaySeePresence(const WideString& jid)
{
    if (const auto& ask = SessionParts().MaySeePresence)
        return ask(jid);
    // Without the contacts family: the core's roster knows the subscription.
    if (!MainSession)
        return false;
    // The resource is cut off before the lookup, so a request from any device of a contact finds
    // the same roster item.
    const TJabberRosterItem* item = MainSession->Roster().Find(TJabberID(jid).jid());
    if (!item)
        return false;
    const WideString s = item->Subscription();
    // In XMPP "from" means that the contact is subscribed to us, and "both" includes that. With
    // "to" we see the contact's presence but the contact does not see ours, so it is refused.
    return WideSameText(s, u"from") || WideSameText(s, u"both");
}

} // namespace vx
