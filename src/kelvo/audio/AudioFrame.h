// The voice call panel of a chat window's audio page: the peer's picture,
// Accept for an incoming call, Hangup, muting and volumes of the microphone
// and the speaker, and level bars. The session does the call; the panel only
// drives it. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Frame.h"

#include <functional>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

namespace vx {
class TVxPictureImage;
}

namespace vx::host {

class TfrmAudio : public TVxEventFrame {
public:
    explicit TfrmAudio(QWidget* owner = nullptr);
    // Ends a call that is still on, and keeps the "hide wave graphic" choice.
    ~TfrmAudio() override;

    // Holds the session: a call the user began is started at once, any other
    // shows Accept and waits for it. Nothing without a session.
    void SetSession(IVxJingleAudioSession* session);
    IVxJingleAudioSession* Session() const { return FSession.Get(); }
    // The peer's photo from its card when the peer is in the roster, else the
    // default head picture.
    void ShowPeerPicture();
    WideString GetPeerJID() const;
    // Sets the bar from a buffer object of 16-bit samples (anything else and
    // fewer than five samples leave it as it is).
    void ShowLevel(QProgressBar* bar, const Variant& buffer);

    // Whether a full JID is the user's own (the logged-in session's by default).
    std::function<bool(const WideString& jid)> IsOwnJID;
    // The photo of a bare JID, none without one (the roster item's card by default).
    std::function<ComPtr<IVxPicture>(const WideString& bareJID)> PeerPhoto;
    // The picture shown without a photo (the default head picture by default).
    std::function<ComPtr<IVxPicture>()> DefaultPicture;
    // Opens the card window of a JID.
    std::function<void(const WideString& jid)> ShowCardWindow;
    // Switches the capture input to the playback mix (true) or back; unset,
    // "play music" does nothing.
    std::function<void(bool mix)> PlayMusic;

    QFrame* palFrmAudio;
    QGroupBox* TntGroupBox1;
    TVxPictureImage* imgFriend;
    QToolButton* btnMic;
    QSlider* traMic;
    QToolButton* btnVolumn;
    QSlider* traVoice;
    QProgressBar* preMic;
    QProgressBar* preVoice;
    QCheckBox* chbHideGraphic;
    QCheckBox* chbPlayMusic;
    QPushButton* btnAccept;
    QPushButton* btnHangup;
    // Shown when the call could not open the sound devices.
    QLabel* lblNoAudio;

protected:
    bool OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void btnAcceptClick();
    void btnHangupClick();
    void btnMicClick();
    void btnVolumnClick();
    void chbPlayMusicClick();
    bool Ended() const;

    ComPtr<IVxJingleAudioSession> FSession;
    ComPtr<IVxJingleSession> FJingle;
    std::int32_t FAudioHook = 0;
    std::int32_t FMicHook = 0;
    std::int32_t FStateHook = 0;
    std::int32_t FCardHook = 0;
    std::int32_t FWarningHook = 0;
};

} // namespace vx::host
