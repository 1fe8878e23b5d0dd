// TStandardAuth: the "XMPP" agent. SASL when the server speaks XMPP 1.0 and
// offers a usable mechanism, else the legacy "jabber:iq:auth" protocol
// (digest, zero-knowledge, or the password where it may travel); in-band
// registration ("jabber:iq:register").
#pragma once

#include "REZAVoz/oxel/session/JabberAuth.h"
#include "REZAVoz/oxel/session/SASLAuth.h"

#include <memory>
#include <string>

namespace vx {

class TJabberIQ;
class TXMLTag;

class TStandardAuth final : public TJabberAuth {
public:
    // The longest zero-knowledge sequence answered.
    static constexpr int kMaxSequence = 100000;

    explicit TStandardAuth(TJabberSessionServices& session);
    ~TStandardAuth() override;

    void StartAuthentication() override;
    void CancelAuthentication() override;
    // Always true; a registration that would send the password in clear
    // ends in "/session/error/reg" at once.
    bool StartRegistration() override;
    void CancelRegistration() override;

    // Log in right after a successful registration.
    bool AutoAuth = false;
    TSASLAuth& SASL() noexcept { return *_sasl_auth; }

private:
    void SendAuthGet();
    void AuthGetCallback(const std::string& event, TXMLTag* tag);
    void AuthCallback(const std::string& event, TXMLTag* tag);
    void RegistrationCallback(const std::string& event, TXMLTag* tag);
    // A tracked request (120 s) whose answer reaches `method` unless it was
    // forgotten meanwhile; it becomes the pending one.
    std::unique_ptr<TJabberIQ> MakeRequest(const WideString& type, const WideString& ns,
                                           void (TStandardAuth::*method)(const std::string&, TXMLTag*));
    void ForgetRequest() noexcept { ++requestNo_; }

    TJabberSessionServices& _session;
    std::unique_ptr<TSASLAuth> _sasl_auth;
    // The number of the pending request; a call-back of another one is ignored.
    int requestNo_ = 0;
    std::shared_ptr<TStandardAuth*> alive_;
};

} // namespace vx
