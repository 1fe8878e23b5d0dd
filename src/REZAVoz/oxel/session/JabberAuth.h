// TJabberAuth: an authentication agent of the session, and the process-wide
// registry the session takes its agent from by name.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vx {

class TJabberSessionServices;

class TJabberAuth {
public:
    virtual ~TJabberAuth() = default;
    virtual void StartAuthentication() = 0;
    virtual void CancelAuthentication() = 0;
    // True when a registration was started.
    virtual bool StartRegistration() = 0;
    virtual void CancelRegistration() = 0;
};

using TJabberAuthFactory = std::function<std::unique_ptr<TJabberAuth>(TJabberSessionServices& session)>;

// False when the name (letter case ignored) is registered already.
bool RegisterJabberAuth(const std::string& name, TJabberAuthFactory factory);
// The agent of that name, or none. "XMPP" is registered from the start, and
// "EXTERNAL" with the same agent, whose SASL step offers EXTERNAL when the
// profile names a client certificate.
std::unique_ptr<TJabberAuth> CreateJabberAuth(const std::string& name, TJabberSessionServices& session);

} // namespace vx
