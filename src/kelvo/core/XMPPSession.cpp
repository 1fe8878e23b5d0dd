// Main thread only. The kept password is wiped from memory when replaced.
#include "kelvo/core/XMPPSession.h"

#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxService.h"

#include <algorithm>

namespace vx::host {

namespace {

WideString gLoginName;
WideString gLoginPassword;

void Wipe(WideString& text)
{
    std::fill(text.begin(), text.end(), u'\0');
    text.clear();
}

} // namespace

ComPtr<IVxXMPPSession> GetXMPPSession()
{
    ComPtr<IVxService> service;
    if (Failed(ServiceManagerObject()->Get_DefaultService(SERVICE_PROTOCOL_XMPP.Type,
                                                         service.ReleaseAndGetAddressOf())) ||
        !service) {
        (void)GetErrorInfo();
        return nullptr;
    }
    return service.As<IVxXMPPSession>();
}

bool IsXMPPConnected(IVxXMPPSession* session)
{
    TVxXMPPSessionState state = XMPPssDisconnect;
    return session && Succeeded(session->Get_SessionState(&state)) && state == XMPPssConnected;
}

const WideString& LoginName() { return gLoginName; }
const WideString& LoginPassword() { return gLoginPassword; }

void SetLogin(const WideString& name, const WideString& password)
{
    gLoginName = name;
    SetLoginPassword(password);
}

void SetLoginPassword(const WideString& password)
{
    Wipe(gLoginPassword);
    gLoginPassword = password;
}

void ClearLogin()
{
    gLoginName.clear();
    Wipe(gLoginPassword);
}

} // namespace vx::host
