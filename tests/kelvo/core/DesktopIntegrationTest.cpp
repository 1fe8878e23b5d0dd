// Autostart and URL-protocol registration round trips through the user's
// XDG folders.
#include "HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/KeyFile.h"

using namespace vx;
using namespace vx::host;

namespace {

class DesktopIntegrationTest : public vxtest::HostFixture {
protected:
    std::filesystem::path Config() { return dir.Path() / "config"; }
};

TEST_F(DesktopIntegrationTest, AutostartRoundTrip)
{
    TVxConfigData config;
    AppName = u"Kelvo Messenger";
    EXPECT_FALSE(config.GetAutoStart());
    // Another program's entry is left alone.
    WriteFile(Config() / "autostart" / "other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\n");
    config.SetAutoStart(true);
    // Also one whose program's path only begins with ours, as a companion tool's does.
    WriteFile(Config() / "autostart" / "other-tool.desktop",
              "[Desktop Entry]\nExec=" + QuoteExecArgument(ProgramPath().string() + "-sync") + " --quiet\n");
    EXPECT_TRUE(config.GetAutoStart());
    const auto entry = KeyFile::Load(Config() / "autostart" / "kelvo.desktop");
    EXPECT_EQ(entry.Get("Desktop Entry", "Exec"), QuoteExecArgument(ProgramPath().string()));
    EXPECT_EQ(entry.Get("Desktop Entry", "Name"), "Kelvo Messenger");
    config.SetAutoStart(false);
    EXPECT_FALSE(config.GetAutoStart());
    EXPECT_FALSE(std::filesystem::exists(Config() / "autostart" / "kelvo.desktop"));
    EXPECT_TRUE(std::filesystem::exists(Config() / "autostart" / "other.desktop"));
    EXPECT_TRUE(std::filesystem::exists(Config() / "autostart" / "other-tool.desktop"));
}

TEST_F(DesktopIntegrationTest, UrlProtocolRoundTrip)
{
    TVxConfigData config;
    WriteFile(Config() / "mimeapps.list", "# mine\n[Default Applications]\ntext/html=browser.desktop\n");
    EXPECT_FALSE(config.IsXMPPProtocolRegistered());
    config.RegisterXMPPProtocol(true);
    config.RegisterOwnURLProtocol(true);
    EXPECT_TRUE(config.IsXMPPProtocolRegistered());
    EXPECT_TRUE(config.IsURLProtocolRegistered("kelvo"));
    const auto mimeapps = KeyFile::Load(Config() / "mimeapps.list");
    EXPECT_EQ(mimeapps.Get("Default Applications", "text/html"), "browser.desktop");
    EXPECT_EQ(mimeapps.Get("Default Applications", "x-scheme-handler/xmpp"), "kelvo-xmpp.desktop;");
    const auto handler = KeyFile::Load(dir.Path() / "data" / "applications" / "kelvo-xmpp.desktop");
    EXPECT_EQ(handler.Get("Desktop Entry", "Exec"), QuoteExecArgument(ProgramPath().string()) + " /URI %u");
    EXPECT_EQ(handler.Get("Desktop Entry", "MimeType"), "x-scheme-handler/xmpp;");

    // Registering again writes nothing.
    const auto stamp = std::filesystem::last_write_time(Config() / "mimeapps.list");
    std::filesystem::last_write_time(Config() / "mimeapps.list", stamp - std::chrono::hours(1));
    config.RegisterXMPPProtocol(true);
    EXPECT_EQ(std::filesystem::last_write_time(Config() / "mimeapps.list"), stamp - std::chrono::hours(1));

    // Another program taking the scheme over: no longer ours.
    WriteFile(Config() / "mimeapps.list", "[Default Applications]\nx-scheme-handler/xmpp=other.desktop;\n");
    EXPECT_FALSE(config.IsXMPPProtocolRegistered());
    config.RegisterURLProtocol("kelvo", false);
    EXPECT_FALSE(config.IsURLProtocolRegistered("kelvo"));
    EXPECT_EQ(KeyFile::Load(Config() / "mimeapps.list").Get("Default Applications", "x-scheme-handler/xmpp"),
              "other.desktop;");
    EXPECT_FALSE(config.IsURLProtocolRegistered("../x"));
}

} // namespace
