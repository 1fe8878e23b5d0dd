// TJabberSessionServices: what the authentication agents, the roster and the
// subscription controller need of their session beyond the link: the
// preferences, the active profile, the roster and the state of the stream.
// TJabberSession implements it; tests use a double.
#pragma once

#include "REZAVoz/oxel/signals/JabberSessionLink.h"

namespace vx {

class TJabberProfile;
class TJabberRoster;
class TPrefController;

class TJabberSessionServices : public TJabberSessionLink {
public:
    virtual TPrefController& Prefs() = 0;
    // The active profile, or none.
    virtual TJabberProfile* Profile() const = 0;
    virtual TJabberRoster& Roster() = 0;

    // From the profile; empty without one.
    virtual WideString GetUsername() const = 0;
    virtual WideString GetPassword() const = 0;
    virtual WideString GetResource() const = 0;
    // Sent with a registration.
    virtual WideString EMail() const = 0;

    // The "id" of the server's stream header.
    virtual WideString StreamID() const = 0;
    // The server's header said version "1.0".
    virtual bool isXMPP() const = 0;
    // The last stream features, or none.
    virtual const TXMLTag* xmppFeatures() const = 0;
    // The stream runs under TLS.
    virtual bool SSLEnabled() const = 0;
    // A password may travel as it is: the stream is encrypted, or the user
    // allowed plain text ("allow_plain_password").
    virtual bool PasswordMayTravel() const = 0;

    // The agents' report: when not ok "/session/error/auth" with the element;
    // when ok the session opens a new stream (after SASL) or starts the session.
    virtual void setAuthenticated(bool ok, TXMLTag* tag, bool resetStream) = 0;
    // Ends the connection (a server that failed to prove itself).
    virtual void Disconnect() = 0;

protected:
    ~TJabberSessionServices() = default;
};

} // namespace vx
