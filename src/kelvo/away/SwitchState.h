// Automatic away: the own presence goes to away (or the show the user chose)
// when mouse and keyboard were idle for a while while online, to
// do-not-disturb while the screen saver runs unless the user is hidden, and
// back to the show before once the user returns, unless the user changed it
// meanwhile. One per login, made and freed by the main window. Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace vx::host {

// Where idle time and the screen saver's state come from.
class TVxIdleSource {
public:
    virtual ~TVxIdleSource() = default;
    // Milliseconds since the last input event.
    virtual std::uint32_t IdleMilliseconds() = 0;
    virtual bool ScreenSaverRunning() = 0;
};

// The X11 source (MIT-SCREEN-SAVER); none where the display is no X11 one
// or lacks the extension.
std::unique_ptr<TVxIdleSource> CreateX11IdleSource();

// What the object reads and changes: the settings and the own presence.
struct TVxSwitchStateHost {
    std::function<std::int32_t()> Interval;   // user\Hook\Interval
    std::function<std::int32_t()> AwayShow;   // user\Hook\AWay
    std::function<bool()> WatchScreenSaver;   // user\Hook\Screen
    std::function<std::int32_t()> Show;       // the own presence's show
    // Sends the own presence with its status text, priority 5 and the show.
    std::function<void(std::int32_t show)> SetShow;
};

// The settings of the current user and the session's own presence.
TVxSwitchStateHost ProgramSwitchStateHost();

class TVxSwitchState {
public:
    // Without a source automatic away stays off (it says so once in the log).
    explicit TVxSwitchState(TVxSwitchStateHost host = ProgramSwitchStateHost(),
                            std::unique_ptr<TVxIdleSource> source = CreateX11IdleSource());
    ~TVxSwitchState();

    void Start();
    void Stop();
    bool Running() const { return FTimer.isActive(); }
    int Interval() const { return FTimer.interval(); }
    void Tick();

    bool IdleAway = false;
    std::int32_t SavedShow = 0;
    bool ScreenSaverDND = false;

private:
    void SetShow(std::int32_t show);
    void SetInterval(int milliseconds);

    // The show this object set last; the way back applies only to it.
    std::int32_t FAutoShow = 0;
    TVxSwitchStateHost FHost;
    std::unique_ptr<TVxIdleSource> FSource;
    QTimer FTimer;
};

} // namespace vx::host
