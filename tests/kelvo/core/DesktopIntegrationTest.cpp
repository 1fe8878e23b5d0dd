// Autostart and URL-protocol registration round trips through the user's
// XDG folders.
#include "HostFixture.h"

#include "kelvo/core/ConfigData.h"
#include "platform/com/ModuleLoader.h"
#include "kelvo/core/ConfigDataObject.h"
#include "platform/sys/KeyFile.h"
#include "support/Unprivileged.h"

#include <functional>

using namespace vx;
using namespace vx::host;

namespace {

// Registers and unregisters the program with the desktop through TVxConfigData, then reads the
// resulting files back with KeyFile or as raw text. HostFixture points the XDG variables into a
// temporary folder, so the code under test finds its files there and the tests reach the same ones
// by path. Two tests walk through set, query and unset beside entries of other programs. The last
// one crosses three files with five states a file can be in, and expects either a write to the
// right place or an untouched file and one reported problem.
class DesktopIntegrationTest : public vxtest::HostFixture {
protected:
    std::filesystem::path Config() { return dir.Path() / "config"; }
};

TEST_F(DesktopIntegrationTest, AutostartRoundTrip)
{
    TVxConfigData config;
    // AppName is a global that ends up as the entry's Name, so it has to be set before
    // SetAutoStart(true).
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
    // The companion's entry is still in the folder here. A test for "Exec starts with our path"
    // would match its "-sync" path and wrongly answer true.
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
    // The value is a list in which each desktop file name ends with a semicolon, hence the one
    // after a single name.
    EXPECT_EQ(mimeapps.Get("Default Applications", "x-scheme-handler/xmpp"), "kelvo-xmpp.desktop;");
    const auto handler = KeyFile::Load(dir.Path() / "data" / "applications" / "kelvo-xmpp.desktop");
    // %u is the placeholder the desktop replaces with the opened address. It stands outside the
    // quoted program path, as a quoted one would not be expanded.
    EXPECT_EQ(handler.Get("Desktop Entry", "Exec"), QuoteExecArgument(ProgramPath().string()) + " /URI %u");
    EXPECT_EQ(handler.Get("Desktop Entry", "MimeType"), "x-scheme-handler/xmpp;");

    // Registering again writes nothing.
    const auto stamp = std::filesystem::last_write_time(Config() / "mimeapps.list");
    // Moving the time back an hour makes even an immediate rewrite visible; two writes in quick
    // succession could otherwise carry the same time stamp.
    std::filesystem::last_write_time(Config() / "mimeapps.list", stamp - std::chrono::hours(1));
    config.RegisterXMPPProtocol(true);
    EXPECT_EQ(std::filesystem::last_write_time(Config() / "mimeapps.list"), stamp - std::chrono::hours(1));

    // Another program taking the scheme over: no longer ours.
    WriteFile(Config() / "mimeapps.list", "[Default Applications]\nx-scheme-handler/xmpp=other.desktop;\n");
    EXPECT_FALSE(config.IsXMPPProtocolRegistered());
    // The rewrite above dropped the kelvo line too, so this removal finds no default of its own in
    // mimeapps.list and still has to leave the other program's xmpp line alone.
    config.RegisterURLProtocol("kelvo", false);
    EXPECT_FALSE(config.IsURLProtocolRegistered("kelvo"));
    EXPECT_EQ(KeyFile::Load(Config() / "mimeapps.list").Get("Default Applications", "x-scheme-handler/xmpp"),
              "other.desktop;");
    // A name that cannot be a URL scheme is answered with false, not with an exception.
    EXPECT_FALSE(config.IsURLProtocolRegistered("../x"));
}

// mimeapps.list is the desktop's, every program's defaults in one file, and
// the autostart entry and the address handler's entry are the user's files:
// a registration changes only the program's own lines, writes through a link
// to the file it leads to (a dotfile manager's), and leaves a file it cannot
// read, or whose link leads through a folder others can change, as it is,
// the user told. The start and the options both register through this one
// path.
TEST_F(DesktopIntegrationTest, TheDesktopsFilesAreKeptWhateverTheirFile)
{
    // The text ends inside [Default Applications], so a line added to that group lands at the very
    // end. The exact comparison further down relies on this.
    const std::string others = "# mine\n[Default Applications]\ntext/html=browser.desktop\nimage/png=viewer.desktop\n";
    const std::filesystem::path dotfiles = dir.Path() / "dotfiles";
    const std::string exec = QuoteExecArgument(ProgramPath().string());
    struct File {
        const char* name;
        std::filesystem::path path;
        std::function<void(TVxConfigData&)> save;
        std::function<bool(const KeyFile&)> saved; // the program's own lines are in it
    };
    // The first and third rows save through the same call, because registering a scheme writes
    // both mimeapps.list and the handler's entry. Each row checks only its own file.
    const File files[] = {
        {"mimeapps.list", Config() / "mimeapps.list", [](TVxConfigData& c) { c.RegisterXMPPProtocol(true); },
         [](const KeyFile& k) {
             return k.Get("Default Applications", "x-scheme-handler/xmpp") == "kelvo-xmpp.desktop;";
         }},
        {"autostart entry", Config() / "autostart" / "kelvo.desktop", [](TVxConfigData& c) { c.SetAutoStart(true); },
         [&](const KeyFile& k) { return k.Get("Desktop Entry", "Exec") == exec; }},
        {"handler entry", dir.Path() / "data" / "applications" / "kelvo-xmpp.desktop",
         [](TVxConfigData& c) { c.RegisterXMPPProtocol(true); },
         [&](const KeyFile& k) { return k.Get("Desktop Entry", "Exec") == exec + " /URI %u"; }},
    };
    // Linked and LinkToMissingFile must end in a write; the other three must be refused and
    // reported.
    enum class Kind { Unreadable, Linked, LinkToMissingFile, LinkIntoMissingFolder, LinkThroughOpenFolder };
    struct Case {
        const char* name;
        Kind kind;
    };
    for (const File& f : files) {
        const std::filesystem::path target = dotfiles / f.path.filename();
        for (const Case c : {Case{"unreadable", Kind::Unreadable}, Case{"linked", Kind::Linked},
                             Case{"a link to a missing file", Kind::LinkToMissingFile},
                             Case{"a link into a missing folder", Kind::LinkIntoMissingFolder},
                             Case{"a link through a folder others can change", Kind::LinkThroughOpenFolder}}) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.name);
            std::filesystem::remove_all(dotfiles);
            // All three files go, not just the one under test, since a save may write two of them.
            // remove() takes a link itself away, even one that now leads nowhere.
            for (const File& other : files)
                std::filesystem::remove(other.path);
            std::filesystem::create_directories(f.path.parent_path());
            const auto link = [&] {
                // The link text is relative to the link's own folder, for example
                // ../../dotfiles/kelvo.desktop from config/autostart. Resolving it against the
                // working directory would miss the target.
                std::filesystem::create_symlink(std::filesystem::relative(target, f.path.parent_path()), f.path);
            };
            switch (c.kind) {
            case Kind::Unreadable:
                WriteFile(f.path, others);
                break;
            case Kind::Linked:
            case Kind::LinkThroughOpenFolder:
                WriteFile(target, others);
                link();
                break;
            case Kind::LinkToMissingFile:
                std::filesystem::create_directories(dotfiles);
                link();
                break;
            case Kind::LinkIntoMissingFolder:
                // The clean-up above removed dotfiles and this case does not make it again, so the
                // link's folder is missing as well as its file.
                std::filesystem::create_symlink(target, f.path);
                break;
            }
            // Permission bits do not stop root, so in a run as root the unreadable file would be
            // read and changed after all.
            vxtest::RunUnprivileged(dir.Path(), [] {}, [&] {
                std::vector<TStoreProblem> problems;
                SetStoreProblemHandler([&](const TStoreProblem& p) {
                    // The report is expected under the link's path, not its target's. Reports on
                    // other files are dropped, as one save can touch two.
                    if (p.File == f.path.string())
                        problems.push_back(p);
                });
                if (c.kind == Kind::Unreadable)
                    std::filesystem::permissions(f.path, std::filesystem::perms::none);
                if (c.kind == Kind::LinkThroughOpenFolder)
                    std::filesystem::permissions(dotfiles, std::filesystem::perms::all);
                TVxConfigData config;
                f.save(config);
                // The handler refers to the local problems list, so it must be gone before that
                // list is.
                SetStoreProblemHandler({});
                // Reading is allowed again for the comparison below; ReadFile returns an empty
                // string for a file it cannot open.
                if (c.kind == Kind::Unreadable)
                    std::filesystem::permissions(f.path, std::filesystem::perms::owner_read);
                const bool written = c.kind == Kind::Linked || c.kind == Kind::LinkToMissingFile;
                EXPECT_EQ(problems.size(), written ? 0u : 1u);
                if (c.kind == Kind::Unreadable) {
                    EXPECT_EQ(ReadFile(f.path), others);
                    EXPECT_FALSE(std::filesystem::is_symlink(f.path));
                } else {
                    // Saving by renaming a new file over the path would replace the link with a
                    // plain file, which shows up here.
                    EXPECT_TRUE(std::filesystem::is_symlink(f.path));
                }
                if (c.kind == Kind::LinkIntoMissingFolder) {
                    // A refused save must not create the missing folder either.
                    EXPECT_FALSE(std::filesystem::exists(dotfiles));
                }
                if (c.kind == Kind::LinkThroughOpenFolder) {
                    EXPECT_EQ(ReadFile(target), others);
                }
                if (written) {
                    // Loaded from the target directly, which proves that the lines arrived there.
                    EXPECT_TRUE(f.saved(KeyFile::Load(target)));
                }
                if (c.kind == Kind::Linked && f.path.filename() == "mimeapps.list") {
                    EXPECT_TRUE(config.IsXMPPProtocolRegistered());
                    // Registering adds exactly one line and unregistering takes exactly that line
                    // out, so the comment, the order and the other programs' defaults come back
                    // byte for byte.
                    EXPECT_EQ(ReadFile(target), others + "x-scheme-handler/xmpp=kelvo-xmpp.desktop;\n");
                    config.RegisterXMPPProtocol(false);
                    EXPECT_EQ(ReadFile(target), others);
                    EXPECT_TRUE(std::filesystem::is_symlink(f.path));
                }
            });
        }
    }
}

} // namespace
