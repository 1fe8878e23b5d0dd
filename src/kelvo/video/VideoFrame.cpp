// The video call panel and its full-screen view. Main thread only.
#include "kelvo/video/VideoFrame.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFileIO.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/com/GraphicFromPicture.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/video/VideoForm.h"

#include <optional>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QUrl>

#include <cstdio>
#include <exception>
#include <filesystem>

namespace vx::host {

namespace {

// Two picture windows are moved between the page, a floating window and the full-screen view,
// never recreated, while one session is driven through its video, call and audio interfaces.
// SetSession either starts the call or waits for the accept button, and the windows get the
// session only after Start. Later events, matched by session ID, reveal the volume controls or
// show a warning. A snapshot is taken from the large picture, written to a file and announced as
// HTML. On destruction the windows go before the widgets that can be their parents, and a call
// still running is ended.
constexpr int kStopGlyph = 50, kStartGlyph = 51, kWindowInGlyph = 46, kWindowOutGlyph = 47;

// Geometry is that of the inner panel in the parent's coordinates, and the bevel is 2 pixels
// larger on each side. For (6, 6, 320, 240) the bevel lies at (4, 4) with 324 by 244 pixels, and
// the panel at (2, 2) inside it lands on (6, 6) again.
QFrame* MakePanel(QWidget* parent, const char* name, QRect geometry, QFrame::Shadow shadow)
{
    auto* bevel = new QFrame(parent);
    bevel->setFrameShape(QFrame::StyledPanel);
    bevel->setFrameShadow(shadow);
    bevel->setGeometry(geometry.adjusted(-2, -2, 2, 2));
    auto* panel = new QFrame(bevel);
    panel->setObjectName(name);
    panel->setAutoFillBackground(true);
    QPalette black = panel->palette();
    black.setColor(QPalette::Window, Qt::black);
    panel->setPalette(black);
    panel->setGeometry(2, 2, geometry.width(), geometry.height());
    return panel;
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, QRect geometry)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setGeometry(geometry);
    return button;
}

} // namespace

// --- full-screen view ----------------------------------------------------------

TfrmVideoFullSize::TfrmVideoFullSize(QWidget* owner) : TVxForm(owner)
{
    setObjectName("frmVideoFullSize");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    pnlTool = new QFrame(this);
    pnlTool->setObjectName("pnlTool");
    pnlTool->setAutoFillBackground(true);
    btnExitFullSize = new QPushButton("Exit Full Size", pnlTool);
    btnExitFullSize->setObjectName("btnExitFullSize");
    btnWindowSwitch = new QPushButton("Window Switch", pnlTool);
    btnWindowSwitch->setObjectName("btnWindowSwitch");
    btnWindowScreen = new QPushButton("Print Screen", pnlTool);
    btnWindowScreen->setObjectName("btnWindowScreen");
    int x = 4;
    for (QPushButton* button : {btnExitFullSize, btnWindowSwitch, btnWindowScreen}) {
        // Without focus the buttons do not take key presses such as Space, and the keyboard stays
        // with the form, whose keyPressEvent handles Escape.
        button->setFocusPolicy(Qt::NoFocus);
        button->setGeometry(x, 4, 100, 25);
        x += 104;
    }
    // After three buttons x is 4 + 3 * 104 = 316, which includes a 4 pixel margin at the right.
    // The height of 33 is 4 + 25 + 4.
    pnlTool->resize(x, 33);
    pnlMini = new QFrame(this);
    pnlMini->setObjectName("pnlMini");
    pnlMini->resize(320, 240);
    // The button goes through close(), as Escape does, so closeEvent is the one place that hides
    // the view and calls OnExit.
    connect(btnExitFullSize, &QPushButton::clicked, this, [this] { close(); });
}

void TfrmVideoFullSize::resizeEvent(QResizeEvent* event)
{
    TVxForm::resizeEvent(event);
    pnlTool->move(width() - pnlTool->width(), 0);
    // The small picture's panel is kept in the bottom right corner: in a form of 1920 by 1080 it
    // moves to (1600, 840).
    pnlMini->move(width() - pnlMini->width(), height() - pnlMini->height());
}

void TfrmVideoFullSize::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    TVxForm::keyPressEvent(event);
}

void TfrmVideoFullSize::closeEvent(QCloseEvent* event)
{
    // Hidden, never freed: the panel shows it again.
    event->ignore();
    hide();
    if (OnExit)
        OnExit();
}

// --- panel ---------------------------------------------------------------------

TframeVideo::TframeVideo(QWidget* owner) : TVxEventFrame(owner)
{
    setObjectName("frameVideo");
    // The page is 350 pixels wide (the information column of a video call):
    // the peer's picture fills the top, the own picture and the small controls
    // sit in a row below it, so nothing lies beyond the column's right edge.
    pnlTop = MakePanel(this, "pnlTop", QRect(6, 6, 320, 240), QFrame::Sunken);
    pnlBottom = MakePanel(this, "pnlBottom", QRect(6, 258, 96, 72), QFrame::Plain);

    btnRemoteWebCam = MakeSpeedButton(this, "btnRemoteWebCam", QRect(112, 256, 24, 24));
    btnLocalWebCam = MakeSpeedButton(this, "btnLocalWebCam", QRect(138, 256, 24, 24));
    btnTakePhoto = MakeSpeedButton(this, "btnTakePhoto", QRect(164, 256, 24, 24));
    btnWindowsOutIN = MakeSpeedButton(this, "btnWindowsOutIN", QRect(112, 282, 24, 24));
    btnWindowSwitch = MakeSpeedButton(this, "btnWindowSwitch", QRect(138, 282, 24, 24));
    btnWindowFullSize = MakeSpeedButton(this, "btnWindowFullSize", QRect(164, 282, 24, 24));
    btnMic = MakeSpeedButton(this, "btnMic", QRect(196, 256, 24, 24));
    traMic = new QSlider(Qt::Horizontal, this);
    traMic->setObjectName("traMic");
    traMic->setRange(0, 100);
    traMic->setGeometry(222, 256, 100, 24);
    btnVoice = MakeSpeedButton(this, "btnVoice", QRect(196, 282, 24, 24));
    traVoice = new QSlider(Qt::Horizontal, this);
    traVoice->setObjectName("traVoice");
    traVoice->setRange(0, 100);
    traVoice->setGeometry(222, 282, 100, 24);
    // These stay hidden until OnEvent sees the call established on a session that has an audio
    // interface.
    for (QWidget* w : std::initializer_list<QWidget*>{btnMic, traMic, btnVoice, traVoice})
        w->hide();

    btnAccept = new QPushButton("Accept ", this);
    btnAccept->setObjectName("btnAccept");
    btnAccept->setGeometry(84, 338, 75, 25);
    btnAccept->hide();
    btnHangup = new QPushButton("Hangup", this);
    btnHangup->setObjectName("btnHangup");
    btnHangup->setGeometry(164, 338, 75, 25);
    // What went wrong on this call's own side (no camera, say) stays in sight
    // on the page; the chat frame's notice bar shows it only for a moment.
    lblWarning = new QLabel(this);
    lblWarning->setObjectName("lblWarning");
    lblWarning->setGeometry(6, 368, 320, 34);
    lblWarning->setWordWrap(true);
    lblWarning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblWarning->hide();
    resize(336, 404);

    SetGlyph(btnRemoteWebCam, kStopGlyph, "stop webcam");
    SetGlyph(btnLocalWebCam, kStopGlyph, "stop webcam");
    SetGlyph(btnWindowsOutIN, kWindowOutGlyph, "window out");
    SetGlyph(btnWindowSwitch, 48, "windows switch");
    SetGlyph(btnWindowFullSize, 49, "window full size");
    SetGlyph(btnTakePhoto, 52, "take photo");
    btnMic->setToolTip("Mute Mic");
    btnMic->setText("Mic");
    btnVoice->setToolTip("Mute Voice");
    btnVoice->setText("Vol");
    if (TmodSkin* skin = modSkin()) {
        btnAccept->setIcon(QIcon(QPixmap::fromImage(skin->GetPngImage(25))));
        btnHangup->setIcon(QIcon(QPixmap::fromImage(skin->GetPngImage(26))));
        btnMic->setIcon(QIcon(QPixmap::fromImage(skin->GetMicImage(false))));
        btnVoice->setIcon(QIcon(QPixmap::fromImage(skin->GetVoiceImage(false))));
    }

    // The picture windows are held by unique_ptr although PlaceIn also gives them a Qt parent.
    // They must therefore be freed before that parent, or both owners would delete them; the
    // destructor sees to this.
    FLarge = std::make_unique<TfrmVideo>();
    FLarge->ShowsLocal = false;
    FLarge->PlaceIn(pnlTop);
    // This runs only while the picture floats, so the toggle always takes its second branch here
    // and puts the picture back into pnlTop.
    FLarge->OnCloseFloating = [this](TfrmVideo*) { btnWindowsOutINClick(); };
    FSmall = std::make_unique<TfrmVideo>();
    FSmall->ShowsLocal = true;
    FSmall->PlaceIn(pnlBottom);

    // This default can be replaced, but only before SetSession, which asks it once to tell the
    // caller's side from the callee's.
    IsOwnJID = [](const WideString& jid) { return IsOwnFullJID(jid); };
    FStateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_STATE);
    FWarningHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_WARNING);
    // It is created without an owner and so is a top-level window, which lives hidden until
    // btnWindowFullSizeClick shows it.
    FFullSize = std::make_unique<TfrmVideoFullSize>();
    FFullSize->OnExit = [this] { ExitFullSize(); };
    connect(FFullSize->btnWindowSwitch, &QPushButton::clicked, this, [this] { btnWindowSwitchClick(); });
    connect(FFullSize->btnWindowScreen, &QPushButton::clicked, this, [this] { TakePhoto(); });

    connect(btnAccept, &QPushButton::clicked, this, [this] { btnAcceptClick(); });
    connect(btnHangup, &QPushButton::clicked, this, [this] { btnHangupClick(); });
    connect(btnRemoteWebCam, &QToolButton::clicked, this, [this] { WebCamClick(*FLarge, btnRemoteWebCam); });
    connect(btnLocalWebCam, &QToolButton::clicked, this, [this] { WebCamClick(*FSmall, btnLocalWebCam); });
    connect(btnMic, &QToolButton::clicked, this, [this] { btnMicClick(); });
    connect(btnVoice, &QToolButton::clicked, this, [this] { btnVoiceClick(); });
    // The sliders are connected before there is a session, so the handler looks at FAudio at each
    // change and does nothing without one.
    connect(traMic, &QSlider::valueChanged, this, [this](int value) {
        if (FAudio)
            FAudio->Set_MicVolume(value);
    });
    connect(traVoice, &QSlider::valueChanged, this, [this](int value) {
        if (FAudio)
            FAudio->Set_SpeakerVolume(value);
    });
    connect(btnWindowsOutIN, &QToolButton::clicked, this, [this] { btnWindowsOutINClick(); });
    connect(btnWindowSwitch, &QToolButton::clicked, this, [this] { btnWindowSwitchClick(); });
    connect(btnWindowFullSize, &QToolButton::clicked, this, [this] { btnWindowFullSizeClick(); });
    connect(btnTakePhoto, &QToolButton::clicked, this, [this] { TakePhoto(); });
}

TframeVideo::~TframeVideo()
{
    FLarge->SetSession(nullptr);
    FSmall->SetSession(nullptr);
    // The order matters: in full-screen view both windows are children of FFullSize or its mini
    // panel, so freeing that form first would delete them while these pointers still own them.
    // Their destructors also reach for the panel to remove the event filter, which must still
    // exist then.
    FLarge.reset();
    FSmall.reset();
    FFullSize.reset();
    for (const std::int32_t hook : {FStateHook, FWarningHook})
        if (hook != 0)
            UnHookEvent(hook);
    // A panel destroyed during a call hangs up, but a session that already reports the terminated
    // state is not ended twice.
    if (FJingle) {
        TVxJingleSessionState state = XMPPJssTerminate;
        if (Succeeded(FJingle->Get_State(&state)) && state != XMPPJssTerminate)
            FJingle->Terminate();
    }
}

// The tooltip is set in either case, while the icon depends on a loaded skin that has a picture
// for the index. An index missing from both the skin and the table below leaves the button's face
// unchanged.
void TframeVideo::SetGlyph(QToolButton* button, int index, const QString& hint)
{
    button->setToolTip(QString::fromStdU16String(TranslateText(hint.toStdU16String())));
    QImage glyph;
    if (TmodSkin* skin = modSkin())
        glyph = skin->GetPngImage(index);
    if (!glyph.isNull()) {
        button->setIcon(QIcon(QPixmap::fromImage(glyph)));
        return;
    }
    // Without a skin's picture the button shows a sign of its action.
    static const std::pair<int, char16_t> signs[] = {{kStopGlyph, u'\u25A0'},      {kStartGlyph, u'\u25B6'},
                                                     {kWindowInGlyph, u'\u21F2'},  {kWindowOutGlyph, u'\u21F1'},
                                                     {48, u'\u21C4'},               {49, u'\u25A2'},
                                                     {52, u'\u25C9'}};
    for (const auto& [glyphIndex, sign] : signs)
        if (glyphIndex == index)
            button->setText(QString(QChar(sign)));
}

void TframeVideo::SetSession(IVxJingleVideoSession* session)
{
    FSession = session;
    // The call and audio interfaces are asked of the same session object. Either may come back
    // empty, so every later use of FJingle or FAudio checks it first.
    FJingle = FSession ? FSession.As<IVxJingleSession>() : ComPtr<IVxJingleSession>();
    FAudio = FSession ? FSession.As<IVxJingleAudioSession>() : ComPtr<IVxJingleAudioSession>();
    if (!FJingle)
        return;
    WideString initiator;
    FJingle->Get_Initiator(&initiator);
    if (IsOwnJID && IsOwnJID(initiator)) {
        // With no accept button to its left, the hang-up button moves from x 164 to 84, the place
        // of the accept button.
        btnHangup->move(84, btnHangup->y());
        btnAccept->hide();
        {
            // The user's only when the user's act placed it, not for its initiator.
            std::optional<host::THandScope> hand;
            if (host::PlacedByUser(FJingle.Get()))
                hand.emplace();
            FJingle->Start();
        }
        // The picture windows get the session after Start. On the callee's side they have none
        // before btnAcceptClick, so they show the background picture while the call rings.
        BindWindows();
    } else {
        btnAccept->show();
    }
}

void TframeVideo::ShowWarning(HRESULT code)
{
    // The result-code table keeps its texts in double quotes; the page shows the words.
    WideString text = TmodSkin::GetErrorMessage(code);
    // The length check keeps a text of a single quote mark from being taken for a quoted one. A
    // quoted text of 11 characters yields the 9 between its marks.
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.substr(1, text.size() - 2);
    char hex[16];
    // The cast prints a negative HRESULT as eight hex digits: 0x80004005 gives " (80004005)", 11
    // characters and the terminator, which fit the 16 bytes.
    std::snprintf(hex, sizeof hex, " (%08X)", static_cast<unsigned>(code));
    text = (text.empty() ? TranslateText(u"The call reported a problem.") : text) + Utf8ToWide(hex);
    ShowOutsideText(*lblWarning, text);
    lblWarning->show();
}

void TframeVideo::BindWindows()
{
    FLarge->SetSession(FSession.Get());
    FSmall->SetSession(FSession.Get());
}

// Hang-up is disabled while Start runs, so a click cannot terminate the session in the middle of
// it. It is enabled again after the catch, so a start that threw a standard exception still leaves
// the user a way to end the call.
void TframeVideo::btnAcceptClick()
{
    btnAccept->hide();
    btnHangup->setEnabled(false);
    try {
        if (FJingle) {
            btnHangup->move(84, btnHangup->y());
            {
                // The click itself is the user's act, so the scope is opened without the
                // PlacedByUser check that SetSession makes.
                const host::THandScope hand;
                FJingle->Start();
            }
            BindWindows();
        }
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "video call: %s", e.what());
    }
    btnHangup->setEnabled(true);
}

void TframeVideo::btnHangupClick()
{
    if (FJingle)
        FJingle->Terminate();
}

void TframeVideo::WebCamClick(TfrmVideo& window, QToolButton* button)
{
    if (!FSession)
        return;
    window.SetStopped(!window.Stopped());
    // The flag is read back from the session rather than assumed, so the glyph shows what the
    // session accepted. A running video offers the stop sign, a stopped one the start sign.
    if (window.Stopped())
        SetGlyph(button, kStartGlyph, "start webcam");
    else
        SetGlyph(button, kStopGlyph, "stop webcam");
}

// The mute state lives in the session, not here: it is read, inverted and read again, and the icon
// and tooltip follow the last reading. The tooltip names the next action, so a muted microphone
// shows "Unmute Mic".
void TframeVideo::btnMicClick()
{
    if (!FAudio)
        return;
    WordBool muted = 0;
    FAudio->Get_MuteOutgoing(&muted);
    FAudio->Set_MuteOutgoing(muted ? 0 : -1);
    FAudio->Get_MuteOutgoing(&muted);
    if (TmodSkin* skin = modSkin())
        btnMic->setIcon(QIcon(QPixmap::fromImage(skin->GetMicImage(muted != 0))));
    btnMic->setToolTip(QString::fromStdU16String(TranslateText(muted ? u"Unmute Mic" : u"Mute Mic")));
}

// This works as btnMicClick does, but on the incoming sound.
void TframeVideo::btnVoiceClick()
{
    if (!FAudio)
        return;
    WordBool muted = 0;
    FAudio->Get_MuteIncoming(&muted);
    FAudio->Set_MuteIncoming(muted ? 0 : -1);
    FAudio->Get_MuteIncoming(&muted);
    if (TmodSkin* skin = modSkin())
        btnVoice->setIcon(QIcon(QPixmap::fromImage(skin->GetVoiceImage(muted != 0))));
    btnVoice->setToolTip(QString::fromStdU16String(TranslateText(muted ? u"Unmute Voice" : u"Mute Voice")));
}

void TframeVideo::btnWindowsOutINClick()
{
    if (!FLarge->Floating()) {
        FLarge->PlaceIn(nullptr);
        SetGlyph(btnWindowsOutIN, kWindowInGlyph, "window in");
    } else {
        FLarge->PlaceIn(pnlTop);
        SetGlyph(btnWindowsOutIN, kWindowOutGlyph, "window out");
    }
}

// The windows stay where they are and only exchange the sides they ask the session to draw. The
// picture already drawn remains until the next timer tick of each window, at most about 100 ms
// later.
void TframeVideo::btnWindowSwitchClick()
{
    FLarge->ShowsLocal = !FLarge->ShowsLocal;
    FSmall->ShowsLocal = !FSmall->ShowsLocal;
    FLarge->update();
    FSmall->update();
}

void TframeVideo::btnWindowFullSizeClick()
{
    FLarge->PlaceIn(FFullSize.get());
    FSmall->PlaceIn(FFullSize->pnlMini);
    // The large picture fills the whole form and was added as its newest child, on top of the
    // others. Without these two calls it would cover the buttons and the small picture.
    FFullSize->pnlTool->raise();
    FFullSize->pnlMini->raise();
    FFullSize->showMaximized();
    // A picture that was floating now sits in a panel again, so the button must offer to move it
    // out once more.
    SetGlyph(btnWindowsOutIN, kWindowOutGlyph, "window out");
}

// Called through OnExit after the full-screen form is hidden. Both pictures return to the page,
// even if the large one was floating before.
void TframeVideo::ExitFullSize()
{
    FLarge->PlaceIn(pnlTop);
    FSmall->PlaceIn(pnlBottom);
}

std::string TframeVideo::TakePhoto()
{
    if (!FSession)
        return {};
    // The photo is of the side the large window shows at this moment, so after a swap it is the
    // own camera.
    const ComPtr<IVxPicture> picture = FLarge->Snapshot();
    if (!picture)
        return {};
    std::string file;
    try {
        ComPtr<IVxStream> stream;
        // A failing result is thrown by OleCheck and ends in the catch below, which logs it and
        // returns an empty name.
        OleCheck(picture->Get_Stream(stream.ReleaseAndGetAddressOf()));
        std::string data;
        if (stream)
            CopyStreamToMemory(stream.Get(), data);
        // An empty or absent stream ends here, before a file is created or anything is announced.
        if (data.empty())
            return {};
        std::filesystem::create_directories(TempPath);
        file = TempPath + WideToUtf8(RandomString()) + ".bmp";
        WriteFileBytes(file, data);
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "video snapshot: %s", e.what());
        return {};
    }
    // The notice comes only after the file has been written, so its links never announce a failed
    // save. Without an OnSystemText handler the file is still saved and its name returned.
    if (OnSystemText) {
        const auto [fileLink, folderLink] = SnapshotLinks ? SnapshotLinks(file) : SnapshotFileUrls(file);
        OnSystemText(SnapshotSavedText(fileLink, folderLink));
    }
    return file;
}

std::pair<std::string, std::string> SnapshotFileUrls(const std::string& file)
{
    const std::string folder = std::filesystem::path(file).parent_path().string() + "/";
    auto url = [](const std::string& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
    };
    return {url(file), url(folder)};
}

WideString SnapshotSavedText(const std::string& file)
{
    const auto [fileLink, folderLink] = SnapshotFileUrls(file);
    return SnapshotSavedText(fileLink, folderLink);
}

WideString SnapshotSavedText(const std::string& fileLink, const std::string& folderLink)
{
    auto tr = [](const char16_t* text) { return QString::fromStdU16String(TranslateText(text)); };
    QString html = tr(u"screen photo successfully saved. ");
    if (!fileLink.empty() && !folderLink.empty()) {
        // The links go into a quoted attribute, so quotes and ampersands must be escaped:
        // "a=1&b=2" is written as "a=1&amp;b=2".
        auto href = [](const std::string& link) { return QString::fromStdString(link).toHtmlEscaped(); };
        html += "<a href=\"" + href(fileLink) + "\" class=\"hrefbutton\"  >" + tr(u"open file") + "</a> &nbsp;" +
                "<a href=\"" + href(folderLink) + "\" class=\"hrefbutton\"  >" + tr(u"open folder") + "</a>";
    }
    return html.toStdU16String();
}

bool TframeVideo::OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result)
{
    // Foreign hooks go to the base class, and so do this panel's own two while there is no session
    // to compare an ID with.
    if ((hookHandle != FStateHook && hookHandle != FWarningHook) || !FJingle)
        return TVxEventFrame::OnEvent(hookHandle, wParam, lParam, result);
    WideString id;
    FJingle->Get_SessionID(&id);
    if (hookHandle == FWarningHook) {
        // The hooks report every session's events, so one for another call is dropped by its ID.
        // For a warning wParam carries the result code, for a state change the new state.
        if (lParam.ToString() == id)
            ShowWarning(static_cast<HRESULT>(wParam.ToInt32()));
        return false;
    }
    if (lParam.ToString() != id || wParam.ToInt32() != XMPPJssEstablished || !FAudio)
        return false;
    std::int32_t mic = 0, speaker = 0;
    FAudio->Get_MicVolume(&mic);
    FAudio->Get_SpeakerVolume(&speaker);
    {
        // Without the blockers setValue would fire valueChanged, and the handlers would write the
        // volumes just read back into the session.
        const QSignalBlocker quietMic(traMic), quietVoice(traVoice);
        traMic->setValue(mic);
        traVoice->setValue(speaker);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{btnMic, traMic, btnVoice, traVoice})
        w->show();
    return false;
}

} // namespace vx::host
