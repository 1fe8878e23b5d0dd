// Web single sign-on: the main window's portal and network-disk actions post
// the current login to the portal's login handler named in config.ini and
// open the signed-in page the portal answers in the desktop's browser.
// Main thread only.
#pragma once

#include "kelvo/portal/PortalConfig.h"
#include "kelvo/portal/PortalHttp.h"

namespace vx::host {

// The User-Agent of the sign-on requests (portals may look at it).
inline constexpr const char* kSignOnUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// A warning box captioned "提示", as every portal message is shown.
void ShowPortalWarning(const QString& text);
// Why the "OAInfo" section cannot be used, for the warning box; empty when it can.
QString OAInfoProblem(const TVxOAInfo& info);

// A link the desktop could not open (no browser) is told of in a box with its
// address, as the portal's pages are; once at start.
void TellOfMissingBrowser();

class TVxWebSignOn {
public:
    TVxWebSignOn();

    // The portal itself, and its network-disk page ("ActionField=edisk").
    void Ac_OAExecute();
    void Ac_NetDiskExecute();

    // The client `oahttp`: its cookies live as long as the login.
    TVxPortalHttp& Http() { return FHttp; }
    // The login ended: an answer still to come is dropped (it would open the
    // page of the account that left) and the portal's cookies are forgotten.
    void EndLogin();

private:
    void SignOn(bool netDisk);

    TVxPortalHttp FHttp;
};

} // namespace vx::host
