// The voice call panel. Main thread only.
#include "kelvo/audio/AudioFrame.h"

#include "Components/VxComponent/VxPictureImage.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/VCardView.h"

#include <optional>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vx::host {

namespace {

QString T(WideStringView text) { return QString::fromStdU16String(TranslateText(text)); }

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, QRect geometry, WideStringView hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setGeometry(geometry);
    button->setToolTip(T(hint));
    return button;
}

QSlider* MakeTrackBar(QWidget* parent, const char* name, QRect geometry)
{
    auto* bar = new QSlider(Qt::Horizontal, parent);
    bar->setObjectName(name);
    bar->setRange(0, 100);
    bar->setPageStep(1);
    bar->setTickPosition(QSlider::NoTicks);
    bar->setGeometry(geometry);
    return bar;
}

QProgressBar* MakeLevelBar(QWidget* parent, const char* name, QRect geometry)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setOrientation(Qt::Vertical);
    // The range is the magnitude of a signed 16-bit sample, which ShowLevel feeds in unscaled.
    bar->setRange(0, 32767);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setGeometry(geometry);
    bar->hide();
    return bar;
}

// Shows the image as the icon, or the short sign as text where there is no image (no skin, or a
// null picture), so the button is not left blank.
void SetImage(QToolButton* button, const QImage& image, const char* sign)
{
    if (!image.isNull())
        button->setIcon(QIcon(QPixmap::fromImage(image)));
    else
        button->setText(QString::fromLatin1(sign));
}

// Walks from the session to the roster, the contact's item, its card and the card's photo. Each
// step needs the object of the one before, and the chain stops at the first failure. Null means no
// photo, and ShowPeerPicture then takes the default picture.
ComPtr<IVxPicture> RosterPhoto(const WideString& bareJID)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRoster> roster;
    ComPtr<IVxXMPPRosterItem> item;
    ComPtr<IVxXMPPVCard> card;
    ComPtr<IVxPicture> photo;
    if (!session || Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster ||
        Failed(roster->Get_Items(Variant(bareJID), item.ReleaseAndGetAddressOf())) || !item ||
        Failed(item->Get_VCard(card.ReleaseAndGetAddressOf())) || !card ||
        Failed(card->Get_Photo(photo.ReleaseAndGetAddressOf()))) {
        (void)GetErrorInfo();
        return nullptr;
    }
    return photo;
}

// The fallback of ShowPeerPicture; null when there is no head image center or it has no default
// image.
ComPtr<IVxPicture> DefaultHeadPicture()
{
    TVxHeadImageCenter* center = HeadImageCenter();
    TVxHeadImage* image = center ? center->GetDefaultImage() : nullptr;
    return image ? ComPtr<IVxPicture>(image->Picture()) : nullptr;
}

} // namespace

TfrmAudio::TfrmAudio(QWidget* owner) : TVxEventFrame(owner)
{
    setObjectName("frmAudio");
    resize(147, 378);
    palFrmAudio = new QFrame(this);
    palFrmAudio->setObjectName("palFrmAudio");
    palFrmAudio->setFrameShape(QFrame::NoFrame);
    // The layout only makes palFrmAudio fill the frame. The controls inside it have fixed
    // coordinates, so a control that is moved or added needs its own free place in the 147 by 378
    // area.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(palFrmAudio);

    TntGroupBox1 = new QGroupBox(palFrmAudio);
    TntGroupBox1->setObjectName("TntGroupBox1");
    TntGroupBox1->setGeometry(8, 8, 133, 139);
    imgFriend = new TVxPictureImage(TntGroupBox1);
    imgFriend->setObjectName("imgFriend");
    imgFriend->setGeometry(6, 12, 120, 120);
    imgFriend->setCursor(Qt::PointingHandCursor);
    imgFriend->setAlignment(Qt::AlignCenter);
    imgFriend->setScaledContents(true);
    // A picture has no click signal here: eventFilter watches for the mouse release on it and
    // opens the peer's card.
    imgFriend->installEventFilter(this);

    btnMic = MakeSpeedButton(palFrmAudio, "btnMic", QRect(10, 158, 18, 18), u"Mute Mic");
    traMic = MakeTrackBar(palFrmAudio, "traMic", QRect(29, 157, 86, 17));
    btnVolumn = MakeSpeedButton(palFrmAudio, "btnVolumn", QRect(10, 200, 18, 18), u"Mute Voice");
    traVoice = MakeTrackBar(palFrmAudio, "traVoice", QRect(29, 199, 86, 17));
    preMic = MakeLevelBar(palFrmAudio, "preMic", QRect(120, 152, 14, 25));
    preVoice = MakeLevelBar(palFrmAudio, "preVoice", QRect(120, 192, 14, 25));

    chbHideGraphic = new QCheckBox(T(u"hide wave graphic"), palFrmAudio);
    chbHideGraphic->setObjectName("chbHideGraphic");
    chbHideGraphic->setGeometry(16, 232, 125, 17);
    chbHideGraphic->hide();
    chbPlayMusic = new QCheckBox(T(u"play music"), palFrmAudio);
    chbPlayMusic->setObjectName("chbPlayMusic");
    chbPlayMusic->setToolTip(T(u"The other will hear your voice"));
    chbPlayMusic->setGeometry(16, 256, 125, 17);
    chbPlayMusic->hide();

    btnAccept = new QPushButton(T(u"Accept "), palFrmAudio);
    btnAccept->setObjectName("btnAccept");
    btnAccept->setGeometry(37, 288, 73, 25);
    btnAccept->hide();
    btnHangup = new QPushButton(T(u"Hangup"), palFrmAudio);
    btnHangup->setObjectName("btnHangup");
    btnHangup->setGeometry(37, 320, 73, 25);
    lblNoAudio = new QLabel(T(u"Init audio device faild!"), palFrmAudio);
    lblNoAudio->setObjectName("lblNoAudio");
    lblNoAudio->setGeometry(8, 348, 133, 28);
    lblNoAudio->setWordWrap(true);
    lblNoAudio->setAlignment(Qt::AlignCenter);
    lblNoAudio->hide();

    TmodSkin* skin = modSkin();
    // False picks the picture of the unmuted state, as in the click handlers. The panel starts
    // with that picture and the "Mute" hints without asking a session, since none is set yet.
    SetImage(btnMic, skin ? skin->GetMicImage(false) : QImage(), "M");
    SetImage(btnVolumn, skin ? skin->GetVoiceImage(false) : QImage(), "V");
    if (skin) {
        btnAccept->setIcon(QIcon(QPixmap::fromImage(skin->GetPngImage(25))));
        btnHangup->setIcon(QIcon(QPixmap::fromImage(skin->GetPngImage(26))));
    }

    // Defaults that the panel's owner may replace. The code tests each for empty before calling
    // it, so an emptied one turns its feature off; without IsOwnJID each call counts as incoming.
    IsOwnJID = [](const WideString& jid) { return IsOwnFullJID(jid); };
    PeerPhoto = RosterPhoto;
    DefaultPicture = DefaultHeadPicture;
    ShowCardWindow = [](const WideString& jid) { ShowVCardWindow(jid); };

    // OnEvent tells the events apart by these handles, and the destructor gives them back one by
    // one.
    FAudioHook = HookEvent(u"/event/xmpp/jingle/session/audio");
    FMicHook = HookEvent(u"/event/xmpp/jingle/session/mic");
    FStateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_STATE);
    FCardHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FWarningHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_WARNING);
    if (TVxConfigData* config = GlobalConfigData())
        chbHideGraphic->setChecked(config->Get(config->MainStore(), Con_Main_AudioHideGraphic));

    connect(btnAccept, &QPushButton::clicked, this, [this] { btnAcceptClick(); });
    connect(btnHangup, &QPushButton::clicked, this, [this] { btnHangupClick(); });
    connect(btnMic, &QToolButton::clicked, this, [this] { btnMicClick(); });
    connect(btnVolumn, &QToolButton::clicked, this, [this] { btnVolumnClick(); });
    // The signal also fires when OnEvent sets the slider from the session, so that value is
    // written back. The slider clamps to its range first: a volume of 120 becomes 100, and 100
    // goes to the session.
    connect(traMic, &QSlider::valueChanged, this, [this](int value) {
        if (FSession)
            OleCheck(FSession->Set_MicVolume(value));
    });
    connect(traVoice, &QSlider::valueChanged, this, [this](int value) {
        if (FSession)
            OleCheck(FSession->Set_SpeakerVolume(value));
    });
    // Uses clicked, not toggled: only the user's click reaches PlayMusic, not a setChecked from
    // code.
    connect(chbPlayMusic, &QCheckBox::clicked, this, [this] { chbPlayMusicClick(); });
}

TfrmAudio::~TfrmAudio()
{
    // No state change reaches the panel while it ends the call.
    if (FStateHook != 0)
        UnHookEvent(FStateHook);
    // A call that is still running must not outlive its panel. The result is dropped, as a
    // destructor has nobody to report it to.
    if (FJingle && !Ended())
        (void)FJingle->Terminate();
    for (std::int32_t hook : {FAudioHook, FMicHook, FCardHook, FWarningHook})
        if (hook != 0)
            UnHookEvent(hook);
    // The check box can still be read here: Qt frees the child widgets in the base class
    // destructor, after this body.
    if (TVxConfigData* config = GlobalConfigData())
        config->WriteBool(config->MainStore(), Con_Main_AudioHideGraphic.Key, chbHideGraphic->isChecked());
}

// No session, a failed query and the terminated state all count as ended, so callers need no null
// check of their own before they skip a call that is over.
bool TfrmAudio::Ended() const
{
    TVxJingleSessionState state = XMPPJssTerminate;
    return !FJingle || Failed(FJingle->Get_State(&state)) || state == XMPPJssTerminate;
}

// Binds the panel to a call. A call the user's side initiated starts at once; for the peer's call
// the Accept button appears and btnAcceptClick does the start. A null session changes nothing, so
// the panel keeps the one it has.
void TfrmAudio::SetSession(IVxJingleAudioSession* session)
{
    if (!session)
        return;
    btnAccept->hide();
    FSession = session;
    // The same session through its general interface: FSession serves volume and mute, FJingle the
    // state, the peer and start or end.
    FJingle = FSession.As<IVxJingleSession>();
    if (!FJingle)
        return;
    WideString initiator;
    OleCheck(FJingle->Get_Initiator(&initiator));
    if (IsOwnJID && IsOwnJID(initiator)) {
        // The user's only when the user's act placed it, not for its initiator.
        std::optional<host::THandScope> hand;
        // The optional is declared outside this condition so that the scope, once opened, still
        // stands while Start runs.
        if (host::PlacedByUser(FJingle.Get()))
            hand.emplace();
        OleCheck(FJingle->Start());
    }
    else
        btnAccept->show();
}

WideString TfrmAudio::GetPeerJID() const
{
    WideString jid;
    if (FJingle)
        OleCheck(FJingle->Get_JID(&jid));
    return jid;
}

// Looks the photo up by the address without its resource. The default picture is used when there
// is no address, no photo, or a photo that does not load.
void TfrmAudio::ShowPeerPicture()
{
    const WideString bare = JIDWithoutRes(GetPeerJID());
    const ComPtr<IVxPicture> photo = PeerPhoto && !bare.empty() ? PeerPhoto(bare) : nullptr;
    if (photo && imgFriend->LoadPicture(photo.Get()))
        return;
    const ComPtr<IVxPicture> fallback = DefaultPicture ? DefaultPicture() : nullptr;
    imgFriend->LoadPicture(fallback.Get());
}

void TfrmAudio::btnAcceptClick()
{
    // Hidden before the start, so that a second click cannot start the session again.
    btnAccept->hide();
    if (FJingle) {
        // Needs no PlacedByUser test, unlike SetSession: the click itself is the user's act.
        const host::THandScope hand;
        OleCheck(FJingle->Start());
    }
}

void TfrmAudio::btnHangupClick()
{
    if (FJingle && !Ended())
        OleCheck(FJingle->Terminate());
}

// Asks the session for the mute state instead of keeping a flag, so the toggle starts from what is
// really set. For example, 0 (not muted) makes now true: -1, the COM true value, is set, the muted
// picture is shown, and the hint names the next action, "Unmute Mic".
void TfrmAudio::btnMicClick()
{
    if (!FSession)
        return;
    WordBool muted = 0;
    OleCheck(FSession->Get_MuteOutgoing(&muted));
    const bool now = muted == 0;
    OleCheck(FSession->Set_MuteOutgoing(now ? -1 : 0));
    if (TmodSkin* skin = modSkin())
        SetImage(btnMic, skin->GetMicImage(now), "M");
    btnMic->setToolTip(T(now ? u"Unmute Mic" : u"Mute Mic"));
}

// The same toggle as btnMicClick, for the incoming side: it silences what the user hears and
// leaves the microphone alone.
void TfrmAudio::btnVolumnClick()
{
    if (!FSession)
        return;
    WordBool muted = 0;
    OleCheck(FSession->Get_MuteIncoming(&muted));
    const bool now = muted == 0;
    OleCheck(FSession->Set_MuteIncoming(now ? -1 : 0));
    if (TmodSkin* skin = modSkin())
        SetImage(btnVolumn, skin->GetVoiceImage(now), "V");
    btnVolumn->setToolTip(T(now ? u"Unmute Voice" : u"Mute Voice"));
}

void TfrmAudio::chbPlayMusicClick()
{
    if (PlayMusic)
        PlayMusic(chbPlayMusic->isChecked());
}

// Sets the bar from a single 16-bit sample near the end of the buffer, which is cheap enough to do
// for each audio event. The bar keeps its value when the call is over, the graphic is hidden, or
// the buffer is too short or unreadable.
void TfrmAudio::ShowLevel(QProgressBar* bar, const Variant& buffer)
{
    if (!FSession || Ended() || chbHideGraphic->isChecked() || !buffer.IsInterface())
        return;
    const ComPtr<IVxStream> stream = buffer.ToUnknown().As<IVxStream>();
    std::int64_t size = 0, position = 0;
    // The position is remembered because the stream belongs to the event's sender; it is put back
    // after the read, whether or not that worked.
    if (!stream || Failed(stream->Get_Size(&size)) || Failed(stream->Get_Position(&position)))
        return;
    const std::int64_t samples = size / 2;
    // With at least five samples the step below is at least 1, so the division by it cannot fail.
    if (samples < 5)
        return;
    // For example, 320 bytes are 160 samples: step 32, count 5, last 128, read at byte 256. With 9
    // samples the step is 1, the count 9 and the last index 8, still inside the buffer.
    const std::int64_t step = samples / 5;
    const std::int64_t count = samples / step;
    // The bar ends at the last sample looked at.
    const std::int64_t last = (count - 1) * step;
    std::int16_t sample = 0;
    std::int64_t read = 0;
    const bool ok = Succeeded(stream->Seek(last * 2, VxsoBeginning)) &&
                    Succeeded(stream->Read(&sample, sizeof sample, &read)) && read == sizeof sample;
    (void)stream->Set_Position(position);
    // The sample is widened to int before abs, so -32768 gives 32768 without overflow. It is then
    // cut to 32767, because a progress bar ignores a value above its maximum and would keep the
    // old level.
    if (ok)
        bar->setValue(std::min(std::abs(static_cast<int>(sample)), 32767));
}

// Each of the panel's own events is handled in its branch and returns false; other handles go to
// the base class. Variants are checked for their type before they are converted.
bool TfrmAudio::OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result)
{
    if (hookHandle == FStateHook) {
        // The volumes are read once the session is established, and setting the sliders passes
        // through their valueChanged handlers.
        if (FSession && wParam.IsNumeric() && wParam.ToInt32() == XMPPJssEstablished) {
            std::int32_t mic = 0, speaker = 0;
            OleCheck(FSession->Get_MicVolume(&mic));
            OleCheck(FSession->Get_SpeakerVolume(&speaker));
            traMic->setValue(mic);
            traVoice->setValue(speaker);
        }
        return false;
    }
    if (hookHandle == FCardHook) {
        // Reloads the picture only for a result of 0 and only for the peer's own card; cards of
        // other contacts pass by.
        if (FJingle && wParam.IsString() && lParam.IsNumeric() && lParam.ToInt32() == 0 &&
            SameJID(wParam.ToString(), GetPeerJID(), false))
            ShowPeerPicture();
        return false;
    }
    if (hookHandle == FWarningHook) {
        // The call goes on silent: the panel says why.
        WideString id;
        // The warning carries a session id, which must match this call's: another call's missing
        // device must not show the label here.
        if (FJingle && Succeeded(FJingle->Get_SessionID(&id)) && lParam.IsString() && lParam.ToString() == id &&
            wParam.IsNumeric() && wParam.ToInt32() == JINGLE_WARNING_NO_AUDIO_DEVICE)
            lblNoAudio->show();
        return false;
    }
    if (hookHandle == FAudioHook) {
        // The session's audio event drives the voice bar, the mic event below the microphone bar.
        ShowLevel(preVoice, wParam);
        return false;
    }
    if (hookHandle == FMicHook) {
        ShowLevel(preMic, wParam);
        return false;
    }
    return TVxEventFrame::OnEvent(hookHandle, wParam, lParam, result);
}

// Opens the peer's card when the mouse is released on the picture, unless the address is still
// empty. The event is not swallowed: it goes on to the base class in each case.
bool TfrmAudio::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgFriend && event->type() == QEvent::MouseButtonRelease && ShowCardWindow) {
        const WideString jid = GetPeerJID();
        if (!jid.empty())
            ShowCardWindow(jid);
    }
    return TVxEventFrame::eventFilter(watched, event);
}

} // namespace vx::host
