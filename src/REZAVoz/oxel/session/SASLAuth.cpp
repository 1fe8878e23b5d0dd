/*
 * Chooses a SASL mechanism from the server's stream features and runs the login exchange with it.
 * checkSASLFeatures has to succeed first, because StartAuthentication works with the mechanism it
 * stored. From there packet listeners drive the exchange: PLAIN and EXTERNAL send one element and
 * wait for the verdict, while DIGEST-MD5 goes through C1Callback and must also see the server's
 * own proof before a success counts. Every outcome removes the listeners and is reported through
 * the session's setAuthenticated.
 */
#include "REZAVoz/oxel/session/SASLAuth.h"

#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/Random.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <algorithm>
#include <vector>

namespace vx {

namespace {

constexpr WideStringView kSaslNs = u"urn:ietf:params:xml:ns:xmpp-sasl";
// In order of preference: the first one that is offered and usable wins, whatever the server's
// order. With PLAIN and DIGEST-MD5 both offered and enabled, DIGEST-MD5 is taken.
constexpr const char* kMechanisms[] = {"EXTERNAL", "DIGEST-MD5", "PLAIN"};

bool Offered(const std::vector<WideString>& offered, const char* name)
{
    return std::any_of(offered.begin(), offered.end(),
                       [&](const WideString& m) { return WideSameText(m, Utf8ToWide(name)); });
}

} // namespace

TSASLAuth::TSASLAuth(TJabberSessionServices& session) : _session(session) {}

TSASLAuth::~TSASLAuth() { CancelAuthentication(); }

bool TSASLAuth::checkSASLFeatures(const TXMLTag* features)
{
    // Cleared first, so that after a false return no earlier choice remains and
    // StartAuthentication reports a failure.
    _best_mech.clear();
    const TXMLTag* mechanisms = features ? features->GetFirstTag(u"mechanisms") : nullptr;
    if (!mechanisms)
        return false;
    std::vector<WideString> offered;
    for (const TXMLTag* m : mechanisms->ChildTags())
        offered.push_back(m->Data());
    // Mechanisms the user switched off (for a server known to mishandle one).
    std::vector<WideString> disabled;
    _session.Prefs().fillStringlist("sasl_disabled_mechanisms", disabled);

    const TJabberProfile* profile = _session.Profile();
    for (const char* name : kMechanisms) {
        if (!Offered(offered, name) || Offered(disabled, name))
            continue;
        const std::string_view mech = name;
        // EXTERNAL logs in by the client certificate, so it needs one in the profile and a stream
        // already under TLS.
        if (mech == "EXTERNAL" && (!profile || profile->SSL_Cert.empty() || !_session.SSLEnabled()))
            continue;
        // PLAIN carries the password itself.
        if (mech == "PLAIN" && !_session.PasswordMayTravel())
            continue;
        _best_mech = name;
        return true;
    }
    return false;
}

// The namespace in the path keeps out elements of the same name from other protocols. The callback
// holds this object's address, so the returned id must be unregistered before the object goes.
int TSASLAuth::Listen(const std::string& element, void (TSASLAuth::*method)(const std::string&, TXMLTag*))
{
    return _session.RegisterCallback(
        "/packet/" + element + "[@xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"]",
        {[this, method](const std::string& event, TXMLTag* tag) { (this->*method)(event, tag); }, "TSASLAuth",
         element + "Callback"});
}

void TSASLAuth::Send(const WideString& name, const std::string& text)
{
    TXMLTag tag(name);
    tag.setAttribute(u"xmlns", kSaslNs);
    if (name == u"auth")
        tag.setAttribute(u"mechanism", Utf8ToWide(_best_mech));
    if (!text.empty())
        tag.AddCData(Utf8ToWide(text));
    _session.SendElement(tag);
}

void TSASLAuth::StartAuthentication()
{
    // Drops the listeners of an earlier attempt; the resets below keep its proof from counting for
    // this one.
    CancelAuthentication();
    _digest = false;
    _rspauth.clear();
    _rspauth_ok = false;
    if (_best_mech != "DIGEST-MD5" && _best_mech != "PLAIN" && _best_mech != "EXTERNAL") {
        _session.setAuthenticated(false, nullptr, false);
        return;
    }
    // Listeners are in place before the first element leaves, so no answer can come without a
    // handler.
    _fail = Listen("failure", &TSASLAuth::FailCallback);
    _resp = Listen("success", &TSASLAuth::SuccessCallback);
    if (_best_mech == "DIGEST-MD5") {
        _digest = true;
        _nc = 0;
        digest_ = {};
        _ccb = Listen("challenge", &TSASLAuth::C1Callback);
        Send(u"auth", {});
    } else if (_best_mech == "PLAIN") {
        const std::string user = WideToUtf8(_session.GetUsername());
        const std::string text = user + "@" + WideToUtf8(_session.GetServer()) + '\0' + user + '\0' +
                                 WideToUtf8(_session.GetPassword());
        Send(u"auth", Base64Encode(text));
    } else {
        Send(u"auth", {});
    }
}

void TSASLAuth::CancelAuthentication()
{
    // Ids go back to -1 so that a repeated call, as from the destructor, does not hand over an id
    // that is no longer ours.
    for (int* id : {&_ccb, &_fail, &_resp}) {
        _session.UnRegisterCallback(*id);
        *id = -1;
    }
}

void TSASLAuth::Fail()
{
    CancelAuthentication();
    _session.setAuthenticated(false, nullptr, false);
}

void TSASLAuth::C1Callback(const std::string& event, TXMLTag* tag)
{
    std::string decoded;
    if (event != "xml" || !tag || !Base64Decode(WideToUtf8(tag->Data()), decoded)) {
        Fail();
        return;
    }
    const auto directives = ParseDigestChallenge(decoded);
    // Counts the responses to this login's challenges; the first one carries 1.
    ++_nc;
    digest_.realm = DigestDirective(directives, "realm");
    digest_.nonce = DigestDirective(directives, "nonce");
    digest_.username = WideToUtf8(_session.GetUsername());
    digest_.password = WideToUtf8(_session.GetPassword());
    // 64 bytes from the secure source, as Base64, hashed: 32 hex digits.
    digest_.cnonce = Md5Hex(Base64Encode(TRandom::CreateRand(64)));
    digest_.digestUri = "xmpp/" + WideToUtf8(_session.GetServer());
    digest_.nc = _nc;
    // The expected proof and the response text are both worked out before the password is wiped
    // from digest_.
    _rspauth = DigestRspAuthValue(digest_);

    // The next challenge carries the server's proof, so the handler is swapped before the response
    // that brings it.
    _session.UnRegisterCallback(_ccb);
    _ccb = Listen("challenge", &TSASLAuth::C2Callback);
    const std::string response = DigestResponseText(digest_);
    digest_.password.clear();
    Send(u"response", Base64Encode(response));
}

void TSASLAuth::ServerUnproven(bool exchangeOpen)
{
    // The server does not know the password: whoever answers here is not our
    // server. The exchange is aborted and the connection ends, whoever hosts us.
    CancelAuthentication();
    // After a success the server has already closed the exchange, so there is nothing left to
    // abort.
    if (exchangeOpen)
        Send(u"abort", {});
    _session.Disconnect();
    _session.setAuthenticated(false, nullptr, false);
}

bool TSASLAuth::CheckRspAuth(const std::string& decoded)
{
    const std::string value = DigestDirective(ParseDigestChallenge(decoded), "rspauth");
    // An empty value must not match: _rspauth is itself empty until C1Callback has run, so a
    // success sent before any challenge would otherwise pass as proof.
    _rspauth_ok = !value.empty() && value == _rspauth;
    return _rspauth_ok;
}

void TSASLAuth::C2Callback(const std::string& event, TXMLTag* tag)
{
    // The first challenge after the digest proves that the server knows the
    // password too; later ones get the empty response.
    if (!_rspauth_ok) {
        std::string decoded;
        if (event != "xml" || !tag || !Base64Decode(WideToUtf8(tag->Data()), decoded) || !CheckRspAuth(decoded)) {
            ServerUnproven(true);
            return;
        }
    }
    Send(u"response", {});
}

void TSASLAuth::FailCallback(const std::string&, TXMLTag*) { Fail(); }

void TSASLAuth::SuccessCallback(const std::string&, TXMLTag* tag)
{
    // Skipped for PLAIN and EXTERNAL, and when C2Callback has already checked the proof.
    if (_digest && !_rspauth_ok) {
        // The rspauth may come as the success's additional data instead.
        std::string decoded;
        if (!tag || !Base64Decode(WideToUtf8(tag->Data()), decoded) || !CheckRspAuth(decoded)) {
            ServerUnproven(false);
            return;
        }
    }
    // The listeners go before the report, because the session opens a new stream on it.
    CancelAuthentication();
    _session.setAuthenticated(true, tag, true);
}

} // namespace vx
