// Pop-up notices: small stay-on-top tool windows without a taskbar button in
// a corner of the screen, shown for a few seconds without taking the focus.
// System and message notices queue, each kind in its own window: while one
// shows the next waits, and each follows the previous one when its time is
// up. A notice with a caller's click handler gets a window of its own. Every
// text is shown as plain text, all of it: a notice grows to its lines, up to
// three quarters of the screen, and past that its text scrolls. Main thread
// only.
#pragma once

#include "kelvo/base/Form.h"

#include <QSize>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QTimer;

namespace vx {
class TVxClickLabel;
}

namespace vx::host {

// Where a notice goes: 1 top right, 2 bottom left, 3 bottom right (above the
// panels), anything else top left.
inline constexpr std::uint8_t kPopTopRight = 1;
inline constexpr std::uint8_t kPopBottomLeft = 2;
inline constexpr std::uint8_t kPopBottomRight = 3;

// The clock of a notice (a Qt timer; tests hand their own through
// SetPopClockFactory). Names as a QTimer's.
class TVxPopClock {
public:
    virtual ~TVxPopClock() = default;
    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Set by the notice: its time is up.
    std::function<void()> OnTimeout;
};
using TVxPopClockFactory = std::function<std::unique_ptr<TVxPopClock>()>;
// Clocks of notice windows made from now on; an empty factory restores the timer.
void SetPopClockFactory(TVxPopClockFactory factory);

struct TVxPopItem {
    TVxPopItem(std::uint8_t kind, std::int32_t lifeTime) : Kind(kind), LifeTime(lifeTime) {}
    virtual ~TVxPopItem() = default;
    std::uint8_t Kind;
    std::int32_t LifeTime; // milliseconds
};

struct TVxNormalPopItem : TVxPopItem {
    TVxNormalPopItem(std::uint8_t kind, std::int32_t lifeTime, QString caption, QString title, QString text)
        : TVxPopItem(kind, lifeTime), Caption(std::move(caption)), Title(std::move(title)), Text(std::move(text)) {}
    QString Caption;
    QString Title;
    QString Text;
    // A notice that counts (ShowCountingSysPopup): its key, its total so
    // far and how its text tells the total.
    QString Key;
    std::int64_t Count = 0;
    std::function<QString(std::int64_t total)> CountText;
};

// The notice window. A click into it (its scroll bar too) stops its time;
// when the focus then leaves, it starts again for a full interval. Scrolling
// its text starts the interval again. While the pointer rests on it its time
// stands still, and starts again for a full interval when the pointer leaves:
// a notice the user is about to click is not replaced under the pointer.
// A double click is one click: its second press lands on whatever the first
// brought up, which the user has not read.
class TfrmPopMsg : public TVxStandAloneForm {
public:
    explicit TfrmPopMsg(QWidget* owner = nullptr);
    ~TfrmPopMsg() override;

    // Caption, title and text, then shown at the kind's place for lifeTime ms.
    void Popup(const QString& caption, const QString& title, const QString& text, std::int32_t lifeTime,
               std::uint8_t kind);
    void ShowAt(std::uint8_t kind);
    // A shown notice's title and text replaced, its time running on.
    void ReplaceText(const QString& title, const QString& text);
    // The notice's end (its time is up, or its text was clicked); nothing here.
    virtual void Expire() {}

    // Called on a click on the text, before Expire.
    std::function<void(QObject* sender)> OnTextClick;
    // The pointer rests on the notice.
    bool PointerOver() const { return FPointerOver; }

    QLabel* lblTitle;
    // The text's area: lblMain inside it, a scroll bar when the text is
    // taller than the notice may grow.
    QScrollArea* scrMain;
    TVxClickLabel* lblMain;
    TVxPopClock* timCheck;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The user holds the notice: its time stops.
    void Hold();
    // Its time runs unless the user holds it or the pointer rests on it.
    void RunClock();
    void lblMainClick();
    void timCheckTimer();
    // Puts the window's frame at the kind's corner of the screen.
    void Place();
    // The window's height to the whole text of lblMain.
    void FitText();

    std::unique_ptr<TVxPopClock> FClock;
    bool FHeld = false;
    bool FPointerOver = false;
    // The second press of a double click came: its release clicks nothing.
    bool FSecondPress = false;
    std::uint8_t FKind = 0;
    // The frame's size when it was last placed; a window manager adds its
    // frame some time after the window shows, and then it is placed again.
    QSize FPlacedFrame;
};

// A notice window with a queue of items.
class TfrmLoopPopMsg : public TfrmPopMsg {
public:
    explicit TfrmLoopPopMsg(QWidget* owner = nullptr) : TfrmPopMsg(owner) {}

    // Queued while a notice shows; otherwise shown at once.
    virtual void Enqueue(std::unique_ptr<TVxPopItem> item);
    virtual std::unique_ptr<TVxPopItem> Dequeue();
    // Shows the next queued item; false when none waits.
    bool ShowNext();
    virtual void ClearQueue() { FQueue.clear(); }
    std::size_t QueueCount() const { return FQueue.size(); }
    const TVxPopItem* CurrentItem() const { return FCurrent.get(); }

    // The next item, or the window hides.
    void Expire() override;

protected:
    // Remembers the item as the current one.
    virtual void ShowItem(std::unique_ptr<TVxPopItem> item);
    TVxPopItem* MutableCurrentItem() const { return FCurrent.get(); }
    std::deque<std::unique_ptr<TVxPopItem>>& Queue() { return FQueue; }
    const std::deque<std::unique_ptr<TVxPopItem>>& Queue() const { return FQueue; }

private:
    std::deque<std::unique_ptr<TVxPopItem>> FQueue;
    std::unique_ptr<TVxPopItem> FCurrent;
};

// The window of system notices (login failures, results of calls and
// transfers). A click on a notice ends it and the next one follows.
class TfrmSysPopBox : public TfrmLoopPopMsg {
public:
    explicit TfrmSysPopBox(QWidget* owner = nullptr) : TfrmLoopPopMsg(owner) {}
    // A counting notice: added to the one of its key that shows or waits
    // (its text told again, a shown one for a full interval from now), else
    // queued as any other.
    void AddCounted(std::unique_ptr<TVxNormalPopItem> item);

protected:
    void ShowItem(std::unique_ptr<TVxPopItem> item) override;
};

// A notice with its own click handler, in a window of its own that frees
// itself when the notice ends.
class TfrmCallbackPopMsg : public TfrmPopMsg {
public:
    explicit TfrmCallbackPopMsg(QWidget* owner = nullptr);
    void Expire() override;
};

// Queues a system notice: caption, title and text for lifeTime ms at the kind's place.
// Once the notices have ended (below) it goes to the debug log and the error
// output instead, as do the other kinds of notice.
void ShowSysPopup(std::uint8_t kind, const QString& caption, const QString& title, const QString& text,
                  std::int32_t lifeTime);
// Queues a system notice that counts something that keeps coming (messages
// a flood pushed out): while one of the key shows or waits, the count is
// added to it and its text, made from the total, is told in place; the user
// reads one notice with the total, not one per part. Once it has gone, the
// next count starts a new one.
void ShowCountingSysPopup(std::uint8_t kind, const QString& key, std::int64_t count, const QString& caption,
                          std::function<QString(std::int64_t total)> text, std::int32_t lifeTime);
// Shows a notice in a new window; a click on its text calls `onClick`. None
// once the notices have ended.
TfrmCallbackPopMsg* ShowCallbackPopup(std::uint8_t kind, const QString& caption, const QString& title,
                                      std::int32_t lifeTime, std::function<void(QObject* sender)> onClick,
                                      const QString& text);
// The system notice window; none before the first notice or after FreePopupWindows.
TfrmSysPopBox* SysPopBox();
// Frees the system and message notice windows with whatever they still queue
// (defined with the message notices).
void FreePopupWindows();
// Internal: frees the system notice window.
void FreeSysPopBox();

// The program is ending (its main loop is over, or Qt's quit came): the
// notice windows are freed, and none is made from now on, since nothing may
// outlive the application; a notice still to give (a store that failed to
// save as the program ends) goes to the debug log and the error output.
void EndPopupWindows();
// Whether the notices have ended (also without an application, or while it goes).
bool PopupWindowsEnded();
// Internal: ends the notices at Qt's quit too.
void EndPopupWindowsAtQuit();
// Internal: a notice given without a window: one line on the error output and in the log.
void TellWithoutPopup(const QString& caption, const QString& title, const QString& text);

} // namespace vx::host
