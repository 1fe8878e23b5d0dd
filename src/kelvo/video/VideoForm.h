// One picture of a video call: a small form that, every 100 ms while
// visible, asks the call's session to draw its own camera or the peer's video
// into the form's image (registered as the session's paint target), and
// shows a background picture while there is nothing to draw. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <QImage>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <mutex>

namespace vx::host {

class TfrmVideo : public TVxForm {
public:
    explicit TfrmVideo(QWidget* owner = nullptr);
    ~TfrmVideo() override;

    // True paints the own camera, false the peer's video.
    bool ShowsLocal = false;
    // The call; none drops it.
    void SetSession(IVxJingleVideoSession* session);
    IVxJingleVideoSession* Session() const { return FSession.Get(); }

    // The session's stop-outgoing flag for the own side, stop-incoming for
    // the peer's; false without a session.
    bool Stopped() const;
    void SetStopped(bool stopped);
    // The session's photo of the side shown; none without one.
    ComPtr<IVxPicture> Snapshot() const;

    // Into a panel, borderless and filling it; with none, floating with a
    // sizeable border.
    void PlaceIn(QWidget* panel);
    bool Floating() const { return FPanel == nullptr; }
    // Closing the floating window asks this instead of closing.
    std::function<void(TfrmVideo*)> OnCloseFloating;

    // One tick of DrawVideoTimer.
    void DrawVideoTimerTimer();
    // Whether the last tick drew a frame of the session.
    bool ShowsVideo() const { return FDrew; }
    // What the window shows now, at its size.
    QImage Picture() const;
    std::int64_t PaintTarget() const { return FTarget; }

    QImage imgBackGround;
    QTimer DrawVideoTimer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RegisterTarget();
    void UnregisterTarget();

    ComPtr<IVxJingleVideoSession> FSession;
    QWidget* FPanel = nullptr;
    QImage FFrame;
    mutable std::mutex FLock;
    std::int64_t FTarget = 0;
    bool FDrew = false;
};

} // namespace vx::host
