// The video call panel of a chat window's video page: the peer's video large,
// the own camera small, accept and hang-up, mute buttons and volumes once the
// call is established, stopping either video, a floating or full-screen view,
// a swap of the pictures and a snapshot announced in the conversation; and
// the full-screen view. The session does the call; the panel only drives it.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"
#include "kelvo/base/Frame.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace vx::host {

class TfrmVideo;

class TfrmVideoFullSize : public TVxForm {
public:
    explicit TfrmVideoFullSize(QWidget* owner = nullptr);

    QFrame* pnlTool;
    QPushButton* btnExitFullSize;
    QPushButton* btnWindowSwitch;
    QPushButton* btnWindowScreen;
    QFrame* pnlMini;
    // Closing (the exit button, Escape, the window's close) hides the form
    // and calls this.
    std::function<void()> OnExit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class TframeVideo : public TVxEventFrame {
public:
    explicit TframeVideo(QWidget* owner = nullptr);
    ~TframeVideo() override;

    // The call: the caller's panel starts it at once, the callee's waits for Accept.
    void SetSession(IVxJingleVideoSession* session);
    IVxJingleVideoSession* Session() const { return FSession.Get(); }

    // Shows a system text (HTML) in the conversation of the owning chat frame.
    std::function<void(const WideString& html)> OnSystemText;
    // The addresses of the snapshot notice's two links, opening the saved
    // file and its folder; empty ones give the notice without links. The
    // escaped file URLs by default.
    std::function<std::pair<std::string, std::string>(const std::string& file)> SnapshotLinks;
    // Whether a full JID is the user's own (the logged-in session's by default).
    std::function<bool(const WideString& jid)> IsOwnJID;

    QFrame* pnlTop;
    QFrame* pnlBottom;
    QToolButton* btnRemoteWebCam;
    QToolButton* btnLocalWebCam;
    QToolButton* btnWindowsOutIN;
    QToolButton* btnWindowSwitch;
    QToolButton* btnWindowFullSize;
    QToolButton* btnTakePhoto;
    QPushButton* btnAccept;
    QPushButton* btnHangup;
    QToolButton* btnMic;
    QSlider* traMic;
    QToolButton* btnVoice;
    QSlider* traVoice;
    // A warning of this call's session (no camera, say), kept in sight; hidden until one comes.
    QLabel* lblWarning;

    TfrmVideo& LargeVideo() const { return *FLarge; }
    TfrmVideo& SmallVideo() const { return *FSmall; }
    TfrmVideoFullSize& FullSizeForm() const { return *FFullSize; }

    // The snapshot of the large picture saved in the Temp folder and
    // announced; the file, empty when the session gave none.
    std::string TakePhoto();

protected:
    bool OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result) override;

private:
    void BindWindows();
    void ShowWarning(HRESULT code);
    void btnAcceptClick();
    void btnHangupClick();
    void WebCamClick(TfrmVideo& window, QToolButton* button);
    void btnMicClick();
    void btnVoiceClick();
    void btnWindowsOutINClick();
    void btnWindowSwitchClick();
    void btnWindowFullSizeClick();
    void ExitFullSize();
    void SetGlyph(QToolButton* button, int index, const QString& hint);

    ComPtr<IVxJingleVideoSession> FSession;
    ComPtr<IVxJingleSession> FJingle;
    ComPtr<IVxJingleAudioSession> FAudio;
    std::int32_t FStateHook = 0;
    std::int32_t FWarningHook = 0;
    std::unique_ptr<TfrmVideo> FLarge;
    std::unique_ptr<TfrmVideo> FSmall;
    std::unique_ptr<TfrmVideoFullSize> FFullSize;
};

// The system text that announces a saved snapshot, with links to the file
// and its folder: the given addresses (written escaped), or without the links
// when either is empty; by default the escaped file URLs.
WideString SnapshotSavedText(const std::string& file);
WideString SnapshotSavedText(const std::string& fileLink, const std::string& folderLink);
// The escaped file URLs of the file and of its folder.
std::pair<std::string, std::string> SnapshotFileUrls(const std::string& file);

} // namespace vx::host
