// The remote-assistance viewer: a stand-alone window showing a shared desktop
// in a scrollable panel, with "Request Control", "Release control" and
// "Disconnect". It drives either an assistance client (an offer the user
// took) or a Jingle desktop session (opened from the desktop page), and ends
// with the login: its stream runs apart from the connection to the server. The
// library draws into the panel's paint target and reads the panel's key and
// mouse messages; the window only gives it that panel. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"
#include "platform/loop/MessageTarget.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>

class QScrollArea;
class QToolBar;
class QToolButton;

namespace vx::host {

// The drawing window of the viewer: a message target whose handle names the
// panel's paint target, and which receives every key (system keys, Tab and
// shortcuts included) and every mouse action over the panel as the window
// messages the library's viewer reads.
class TVxAssistanceDrawPanel : public QWidget {
public:
    explicit TVxAssistanceDrawPanel(QWidget* owner = nullptr);
    ~TVxAssistanceDrawPanel() override;

    // The message target's handle: the window the session or client draws into.
    HWND Handle() const { return FTarget.Handle(); }
    // Makes the picture of the remote screen's size (1..8192 a side) and
    // sizes the panel to it.
    void SetScreenSize(int width, int height);
    // What the panel shows now.
    QImage Picture() const;
    // A mouse move over the panel, in panel coordinates (after its message went).
    std::function<void(QPoint point)> OnMouseMove;

    // The virtual-key code of a key event; 0 when none is known.
    static std::uint8_t VirtualKey(const QKeyEvent& event);

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void SendKey(QKeyEvent* event, bool down);
    void SendMouse(UINT msg, const QMouseEvent& event);

    MessageTarget FTarget;
    mutable std::mutex FLock;
    QImage FPicture;
    bool FRegistered = false;
};

class TfrmAssistance : public TVxStandAloneEventForm {
public:
    // Scrolling near the visible edges of the panel, in pixels.
    static constexpr int kEdge = 15;

    explicit TfrmAssistance(QWidget* owner = nullptr);
    ~TfrmAssistance() override;

    // An offer the user took: sizes the panel and the window's limits to the
    // remote screen and accepts the client with the panel as drawing window.
    void AcceptClient(IVxXMPPVNCClient* client);
    // The viewing side of a Jingle desktop session: sizes as above, gives the
    // session the panel's handle and starts it (which accepts it).
    void AttachSession(IVxJingleVNCSession* session);

    IVxXMPPVNCClient* Client() const { return FClient.Get(); }
    IVxJingleVNCSession* Session() const { return FSession.Get(); }

    void btnControlClick();
    void btnReleaseControlClick();
    void btnDisconnectClick();
    // One tick of timCheck: the control state of a client, its end, a repaint.
    void timCheckTimer();
    // Scrolls the view when the point (panel coordinates) lies near an edge
    // of the visible part.
    void ScrollNearEdge(QPoint point);

    QToolBar* tblMain;
    QToolButton* btnDisconnect;
    QToolButton* btnControl;
    QToolButton* btnReleaseControl;
    QScrollArea* srbMain;
    TVxAssistanceDrawPanel* pnlDraw;
    QTimer timCheck;

protected:
    bool OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SizeTo(std::int32_t width, std::int32_t height);
    WideString SessionID() const;
    // Ends the client or the session, once.
    void Terminate();
    // A failed call of a button, shown as an error.
    static void Check(HRESULT hr);

    ComPtr<IVxXMPPVNCClient> FClient;
    ComPtr<IVxJingleVNCSession> FSession;
    std::int32_t FClientStateHook = 0;
    std::int32_t FSessionStateHook = 0;
    std::int32_t FControlHook = 0;
    std::int32_t FDisconnectHook = 0;
    bool FTerminated = false;
};

} // namespace vx::host
