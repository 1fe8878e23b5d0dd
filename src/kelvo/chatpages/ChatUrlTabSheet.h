// A side panel that shows a web page. The page reaches the chat window's
// service as its window.external, and only while it comes from the origin
// (scheme, host and port) of the panel's own URL, over "https" or from a
// loopback host. Main thread only.
#pragma once

#include "kelvo/chatpages/ChatTabSheets.h"

#include <QUrl>

class QWebChannel;
class QWebEngineView;

namespace vx::host {

// Whether a panel of that address may reach the service at all: a page over
// "https", or over plain "http" from this computer (a loopback host). Any
// other page could be changed by anyone on the network path.
bool PanelMayReachService(const QUrl& url);

class TVxURLTabSheet : public TVxPanelTabSheet {
public:
    using TVxPanelTabSheet::TVxPanelTabSheet;
    ~TVxURLTabSheet() override;

    // A new handle also makes the browser, once, while the registry holds the panel.
    void SetHandle(std::int32_t handle) override;
    // The chat frame's service as the page's external object; E_FAIL without one.
    HRESULT GetExternal(IDispatch** result) const;

    QWebEngineView* Browser() const { return FBrowser; }

    // Internal: the page's main frame committed a page of that address; the
    // service is offered to it only on the panel's origin.
    void Navigating(const QUrl& url);
    // Internal: the main frame starts to navigate there; leaving the panel's
    // origin takes the service away at once.
    void NavigationStarts(const QUrl& url);
    // Internal: the address of the page shown has the panel's origin, and
    // that origin may reach the service (PanelMayReachService).
    bool OnPanelOrigin() const;

private:
    void CreateBrowser();

    QWebEngineView* FBrowser = nullptr; // a child: freed with the page
    QWebChannel* FChannel = nullptr;
    QUrl FPanelUrl;
    // The address the main frame last committed (empty while it leaves the panel's origin).
    QUrl FShownUrl;
};

} // namespace vx::host
