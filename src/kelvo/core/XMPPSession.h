// The XMPP session the program works with, and the login it was started
// with. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

namespace vx::host {

// The default "/service/protocol/xmpp" service of the program's registry as a
// session; none while no plugin has registered one.
ComPtr<IVxXMPPSession> GetXMPPSession();
// The session exists and is logged in.
bool IsXMPPConnected(IVxXMPPSession* session);

// The name and password of the current login, kept by the login cycle so
// that the password can be checked and changed; empty while nobody logged in.
const WideString& LoginName();
const WideString& LoginPassword();
void SetLogin(const WideString& name, const WideString& password);
void SetLoginPassword(const WideString& password);
// Forgets both (logout).
void ClearLogin();

} // namespace vx::host
