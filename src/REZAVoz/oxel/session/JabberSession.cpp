#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

#include "REZAVoz/oxel/prefs/HttpPollSettings.h"
#include "REZAVoz/oxel/stream/AwaitedAnswers.h"
#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/stream/XMLHttpStream.h"

#include "REZAVoz/oxel/prefs/ConnectionSettings.h"
#include "REZAVoz/oxel/prefs/HttpPollSettings.h"
#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/session/CapPresence.h"
#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/session/HiddenGate.h"
#include "REZAVoz/oxel/session/SecretRedaction.h"
#include "REZAVoz/oxel/signals/BasicSignal.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/signals/PacketSignal.h"
#include "REZAVoz/oxel/stream/XMLHttpStream.h"
#include "REZAVoz/oxel/stream/XMLSocketStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "REZAVoz/oxel/xml/XmlEscape.h"
#include "platform/sys/TrustedFile.h"
#include "platform/com/Errors.h"
#include "platform/log/DebugLog.h"
#include "platform/loop/MessageLoop.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <unistd.h>

namespace vx {

TJabberSession* MainSession = nullptr;

TJabberSession& CoreSession()
{
    if (!MainSession)
        throw Exception("The XMPP core session does not exist");
    return *MainSession;
}

namespace {

constexpr UINT kReap = 0x0400 + 1; // WM_USER + 1: free ended streams
constexpr int kRequestSeconds = 120;
constexpr WideStringView kTlsNs = u"urn:ietf:params:xml:ns:xmpp-tls";
constexpr WideStringView kCompressNs = u"http://jabber.org/protocol/compress";


// An outgoing stanza never carries an empty "from", "to" or "id".
bool HasEmptyAddressing(const TXMLTag& tag)
{
    for (const WideStringView name : {u"from", u"to", u"id"})
        if (tag.Attributes().IndexOf(name) >= 0 && tag.AttributeView(name).empty())
            return true;
    return false;
}

bool SameBareAddress(const WideString& a, const WideString& b)
{
    const TJabberID x(a), y(b);
    return WideSameText(x.user(), y.user()) && WideSameText(x.domain(), y.domain());
}

// The address lies on a name under the account's domain (a service's, or
// anyone's component), not on the domain itself.
bool UnderDomain(const WideString& jid, const WideString& server, const WideString& ownJid)
{
    const WideString domain = WideLowerCase(TJabberID(jid).domain());
    for (const WideString& base : {WideLowerCase(server), WideLowerCase(TJabberID(ownJid).domain())})
        if (!base.empty() && domain.size() > base.size() + 1 && domain.ends_with(u"." + base))
            return true;
    return false;
}

// Stanzas that wait for the server's list of services at most.
constexpr std::size_t kAwaitingServices = 256;

void DropEmptyAddressing(TXMLTag& tag)
{
    for (const WideStringView name : {u"from", u"to", u"id"})
        if (tag.Attributes().IndexOf(name) >= 0 && tag.AttributeView(name).empty())
            tag.removeAttribute(name);
}

} // namespace

TJabberSession::TJabberSession(const std::string& configFile)
    : FIDHead(u"vx" + Utf8ToWide(std::to_string(::getpid())) + u"_"),
      _prefs(std::make_unique<TPrefController>(configFile)),
      reaper_([this](UINT msg, WPARAM, LPARAM) -> LRESULT {
          if (msg == kReap)
              retired_.clear();
          return 0;
      }),
      alive_(std::make_shared<TJabberSession*>(this))
{
    loginTimer_.SetEnabled(false);
    loginTimer_.SetOnTimer([this] { LoginTimedOut(); });
    absentTimer_.SetEnabled(false);
    absentTimer_.SetOnTimer([this] { AbsentQuestionsTick(); });
    _filterSignal = _dispatcher.AddSignal(std::make_unique<TPacketSignal>("/filter", "/pre"));
    _preSignal = _dispatcher.AddSignal(std::make_unique<TPacketSignal>("/pre", "/packet"));
    _packetSignal = _dispatcher.AddSignal(std::make_unique<TPacketSignal>("/packet", "/post"));
    _postSignal = _dispatcher.AddSignal(std::make_unique<TPacketSignal>("/post", "/unhandled"));
    _unhandledSignal = _dispatcher.AddSignal(std::make_unique<TBasicSignal>("/unhandled"));
    _sessionSignal = _dispatcher.AddSignal(std::make_unique<TBasicSignal>("/session"));
    _rosterSignal = _dispatcher.AddSignal(std::make_unique<TRosterSignal>());
    _presSignal = _dispatcher.AddSignal(std::make_unique<TPresenceSignal>());
    _dataSignal = _dispatcher.AddSignal(std::make_unique<TStringSignal>("/data"));
    _winSignal = _dispatcher.AddSignal(std::make_unique<TPacketSignal>("/windows", ""));
    _unhandledSignal->addListener("/unhandled", {[this](const std::string&, TXMLTag* tag) { _unhandled = tag; },
                                                 "TJabberSession", "Unhandled"});

    ppdb.SetSession(*this);
    roster.SetSession(*this);
    _prefs->SetSession(this);
    if (_prefs->getBool("always_lang"))
        _lang = _prefs->getString("locale");
}

TJabberSession::~TJabberSession()
{
    *alive_ = nullptr;
    TJabberIQ::FreePending(*this);
    _auth_agent.reset();
    if (_stream)
        RetireStream();
    retired_.clear();
}

// --- profile and identity ------------------------------------------------

void TJabberSession::ActivateProfile(int index)
{
    TJabberProfile* profile = _prefs->Profile(index);
    if (!profile)
        throw Exception("Assertion failed: no profile at index " + std::to_string(index));
    _profile = profile;
    _priority = profile->Priority;
}

WideString TJabberSession::GetUsername() const { return _profile ? _profile->getUsername() : WideString(); }
WideString TJabberSession::GetPassword() const { return _profile ? _profile->getPassword() : WideString(); }
WideString TJabberSession::GetResource() const { return _profile ? _profile->getResource() : WideString(); }

void TJabberSession::SetUsername(const WideString& user)
{
    if (_profile)
        _profile->setUsername(user);
}

WideString TJabberSession::GetServer() const
{
    if (!_cur_server.empty())
        return _cur_server;
    return _profile ? _profile->getServer() : WideString();
}

WideString TJabberSession::GetBareJid() const
{
    if (!_profile)
        return {};
    const WideString user = _profile->getUsername();
    return user.empty() ? _profile->getServer() : user + u"@" + _profile->getServer();
}

WideString TJabberSession::GetFullJid() const
{
    const WideString bare = GetBareJid();
    const WideString resource = GetResource();
    return resource.empty() ? bare : bare + u"/" + resource;
}

WideString TJabberSession::getDisplayUsername() const
{
    return _profile ? _profile->getJabberID().userDisplay() : WideString();
}

WideString TJabberSession::GetExtStr() const
{
    WideString out;
    for (const WideString& e : _extensions) {
        if (!out.empty())
            out += u' ';
        out += e;
    }
    return out;
}

WideString TJabberSession::generateID() { return FIDHead + Utf8ToWide(std::to_string(_id++)); }

bool TJabberSession::PasswordMayTravel() const { return _ssl_on || _prefs->getBool("allow_plain_password"); }

// --- signals -----------------------------------------------------------------

int TJabberSession::RegisterCallback(const std::string& path, TSignalMethod<TSignalEvent> callback)
{
    return RegisterSignalPath(_dispatcher, path, std::move(callback));
}

int TJabberSession::RegisterRosterCallback(const std::string& path, TSignalMethod<TRosterEvent> callback)
{
    return _rosterSignal->addListener(path, std::move(callback))->cb_id;
}

int TJabberSession::RegisterPresenceCallback(TSignalMethod<TPresenceEvent> callback)
{
    return _presSignal->addListener(std::move(callback))->cb_id;
}

int TJabberSession::RegisterDataCallback(TSignalMethod<TStringEvent> callback)
{
    return _dataSignal->addListener(std::move(callback))->cb_id;
}

void TJabberSession::UnRegisterCallback(int id)
{
    if (id >= 0)
        _dispatcher.DeleteListener(id);
}

void TJabberSession::FireEvent(const std::string& event, TXMLTag* tag)
{
    // The login waits for the caller (a refusal, a registration form): no deadline runs.
    if (event.starts_with("/session/gui/") || event == "/session/error/auth" || event == "/session/error/reg" ||
        event == "/session/regok")
        loginTimer_.SetEnabled(false);
    _dispatcher.DispatchSignal(event, tag);
}

// --- login deadline ------------------------------------------------------------

void TJabberSession::LoginDeadline()
{
    // Each step of the login has the whole deadline; a server that drips
    // its answers cannot keep the client waiting for ever.
    const int seconds = _prefs->getInt("login_timeout");
    loginTimer_.SetInterval(static_cast<std::uint32_t>(seconds > 0 ? seconds : 60) * 1000);
    loginTimer_.SetEnabled(true);
}

void TJabberSession::LoginTimedOut()
{
    loginTimer_.SetEnabled(false);
    if (_stream)
        _stream->TimeOut();
}

void TJabberSession::FireEvent(const std::string& event, TXMLTag* tag, TJabberPres* pres)
{
    _presSignal->Invoke(event, tag, pres);
}

void TJabberSession::FireEvent(const std::string& event, TXMLTag* tag, TJabberRosterItem* item)
{
    _rosterSignal->Invoke(event, tag, item);
}

void TJabberSession::DropListener(int& id)
{
    UnRegisterCallback(id);
    id = -1;
}

// --- sending -------------------------------------------------------------------

void TJabberSession::SendTag(std::unique_ptr<TXMLTag> tag)
{
    if (!_stream)
        throw Exception("Invalid stream");
    if (!_lang.empty())
        tag->setAttribute(u"xml:lang", _lang);
    if (const WideString xml = Wire(*tag); !xml.empty())
        _stream->Send(xml);
}

void TJabberSession::SendElement(const TXMLTag& tag)
{
    if (!_stream)
        throw Exception("Invalid stream");
    if (const WideString xml = Wire(tag); !xml.empty())
        _stream->Send(xml);
}

void TJabberSession::SendRaw(const TXMLTag& tag)
{
    const TXMLTag* const outer = std::exchange(_rawStanza, &tag);
    const auto restore = [this, outer](void*) { _rawStanza = outer; };
    const std::unique_ptr<void, decltype(restore)> guard(this, restore);
    SendElement(tag);
}

// --- while hidden ----------------------------------------------------------------

WideString TJabberSession::Wire(const TXMLTag& tag)
{
    // The element's text is what leaves: an element may write fields its
    // attributes do not show (a presence's address and type), so what is
    // judged is that text read back.
    WideString xml = tag.XML();
    if (!_hiddenChosen && tag.Name() != u"presence" && !HasEmptyAddressing(tag))
        return xml;
    // Exactly one element: text written into an element as it is (inserted
    // XML) could close it and begin another, which would leave unjudged.
    // As deep as the reader lets a request be that an answer echoes (the
    // tree is built and freed without recursion).
    TXMLTagParser reader;
    reader.SetMaxDepth(static_cast<int>(TStreamCutter::kDefaultHardMaxDepth) + 1);
    reader.ParseString(xml, {});
    std::unique_ptr<TXMLTag> wire = reader.Count() == 1 && reader.Rejected() == 0 ? reader.popTag() : nullptr;
    if (!wire || wire->Name() != tag.Name()) {
        DebugLogWrite("Held back an outgoing <" + WideToUtf8(tag.Name()) + "> whose text is not one element", 0);
        return {};
    }
    if (HasEmptyAddressing(*wire)) {
        DropEmptyAddressing(*wire);
        xml = wire->XML();
    }
    if (_hiddenChosen) {
        // A stanza of an exchange the user started by hand, to its peer, goes
        // on; its peer is no hand peer for anything else.
        const TStanzaMarks marks{ByHandNow(),
                                 wire->Name() == u"iq" && OfHandExchange(*wire, wire->GetAttribute(u"to")),
                                 &tag == _rawStanza};
        const THiddenJudgement judged = JudgeWire(*wire, marks);
        // Whether a name under the domain is a service is the server's own
        // answer (its list): until it came, what hangs on it waits for it
        // with the marks it was sent with.
        if (judged.verdict != THiddenVerdict::Pass && !_servicesKnown &&
            UnderDomain(wire->GetAttribute(u"to"), GetServer(), GetFullJid()) &&
            _awaitingServices.size() < kAwaitingServices) {
            _awaitingServices.push_back({std::move(wire), marks});
            return {};
        }
        xml = Judged(*wire, std::move(xml), judged);
        if (xml.empty())
            return {};
        if (judged.verdict == THiddenVerdict::Pass)
            if (const std::optional<WideString> list = ActiveListSet(*wire)) {
                constexpr std::size_t kActiveAsked = 16;
                if (_activeAsked.size() >= kActiveAsked)
                    _activeAsked.erase(_activeAsked.begin());
                _activeAsked.emplace_back(wire->GetAttribute(u"id"), *list);
            }
    }
    // What the contacts saw of this login: an available broadcast reaches
    // them unless the server hides the user; leaving ends it.
    if (wire->Name() == u"presence" && wire->AttributeView(u"to").empty()) {
        const WideStringView type = wire->AttributeView(u"type");
        if (type.empty() && !_hiddenChosen)
            _seenAvailable = true;
        else if (type == u"unavailable")
            _seenAvailable = false;
    }
    return xml;
}

THiddenJudgement TJabberSession::JudgeWire(const TXMLTag& wire, const TStanzaMarks& marks) const
{
    const WideString to = wire.GetAttribute(u"to");
    const std::span<const WideString> handPeers =
        marks.ofHandExchange ? std::span<const WideString>(&to, 1) : std::span<const WideString>();
    const THiddenScene scene{GetFullJid(), GetServer(), _services, _serverHides, marks.byHand,
                             _avails,      handPeers,   _seenAvailable, marks.raw};
    return JudgeWhileHidden(wire, scene);
}

WideString TJabberSession::Judged(const TXMLTag& wire, WideString xml, const THiddenJudgement& judged)
{
    if (judged.verdict == THiddenVerdict::Pass)
        return xml;
    if (std::find(_heldKinds.begin(), _heldKinds.end(), judged.kind) == _heldKinds.end()) {
        _heldKinds.push_back(judged.kind);
        DebugLogWrite("Hidden: held back, " + std::string(judged.kind) + " (each kind is logged once)", 0);
    }
    if (judged.verdict == THiddenVerdict::Hold)
        return {};
    // An answer of ours to a query: the one the server gives for a
    // resource that is not there stands in for it.
    TXMLTag request(u"iq");
    request.setAttribute(u"type", u"result");
    request.setAttribute(u"id", wire.GetAttribute(u"id"));
    request.setAttribute(u"from", wire.GetAttribute(u"to"));
    return AbsentResourceAnswer(request).XML();
}

void TJabberSession::ServicesKnown()
{
    _servicesKnown = true;
    std::vector<TAwaitingServices> awaiting = std::move(_awaitingServices);
    _awaitingServices.clear();
    const TXMLStream* stream = _stream.get();
    for (TAwaitingServices& a : awaiting) {
        // Sending may end the connection.
        if (!IsCurrent(stream))
            return;
        WideString xml = a.wire->XML();
        // Shown meanwhile: it goes as any stanza of a shown user.
        if (_hiddenChosen)
            xml = Judged(*a.wire, std::move(xml), JudgeWire(*a.wire, a.marks));
        if (!xml.empty())
            _stream->Send(xml);
    }
}

void TJabberSession::TakeActiveAnswer(const TXMLTag& answer)
{
    if (_activeAsked.empty() || answer.Name() != u"iq")
        return;
    const WideStringView type = answer.AttributeView(u"type");
    if (type != u"result" && type != u"error")
        return;
    const WideString id = answer.GetAttribute(u"id");
    const auto asked =
        std::find_if(_activeAsked.begin(), _activeAsked.end(), [&](const auto& a) { return a.first == id; });
    if (asked == _activeAsked.end())
        return;
    // The server's own answer: from nobody, the account or the server.
    const WideString from = answer.GetAttribute(u"from");
    const TJabberID sender(from);
    if (!from.empty() && !(SameBareAddress(from, GetFullJid()) &&
                           (sender.resource().empty() || sender.resource() == TJabberID(GetFullJid()).resource())) &&
        !WideSameText(from, GetServer()))
        return;
    const WideString list = asked->second;
    _activeAsked.erase(asked);
    // The list the server now uses for this login hides the user, or not
    // (a plugin made another active, or declined it).
    if (type == u"result")
        _serverHides = list == kHidingList;
}

void TJabberSession::ChooseHidden(bool hidden)
{
    if (hidden && !_hiddenChosen)
        _heldKinds.clear();
    _hiddenChosen = hidden;
    if (!hidden) {
        ForgetHandExchanges();
        DecideHeldAgain();
    }
}

void TJabberSession::SetServerHides(bool hides)
{
    _serverHides = hides;
    if (!hides)
        DecideHeldAgain();
}

TJabberSession::THandSetAside::~THandSetAside()
{
    // A hook may have ended the session it was taken from.
    if (_session && _session == MainSession)
        _session->_handLevels = std::move(_saved);
}

bool TJabberSession::HoldDecision(const WideString& jid, std::string_view kind, const void* owner,
                                  std::function<void()> decide)
{
    // Until the server confirms that it shows the user, the user is hidden.
    if (!_hiddenChosen && !_serverHides)
        return false;
    const WideString bare = WideLowerCase(TJabberID(jid).jid());
    std::erase_if(_heldDecisions, [&](const THeldDecision& d) { return d.jid == bare && d.kind == kind; });
    _heldDecisions.push_back({bare, std::string(kind), owner, std::move(decide)});
    return true;
}

void TJabberSession::DropHeldDecisions(const void* owner)
{
    std::erase_if(_heldDecisions, [&](const THeldDecision& d) { return d.owner == owner; });
}

void TJabberSession::DropHeldDecisionsFor(const WideString& jid)
{
    const WideString bare = WideLowerCase(TJabberID(jid).jid());
    std::erase_if(_heldDecisions, [&](const THeldDecision& d) { return d.jid == bare; });
}

void TJabberSession::WithdrawHeldDecisions(const TXMLTag& tag)
{
    if (_heldDecisions.empty())
        return;
    const WideStringView type = tag.AttributeView(u"type");
    if (tag.Name() == u"presence" && (type == u"unsubscribe" || type == u"unsubscribed")) {
        DropHeldDecisionsFor(tag.GetAttribute(u"from"));
        return;
    }
    if (tag.Name() != u"iq" || type != u"set")
        return;
    // The roster's push, from the own account alone.
    const WideString from = tag.GetAttribute(u"from");
    if (!from.empty() && !SameBareAddress(from, GetFullJid()))
        return;
    for (const TXMLTag* query : tag.ChildTags()) {
        if (query->Name() != u"query" || query->AttributeView(u"xmlns") != u"jabber:iq:roster")
            continue;
        for (const TXMLTag* item : query->ChildTags())
            if (item->Name() == u"item" && item->AttributeView(u"subscription") == u"remove")
                DropHeldDecisionsFor(item->GetAttribute(u"jid"));
    }
}

void TJabberSession::DecideHeldAgain()
{
    if (_hiddenChosen || _serverHides || !_authd || !_stream)
        return;
    std::vector<THeldDecision> held = std::move(_heldDecisions);
    _heldDecisions.clear();
    const TXMLStream* stream = _stream.get();
    const auto alive = alive_;
    for (THeldDecision& d : held) {
        // A decision may end the connection, or the session.
        if (!*alive || !IsCurrent(stream))
            return;
        d.decide();
    }
}

void TJabberSession::ForgetHandExchanges()
{
    _handExchanges.clear();
    _handQueries.clear();
}

namespace {

// The exchange id a stanza carries: its payload's session id (Jingle,
// bytestreams, in-band streams), or a stream offer's id.
WideString ExchangeIdOf(const TXMLTag& iq)
{
    for (const TXMLTag* child : iq.ChildTags()) {
        if (child->Name() == u"error")
            continue;
        if (WideString sid = child->GetAttribute(u"sid"); !sid.empty())
            return sid;
        if (child->Name() == u"si")
            return child->GetAttribute(u"id");
        return {};
    }
    return {};
}

bool SameAddress(const WideString& a, const WideString& b)
{
    const TJabberID x(a), y(b);
    return WideSameText(x.user(), y.user()) && WideSameText(x.domain(), y.domain()) && x.resource() == y.resource();
}

} // namespace

TJabberSessionLink::THandMark TJabberSession::OpenHandExchange(const WideString& peer, const WideString& id)
{
    // Only an act of the user's, while hidden, opens one: an exchange made
    // while visible, or one the program or a plugin starts, stays closed.
    if (!_hiddenChosen || !ByHandNow() || peer.empty() || id.empty())
        return {};
    std::erase_if(_handExchanges, [](const THandExchange& e) { return e.mark.expired(); });
    auto mark = std::make_shared<const int>(0);
    _handExchanges.push_back({peer, id, mark});
    return mark;
}

bool TJabberSession::OfHandExchange(const TXMLTag& iq, const WideString& peer)
{
    std::erase_if(_handExchanges, [](const THandExchange& e) { return e.mark.expired(); });
    if (_handExchanges.empty()) {
        _handQueries.clear();
        return false;
    }
    const WideStringView type = iq.AttributeView(u"type");
    if (type == u"result" || type == u"error") {
        const WideString id = iq.GetAttribute(u"id");
        const auto query = std::find_if(_handQueries.begin(), _handQueries.end(), [&](const auto& q) {
            return q.second == id && SameAddress(q.first, peer);
        });
        if (query != _handQueries.end()) {
            _handQueries.erase(query);
            return true;
        }
    }
    const WideString id = ExchangeIdOf(iq);
    return !id.empty() && std::any_of(_handExchanges.begin(), _handExchanges.end(), [&](const THandExchange& e) {
        return e.id == id && SameAddress(e.peer, peer);
    });
}

namespace {

// How deep in loops the main thread runs now: a pump waiting for an answer,
// and each round of delivery inside the host's own nested loops, count one.
int LoopLevel() noexcept { return MessageLoop::PumpDepth() + MessageLoop::DispatchDepth(); }

} // namespace

void TJabberSession::EnterByHand() noexcept { _handLevels.push_back(LoopLevel()); }

bool TJabberSession::ByHandNow() const noexcept
{
    // Only the act's own code: what a loop inside it delivers runs deeper.
    const int level = LoopLevel();
    return std::find(_handLevels.begin(), _handLevels.end(), level) != _handLevels.end();
}

bool TJabberSession::AutomaticHeldFor(const WideString& jid) const
{
    if (!_hiddenChosen || ByHandNow())
        return false;
    // The server answers for itself, its services and the own account, and
    // for a bare address of its own users; a listed service answers for its
    // users itself, another domain for its own, and a resource is the peer.
    const bool bare = TJabberID(jid).resource().empty();
    switch (ClassifyAddress(jid, GetFullJid(), GetServer(), _services)) {
    case TAddressKind::OwnAccount:
    case TAddressKind::Server:
    case TAddressKind::Service:
        return false;
    case TAddressKind::AccountUser:
        return !bare;
    default:
        return true;
    }
}

bool TJabberSession::AnswersAsAbsent(const TXMLTag& query)
{
    const WideString from = query.GetAttribute(u"from");
    if (!_hiddenChosen || IsServerOrSelf(from, GetFullJid(), GetServer(), _services))
        return false;
    if (!OfHandExchange(query, from))
        return true;
    // The peer's query within an exchange the user started: its answer goes out.
    _handQueries.emplace_back(from, query.GetAttribute(u"id"));
    return false;
}

// --- connecting ------------------------------------------------------------------

void TJabberSession::checkAuthAgent()
{
    // A client certificate asks for "EXTERNAL" (the standard agent, which
    // offers that mechanism), Kerberos for "GSSAPI" (not available).
    const char* name = !_profile->SSL_Cert.empty() ? "EXTERNAL" : _profile->KerbAuth ? "GSSAPI" : "XMPP";
    std::unique_ptr<TJabberAuth> agent = CreateJabberAuth(name, *this);
    if (!agent)
        throw Exception("No appropriate Auth Agent found.");
    _auth_agent = std::move(agent);
}

void TJabberSession::Connect()
{
    if (_stream)
        throw Exception("Session is already connected");
    if (!_profile)
        throw Exception("Invalid profile");
    _sent_stream = false;
    checkAuthAgent();

    std::unique_ptr<TXMLStream> stream;
    if (streamFactory)
        stream = streamFactory(_profile->ConnectionType);
    else if (_profile->ConnectionType == conn_normal)
        stream = std::make_unique<TXMLSocketStream>(u"stream:stream");
    else if (_profile->ConnectionType == conn_http)
        stream = std::make_unique<TXMLHttpStream>(HttpPollSettingsFor(*_profile));
    if (!stream)
        throw Exception("Invalid connection type");
    // Polling over https is as private as TLS on a socket.
    const auto* polling = dynamic_cast<const TXMLHttpStream*>(stream.get());

    TConnectionSettings settings = ConnectionSettingsFor(*_profile, *_prefs);
    // A further authority to trust (a private server's own CA).
    settings.caFile = WideToUtf8(_prefs->getString("ssl_ca_file"));
    // It decides whom the login trusts: never a file others could change.
    if (!settings.caFile.empty()) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(settings.caFile, ec);
        if (const TrustedFile verdict = ec ? TrustedFile() : OpenTrustedFile(real); !verdict.Reason.empty())
            throw Exception(RefusedCodeText({settings.caFile, verdict.Reason, verdict.Changeable, true}));
    }

    _stream = std::move(stream);
    _stream_error_fired = false;
    const TXMLStream* raw = _stream.get();
    _stream->SetConnected(false);
    _stream->RegisterStreamCallback(
        {[this, raw](const std::string& event, TXMLTag* tag) { StreamCallback(raw, event, tag); }, "TJabberSession",
         "StreamCallback"});
    _stream->OnData = [this](bool send, const WideString& text) { DataEvent(send, text); };
    _stream->OnDataWanted = [this] { return _dataSignal->Count() > 0; };
    _stream->OnDroppedRequest = [this](const TXMLTag& note) { AnswerDroppedRequest(note); };
    _polling = polling != nullptr;
    _ssl_on = polling ? polling->Encrypted() : _profile->ssl == ssl_port;
    try {
        _stream->Connect(settings);
    } catch (...) {
        // A stream that did not start is dropped whole: the session can connect again.
        if (IsCurrent(raw)) {
            _stream->OnData = nullptr;
            _stream->OnDataWanted = nullptr;
            _stream->OnDroppedRequest = nullptr;
            _stream.reset();
            _sent_stream = false;
            _ssl_on = false;
            _polling = false;
        }
        throw;
    }
    LoginDeadline();
}

void TJabberSession::SendHeader(bool withLang)
{
    WideString header = u"<stream:stream to=\"";
    header += XML_EscapeChars(Trimmed(GetServer()), false, true);
    header += u"\" xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\" ";
    if (withLang) {
        const WideString locale = _prefs->getString("locale");
        if (!locale.empty())
            header += u" xml:lang=\"" + XML_EscapeChars(locale, false, true) + u"\" ";
    }
    header += u"version=\"1.0\" >";
    _stream->Send(header);
}

void TJabberSession::StreamCallback(const TXMLStream* from, const std::string& event, TXMLTag* tag)
{
    // A stream that ended here may still report what it was doing.
    if (!IsCurrent(from))
        return;
    if (event == "connected") {
        if (!_sent_stream) {
            _sent_stream = true;
            LoginDeadline();
            SendHeader(true);
        }
    } else if (event == "ssl-error") {
        SSLError(tag);
    } else if (event == "disconnected") {
        handleDisconnect();
    } else if (event == "commtimeout") {
        FireEvent("/session/commtimeout", nullptr);
    } else if (event == "commerror") {
        FireEvent("/session/commerror", nullptr);
    } else if (event == "stream-error") {
        // We ended the stream for what the server sent.
        StreamError(tag);
    } else if (event == "dropped" && tag) {
        TJabberIQ::FailDropped(*this, *tag);
    } else if (event == "xml" && tag) {
        const WideStringView name = tag->Name();
        if (name == u"stream:stream") {
            HandleHeader(*tag);
        } else if (name == u"stream:error") {
            StreamError(tag);
        } else if (name == u"stream:features" && _xmpp) {
            _features = std::make_unique<TXMLTag>(*tag);
            LoginDeadline();
            FeaturesStep();
        } else {
            Route(*tag);
        }
    }
}

void TJabberSession::AwaitAnswer(const WideString& id, const WideString& to)
{
    if (!_stream)
        return;
    const TJabberID own(GetFullJid());
    const WideString server = GetServer();
    const TJabberID target(to);
    const bool ownAccount =
        to.empty() || (target.user() == own.user() && WideSameText(target.domain(), own.domain()) &&
                       (target.resource().empty() || target.resource() == own.resource()));
    const bool theServer = !to.empty() && target.user().empty() && target.resource().empty() &&
                           (WideSameText(target.domain(), server) || WideSameText(target.domain(), own.domain()));
    if (ownAccount || theServer) {
        // As the request tracker takes its answer: from the address asked,
        // or without "from" (the server on the account's behalf).
        if (to.empty())
            _stream->Awaited()->Await(id, {own.full(), own.jid(), server}, true);
        else
            _stream->Awaited()->Await(id, {to}, true);
        return;
    }
    // One of the server's services (rooms, directories): its own address only.
    const WideString suffix = u"." + WideLowerCase(server);
    const WideString domain = WideLowerCase(target.domain());
    if (target.user().empty() && domain.size() > suffix.size() && domain.ends_with(suffix))
        _stream->Awaited()->Await(id, {to}, false);
}

void TJabberSession::ForgetAnswer(const WideString& id)
{
    if (_stream)
        _stream->Awaited()->Forget(id);
}

void TJabberSession::Route(TXMLTag& tag)
{
    // The server's answer to the session's own question of its wording (see
    // AnswerAbsent) goes no further.
    if (TakeAbsentWording(tag))
        return;
    TakeActiveAnswer(tag);
    // A request is never left waiting: one that went down the whole chain
    // unhandled gets the error that nobody here offers that service.
    TXMLTag* const outer = _unhandled;
    _unhandled = nullptr;
    const TXMLStream* stream = _stream.get();
    const WideStringView kind = tag.AttributeView(u"type");
    WithdrawHeldDecisions(tag);
    if (tag.Name() == u"iq" && (kind == u"get" || kind == u"set") && AnswersAsAbsent(tag)) {
        // Hidden: every query from anyone but the server and the own account
        // gets what the server answers for a resource that is not there.
        AnswerAbsent(tag);
        return;
    }
    FireEvent("/filter", &tag);
    const bool unhandled = _unhandled == &tag;
    _unhandled = outer;
    const WideStringView type = tag.AttributeView(u"type");
    if (!unhandled || tag.Name() != u"iq" || (type != u"get" && type != u"set") || !IsCurrent(stream))
        return;
    // The server tells every resource of a privacy list changed; each push
    // is acknowledged (XEP-0016 2.6), also while hidden: it is the server's.
    if (type == u"set" && IsPrivacyPush(tag)) {
        TXMLTag reply(u"iq");
        reply.setAttribute(u"type", u"result");
        reply.setAttribute(u"id", tag.GetAttribute(u"id"));
        if (const WideString from = tag.GetAttribute(u"from"); !from.empty())
            reply.setAttribute(u"to", from);
        SendElement(reply);
        return;
    }
    // One that gets nothing of ours (see Withholds) gets what its server
    // sends for an account that is not there, never our own refusal.
    if (Withholds && Withholds(tag.GetAttribute(u"from")))
        AnswerAbsent(tag);
    else
        SendElement(IqErrorAnswer(tag, u"cancel", u"service-unavailable"));
}

namespace {
// Bounds on what strangers' languages may make the session keep: the
// languages learned, the questions open at once, and the answers waiting
// for one language. Past them the answer goes at once, in English.
constexpr std::size_t kAbsentLanguages = 64;
constexpr std::size_t kAbsentQuestions = 8;
constexpr std::size_t kAbsentWaiting = 64;
// A language tag longer than this is no tag anyone speaks (BCP 47 tags are
// short): not worth a question, nor the room a copy takes.
constexpr std::size_t kAbsentLanguageUnits = 64;
// Seconds a question about the server's words waits for its answer.
constexpr unsigned kAbsentQuestionSeconds = 5;
} // namespace

bool TJabberSession::IsPrivacyPush(const TXMLTag& iq) const
{
    const TXMLTag* query = iq.GetFirstTag(u"query");
    if (!query || query->AttributeView(u"xmlns") != u"jabber:iq:privacy")
        return false;
    // From the own account (or the server on its behalf): anyone else's is
    // no push.
    const WideString from = iq.GetAttribute(u"from");
    if (from.empty())
        return true;
    const TJabberID own(GetFullJid()), sender(from);
    return sender.resource().empty() && sender.user() == own.user() && WideSameText(sender.domain(), own.domain());
}

void TJabberSession::AnswerAbsent(const TXMLTag& request)
{
    if (!_stream)
        return;
    const WideStringView source = _stream->ReceivedSource(request);
    const WideString lang = request.GetAttribute(u"xml:lang");
    // Without a language the server writes its own default, which a
    // client cannot ask for: a question of ours would carry our stream's.
    if (lang.empty() || lang.size() > kAbsentLanguageUnits) {
        SendElement(AbsentResourceAnswer(request, source));
        return;
    }
    if (const auto known = _absentErrors.find(lang); known != _absentErrors.end()) {
        SendElement(AbsentResourceAnswer(request, source, known->second.get()));
        return;
    }
    const auto waiting = _absentWaiting.find(lang);
    const bool asking = waiting != _absentWaiting.end();
    if (asking ? waiting->second.size() >= kAbsentWaiting
               : _absentAsked.size() >= kAbsentQuestions || _absentErrors.size() >= kAbsentLanguages) {
        SendElement(AbsentResourceAnswer(request, source));
        return;
    }
    _absentWaiting[lang].push_back({std::make_unique<TXMLTag>(request), WideString(source)});
    if (asking)
        return;
    if (_absentAskedOf.empty()) {
        // A resource no login of the account takes: named at random.
        std::random_device random;
        char name[24];
        std::snprintf(name, sizeof name, "absent-%08x%08x", random(), random());
        _absentAskedOf = GetBareJid() + u"/" + Utf8ToWide(name);
    }
    const WideString id = u"absent-wording-" + Utf8ToWide(std::to_string(++_absentQuestions));
    _absentAsked[id] = {lang, kAbsentQuestionSeconds};
    if (!absentTimer_.Enabled())
        absentTimer_.SetEnabled(true);
    TXMLTag question(u"iq");
    question.setAttribute(u"type", u"get");
    question.setAttribute(u"id", id);
    question.setAttribute(u"to", _absentAskedOf);
    question.setAttribute(u"xml:lang", lang);
    question.AddTagNS(u"ping", u"urn:xmpp:ping");
    SendElement(question);
}

bool TJabberSession::TakeAbsentWording(const TXMLTag& answer)
{
    if (_absentAsked.empty() || answer.Name() != u"iq")
        return false;
    const auto asked = _absentAsked.find(answer.GetAttribute(u"id"));
    if (asked == _absentAsked.end())
        return false;
    const WideStringView type = answer.AttributeView(u"type");
    const TJabberID from(answer.GetAttribute(u"from")), of(_absentAskedOf);
    if ((type != u"error" && type != u"result") || !WideSameText(from.jid(), of.jid()) ||
        from.resource() != of.resource())
        return false;
    const WideString lang = asked->second.lang;
    _absentAsked.erase(asked);
    if (_absentAsked.empty())
        absentTimer_.SetEnabled(false);
    // Only the answer for a resource that is not there says how the server
    // words it; anything else leaves the English one.
    const TXMLTag* error = nullptr;
    if (IsAbsentResourceAnswer(answer)) {
        auto& kept = _absentErrors[lang];
        kept = std::make_unique<TXMLTag>(*answer.GetFirstTag(u"error"));
        error = kept.get();
    }
    SendAbsentWaiting(lang, error);
    return true;
}

void TJabberSession::SendAbsentWaiting(const WideString& lang, const TXMLTag* error)
{
    const auto found = _absentWaiting.find(lang);
    if (found == _absentWaiting.end())
        return;
    std::vector<TAbsentWait> waiting = std::move(found->second);
    _absentWaiting.erase(found);
    for (const TAbsentWait& wait : waiting) {
        if (!_stream)
            return;
        SendElement(AbsentResourceAnswer(*wait.request, wait.source, error));
    }
}

void TJabberSession::AbsentQuestionsTick()
{
    std::vector<WideString> late;
    for (auto it = _absentAsked.begin(); it != _absentAsked.end();) {
        if (--it->second.ticksLeft > 0) {
            ++it;
            continue;
        }
        late.push_back(it->second.lang);
        it = _absentAsked.erase(it);
    }
    if (_absentAsked.empty())
        absentTimer_.SetEnabled(false);
    // Its answer, should it still come, is no longer taken for one: the
    // language is asked again by the next query in it.
    for (const WideString& lang : late)
        SendAbsentWaiting(lang, nullptr);
}

void TJabberSession::ForgetAbsentWording()
{
    absentTimer_.SetEnabled(false);
    _absentErrors.clear();
    _absentWaiting.clear();
    _absentAsked.clear();
    _absentAskedOf.clear();
}

void TJabberSession::AnswerDroppedRequest(const TXMLTag& note)
{
    // The stream's own answer passes the gate as every other: a sender that
    // gets nothing of ours gets the server's answer for a resource that is not there.
    const WideString from = note.GetAttribute(u"from");
    if (AnswersAsAbsent(note) || (Withholds && Withholds(from)))
        AnswerAbsent(note);
    else
        SendElement(TXMLStream::DroppedRequestAnswer(note));
}

void TJabberSession::StreamError(TXMLTag* tag)
{
    if (_stream_error_fired)
        return;
    _stream_error_fired = true;
    FireEvent("/session/error/stream", tag);
}

void TJabberSession::SSLError(TXMLTag* tag)
{
    // The certificate failed verification: the connection goes on only when
    // the user accepted exactly this certificate for this server.
    const WideString fingerprint = tag ? tag->GetAttribute(u"fingerprint") : WideString();
    const WideString server = WideLowerCase(_profile ? _profile->getServer() : GetServer());
    std::vector<WideString> accepted;
    _prefs->fillStringlist("ssl_accepted_certs", accepted);
    if (!fingerprint.empty() &&
        std::find(accepted.begin(), accepted.end(), server + u" " + fingerprint) != accepted.end())
        return;
    const auto alive = alive_;
    FireEvent("/session/error/ssl", tag);
    if (*alive && _stream)
        Disconnect();
}

void TJabberSession::AcceptCertificate(const WideString& server, const WideString& fingerprint)
{
    std::vector<WideString> accepted;
    _prefs->fillStringlist("ssl_accepted_certs", accepted);
    const WideString entry = WideLowerCase(server) + u" " + fingerprint;
    if (std::find(accepted.begin(), accepted.end(), entry) == accepted.end())
        accepted.push_back(entry);
    _prefs->setStringlist("ssl_accepted_certs", accepted);
}

bool TJabberSession::LoginMayGoOn()
{
    // No authentication of any kind, and no registration, crosses a
    // connection that is not encrypted unless the user allowed it.
    if (_ssl_on || _prefs->getBool("allow_plain_password"))
        return true;
    TLSFailed();
    return false;
}

void TJabberSession::TLSFailed()
{
    const auto alive = alive_;
    FireEvent("/session/error/tls", nullptr);
    if (*alive && _stream)
        Disconnect();
}

void TJabberSession::HandleHeader(TXMLTag& tag)
{
    _stream_id = tag.GetAttribute(u"id");
    _xmpp = tag.AttributeView(u"version") == u"1.0";
    _cur_server = tag.GetAttribute(u"from");
    const TXMLStream* stream = _stream.get();
    FireEvent("/session/connected", nullptr);
    if (!IsCurrent(stream) || NoAuth || _xmpp)
        return;
    // An old server has no TLS to offer: a profile that requires TLS stops here.
    if (!_ssl_on && _profile->ssl == ssl_only_tls) {
        TLSFailed();
        return;
    }
    if (!LoginMayGoOn())
        return;
    if (_register || _profile->NewAccount)
        CreateAccount();
    else
        StartAuth();
}

void TJabberSession::StartAuth()
{
    LoginDeadline();
    TXMLStream* stream = _stream.get();
    _auth_agent->StartAuthentication();
    if (IsCurrent(stream))
        stream->SetConnected(true);
}

void TJabberSession::FeaturesStep()
{
    // 1. After authentication: bind the resource. A server that offers
    // compression only now (as XEP-0138 allows) gets it switched on first.
    if (_authd && !NoAuth && !_compression_on && !_polling && ZlibOffered()) {
        // The reader hands over synchronously again until the switch is
        // done, so that it reads nothing compressed through the plain layer.
        _stream->SetConnected(false);
        StartCompression(u"zlib");
        return;
    }
    if (_authd && !NoAuth) {
        Bind();
        return;
    }
    // 2. TLS.
    if (!_ssl_on) {
        if (_features->TagExists(u"starttls") && _stream->isSSLCapable()) {
            StartTLS();
            return;
        }
        // A profile that requires TLS goes no further on a plain stream, and
        // no login crosses one unless the user allowed that.
        if (_profile->ssl == ssl_only_tls) {
            TLSFailed();
            return;
        }
        if (!NoAuth && !LoginMayGoOn())
            return;
    }
    // 3. Compression; a polling connection cannot switch.
    if (!_compression_on && !_polling) {
        if (ZlibOffered()) {
            StartCompression(u"zlib");
            return;
        }
        const TXMLStream* stream = _stream.get();
        FireEvent("/session/error/compression", nullptr);
        if (!IsCurrent(stream))
            return;
    }
    LoginStep();
}

void TJabberSession::LoginStep()
{
    // 4. Registration or authentication.
    if (NoAuth)
        return;
    if (_register || _profile->NewAccount) {
        if (_features->QueryXPTag(u"/stream:features/register[@xmlns=\"http://jabber.org/features/iq-register\"]"))
            FireEvent("/session/gui/inband-reg", nullptr);
        else
            FireEvent("/session/gui/no-inband-reg", nullptr);
        return;
    }
    StartAuth();
}

void TJabberSession::Bind()
{
    auto iq = std::make_unique<TJabberIQ>(
        *this, kRequestSeconds,
        TSignalMethod<TSignalEvent>([this](const std::string& e, TXMLTag* t) { BindCallback(e, t); },
                                    "TJabberSession", "BindCallback"),
        generateID());
    iq->iqType = u"set";
    iq->RemoveTag(iq->qTag);
    iq->qTag = iq->AddTag(u"bind");
    iq->setNamespace(u"urn:ietf:params:xml:ns:xmpp-bind");
    if (const WideString resource = GetResource(); !resource.empty())
        iq->qTag->AddBasicTag(u"resource", resource);
    TJabberIQ::Send(std::move(iq));
}

bool TJabberSession::ZlibOffered() const
{
    const TXMLTagList methods =
        _features->QueryXPTags(u"/stream:features/compression[@xmlns=\"http://jabber.org/features/compress\"]/method");
    return std::any_of(methods.begin(), methods.end(), [](const TXMLTag* m) { return m->DataView() == u"zlib"; });
}

void TJabberSession::StartTLS()
{
    const auto cb = [this](const std::string& event, TXMLTag* tag) { TLSCallback(event, tag); };
    _tls_cb = RegisterCallback("/packet/proceed[@xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"]",
                               {cb, "TJabberSession", "TLSCallback"});
    // A refusal ends the login as well.
    _tls_fail_cb = RegisterCallback("/packet/failure[@xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"]",
                                    {[this](const std::string&, TXMLTag*) { TLSCallback("failure", nullptr); },
                                     "TJabberSession", "TLSCallback"});
    TXMLTag tag(u"starttls");
    tag.setAttribute(u"xmlns", kTlsNs);
    SendElement(tag);
}

void TJabberSession::TLSCallback(const std::string& event, TXMLTag*)
{
    DropListener(_tls_cb);
    DropListener(_tls_fail_cb);
    if (event != "xml" || !_stream) {
        TLSFailed();
        return;
    }
    TXMLStream* stream = _stream.get();
    try {
        stream->EnableSSL();
    } catch (const std::exception&) {
        _ssl_on = false;
        if (IsCurrent(stream))
            TLSFailed();
        return;
    }
    // A certificate the user did not accept has ended the connection.
    if (!IsCurrent(stream))
        return;
    _ssl_on = true;
    ResetStream();
}

void TJabberSession::StartCompression(const WideString& method)
{
    _compression_cb = RegisterCallback(
        "/packet/compressed[@xmlns=\"http://jabber.org/protocol/compress\"]",
        {[this](const std::string& e, TXMLTag* t) { CompressionCallback(e, t); }, "TJabberSession", "CompressionCallback"});
    _compression_err_cb = RegisterCallback("/packet/failure[@xmlns=\"http://jabber.org/protocol/compress\"]",
                                           {[this](const std::string&, TXMLTag* t) { CompressionErrorCallback(t); },
                                            "TJabberSession", "CompressionErrorCallback"});
    TXMLTag tag(u"compress");
    tag.setAttribute(u"xmlns", kCompressNs);
    tag.AddBasicTag(u"method", method);
    SendElement(tag);
}

void TJabberSession::CompressionCallback(const std::string& event, TXMLTag*)
{
    DropListener(_compression_cb);
    DropListener(_compression_err_cb);
    if (event != "xml" || !_stream) {
        FireEvent("/session/error/compression", nullptr);
        return;
    }
    try {
        _stream->EnableCompression();
    } catch (const std::exception&) {
        _compression_on = false;
        CompressionRefused(nullptr);
        return;
    }
    _compression_on = true;
    ResetStream();
    CompressionDone();
}

void TJabberSession::CompressionErrorCallback(TXMLTag* tag)
{
    DropListener(_compression_cb);
    DropListener(_compression_err_cb);
    CompressionRefused(tag);
}

void TJabberSession::CompressionRefused(TXMLTag* tag)
{
    CompressionDone();
    const TXMLStream* stream = _stream.get();
    FireEvent("/session/error/compression", tag);
    // The login goes on uncompressed.
    if (!IsCurrent(stream))
        return;
    if (_authd && !NoAuth)
        Bind();
    else if (!_authd)
        LoginStep();
}

void TJabberSession::CompressionDone()
{
    // After a switch following the login the reader posts its events again.
    if (_authd && _stream)
        _stream->SetConnected(true);
}

void TJabberSession::ResetStream()
{
    if (!_stream)
        return;
    _stream->ResetParser();
    SendHeader(false);
}

// --- authentication ----------------------------------------------------------------

void TJabberSession::CreateAccount()
{
    _register = true;
    if (_stream)
        LoginDeadline();
    if (!_auth_agent || !_auth_agent->StartRegistration()) {
        _register = false;
        FireEvent("/session/gui/reg-not-supported", nullptr);
    }
}

void TJabberSession::setAuthenticated(bool ok, TXMLTag* tag, bool resetStream)
{
    if (!ok) {
        FireEvent("/session/error/auth", tag);
        return;
    }
    _authd = true;
    LoginDeadline();
    if (_profile)
        _profile->NewAccount = false;
    _register = false;
    if (resetStream)
        ResetStream();
    else
        StartSession(tag);
}

void TJabberSession::BindCallback(const std::string& event, TXMLTag* tag)
{
    if (event != "xml" || !tag || tag->AttributeView(u"type") != u"result") {
        FireEvent("/session/error/auth", tag);
        return;
    }
    const WideString jid =
        tag->QueryXPData(u"/iq/bind[@xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"]/jid");
    if (!jid.empty() && _profile) {
        const TJabberID bound(jid);
        // The server may pick the resource and the letter case, never the
        // account: a bind to another one ends the session, the profile kept.
        const TJabberID& own = _profile->getJabberID();
        if (!bound.isValid() || bound.user() != own.user() || !WideSameText(bound.domain(), own.domain())) {
            DebugLogWrite("The server bound another account (" + WideToUtf8(jid) + "): the session ends", 0);
            const auto alive = alive_;
            FireEvent("/session/error/bind", tag);
            if (*alive && _stream)
                Disconnect();
            return;
        }
        // The profile escapes the name it is given: it takes the typed form.
        _profile->setUsername(bound.userDisplay());
        _profile->setServer(bound.domain());
        _profile->setResource(bound.resource());
    }
    LoginDeadline();
    auto iq = std::make_unique<TJabberIQ>(
        *this, kRequestSeconds,
        TSignalMethod<TSignalEvent>([this](const std::string& e, TXMLTag* t) { SessionCallback(e, t); },
                                    "TJabberSession", "SessionCallback"),
        generateID());
    iq->iqType = u"set";
    iq->RemoveTag(iq->qTag);
    iq->qTag = iq->AddTag(u"session");
    iq->setNamespace(u"urn:ietf:params:xml:ns:xmpp-session");
    TJabberIQ::Send(std::move(iq));
}

void TJabberSession::SessionCallback(const std::string& event, TXMLTag* tag)
{
    if (event != "xml" || !tag || tag->AttributeView(u"type") != u"result") {
        FireEvent("/session/error/auth", tag);
        return;
    }
    StartSession(tag);
}

void TJabberSession::StartSession(TXMLTag* tag)
{
    loginTimer_.SetEnabled(false);
    _first_pres = true;
    _avails.clear();
    FireEvent("/session/authenticated", tag);
    if (_stream)
        _prefs->FetchServerPrefs();
    if (_stream)
        AskServices();
}

void TJabberSession::AskServices()
{
    // The services the server lists are the server for the hidden gate; until
    // they are known only the domain itself is, and what hangs on them waits.
    _services.clear();
    _servicesKnown = false;
    auto iq = std::make_unique<TJabberIQ>(
        *this, kRequestSeconds,
        TSignalMethod<TSignalEvent>([this](const std::string& e, TXMLTag* t) { ServicesCallback(e, t); },
                                    "TJabberSession", "ServicesCallback"),
        generateID());
    iq->iqType = u"get";
    iq->toJid = _profile ? _profile->getServer() : GetServer();
    iq->setNamespace(u"http://jabber.org/protocol/disco#items");
    TJabberIQ::Send(std::move(iq));
}

void TJabberSession::ServicesCallback(const std::string& event, TXMLTag* tag)
{
    // No list (an error, no answer in time) lists nothing: what waited for
    // it is judged with the domain alone.
    const TXMLTag* query =
        event == "xml" && tag && tag->AttributeView(u"type") == u"result" ? tag->GetFirstTag(u"query") : nullptr;
    if (query) {
        _services.clear();
        for (const TXMLTag* item : query->QueryTags(u"item")) {
            // A service is an address of its own: no account, no resource, no node.
            const TJabberID jid(item->GetAttribute(u"jid"));
            if (item->GetAttribute(u"node").empty() && jid.user().empty() && jid.resource().empty() &&
                !jid.domain().empty())
                _services.push_back(jid.domain());
        }
    }
    ServicesKnown();
}

// --- data ------------------------------------------------------------------------------

void TJabberSession::DataEvent(bool send, const WideString& text)
{
    // Listeners (consoles, logs) never see secrets. A stream error is
    // reported once, from its parsed element. Without a listener nothing is built.
    if (_dataSignal->Count() == 0)
        return;
    _dataSignal->Invoke(send ? "/data/send" : "/data/recv", nullptr, RedactSecrets(text));
}

// --- presence ----------------------------------------------------------------------------

void TJabberSession::setPresence(const WideString& show, const WideString& status, int priority)
{
    _show = show;
    _status = status;
    _priority = priority;
    if (!_stream)
        return;
    auto p = std::make_unique<TCapPresence>(*_prefs, GetExtStr());
    if (show != u"unavailable") {
        p->Show = show;
        p->Status = status;
        p->setPri(priority == -1 ? 0 : priority);
        if (_profile && !_profile->AvatarHash.empty())
            p->AddTagNS(u"x", u"jabber:x:avatar")->AddBasicTag(u"hash", _profile->AvatarHash);
    } else {
        p->PresType = u"unavailable";
    }
    FireEvent("/session/before_presence", p.get());
    for (const WideString& xml : Presence_XML)
        p->addInsertedXML(xml);
    if (!_stream)
        return;
    if (_invisible && !_first_pres) {
        for (const WideString& jid : _avails) {
            TJabberPres copy(*p);
            copy.parse();
            copy.Show = p->Show;
            copy.Status = p->Status;
            copy.setPri(p->Priority());
            copy.setToJid(TJabberID(jid));
            SendElement(copy);
        }
    } else {
        if (_invisible)
            p->PresType = u"invisible";
        p->UpdateTag();
        SendTag(std::move(p));
        _first_pres = false;
    }
    if (show == u"away" || show == u"xa")
        _prefs->SaveServerPrefs();
    FireEvent("/session/presence", nullptr);
}

void TJabberSession::addAvailJid(const WideString& jid)
{
    if (std::find(_avails.begin(), _avails.end(), jid) == _avails.end())
        _avails.push_back(jid);
}

void TJabberSession::removeAvailJid(const WideString& jid) { std::erase(_avails, jid); }

bool TJabberSession::IsBlocked(const WideString& jid) const
{
    const TJabberID id(jid);
    std::vector<WideString> blockers;
    _prefs->fillStringlist("blockers", blockers);
    const WideString bare = id.jid();
    if (std::any_of(blockers.begin(), blockers.end(), [&](const WideString& b) { return WideSameText(b, bare); }))
        return true;
    if (_prefs->getBool("block_nonroster"))
        return !roster.Find(bare) && !roster.Find(id.full());
    return false;
}

// --- disconnecting ------------------------------------------------------------------------

void TJabberSession::Disconnect()
{
    if (!_stream)
        return;
    _register = false;
    TXMLStream* stream = _stream.get();
    if (stream->Active()) {
        if (_authd) {
            _prefs->SaveServerPrefs();
            // Through the gate: a login nobody saw does not say it leaves.
            TXMLTag leave(u"presence");
            leave.setAttribute(u"type", u"unavailable");
            if (const WideString xml = Wire(leave); !xml.empty())
                stream->Send(xml);
        }
        if (IsCurrent(stream))
            stream->Disconnect();
    }
}

void TJabberSession::handleDisconnect()
{
    if (!_authd && _auth_agent) {
        if (_register)
            _auth_agent->CancelRegistration();
        else
            _auth_agent->CancelAuthentication();
    }
    loginTimer_.SetEnabled(false);
    const auto alive = alive_;
    FireEvent("/session/disconnected", nullptr);
    if (!*alive)
        return;
    for (int* id : {&_tls_cb, &_tls_fail_cb, &_compression_cb, &_compression_err_cb})
        DropListener(*id);
    _first_pres = false;
    _serverHides = false;
    _seenAvailable = false;
    _services.clear();
    _servicesKnown = false;
    _awaitingServices.clear();
    _activeAsked.clear();
    ForgetHandExchanges();
    ForgetAbsentWording();
    // What this login held is its own: the next login decides anew on what
    // the server brings it.
    _heldDecisions.clear();
    _authd = false;
    _register = false;
    _cur_server.clear();
    _ssl_on = false;
    _compression_on = false;
    _status.clear();
    _features.reset();
    ppdb.Clear();
    roster.Clear();
    RetireStream();
}

void TJabberSession::RetireStream()
{
    _stream->OnData = nullptr;
    _stream->OnDataWanted = nullptr;
    _stream->OnDroppedRequest = nullptr;
    retired_.push_back(std::move(_stream));
    if (MessageLoop::Current())
        PostMessage(reaper_.Handle(), kReap);
}

} // namespace vx
