// The desktop frame of a chat window's desktop page. Main thread only.
#include "kelvo/assistance/VNCServerFrame.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include "kelvo/assistance/AssistanceForm.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/skin/ModSkin.h"

#include <optional>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <cstdio>

namespace vx::host {

namespace {

constexpr int kFriendPicture = 12;


QSize PrimaryScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return screen->virtualGeometry().size() * screen->devicePixelRatio();
}

// The text of a failed start: the result-code text, else a plain one, with the code.
WideString StartFailureText(HRESULT hr)
{
    WideString text = TmodSkin::FormatOleError(hr);
    if (!text.empty())
        return text;
    char code[16];
    std::snprintf(code, sizeof code, "(%08X)", static_cast<unsigned>(hr));
    return TranslateText(hr == E_NOTIMPL ? u"Desktop sharing is not available in this session."
                                         : u"Desktop sharing failed.") +
           Utf8ToWide(code);
}

} // namespace

TfrmVNCServer::TfrmVNCServer(QWidget* owner) : TVxEventFrame(owner), FOwner(owner)
{
    setObjectName("frmVNCServer");
    imgFriend = new QLabel(this);
    imgFriend->setObjectName("imgFriend");
    imgFriend->setGeometry(8, 8, 120, 120);
    imgFriend->setAlignment(Qt::AlignCenter);
    imgFriend->setCursor(Qt::PointingHandCursor);
    if (TmodSkin* skin = modSkin()) {
        const QImage picture = skin->GetPngImage(kFriendPicture, &skin->imlMain);
        if (!picture.isNull())
            imgFriend->setPixmap(QPixmap::fromImage(picture));
    }
    btnConnect = new QPushButton(Tr(u"Request control"), this);
    btnConnect->setObjectName("btnConnect");
    btnConnect->setGeometry(8, 136, 120, 25);
    btnDisconnect = new QPushButton(Tr(u"Disconnect"), this);
    btnDisconnect->setObjectName("btnDisconnect");
    btnDisconnect->setGeometry(8, 166, 120, 25);
    // Who shows what to whom, and who has control: the buttons alone do not say.
    lblRoles = new QLabel(this);
    lblRoles->setObjectName("lblRoles");
    // Room for eight lines: two roles, each with a peer's address that wraps.
    lblRoles->setGeometry(8, 198, 150, 124);
    lblRoles->setWordWrap(true);
    lblRoles->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setGeometry(8, 326, 150, 60);
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    resize(160, 388);

    IsOwnJID = [](const WideString& jid) { return IsOwnFullJID(jid); };
    ScreenSize = [] { return PrimaryScreenSize(); };
    AskControl = [this](const WideString& question) { return AskControlBox(question, &FQuestion); };
    WithdrawQuestion = [this] {
        if (FQuestion)
            FQuestion->reject();
    };
    CloseTab = [this] {
        if (FOwner)
            FOwner->deleteLater();
    };
    connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
    connect(btnDisconnect, &QPushButton::clicked, this, [this] { btnDisconnectClick(); });

    FControlChangeHook = HookEvent(EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_CHANGE);
    FControlRequestHook = HookEvent(EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_REQUEST);
    FStateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_STATE);
    FHotKeyHook = HookEvent(u"/event/main/hotkey");
}

// The event owner removes the four hooks.
TfrmVNCServer::~TfrmVNCServer()
{
    if (FJingle) {
        TVxJingleSessionState state = XMPPJssTerminate;
        if (Succeeded(FJingle->Get_State(&state)) && state != XMPPJssTerminate)
            FJingle->Terminate();
    }
    FJingle = nullptr;
    FSession = nullptr;
}

TfrmAssistance* TfrmVNCServer::Viewer() const { return FViewer.data(); }

WideString TfrmVNCServer::ControlQuestion(const WideString& jid)
{
    WideString text = TranslateText(u"%s request control your computer");
    if (const auto at = text.find(u"%s"); at != WideString::npos)
        text.replace(at, 2, jid);
    return text;
}

bool TfrmVNCServer::AskControlBox(const WideString& question, QPointer<QDialog>* shown)
{
    // The window it stands over may be freed while it is open (a lost
    // connection closes the chat windows), and the box with it.
    THeapDialog<QMessageBox> box(QMessageBox::Warning, QString::fromStdU16String(AppName), QString(),
                                 QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    // The question holds the peer's address: shown as written, never as markup.
    ShowOutsideText(*box.get(), QString::fromStdU16String(question));
    // Control is handed over only by a deliberate OK.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
    if (shown)
        *shown = box.get();
    return box.Exec() == QMessageBox::Ok;
}

void TfrmVNCServer::SetSession(IVxJingleVNCSession* session)
{
    FSession = session;
    FJingle = FSession ? FSession.As<IVxJingleSession>() : ComPtr<IVxJingleSession>();
    FSharing = false;
    if (!FJingle)
        return;
    WideString initiator;
    FJingle->Get_Initiator(&initiator);
    if (IsOwnJID && IsOwnJID(initiator)) {
        FSharing = true;
        // The sharer's button grants control (once the peer is in): it says so.
        btnConnect->setText(Tr(u"&Start Control"));
        btnConnect->setEnabled(false);
        const QSize screen = ScreenSize ? ScreenSize() : QSize();
        FSession->Set_Width(screen.width());
        FSession->Set_Height(screen.height());
        const HRESULT hr = [&] {
            // The user's only when the user's act offered it, not for its initiator.
            std::optional<host::THandScope> hand;
            if (host::PlacedByUser(FJingle.Get()))
                hand.emplace();
            return FJingle->Start();
        }();
        if (Failed(hr))
            lblStatus->setText(QString::fromStdU16String(StartFailureText(hr)));
    } else {
        btnConnect->setText(Tr(u"&Accept"));
    }
    ShowRoles(false);
}

WideString TfrmVNCServer::RolesText(bool sharing, bool controlled, const WideString& peer, bool offered)
{
    const auto fill = [&peer](WideString line) {
        if (const auto at = line.find(u"%s"); at != WideString::npos)
            line.replace(at, 2, peer);
        return line;
    };
    WideString text = fill(sharing ? TranslateText(u"Your screen is shown to %s.")
                                   : TranslateText(u"%s shows you the screen."));
    if (controlled)
        text += u"\n" + fill(sharing ? TranslateText(u"%s controls your computer.")
                                     : TranslateText(u"You control that computer."));
    else if (sharing && offered)
        text += u"\n" + fill(TranslateText(u"Control offered to %s: it begins when they request it."));
    return text;
}

WideString TfrmVNCServer::WaitingText(const WideString& peer)
{
    WideString line = TranslateText(u"Waiting for %s to accept.");
    if (const auto at = line.find(u"%s"); at != WideString::npos)
        line.replace(at, 2, peer);
    return line;
}

void TfrmVNCServer::ShowRoles(bool controlled)
{
    WideString peer;
    if (FJingle)
        FJingle->Get_JID(&peer);
    // Nothing is shown to the peer before it accepted: the sharer waits.
    WideString text;
    if (FJingle)
        text = FSharing && !Established() ? WaitingText(peer) : RolesText(FSharing, controlled, peer, FOffered);
    // The peer's address comes from outside: plain text.
    ShowOutsideText(*lblRoles, text);
}

void TfrmVNCServer::ShowControl(bool controlled)
{
    if (controlled)
        FOffered = false;
    btnConnect->setText(controlled || FOffered ? Tr(u"&Cancel Control") : Tr(u"&Start Control"));
    ShowRoles(controlled);
}

bool TfrmVNCServer::Established() const
{
    TVxJingleSessionState state = XMPPJssInitiate;
    return FJingle && Succeeded(FJingle->Get_State(&state)) && state == XMPPJssEstablished;
}

bool TfrmVNCServer::Controlled() const
{
    WordBool controlled = VARIANT_FALSE;
    return FSession && Succeeded(FSession->Get_Controled(&controlled)) && controlled != VARIANT_FALSE;
}

bool TfrmVNCServer::IsThisSession(const Variant& session) const
{
    // The session itself, not one that shares its id: each initiator
    // chooses its own ids, so two sessions may carry the same one.
    const ComPtr<IVxJingleSession> other = session.ToInterface<IVxJingleSession>();
    return other && FJingle && other.Get() == FJingle.Get();
}

void TfrmVNCServer::btnConnectClick()
{
    if (!FSession)
        return;
    if (Established()) {
        if (Controlled() || FOffered) {
            // Ends control, or withdraws the offer.
            FOffered = false;
            FSession->StopControl();
        } else {
            // Granted at once where the peer's request stands (the library
            // reports control before it returns), else offered.
            FSession->StartControl();
            FOffered = !Controlled();
        }
        ShowControl(Controlled());
        return;
    }
    if (FSharing || FViewer)
        return;
    FViewer = new TfrmAssistance;
    FViewer->AttachSession(FSession.Get());
    FViewer->show();
    btnConnect->hide();
}

void TfrmVNCServer::btnDisconnectClick()
{
    if (FJingle)
        FJingle->Terminate();
}

void TfrmVNCServer::ControlRequested()
{
    // One question at a time: requests meanwhile go unanswered. Control the
    // user gave meanwhile, or offered before, needs no question.
    if (FAsking || Controlled())
        return;
    if (FOffered) {
        FSession->StartControl();
        return;
    }
    FAsking = true;
    WideString peer;
    if (FJingle)
        FJingle->Get_JID(&peer);
    bool granted = false;
    // The question runs a loop of its own, in which the frame may be freed
    // (its chat window closed at a lost connection): then nothing more is done.
    const QPointer<TfrmVNCServer> alive(this);
    try {
        granted = AskControl && AskControl(ControlQuestion(peer));
    } catch (...) {
        granted = false;
    }
    if (!alive)
        return;
    if (granted && Established())
        FSession->StartControl();
    else if (!granted && Established() && !Controlled() && !FOffered)
        // Refused: the request ends on both sides, and Start Control later
        // is an offer. Control the user gave meanwhile stays.
        FSession->StopControl();
    FAsking = false;
    // The session ended while the question was open: its page goes now.
    if (!Established() && CloseTab)
        CloseTab();
}

bool TfrmVNCServer::OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result)
{
    if (hookHandle == 0 || !FSession)
        return TVxEventFrame::OnEvent(hookHandle, wParam, lParam, result);
    if (hookHandle == FControlChangeHook) {
        if (IsThisSession(wParam))
            ShowControl(lParam.ToInt32() != 0);
    } else if (hookHandle == FControlRequestHook) {
        // Only the sharing side has control to grant.
        if (FSharing && IsThisSession(wParam))
            ControlRequested();
    } else if (hookHandle == FStateHook) {
        WideString mine;
        FJingle->Get_SessionID(&mine);
        if (wParam.ToInt32() == XMPPJssEstablished && lParam.ToString() == mine) {
            btnConnect->setEnabled(true);
            ShowRoles(Controlled());
        } else if (wParam.ToInt32() == XMPPJssTerminate && lParam.ToString() == mine) {
            // An offer goes with its session, and so does a question about
            // control (the page closes once it is gone).
            if (FOffered) {
                FOffered = false;
                ShowControl(false);
            }
            if (FAsking && WithdrawQuestion)
                WithdrawQuestion();
        }
    } else if (hookHandle == FHotKeyHook) {
        TVxConfigData* config = GlobalConfigData();
        const std::int32_t key =
            config ? config->Get(config->UserStore(), Con_User_HotKeyAssistance) : Con_User_HotKeyAssistance.Default;
        if (wParam.ToInt32() == key && Controlled() && (!HotKeyArmed || HotKeyArmed()))
            btnConnectClick();
    }
    return false;
}

} // namespace vx::host
