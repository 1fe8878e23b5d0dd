/*
 * Logs in to and registers with a server, and keeps the table from which login agents are created
 * by name. Login goes to the SASL agent if that finds a usable mechanism; otherwise a "get" asks
 * which legacy fields the server takes, and its answer leads to a "set" carrying the strongest
 * proof offered. Requests share one running number: making or forgetting a request raises it, so
 * only the answer to the latest one is acted on. Results reach the session as events or through
 * setAuthenticated.
 */
#include "REZAVoz/oxel/session/StandardAuth.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/oxel/xml/ValueReaders.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <map>

namespace vx {

namespace {

constexpr int kRequestSeconds = 120;


// Folds ASCII letters only, independent of the locale, so that registering and looking up a name
// always agree.
std::string Lower(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

struct Registry {
    std::map<std::string, TJabberAuthFactory> factories;
    Registry()
    {
        const TJabberAuthFactory standard = [](TJabberSessionServices& s) -> std::unique_ptr<TJabberAuth> {
            return std::make_unique<TStandardAuth>(s);
        };
        factories.emplace("xmpp", standard);
        // A client certificate asks for "EXTERNAL": the standard agent offers
        // that mechanism itself when the profile names a certificate.
        factories.emplace("external", standard);
    }
};

Registry& TheRegistry()
{
    // Built on first use, so a registration made during static initialisation elsewhere already
    // finds the standard entries.
    static Registry registry;
    return registry;
}

} // namespace

bool RegisterJabberAuth(const std::string& name, TJabberAuthFactory factory)
{
    // emplace leaves an existing entry alone: registering "XMPP" returns false, because "xmpp" is
    // there from the start.
    return TheRegistry().factories.emplace(Lower(name), std::move(factory)).second;
}

std::unique_ptr<TJabberAuth> CreateJabberAuth(const std::string& name, TJabberSessionServices& session)
{
    const auto& factories = TheRegistry().factories;
    const auto it = factories.find(Lower(name));
    return it == factories.end() ? nullptr : it->second(session);
}

TStandardAuth::TStandardAuth(TJabberSessionServices& session)
    : _session(session), _sasl_auth(std::make_unique<TSASLAuth>(session)),
      alive_(std::make_shared<TStandardAuth*>(this))
{
}

TStandardAuth::~TStandardAuth() { *alive_ = nullptr; }

std::unique_ptr<TJabberIQ> TStandardAuth::MakeRequest(const WideString& type, const WideString& ns,
                                                     void (TStandardAuth::*method)(const std::string&, TXMLTag*))
{
    // The number is captured by value. If this request gets 5 and ForgetRequest then makes the
    // counter 6, its answer finds 5 != 6 and is dropped.
    const int number = ++requestNo_;
    const std::weak_ptr<TStandardAuth*> alive = alive_;
    auto callback = [alive, number, method](const std::string& event, TXMLTag* tag) {
        const auto self = alive.lock();
        if (!self || !*self || (*self)->requestNo_ != number)
            return; // forgotten
        ((*self)->*method)(event, tag);
    };
    auto iq = std::make_unique<TJabberIQ>(_session, kRequestSeconds,
                                          TSignalMethod<TSignalEvent>(callback, "TStandardAuth"),
                                          _session.generateID());
    iq->iqType = type;
    iq->setNamespace(ns);
    return iq;
}

void TStandardAuth::StartAuthentication()
{
    // checkSASLFeatures also picks the mechanism, so it must run before the SASL agent is started.
    if (_session.isXMPP() && _sasl_auth->checkSASLFeatures(_session.xmppFeatures())) {
        _sasl_auth->StartAuthentication();
        return;
    }
    const TJabberProfile* profile = _session.Profile();
    // With WinLogin set there is no fall-back to the legacy login, which needs a password or a
    // hash of it.
    if (profile && profile->WinLogin) {
        _session.FireEvent("/session/error/auth", nullptr);
        return;
    }
    SendAuthGet();
}

void TStandardAuth::CancelAuthentication()
{
    // Both paths are stopped, since either the SASL exchange or a legacy request may be under way.
    if (_session.isXMPP())
        _sasl_auth->CancelAuthentication();
    ForgetRequest();
}

void TStandardAuth::CancelRegistration() { ForgetRequest(); }

void TStandardAuth::SendAuthGet()
{
    ForgetRequest();
    auto iq = MakeRequest(u"get", u"jabber:iq:auth", &TStandardAuth::AuthGetCallback);
    if (const WideString user = _session.GetUsername(); !user.empty())
        iq->qTag->AddBasicTag(u"username", user);
    TJabberIQ::Send(std::move(iq));
}

void TStandardAuth::AuthGetCallback(const std::string&, TXMLTag* tag)
{
    ForgetRequest();
    // A missing tag counts as a failure too. Only error code 401 is reported as an unknown
    // account; everything else, the missing tag included, is a plain login error.
    if (!tag || tag->AttributeView(u"type") == u"error") {
        const TXMLTag* error = tag ? tag->GetFirstTag(u"error") : nullptr;
        if (error && error->AttributeView(u"code") == u"401")
            _session.FireEvent("/session/error/noaccount", tag);
        else
            _session.FireEvent("/session/error/auth", tag);
        return;
    }
    const TXMLTag* query = tag->GetFirstTag(u"query");
    if (!query)
        return;

    auto iq = MakeRequest(u"set", u"jabber:iq:auth", &TStandardAuth::AuthCallback);
    if (const WideString user = _session.GetUsername(); !user.empty())
        iq->qTag->AddBasicTag(u"username", user);
    iq->qTag->AddBasicTag(u"resource", _session.GetResource());

    const TXMLTag* sequence = query->GetFirstTag(u"sequence");
    const TXMLTag* token = query->GetFirstTag(u"token");
    // Without a sequence the digest is preferred, and the password itself goes out only if the
    // session allows it.
    if (!sequence) {
        if (query->TagExists(u"digest")) {
            // Hashing the stream ID together with the password ties the digest to this stream, so
            // the value differs on the next one.
            iq->qTag->AddBasicTag(u"digest", Sha1Hash(Trimmed(_session.StreamID() + _session.GetPassword())));
        } else if (_session.PasswordMayTravel()) {
            iq->qTag->AddBasicTag(u"password", _session.GetPassword());
        } else {
            // Only the password in clear is offered, on a stream that is not encrypted.
            _session.FireEvent("/session/error/auth", nullptr);
            // The request built above is destroyed unsent on this return.
            return;
        }
    } else {
        // Zero-knowledge (the old XEP-0078 form); a sequence without token, or
        // one past the bound, cannot be answered.
        const int count = SToInt(sequence->DataView());
        // The count comes from the server and sets how many hashes are computed below, so it is
        // bounded before the loop.
        if (!token || count < 0 || count > kMaxSequence) {
            _session.FireEvent("/session/error/auth", tag);
            return;
        }
        // The start value is already the hash of the hashed password plus token; the loop adds one
        // hash per count. A count of 0 sends the start value itself, a count of 2 hashes it twice
        // more.
        WideString h = Sha1Hash(Trimmed(Sha1Hash(_session.GetPassword())) + Trimmed(token->DataView()));
        for (int i = 0; i < count; ++i)
            h = Sha1Hash(h);
        iq->qTag->AddBasicTag(u"hash", h);
    }
    TJabberIQ::Send(std::move(iq));
}

void TStandardAuth::AuthCallback(const std::string&, TXMLTag* tag)
{
    ForgetRequest();
    // No tag means there is no answer to pass on, so the failure is reported without one; a
    // server's refusal hands its tag over.
    if (!tag)
        _session.setAuthenticated(false, nullptr, false);
    else if (tag->AttributeView(u"type") != u"error")
        _session.setAuthenticated(true, tag, false);
    else
        _session.setAuthenticated(false, tag, false);
}

bool TStandardAuth::StartRegistration()
{
    // Drops a login request still pending, so that its late answer cannot interfere with the
    // registration.
    ForgetRequest();
    if (!_session.PasswordMayTravel()) {
        _session.FireEvent("/session/error/reg", nullptr);
        return true;
    }
    auto iq = MakeRequest(u"set", u"jabber:iq:register", &TStandardAuth::RegistrationCallback);
    iq->qTag->AddBasicTag(u"username", _session.GetUsername());
    iq->qTag->AddBasicTag(u"password", _session.GetPassword());
    if (const WideString email = _session.EMail(); !email.empty())
        iq->qTag->AddBasicTag(u"email", email);
    TJabberIQ::Send(std::move(iq));
    return true;
}

void TStandardAuth::RegistrationCallback(const std::string&, TXMLTag* tag)
{
    ForgetRequest();
    if (!tag) {
        _session.FireEvent("/session/error/reg", nullptr);
        return;
    }
    if (tag->AttributeView(u"type") == u"error") {
        _session.FireEvent("/session/error/reg", tag);
        return;
    }
    // With AutoAuth the login follows directly and "/session/regok" is not fired; the listener
    // then sees only the outcome of the login.
    if (AutoAuth)
        StartAuthentication();
    else
        _session.FireEvent("/session/regok", tag);
}

} // namespace vx
