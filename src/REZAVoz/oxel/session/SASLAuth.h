// TSASLAuth: SASL on an XMPP 1.0 stream: EXTERNAL (client certificate under
// TLS), DIGEST-MD5 (the server's rspauth checked) and PLAIN (only where a
// password may travel).
#pragma once

#include "REZAVoz/oxel/session/JabberAuth.h"
#include "REZAVoz/oxel/session/SaslDigest.h"
#include "platform/text/WideString.h"

#include <string>

namespace vx {

class TXMLTag;

class TSASLAuth final : public TJabberAuth {
public:
    explicit TSASLAuth(TJabberSessionServices& session);
    ~TSASLAuth() override;

    // Chooses the mechanism from the features: EXTERNAL, DIGEST-MD5, PLAIN,
    // the first one offered and usable. False when none is.
    bool checkSASLFeatures(const TXMLTag* features);
    const std::string& BestMechanism() const noexcept { return _best_mech; }

    void StartAuthentication() override;
    void CancelAuthentication() override;
    bool StartRegistration() override { return false; }
    void CancelRegistration() override {}

private:
    void C1Callback(const std::string& event, TXMLTag* tag);
    void C2Callback(const std::string& event, TXMLTag* tag);
    void FailCallback(const std::string& event, TXMLTag* tag);
    void SuccessCallback(const std::string& event, TXMLTag* tag);
    // Checks the server's rspauth in the decoded text.
    bool CheckRspAuth(const std::string& decoded);
    void Fail();
    // A wrong or missing rspauth: abort (while the exchange is open), close, report.
    void ServerUnproven(bool exchangeOpen);
    void Send(const WideString& name, const std::string& text);
    int Listen(const std::string& element, void (TSASLAuth::*method)(const std::string&, TXMLTag*));

    TJabberSessionServices& _session;
    std::string _best_mech;
    bool _digest = false;
    int _nc = 0;
    TDigestInput digest_;
    std::string _rspauth; // expected
    bool _rspauth_ok = false;
    int _ccb = -1;
    int _fail = -1;
    int _resp = -1;
};

} // namespace vx
