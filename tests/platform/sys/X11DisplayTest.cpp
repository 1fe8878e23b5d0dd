// The X11 display check against the fixture's Xvfb (main thread).
#include "platform/sys/X11Display.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // A null value removes the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied, because changing the environment can invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive the object, as a literal does.
    const char* name_;
    std::string old_;
    // Tells a variable that was set but empty from one that was not set.
    bool had_ = false;
};

TEST(X11Display, XvfbOffersTheExtensionsCapturingAndHotKeysNeed)
{
    const auto check = vx::CheckX11Display({"XTEST", "MIT-SHM", "DAMAGE"});
    EXPECT_TRUE(check.available) << check.reason;
    EXPECT_EQ(check.reason, "");
}

TEST(X11Display, AMissingExtensionIsNamed)
{
    const auto check = vx::CheckX11Display({"XTEST", "NO-SUCH-EXTENSION"});
    EXPECT_FALSE(check.available);
    EXPECT_EQ(check.reason, "the X11 display lacks the extension NO-SUCH-EXTENSION");
}

TEST(X11Display, NoDisplayAndWaylandSessionsAnswerNo)
{
    {
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_EQ(vx::CheckX11Display({}).reason, "no X11 display (DISPLAY is not set)");
    }
    {
        ScopedEnv display("DISPLAY", ":4711");
        EXPECT_EQ(vx::CheckX11Display({}).reason, "cannot connect to the X11 display :4711");
    }
    {
        // The same X server reached from a Wayland session is XWayland's.
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        // DISPLAY has its old value again, so WAYLAND_DISPLAY alone turns the answer to no.
        const auto check = vx::CheckX11Display({});
        EXPECT_FALSE(check.available);
        EXPECT_NE(check.reason.find("XWayland"), std::string::npos) << check.reason;
    }
    // The same call succeeds once the variables are restored, so the refusals above came from the
    // environment.
    EXPECT_TRUE(vx::CheckX11Display({}).available);
}

TEST(X11Display, AnOpenConnectionIsAskedAsItIs)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when connecting failed, so the error has to be asked for.
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    EXPECT_TRUE(vx::CheckX11Display(c, {"XTEST"}).available);
    EXPECT_FALSE(vx::CheckX11Display(c, {"NO-SUCH-EXTENSION"}).available);
    xcb_disconnect(c);
    // Without a connection the answer is no, even when no extension is required.
    EXPECT_FALSE(vx::CheckX11Display(nullptr, {}).available);
}

} // namespace
