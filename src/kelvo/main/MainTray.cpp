// The main window's tray icon with its blinking while chat messages wait,
// the tray click, closing and minimising to the tray, and docking at the
// screen edges with automatic hiding at the top edge.
//
// Where the desktop has no tray the window is never hidden: minimising stays
// a minimise and closing ends the program, so that it is never out of reach.
#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/skin/ModSkin.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMoveEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindowStateChangeEvent>

namespace vx::host {

QRect SnapToEdges(const QRect& window, const QRect& screen, int edge)
{
    QRect snapped = window;
    if (window.left() - screen.left() < edge)
        snapped.moveLeft(screen.left());
    else if (window.right() + 1 > screen.right() + 1 - edge)
        snapped.moveRight(screen.right());
    if (window.top() - screen.top() < edge)
        snapped.moveTop(screen.top());
    else if (window.bottom() + 1 > screen.bottom() + 1 - edge)
        snapped.moveBottom(screen.bottom());
    return snapped;
}

int AutoHideTop(const QRect& window, const QPoint& cursor, int edge, int screenTop)
{
    return window.contains(cursor) ? screenTop : screenTop + edge - window.height();
}

bool TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TfrmMain::CreateTray()
{
    FHasTray = TrayAvailable();
    triMain = new QSystemTrayIcon(this);
    triMain->setObjectName(QStringLiteral("triMain"));
    triMain->setContextMenu(popMain);
    connect(triMain, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            TrayClick();
    });
    SetTrayIcon(modSkin() ? modSkin()->IconOffline : QIcon());
    UpdateTrayHint();

    timMsgCheck.setInterval(500);
    connect(&timMsgCheck, &QTimer::timeout, this, [this] { timMsgCheckTimer(); });
    AutoHideTimer.setInterval(1000);
    connect(&AutoHideTimer, &QTimer::timeout, this, [this] { AutoHideTick(); });
    FMoveEnded.setSingleShot(true);
    FMoveEnded.setInterval(250);
    connect(&FMoveEnded, &QTimer::timeout, this, [this] { MoveEnded(); });
}

void TfrmMain::ActivateTray()
{
    if (FHasTray)
        triMain->show();
    else
        DebugMsg("no system tray here: the main window is never hidden, and closing it ends the program");
}

void TfrmMain::SetTrayIcon(const QIcon& icon)
{
    FTrayIcon = icon;
    triMain->setIcon(icon);
}

QIcon TfrmMain::ShowIcon(int show) const
{
    TmodSkin* skin = modSkin();
    if (!skin)
        return {};
    switch (show) {
    case XMPPswAway:
        return skin->IconAway;
    case XMPPswChat:
        return skin->IconChat;
    case XMPPswDnd:
        return skin->IconDnd;
    case XMPPswXa:
        return skin->IconXa;
    case XMPPswOffline:
        return skin->IconInvisible;
    default:
        return skin->IconOnline;
    }
}

void TfrmMain::UpdateTrayIcon()
{
    if (!modSkin())
        return;
    if (!FLoggedIn || !IsXMPPConnected(XMPPSession.Get())) {
        SetTrayIcon(modSkin()->IconOffline);
        FTrayIconIndex = 0;
        return;
    }
    SetTrayIcon(ShowIcon(OwnShow()));
    FTrayIconIndex = 0;
}

void TfrmMain::timMsgCheckTimer()
{
    try {
        if (!IsXMPPConnected(XMPPSession.Get()))
            return;
        TVxMessagePool* pool = host::MessagePool();
        const int waiting = pool ? pool->GetMessagesOfType(XMPPmtChat)->Count() : 0;
        if (waiting == 0 || FTrayIconIndex != 0) {
            SetTrayIcon(ShowIcon(OwnShow()));
            FTrayIconIndex = 0;
        } else {
            SetTrayIcon(modSkin() ? modSkin()->IconMessage : QIcon());
            FTrayIconIndex = 1;
        }
    } catch (const std::exception& e) {
        // Stopped until the next login.
        timMsgCheck.stop();
        DebugMsg(std::string("tray blinking stopped: ") + e.what());
    }
}

void TfrmMain::TrayClick()
{
    TVxMessagePool* pool = host::MessagePool();
    if (pool && pool->GetMessagesOfType(XMPPmtChat)->Count() > 0) {
        if (IVxMsgConcentrator* router = host::MsgConcentrator())
            OleCheck(router->OpenChat(pool->GetLastSenderOfType(XMPPmtChat)));
        return;
    }
    showNormal();
    show();
    raise();
    activateWindow();
    if (AutoHideTimer.isActive()) {
        move(x(), ScreenArea().top());
        AutoHideTimer.stop();
        SetTopmost(false);
    }
}

void TfrmMain::UpdateTrayHint()
{
    WideString hint = AppName;
    if (FLoggedIn && IsXMPPConnected(XMPPSession.Get())) {
        ComPtr<IVxXMPPVCard> card;
        WideString nick;
        if (Succeeded(XMPPSession->QueryVCard(GetOwnJID(), card.ReleaseAndGetAddressOf())) && card)
            OleCheck(card->Get_NickName(&nick));
        else
            (void)GetErrorInfo();
        if (!nick.empty())
            hint += u"\r\n" + nick;
    }
    triMain->setToolTip(OutsideToolTip(Q(hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
}

// --- closing and minimising ---------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent* event)
{
    event->ignore();
    TVxConfigData& config = *GlobalConfigData();
    const bool toTray = FHideOnClose || config.Get(config.MainStore(), Con_Main_CloseToTray);
    FHideOnClose = false;
    // Closing to the tray needs a tray. A desktop without one often has no
    // taskbar either, where a minimised window cannot be found again and the
    // program would stay online unseen: there the close ends the program, as
    // it does with closing to the tray turned off.
    if (toTray && FHasTray) {
        hide();
        return;
    }
    AcExit();
}

void TfrmMain::MinimizeToTray()
{
    // A minimise is a close that only hides.
    FHideOnClose = true;
    close();
}

// --- docking --------------------------------------------------------------------

QRect TfrmMain::ScreenArea() const
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 0, 0);
}

void TfrmMain::moveEvent(QMoveEvent* event)
{
    TVxStandAloneEventForm::moveEvent(event);
    if (FPlacing)
        return;
    // The window manager moves the window: the docking waits until it stopped.
    AutoHideTimer.stop();
    FMoveEnded.start();
}

void TfrmMain::MoveEnded()
{
    const QRect snapped = SnapToEdges(frameGeometry(), ScreenArea(), EdgeSize);
    if (snapped.topLeft() != frameGeometry().topLeft()) {
        FPlacing = true;
        move(snapped.topLeft());
        FPlacing = false;
    }
    CheckAutoHide();
}

void TfrmMain::CheckAutoHide()
{
    const bool atTop = frameGeometry().top() == ScreenArea().top();
    if (atTop && !isActiveWindow()) {
        AutoHideTimer.start();
        SetTopmost(true);
    } else if (!atTop) {
        AutoHideTimer.stop();
        SetTopmost(false);
    }
}

void TfrmMain::AutoHideTick()
{
    const int top = AutoHideTop(frameGeometry(), QCursor::pos(), EdgeSize, ScreenArea().top());
    if (top != frameGeometry().top()) {
        FPlacing = true;
        move(x(), top);
        FPlacing = false;
    }
}

void TfrmMain::SetTopmost(bool on)
{
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    // The window is made anew for the flag: that is no move of the user.
    const bool shown = isVisible();
    const bool placing = FPlacing;
    FPlacing = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown)
        show();
    FPlacing = placing;
}

} // namespace vx::host
