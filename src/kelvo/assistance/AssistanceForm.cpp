// The remote-assistance viewer. Main thread only.
#include "kelvo/assistance/AssistanceForm.h"

#include "Components/VxComponent/VxShortCut.h"
#include "VxCommon/VxDebug.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/PaintTarget.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vx::host {

namespace {

// The window messages the library's viewer reads from its drawing window.
constexpr UINT kWmPaint = 0x000F;
constexpr UINT kWmKeyDown = 0x0100, kWmKeyUp = 0x0101, kWmSysKeyDown = 0x0104, kWmSysKeyUp = 0x0105;
constexpr UINT kWmMouseMove = 0x0200, kWmLButtonDown = 0x0201, kWmLButtonUp = 0x0202, kWmLButtonDblClk = 0x0203,
               kWmRButtonDown = 0x0204, kWmRButtonUp = 0x0205, kWmRButtonDblClk = 0x0206,
               kWmMButtonDown = 0x0207, kWmMButtonUp = 0x0208, kWmMButtonDblClk = 0x0209, kWmMouseWheel = 0x020A;
constexpr WPARAM kMkLButton = 0x0001, kMkRButton = 0x0002, kMkShift = 0x0004, kMkControl = 0x0008,
                 kMkMButton = 0x0010;

constexpr int kImageDisconnect = 77, kImageControl = 75, kImageReleaseControl = 76;
// Bounds the picture's memory: at 4 bytes a pixel, 8192 x 8192 takes 256 MiB.
constexpr int kMaxSide = 8192;


// The low word of a mouse message's wParam. A left drag with Ctrl held gives 0x0001 | 0x0008 =
// 0x0009; Alt has no bit here.
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= kMkLButton;
    if (buttons & Qt::RightButton)
        keys |= kMkRButton;
    if (buttons & Qt::MiddleButton)
        keys |= kMkMButton;
    if (modifiers & Qt::ShiftModifier)
        keys |= kMkShift;
    if (modifiers & Qt::ControlModifier)
        keys |= kMkControl;
    return keys;
}

// Packs y into the high word and x into the low one: (300, 200) becomes 0x00C8012C. The 16-bit
// casts keep a negative x, as in a drag past the left edge, from spreading its sign bits over y.
LPARAM PointParam(QPoint p)
{
    return (static_cast<LPARAM>(static_cast<std::uint16_t>(p.y())) << 16) | static_cast<std::uint16_t>(p.x());
}

QToolButton* MakeToolButton(QToolBar* bar, const char* name, const char16_t* caption, int image)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(Tr(caption));
    button->setAutoRaise(true);
    // A click on the tool bar must not take the keyboard from the drawing panel.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Without a skin or a glyph the button still works, with its caption alone.
    if (TmodSkin* skin = modSkin()) {
        const QImage glyph = skin->GetPngImage(image);
        if (!glyph.isNull())
            button->setIcon(QIcon(QPixmap::fromImage(glyph)));
    }
    bar->addWidget(button);
    return button;
}

// Null for a null pointer as well as for an object without the interface; the HRESULT is dropped,
// so callers test the result.
template <class I>
ComPtr<I> QueryOf(IUnknown* unknown)
{
    ComPtr<I> result;
    if (unknown)
        (void)unknown->QueryInterface(I::iid, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf()));
    return result;
}

} // namespace

// --- drawing panel ---------------------------------------------------------------

TVxAssistanceDrawPanel::TVxAssistanceDrawPanel(QWidget* owner) : QWidget(owner)
{
    setObjectName("pnlDraw");
    // paintEvent covers the whole exposed rectangle itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking Qt reports moves only while a button is held, and neither the remote
    // pointer nor the scrolling at the edges would follow a bare hover.
    setMouseTracking(true);
}

// The members are destroyed only after this body, so the pixels and the lock outlive the
// registration that points to them.
TVxAssistanceDrawPanel::~TVxAssistanceDrawPanel()
{
    // No draw runs into the picture once this returns.
    if (FRegistered)
        UnregisterPaintTarget(static_cast<std::int64_t>(Handle()));
}

// The paint target holds a raw pointer into the picture, so the old target is withdrawn before the
// picture is replaced and the new one is registered last.
void TVxAssistanceDrawPanel::SetScreenSize(int width, int height)
{
    // A size of 0, as when the remote size could not be read, becomes 1, so the picture is never
    // made with an empty side.
    width = std::clamp(width, 1, kMaxSide);
    height = std::clamp(height, 1, kMaxSide);
    const auto handle = static_cast<std::int64_t>(Handle());
    if (FRegistered)
        UnregisterPaintTarget(handle);
    {
        std::lock_guard lock(FLock);
        FPicture = QImage(width, height, QImage::Format_RGB32);
        FPicture.fill(Qt::black);
    }
    // The target gets the panel's own lock, the one paintEvent and Picture take before they read
    // the pixels.
    FRegistered = RegisterPaintTargetAs(
        handle, {FPicture.bits(), width, height, static_cast<std::int32_t>(FPicture.bytesPerLine()),
                 TVxPixelFormat::Bgrx32, &FLock});
    // The panel is as large as the picture, so panel coordinates are remote screen coordinates,
    // however far the view is scrolled.
    setFixedSize(width, height);
    update();
}

// A deep copy, because a plain QImage copy would share the buffer that the library goes on drawing
// into.
QImage TVxAssistanceDrawPanel::Picture() const
{
    std::lock_guard lock(FLock);
    return FPicture.copy();
}

void TVxAssistanceDrawPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    std::lock_guard lock(FLock);
    if (FPicture.isNull())
        painter.fillRect(event->rect(), Qt::black);
    else
        painter.drawImage(event->rect(), FPicture, event->rect());
}

void TVxAssistanceDrawPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The viewer draws its whole picture again.
    SendMessage(Handle(), kWmPaint);
}

// Tries three sources in turn: the fixed table for modifiers and locks, the native key, then the
// shortcut conversion. The table comes first so that these keys don't depend on what the platform
// reports.
std::uint8_t TVxAssistanceDrawPanel::VirtualKey(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Meta: return 0x5B;
    case Qt::Key_Menu: return 0x5D;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_NumLock: return 0x90;
    case Qt::Key_ScrollLock: return 0x91;
    // Qt turns Shift+Tab into a key of its own; the remote side gets a plain Tab, as Shift went
    // out with its own key event.
    case Qt::Key_Backtab: return 0x09;
    default: break;
    }
    // The X11 keysym where the platform gives one, else Qt's key.
    if (const std::uint32_t keysym = event.nativeVirtualKey())
        if (const std::uint8_t vk = KeySymToVirtualKey(keysym))
            return vk;
    // Of the modifiers only the keypad flag goes into the conversion, and the mask keeps just the
    // key code in the low byte.
    const Qt::KeyboardModifiers keypad = event.modifiers() & Qt::KeypadModifier;
    return static_cast<std::uint8_t>(
        KeyCombinationToShortCut(QKeyCombination(keypad, static_cast<Qt::Key>(event.key()))) & 0xFF);
}

// The event is accepted even when the key has no code, so that an unknown key is dropped here and
// doesn't travel on to the parent widgets.
void TVxAssistanceDrawPanel::SendKey(QKeyEvent* event, bool down)
{
    event->accept();
    const std::uint8_t vk = VirtualKey(*event);
    if (vk == 0)
        return;
    // As the system marks them: with Alt held, Alt itself and F10.
    const bool system = (event->modifiers() & Qt::AltModifier) || vk == 0x12 || vk == 0x79;
    // Alt+F4 goes out as kWmSysKeyDown and a plain F4 as kWmKeyDown. Alt is also tested by its
    // code, so its own press and release count whatever the modifiers say at that moment.
    const UINT msg = system ? (down ? kWmSysKeyDown : kWmSysKeyUp) : (down ? kWmKeyDown : kWmKeyUp);
    // The 1 is the repeat count in the low word of lParam; a held key arrives as further key-down
    // messages.
    SendMessage(Handle(), msg, vk, 1);
}

bool TVxAssistanceDrawPanel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Every key goes to the remote desktop, none to the program's shortcuts.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // Tab and Backtab too, which would move the focus.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    case QEvent::KeyRelease:
        keyReleaseEvent(static_cast<QKeyEvent*>(event));
        return true;
    default:
        return QWidget::event(event);
    }
}

// Refuses every focus step Qt asks for, so the keyboard stays with the remote desktop.
bool TVxAssistanceDrawPanel::focusNextPrevChild(bool) { return false; }

void TVxAssistanceDrawPanel::keyPressEvent(QKeyEvent* event) { SendKey(event, true); }
void TVxAssistanceDrawPanel::keyReleaseEvent(QKeyEvent* event) { SendKey(event, false); }

// Qt counts a button in buttons() on its press but no longer on its release, as Windows does: left
// down carries 0x0001, left up 0.
void TVxAssistanceDrawPanel::SendMouse(UINT msg, const QMouseEvent& event)
{
    SendMessage(Handle(), msg, MouseKeys(event.buttons(), event.modifiers()), PointParam(event.position().toPoint()));
}

void TVxAssistanceDrawPanel::mouseMoveEvent(QMouseEvent* event)
{
    SendMouse(kWmMouseMove, *event);
    // Called after the message, so the remote side gets the position before the view may scroll
    // under the pointer.
    if (OnMouseMove)
        OnMouseMove(event->position().toPoint());
}

void TVxAssistanceDrawPanel::mousePressEvent(QMouseEvent* event)
{
    // The base handler isn't called, so the click takes the focus here; the keys that follow then
    // reach the remote desktop.
    setFocus(Qt::MouseFocusReason);
    switch (event->button()) {
    case Qt::LeftButton: SendMouse(kWmLButtonDown, *event); break;
    case Qt::RightButton: SendMouse(kWmRButtonDown, *event); break;
    case Qt::MiddleButton: SendMouse(kWmMButtonDown, *event); break;
    default: break;
    }
}

void TVxAssistanceDrawPanel::mouseReleaseEvent(QMouseEvent* event)
{
    switch (event->button()) {
    case Qt::LeftButton: SendMouse(kWmLButtonUp, *event); break;
    case Qt::RightButton: SendMouse(kWmRButtonUp, *event); break;
    case Qt::MiddleButton: SendMouse(kWmMButtonUp, *event); break;
    default: break;
    }
}

// Qt sends press, release, double click, release, which matches the Windows order. The base
// handler is left out because it would call mousePressEvent and add a second button-down.
void TVxAssistanceDrawPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    switch (event->button()) {
    case Qt::LeftButton: SendMouse(kWmLButtonDblClk, *event); break;
    case Qt::RightButton: SendMouse(kWmRButtonDblClk, *event); break;
    case Qt::MiddleButton: SendMouse(kWmMButtonDblClk, *event); break;
    default: break;
    }
}

void TVxAssistanceDrawPanel::wheelEvent(QWheelEvent* event)
{
    // An unaccepted wheel event would go on to the scroll area and move the view as well.
    event->accept();
    // A turn of one notch towards the user is -120, which becomes 0xFF88 and fills the high word
    // of wParam; going through 16 bits keeps the sign out of the key flags.
    const auto delta = static_cast<std::uint16_t>(static_cast<std::int16_t>(event->angleDelta().y()));
    const WPARAM keys = MouseKeys(event->buttons(), event->modifiers()) | (static_cast<WPARAM>(delta) << 16);
    SendMessage(Handle(), kWmMouseWheel, keys, PointParam(event->position().toPoint()));
}

// --- viewer ----------------------------------------------------------------------

TfrmAssistance::TfrmAssistance(QWidget* owner) : TVxStandAloneEventForm(owner)
{
    setObjectName("frmAssistance");
    setWindowTitle(Tr(u"Remote Assistance"));
    // close() ends the object's life once control is back in the event loop, so a viewer has to be
    // created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tblMain = new QToolBar(this);
    tblMain->setObjectName("tblMain");
    btnDisconnect = MakeToolButton(tblMain, "btnDisconnect", u"Disconnect", kImageDisconnect);
    btnControl = MakeToolButton(tblMain, "btnControl", u"Request Control", kImageControl);
    btnControl->setCheckable(true);
    btnReleaseControl = MakeToolButton(tblMain, "btnReleaseControl", u"Release control", kImageReleaseControl);
    btnReleaseControl->setEnabled(false);
    layout->addWidget(tblMain);

    srbMain = new QScrollArea(this);
    srbMain->setObjectName("srbMain");
    srbMain->setWidgetResizable(false);
    // A scroll area with the focus would take the arrow and page keys for itself.
    srbMain->setFocusPolicy(Qt::NoFocus);
    pnlDraw = new TVxAssistanceDrawPanel;
    srbMain->setWidget(pnlDraw);
    layout->addWidget(srbMain, 1);
    pnlDraw->OnMouseMove = [this](QPoint point) { ScrollNearEdge(point); };

    resize(862, 641);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    // A click's own toggling gives way to the state the client reports.
    connect(btnControl, &QToolButton::clicked, this, [this] {
        btnControl->setChecked(!btnControl->isChecked());
        btnControlClick();
    });
    connect(btnReleaseControl, &QToolButton::clicked, this, [this] { btnReleaseControlClick(); });
    connect(btnDisconnect, &QToolButton::clicked, this, [this] { btnDisconnectClick(); });
    // Ten ticks a second repaint the panel with what was drawn since and, for a client, read its
    // state.
    timCheck.setInterval(100);
    connect(&timCheck, &QTimer::timeout, this, [this] { timCheckTimer(); });

    // OnEvent tells the four events apart by these handles.
    FClientStateHook = HookEvent(EVENT_XMPP_ASSISTANCE_CLIENT_STATECHANGE);
    FSessionStateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_STATE);
    FControlHook = HookEvent(EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_CHANGE);
    FDisconnectHook = HookEvent(EVENT_XMPP_CORE_DISCONNECT);
}

// The event owner removes the hooks.
TfrmAssistance::~TfrmAssistance()
{
    // Covers a viewer destroyed without being closed; after a close this does nothing.
    Terminate();
}

void TfrmAssistance::SizeTo(std::int32_t width, std::int32_t height)
{
    pnlDraw->SetScreenSize(width, height);
    // No larger than the remote screen in the scroll box, the tool bar above.
    const int frame = 2 * srbMain->frameWidth();
    // Uses the panel's size after clamping, not the size asked for. With a frame 1 pixel wide, a
    // 1920 x 1080 screen allows 1922 x 1082 plus the tool bar's height.
    setMaximumSize(pnlDraw->width() + frame, pnlDraw->height() + frame + tblMain->sizeHint().height());
}

// Takes the client and lets go of any session, so at most one of the two is set; the buttons, the
// timer and Terminate rely on that. The size is set before Accept, so the paint target exists when
// the client gets the handle.
void TfrmAssistance::AcceptClient(IVxXMPPVNCClient* client)
{
    FClient = client;
    FSession = nullptr;
    if (!FClient)
        return;
    // The results of the getters aren't checked; values left at 0 end as a panel of 1 x 1.
    std::int32_t width = 0, height = 0;
    FClient->Get_Width(&width);
    FClient->Get_Height(&height);
    SizeTo(width, height);
    {
        const host::THandScope hand; // the user accepted the view
        // A failure is shown and the window stays open.
        Check(FClient->Accept(static_cast<std::int64_t>(pnlDraw->Handle())));
    }
    timCheck.start();
}

void TfrmAssistance::AttachSession(IVxJingleVNCSession* session)
{
    FSession = session;
    FClient = nullptr;
    if (!FSession)
        return;
    std::int32_t width = 0, height = 0;
    FSession->Get_Width(&width);
    FSession->Get_Height(&height);
    SizeTo(width, height);
    // The handle goes in before Start, so the session knows its drawing window when it begins.
    FSession->Set_Hwnd(static_cast<std::int64_t>(pnlDraw->Handle()));
    if (const ComPtr<IVxJingleSession> jingle = QueryOf<IVxJingleSession>(FSession.Get())) {
        const host::THandScope hand;
        Check(jingle->Start());
    }
    timCheck.start();
}

// Empty when there is no session or it doesn't offer IVxJingleSession.
WideString TfrmAssistance::SessionID() const
{
    WideString id;
    if (const ComPtr<IVxJingleSession> jingle = QueryOf<IVxJingleSession>(FSession.Get()))
        (void)jingle->Get_SessionID(&id);
    return id;
}

// Success is silent. A failure the skin's formatter has no text for is shown by its code, as in
// (80004005); with the final zero that is 11 of the 16 characters.
void TfrmAssistance::Check(HRESULT hr)
{
    if (Succeeded(hr))
        return;
    WideString text = TmodSkin::FormatOleError(hr);
    if (text.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "(%08X)", static_cast<unsigned>(hr));
        text = TranslateText(u"Remote assistance failed.") + Utf8ToWide(code);
    }
    ShowMessageBox(AppName, text, 1);
}

// Only sends the request. The button changes when the control state is reported: by timCheckTimer
// for a client, by OnEvent for a session.
void TfrmAssistance::btnControlClick()
{
    if (FClient)
        Check(FClient->RequestControl());
    else if (FSession)
        Check(FSession->StartControl());
}

void TfrmAssistance::btnReleaseControlClick()
{
    if (FClient)
        Check(FClient->StopControl());
    else if (FSession)
        Check(FSession->StopControl());
}

void TfrmAssistance::btnDisconnectClick() { close(); }

// The repaint serves both kinds of connection; the rest is for a client, as a session reports its
// control and its end through OnEvent.
void TfrmAssistance::timCheckTimer()
{
    pnlDraw->update();
    if (!FClient)
        return;
    WordBool controlled = VARIANT_FALSE;
    FClient->Get_Controled(&controlled);
    btnControl->setChecked(controlled != VARIANT_FALSE);
    btnReleaseControl->setEnabled(controlled != VARIANT_FALSE);
    TVxSISessionState state = XMPPsisInitiate;
    // The same test as in OnEvent, so the window also closes when no event tells of the end. A
    // failed read leaves it open.
    if (Succeeded(FClient->Get_State(&state)) && state > 2)
        close();
}

void TfrmAssistance::ScrollNearEdge(QPoint point)
{
    const QSize visible = srbMain->viewport()->size();
    // The panel's position in the viewport is minus the scroll offset, so this is the visible part
    // in panel coordinates: scrolled down by 200 in a viewport 600 high, it spans y 200 to 800.
    const QRect view(-pnlDraw->x(), -pnlDraw->y(), visible.width(), visible.height());
    QScrollBar* vertical = srbMain->verticalScrollBar();
    QScrollBar* horizontal = srbMain->horizontalScrollBar();
    // In that example y below 215 scrolls up and y above 785 scrolls down, 15 pixels per move.
    // Only one direction is taken each time, the vertical one first in a corner; the scroll bars
    // stop at their own limits.
    if (point.y() < view.top() + kEdge)
        vertical->setValue(vertical->value() - kEdge);
    else if (point.y() > view.top() + view.height() - kEdge)
        vertical->setValue(vertical->value() + kEdge);
    else if (point.x() < view.left() + kEdge)
        horizontal->setValue(horizontal->value() - kEdge);
    else if (point.x() > view.left() + view.width() - kEdge)
        horizontal->setValue(horizontal->value() + kEdge);
    else
        return;
    srbMain->viewport()->update();
}

bool TfrmAssistance::OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // The hook members start at 0, so a zero handle would match one that was never set.
    if (hookHandle == 0)
        return false;
    if (hookHandle == FDisconnectHook) {
        // The login ended (a logout, a lost connection, another account):
        // the peer it reached is no longer shown or controlled. The stream
        // to it runs apart from the connection to the server and would
        // otherwise go on into the next login.
        close();
    } else if (hookHandle == FClientStateHook) {
        // Other clients raise this event too; only the one shown here may close the window.
        if (FClient && wParam.ToInterface<IVxXMPPVNCClient>().Get() == FClient.Get()) {
            TVxSISessionState state = XMPPsisInitiate;
            if (Succeeded(FClient->Get_State(&state)) && state > 2)
                close();
        }
    } else if (hookHandle == FSessionStateHook) {
        if (FSession && lParam.ToString() == SessionID()) {
            TVxJingleSessionState state = XMPPJssInitiate;
            if (const ComPtr<IVxJingleSession> jingle = QueryOf<IVxJingleSession>(FSession.Get()))
                (void)jingle->Get_State(&state);
            // Either the session's own state or the one the event carries is enough to close.
            if (state == XMPPJssTerminate || wParam.ToInt32() == XMPPJssTerminate)
                close();
        }
    } else if (hookHandle == FControlHook) {
        // The session itself, not one that shares its id (each initiator
        // chooses its own ids, so two sessions may carry the same one).
        const ComPtr<IVxJingleSession> changed = wParam.ToInterface<IVxJingleSession>();
        // Both sides are compared as IVxJingleSession, because the IVxJingleVNCSession pointer of
        // the same object may have another address.
        if (FSession && changed && changed.Get() == QueryOf<IVxJingleSession>(FSession.Get()).Get()) {
            const bool controlled = lParam.ToInt32() != 0;
            btnControl->setEnabled(!controlled);
            btnControl->setChecked(controlled);
            btnReleaseControl->setEnabled(controlled);
        }
    }
    return false;
}

void TfrmAssistance::changeEvent(QEvent* event)
{
    TVxStandAloneEventForm::changeEvent(event);
    // The event comes for losing activation too; only on gaining it does the panel take the
    // keyboard.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        pnlDraw->setFocus(Qt::ActiveWindowFocusReason);
}

void TfrmAssistance::closeEvent(QCloseEvent* event)
{
    // Stopped first, so no tick asks a client that has already been ended.
    timCheck.stop();
    Terminate();
    TVxStandAloneEventForm::closeEvent(event);
}

void TfrmAssistance::Terminate()
{
    // The flag is set before the calls below, so an event they raise that closes the window again
    // finds the work done.
    if (std::exchange(FTerminated, true))
        return;
    if (FClient) {
        FClient->Terminate();
    } else if (FSession) {
        if (const ComPtr<IVxJingleSession> jingle = QueryOf<IVxJingleSession>(FSession.Get())) {
            TVxJingleSessionState state = XMPPJssTerminate;
            // A session that has already ended, or whose state can't be read, isn't told to
            // terminate.
            if (Succeeded(jingle->Get_State(&state)) && state != XMPPJssTerminate)
                jingle->Terminate();
        }
    }
}

} // namespace vx::host
