/*
 * Polls on a timer to move the own presence to away or do-not-disturb and back again. Each tick
 * compares the idle time from an X11 query with the user's setting, and only a user who is not
 * idle gets as far as the screen saver check. Both routes share the show to return to and the show
 * set last, while two flags tell which switch is in force. Settings and presence are reached
 * through callbacks, so the state logic touches neither directly.
 */
#include "kelvo/away/SwitchState.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/XMPPSession.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vx::host {

namespace {

constexpr int kWatchInterval = 10000;
// While away the timer runs ten times as often, so a returning user is noticed within about a
// second instead of ten.
constexpr int kAwayInterval = 1000;
constexpr std::int32_t kDnd = 3;   // XMPPswDnd
constexpr std::int32_t kOnline = 0; // XMPPswNone
constexpr std::int32_t kHidden = 5; // XMPPswOffline: hidden, or no presence at all

class TX11IdleSource final : public TVxIdleSource {
public:
    explicit TX11IdleSource(Display* display) : FDisplay(display), FInfo(XScreenSaverAllocInfo()) {}
    ~TX11IdleSource() override
    {
        if (FInfo)
            XFree(FInfo);
        XCloseDisplay(FDisplay);
    }
    std::uint32_t IdleMilliseconds() override
    {
        // A failed query reads as zero idle time, which keeps the user from being switched to away
        // unless the interval is negative.
        if (!FInfo || !XScreenSaverQueryInfo(FDisplay, DefaultRootWindow(FDisplay), FInfo))
            return 0;
        return static_cast<std::uint32_t>(FInfo->idle);
    }
    bool ScreenSaverRunning() override
    {
        if (!FInfo || !XScreenSaverQueryInfo(FDisplay, DefaultRootWindow(FDisplay), FInfo))
            return false;
        return FInfo->state == ScreenSaverOn;
    }

private:
    Display* FDisplay;
    XScreenSaverInfo* FInfo;
};

} // namespace

std::unique_ptr<TVxIdleSource> CreateX11IdleSource()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    // This connection is separate from Qt's own; it is closed here when the extension is lacking,
    // otherwise by the source that takes it over.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<TX11IdleSource>(display);
}

TVxSwitchStateHost ProgramSwitchStateHost()
{
    TVxSwitchStateHost host;
    // The settings are read again on each call, so a change takes effect at the next tick.
    host.Interval = [] {
        TVxConfigData& config = *GlobalConfigData();
        return config.Get(config.UserStore(), Con_User_HookInterval);
    };
    host.AwayShow = [] {
        TVxConfigData& config = *GlobalConfigData();
        return config.Get(config.UserStore(), Con_User_HookAway);
    };
    host.WatchScreenSaver = [] {
        TVxConfigData& config = *GlobalConfigData();
        return config.Get(config.UserStore(), Con_User_HookScreen);
    };
    host.Show = []() -> std::int32_t { return GetOwnShow(GetXMPPSession().Get()); };
    host.SetShow = [](std::int32_t show) {
        const ComPtr<IVxXMPPPresence> presence = GetOwnPresence(GetXMPPSession().Get());
        if (!presence)
            return;
        WideString status;
        OleCheck(presence->Get_Status(&status));
        OleCheck(presence->ChangePresence(status, 5, static_cast<TVxXMPPPresenceShow>(show)));
    };
    return host;
}

TVxSwitchState::TVxSwitchState(TVxSwitchStateHost host, std::unique_ptr<TVxIdleSource> source)
    : FHost(std::move(host)), FSource(std::move(source))
{
    FTimer.setInterval(kWatchInterval);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    if (!FSource)
        DebugMsg("automatic away is off: no X11 display with the screen-saver extension");
}

TVxSwitchState::~TVxSwitchState() { Stop(); }

void TVxSwitchState::Start()
{
    if (FSource)
        FTimer.start();
}

void TVxSwitchState::Stop() { FTimer.stop(); }

void TVxSwitchState::SetShow(std::int32_t show)
{
    FHost.SetShow(show);
    DebugMsg(0, "状态改变%d", show);
}

void TVxSwitchState::SetInterval(int milliseconds)
{
    // A zero interval would make the Qt timer fire on every pass of the event loop.
    if (milliseconds <= 0)
        return;
    FTimer.stop();
    FTimer.setInterval(milliseconds);
    if (FSource)
        FTimer.start();
}

void TVxSwitchState::Tick()
{
    if (!FSource)
        return;
    const std::uint32_t idle = FSource->IdleMilliseconds();
    // With 300000 the user is away from 300001 idle milliseconds on. The sign is tested first
    // because -1 cast to unsigned becomes 4294967295, which no idle time exceeds.
    const std::int32_t interval = FHost.Interval();
    // A negative interval: the user always counts as idle.
    const bool away = interval < 0 || idle > static_cast<std::uint32_t>(interval);
    if (away) {
        // Only an online user is switched, so a do-not-disturb set for the screen saver stays when
        // the idle limit is passed as well; the return below then skips the saver check until the
        // user is no longer idle.
        if (!IdleAway && FHost.Show() == kOnline) {
            SavedShow = kOnline;
            FAutoShow = FHost.AwayShow();
            SetShow(FAutoShow);
            IdleAway = true;
            SetInterval(kAwayInterval);
        }
        return;
    }
    if (IdleAway) {
        // Back only from the show set here: one the user chose meanwhile
        // (hidden among them) stays.
        if (FHost.Show() == FAutoShow)
            SetShow(SavedShow);
        IdleAway = false;
        SetInterval(kWatchInterval);
    }
    const bool saver = FHost.WatchScreenSaver() && FSource->ScreenSaverRunning();
    if (saver && !ScreenSaverDND) {
        // A hidden user (or one logged out) stays as is: do-not-disturb
        // would show the user to everyone.
        const std::int32_t show = FHost.Show();
        // The flag stays unset here, so each later tick looks again while the saver runs.
        if (show == kHidden)
            return;
        SavedShow = show;
        FAutoShow = kDnd;
        SetShow(kDnd);
        ScreenSaverDND = true;
        SetInterval(kWatchInterval);
    } else if (!saver && ScreenSaverDND) {
        if (FHost.Show() == FAutoShow)
            SetShow(SavedShow);
        ScreenSaverDND = false;
        SetInterval(kWatchInterval);
    }
}

} // namespace vx::host
