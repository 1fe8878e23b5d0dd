// TJabberSession: the client side of one XMPP account connection. It owns the
// stream and drives it from the stream header through TLS, compression,
// authentication, resource binding and session establishment; routes every
// received element into its signal chain; sends elements; builds the own
// presence. It owns the presence database, the roster and the preferences.
// Main thread only.
#pragma once

#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/HiddenGate.h"
#include "REZAVoz/oxel/session/JabberAuth.h"
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/signals/JabberPPDB.h"
#include "REZAVoz/oxel/signals/PresenceSignal.h"
#include "REZAVoz/oxel/signals/RosterSignal.h"
#include "REZAVoz/oxel/signals/SignalDispatcher.h"
#include "REZAVoz/oxel/signals/StringSignal.h"
#include "platform/loop/MessageTarget.h"
#include "platform/loop/Timer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx {

class TBasicSignal;
class TPacketSignal;
class TXMLStream;

class TJabberSession final : public TJabberSessionServices {
public:
    // Makes the stream of a connection type (tests give their own).
    using StreamFactory = std::function<std::unique_ptr<TXMLStream>(int connectionType)>;

    // The preferences live in that file (empty: in memory only).
    explicit TJabberSession(const std::string& configFile = {});
    ~TJabberSession();
    TJabberSession(const TJabberSession&) = delete;
    TJabberSession& operator=(const TJabberSession&) = delete;

    // The profile at that index of the preferences' list becomes the active one.
    void ActivateProfile(int index);
    // Starts a connection with the active profile. Raises "Session is
    // already connected", "Invalid profile", "Invalid connection type" and
    // "No appropriate Auth Agent found.".
    void Connect();
    // Ends the connection (the unavailable presence first when logged in).
    void Disconnect() override;
    // Registers the account in-band on this connection.
    void CreateAccount();

    // Sends and frees the element; raises "Invalid stream" without a stream.
    void SendTag(std::unique_ptr<TXMLTag> tag);
    void SendElement(const TXMLTag& tag) override;
    // Sends text a host or a plugin handed over to send as it is, read as
    // this element: judged as such while the user is hidden.
    void SendRaw(const TXMLTag& tag);

    // Listeners: see RegisterSignalPath; the roster, presence and data
    // signals have their own forms. All ids go to UnRegisterCallback.
    int RegisterCallback(const std::string& path, TSignalMethod<TSignalEvent> callback) override;
    int RegisterRosterCallback(const std::string& path, TSignalMethod<TRosterEvent> callback);
    int RegisterPresenceCallback(TSignalMethod<TPresenceEvent> callback);
    int RegisterDataCallback(TSignalMethod<TStringEvent> callback);
    void UnRegisterCallback(int id) override;
    void FireEvent(const std::string& event, TXMLTag* tag) override;
    void FireEvent(const std::string& event, TXMLTag* tag, TJabberPres* pres) override;
    void FireEvent(const std::string& event, TXMLTag* tag, TJabberRosterItem* item);

    WideString generateID() override;
    // The own presence: show ("unavailable" for none), status, priority.
    void setPresence(const WideString& show, const WideString& status, int priority) override;
    void AwaitAnswer(const WideString& id, const WideString& to) override;
    void ForgetAnswer(const WideString& id) override;
    // The sender is on "blockers", or unknown to the roster under "block_nonroster".
    bool IsBlocked(const WideString& jid) const;
    // Gets directed presence while invisible; removeAvailJid takes it out.
    // A new session starts with none.
    void addAvailJid(const WideString& jid);
    void removeAvailJid(const WideString& jid);
    // The addresses that get directed presence while invisible.
    const std::vector<WideString>& AvailJids() const noexcept { return _avails; }
    // --- what leaves while the user is hidden (see HiddenGate.h) ---
    // The user chose to be hidden (or another status); it holds from the
    // choice on, across reconnects, until another status is chosen.
    void ChooseHidden(bool hidden);
    bool HiddenChosen() const noexcept { return _hiddenChosen; }
    // The server confirmed that it holds our presence back (or no longer does).
    void SetServerHides(bool hides);
    // Text that went out unread (not through the gate) may have shown the
    // user available.
    void MayHaveShownUser() noexcept { _seenAvailable = true; }
    bool ServerHides() const noexcept { return _serverHides; }
    bool HoldDecision(const WideString& jid, std::string_view kind, const void* owner,
                      std::function<void()> decide) override;
    void DropHeldDecisions(const void* owner) override;
    // Answers the request as the server answers for a resource that is not
    // there, echoing it as it was received when it is the element being handled.
    void AnswerAbsent(const TXMLTag& request);
    // The services the server listed (see AskServices).
    const std::vector<WideString>& ServerServices() const noexcept { return _services; }
    // Whether nothing of ours goes back to the address (blocked, or hidden
    // from it): set by the library above; a request of such a sender that
    // nobody handles gets the answer for a resource that is not there.
    std::function<bool(const WideString& jid)> Withholds;
    THandMark OpenHandExchange(const WideString& peer, const WideString& id) override;
    // While hidden: the query is answered as for a resource that is not
    // there (anyone but the server, the own account and the stanzas of an
    // exchange the user started by hand).
    bool AnswersAsAbsent(const TXMLTag& query);
    // What the act that opens one of these sends while it runs counts as
    // done by the user's hand (a message typed, an invitation, a
    // subscription answered). Opened only where the user acts: the host's
    // own entry and what carries on an act made under it (the subscription
    // after a contact's add). The mark covers the act's own code, at the
    // depth of loops it was opened at: whatever a loop nested inside the act
    // delivers meanwhile (an answer awaited, a timer, a peer's stanza) runs
    // deeper and carries no mark.
    class TByHand {
    public:
        explicit TByHand(TJabberSession& session) : _session(session) { _session.EnterByHand(); }
        ~TByHand() { _session.LeaveByHand(); }
        TByHand(const TByHand&) = delete;
        TByHand& operator=(const TByHand&) = delete;

    private:
        TJabberSession& _session;
    };
    // While one of these lives the user's mark is set aside: the hooks that
    // an act of the user's runs (the message pool, windows, plugins) act on
    // their own, and what they send is judged as the program's. The mark
    // comes back only to the session it was taken from.
    class THandSetAside {
    public:
        explicit THandSetAside(TJabberSession* session)
            : _session(session), _saved(session ? std::exchange(session->_handLevels, {}) : std::vector<int>())
        {
        }
        ~THandSetAside();
        THandSetAside(const THandSetAside&) = delete;
        THandSetAside& operator=(const THandSetAside&) = delete;

    private:
        TJabberSession* _session;
        std::vector<int> _saved;
    };
    bool ByHandNow() const noexcept override;
    bool AutomaticHeldFor(const WideString& jid) const override;
    void EnterByHand() noexcept override;
    void LeaveByHand() noexcept override
    {
        if (!_handLevels.empty())
            _handLevels.pop_back();
    }

    // Accepts exactly this certificate (its fingerprint) for this server
    // from now on, although it failed verification.
    void AcceptCertificate(const WideString& server, const WideString& fingerprint);

    // TJabberSessionLink
    bool GetActive() const override { return _stream != nullptr; }
    WideString xmlLang() const override { return _lang; }
    WideString GetFullJid() const override;
    WideString GetServer() const override;
    TSignalDispatcher& Dispatcher() override { return _dispatcher; }
    bool Invisible() const override { return _invisible; }
    void SetInvisible(bool invisible) override { _invisible = invisible; }
    int Priority() const override { return _priority; }

    // TJabberSessionServices
    TPrefController& Prefs() override { return *_prefs; }
    TJabberProfile* Profile() const override { return _profile; }
    TJabberRoster& Roster() override { return roster; }
    TJabberPPDB& PPDB() noexcept { return ppdb; }
    WideString GetUsername() const override;
    WideString GetPassword() const override;
    WideString GetResource() const override;
    WideString EMail() const override { return FEmail; }
    WideString StreamID() const override { return _stream_id; }
    bool isXMPP() const override { return _xmpp; }
    const TXMLTag* xmppFeatures() const override { return _features.get(); }
    bool SSLEnabled() const override { return _ssl_on; }
    bool PasswordMayTravel() const override;
    void setAuthenticated(bool ok, TXMLTag* tag, bool resetStream) override;

    void SetUsername(const WideString& user);
    WideString GetBareJid() const;
    WideString getDisplayUsername() const;
    TXMLStream* Stream() const noexcept { return _stream.get(); }
    bool Authenticated() const noexcept { return _authd; }
    bool CompressionEnabled() const noexcept { return _compression_on; }
    const WideString& Show() const noexcept { return _show; }
    const WideString& Status() const noexcept { return _status; }
    std::vector<WideString>& GetExtList() noexcept { return _extensions; }
    WideString GetExtStr() const;
    TJabberAuth* AuthAgent() const noexcept { return _auth_agent.get(); }

    // Connect without authenticating.
    bool NoAuth = false;
    WideString FEmail;
    // Raw XML appended to every presence the session sends (internal text only).
    std::vector<WideString> Presence_XML;
    StreamFactory streamFactory;

private:
    void StreamCallback(const TXMLStream* from, const std::string& event, TXMLTag* tag);
    void DataEvent(bool send, const WideString& text);
    // The stanza as it may leave: itself, the answer that stands for it, or
    // none (held back and logged once per kind).
    // The text that goes on the wire for the element, judged while the user
    // is hidden; empty when nothing may leave.
    WideString Wire(const TXMLTag& tag);
    // What an outgoing stanza carries of the act that made it.
    struct TStanzaMarks {
        bool byHand = false;         // the user's act made it
        bool ofHandExchange = false; // it belongs to an exchange the user started, to its peer
        bool raw = false;            // text handed over to send as it is
    };
    THiddenJudgement JudgeWire(const TXMLTag& wire, const TStanzaMarks& marks) const;
    // The text that leaves for a judged stanza: itself, the answer that
    // stands for it, or none.
    WideString Judged(const TXMLTag& wire, WideString xml, const THiddenJudgement& judged);
    // The server's list of services came (or none will): what waited for it goes on, judged.
    void ServicesKnown();
    // Takes the held decisions again once the server shows the user.
    void DecideHeldAgain();
    // The address withdrew, or left the roster: its decisions go.
    void DropHeldDecisionsFor(const WideString& jid);
    // A stanza that withdraws held decisions (a subscription cancelled, a
    // roster item removed by the server's push).
    void WithdrawHeldDecisions(const TXMLTag& tag);
    // The stream read past a request (its note): answered through the gate.
    void AnswerDroppedRequest(const TXMLTag& note);
    // The server's answer to a change of the active list that left while
    // hidden: whether it hides the user follows what it now has.
    void TakeActiveAnswer(const TXMLTag& answer);
    // The server's disco#items: the services that count as the server.
    void AskServices();
    void ServicesCallback(const std::string& event, TXMLTag* tag);
    void SendHeader(bool withLang);
    void HandleHeader(TXMLTag& tag);
    // A stanza into the signal chain; an IQ request nobody handled is refused.
    void Route(TXMLTag& tag);
    // The server's push of a changed privacy list.
    bool IsPrivacyPush(const TXMLTag& iq) const;
    void FeaturesStep();
    // Registration or authentication, once TLS and compression are settled.
    void LoginStep();
    void Bind();
    // False (after the TLS error, which closes the connection) when a login
    // would cross an unencrypted connection the user did not allow.
    bool LoginMayGoOn();
    bool ZlibOffered() const;
    void StartAuth();
    void StartTLS();
    void TLSCallback(const std::string& event, TXMLTag* tag);
    void StartCompression(const WideString& method);
    void CompressionCallback(const std::string& event, TXMLTag* tag);
    void CompressionErrorCallback(TXMLTag* tag);
    // A refused or failed switch: reported, and the login goes on without.
    void CompressionRefused(TXMLTag* tag);
    void CompressionDone();
    void ResetStream();
    void BindCallback(const std::string& event, TXMLTag* tag);
    void SessionCallback(const std::string& event, TXMLTag* tag);
    void StartSession(TXMLTag* tag);
    // Reported once per connection, whichever side ended the stream with it.
    void StreamError(TXMLTag* tag);
    void SSLError(TXMLTag* tag);
    // The TLS error ends the login: the event, then the connection closes.
    void TLSFailed();
    void handleDisconnect();
    // Starts the deadline of the next login step ("login_timeout" seconds, 60
    // by default); past it the connection ends as timed out.
    void LoginDeadline();
    void LoginTimedOut();
    // The stream ends here; it is freed once the call that reported its end returned.
    void RetireStream();
    void checkAuthAgent();
    void DropListener(int& id);
    bool IsCurrent(const TXMLStream* stream) const { return stream && stream == _stream.get(); }

    WideString FIDHead;
    int _id = 1;
    TSignalDispatcher _dispatcher;
    TPacketSignal* _filterSignal;
    TPacketSignal* _preSignal;
    TPacketSignal* _packetSignal;
    TPacketSignal* _postSignal;
    TBasicSignal* _unhandledSignal;
    TBasicSignal* _sessionSignal;
    TRosterSignal* _rosterSignal;
    TPresenceSignal* _presSignal;
    TStringSignal* _dataSignal;
    TPacketSignal* _winSignal;
    std::unique_ptr<TPrefController> _prefs;
    // After the dispatcher: they unregister from it when they go.
    TJabberPPDB ppdb;
    TJabberRoster roster;

    std::unique_ptr<TXMLStream> _stream;
    std::vector<std::unique_ptr<TXMLStream>> retired_;
    MessageTarget reaper_;
    TJabberProfile* _profile = nullptr;
    int _priority = 0;
    WideString _show;
    WideString _status;
    bool _register = false;
    WideString _stream_id;
    bool _xmpp = false;
    WideString _cur_server;
    std::unique_ptr<TXMLTag> _features;
    bool _sent_stream = false;
    bool _ssl_on = false;
    bool _compression_on = false;
    bool _polling = false;
    // The stanza that last reached "/unhandled" while Route runs.
    TXMLTag* _unhandled = nullptr;
    bool _stream_error_fired = false;
    int _tls_cb = -1;
    int _tls_fail_cb = -1;
    int _compression_cb = -1;
    int _compression_err_cb = -1;
    WideString _lang;
    bool _authd = false;
    std::unique_ptr<TJabberAuth> _auth_agent;
    bool _first_pres = false;
    bool _invisible = false;
    std::vector<WideString> _avails;
    bool _hiddenChosen = false;
    bool _serverHides = false;
    // An available presence of this stream reached the contacts.
    bool _seenAvailable = false;
    // The user's open marks: each the depth of loops its act runs at.
    std::vector<int> _handLevels;
    // The exchanges the user started or accepted while hidden; each lives
    // while its mark does.
    struct THandExchange {
        WideString peer;
        WideString id;
        std::weak_ptr<const void> mark;
    };
    std::vector<THandExchange> _handExchanges;
    std::vector<WideString> _services;
    // The element SendRaw sends now.
    const TXMLTag* _rawStanza = nullptr;
    // Changes of the active list sent while hidden, by id: the list named.
    std::vector<std::pair<WideString, WideString>> _activeAsked;
    // The server answered (or will not answer) the question for its list.
    bool _servicesKnown = false;
    struct TAwaitingServices {
        std::unique_ptr<TXMLTag> wire;
        TStanzaMarks marks;
    };
    std::vector<TAwaitingServices> _awaitingServices;
    struct THeldDecision {
        WideString jid; // bare
        std::string kind;
        const void* owner;
        std::function<void()> decide;
    };
    std::vector<THeldDecision> _heldDecisions;
    // The peer's queries of those exchanges, by sender and stanza id: their
    // answers go out.
    std::vector<std::pair<WideString, WideString>> _handQueries;
    // The running exchange the stanza belongs to, by the id it carries.
    bool OfHandExchange(const TXMLTag& iq, const WideString& peer);
    void ForgetHandExchanges();
    std::vector<std::string_view> _heldKinds;
    // The server words its answer for a resource that is not there in the
    // query's language where it has one, and nothing but the server knows
    // which it has or its words: the session asks it, once per language,
    // for a resource of the own account that is not there, and answers in
    // what it wrote. Answers in a language being asked wait for it.
    struct TAbsentWait {
        std::unique_ptr<TXMLTag> request;
        WideString source;
    };
    std::map<WideString, std::unique_ptr<TXMLTag>> _absentErrors; // language -> the server's error
    std::map<WideString, std::vector<TAbsentWait>> _absentWaiting;
    // A question the server leaves unanswered lets its answers wait no
    // longer than a few ticks of the timer: they go out in English.
    struct TAbsentQuestion {
        WideString lang;
        unsigned ticksLeft;
    };
    std::map<WideString, TAbsentQuestion> _absentAsked; // by the question's id
    WideString _absentAskedOf;                          // the own resource that is not there
    unsigned _absentQuestions = 0;
    Timer absentTimer_;
    void AbsentQuestionsTick();
    // The answer to one of those questions: taken (the answers waiting go out).
    bool TakeAbsentWording(const TXMLTag& answer);
    void SendAbsentWaiting(const WideString& lang, const TXMLTag* error);
    void ForgetAbsentWording();
    std::vector<WideString> _extensions;
    Timer loginTimer_;
    std::shared_ptr<TJabberSession*> alive_;
};

// The library's one core session.
extern TJabberSession* MainSession;
// The core session, or an error when there is none.
TJabberSession& CoreSession();

} // namespace vx
