// The program's folder judged as one tree (JudgeTree), the session's runtime
// folder taken only when it is the user's alone (RuntimeFolder), and a file
// written into only when the user owns it or made it (OpenForWriting).
#include "platform/sys/TrustedFile.h"
#include "platform/sys/WriteOpen.h"
#include "platform/sys/XdgFolder.h"
#include "support/TempDir.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vx;

namespace {

void PlantFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::string ReadBack(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets another account (nobody's number) write `path` through its access
// list, as `setfacl -m u:nobody:rw` does; where the file system keeps no
// lists, everyone may write it instead.
void GrantAnother(const fs::path& path)
{
    const bool folder = fs::is_directory(path);
    const acl_t acl = acl_from_text(folder ? "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x" : "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
    ASSERT_TRUE(acl);
    const int set = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    const int error = errno;
    acl_free(acl);
    if (set != 0 && error == ENOTSUP)
        fs::permissions(path, fs::perms::others_write, fs::perm_options::add);
    else
        ASSERT_EQ(set, 0) << path;
}

// A program's folder as the demo lays it out: its own file, a library and a
// folder of pages linked in from the build's folder elsewhere.
struct Install {
    vxtest::TempDir dir;
    fs::path program, elsewhere;

    Install()
    {
        const fs::path root = fs::canonical(dir.Path());
        program = root / "program";
        elsewhere = root / "elsewhere";
        fs::create_directories(program);
        fs::create_directories(elsewhere / "Themes");
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        PlantFile(program / "kelvo", "program");
        fs::permissions(program / "kelvo", fs::perms::owner_all);
        PlantFile(elsewhere / "libkelvoplatform.so", "library");
        PlantFile(elsewhere / "Themes" / "page.html", "<p>");
        fs::create_symlink(elsewhere / "libkelvoplatform.so", program / "libkelvoplatform.so");
        fs::create_directory_symlink(elsewhere / "Themes", program / "Themes");
    }
};

// Each file that steers the program or is its code, planted (or changed) so
// that another account may write it: the tree names it, and it alone; the
// tree as it was before has nothing refused.
TEST(InstallTree, EveryFileOthersCanChangeIsRefusedWhereverALinkLeads)
{
    struct Case {
        const char* name;
        // Plants the file; returns the path the refusal names.
        std::function<fs::path(const Install&)> plant;
        const char* reason;
        bool steers;
    };
    const auto beside = [](const char* name) {
        return [name](const Install& in) {
            PlantFile(in.program / name, "[Paths]\nPrefix=/home/other\n");
            GrantAnother(in.program / name);
            return in.program / name;
        };
    };
    const Case cases[] = {
        {"qt.conf", beside("qt.conf"), "writable by", true},
        {"qt6.conf", beside("qt6.conf"), "writable by", true},
        {"branding.xml", beside("branding.xml"), "writable by", true},
        {"a name the program does not know", beside("notes.txt"), "writable by", true},
        {"a folder of Qt's plugins",
         [](const Install& in) {
             fs::create_directory(in.program / "accessible");
             GrantAnother(in.program / "accessible");
             return in.program / "accessible";
         },
         "writable by", false},
        {"a file in a folder of Qt's plugins",
         [](const Install& in) {
             fs::create_directory(in.program / "networkaccess");
             PlantFile(in.program / "networkaccess" / "libplanted.so", "x");
             GrantAnother(in.program / "networkaccess" / "libplanted.so");
             return in.program / "networkaccess" / "libplanted.so";
         },
         "writable by", false},
        {"a library through a link",
         [](const Install& in) {
             GrantAnother(in.elsewhere / "libkelvoplatform.so");
             return in.elsewhere / "libkelvoplatform.so";
         },
         "writable by", false},
        {"a page in a folder through a link",
         [](const Install& in) {
             GrantAnother(in.elsewhere / "Themes" / "page.html");
             return in.elsewhere / "Themes" / "page.html";
         },
         "writable by", true},
        {"a link whose target's folder others may write",
         [](const Install& in) {
             fs::create_directory(in.elsewhere / "open");
             fs::permissions(in.elsewhere / "open", fs::perms::all);
             PlantFile(in.elsewhere / "open" / "qt.conf", "");
             fs::create_symlink(in.elsewhere / "open" / "qt.conf", in.program / "qt.conf");
             return in.elsewhere / "open" / "qt.conf";
         },
         "its folder", true},
        {"a link that leads nowhere",
         [](const Install& in) {
             fs::create_symlink(in.elsewhere / "later", in.program / "branding.xml");
             return in.program / "branding.xml";
         },
         "a link that leads nowhere", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Install install;
        EXPECT_TRUE(JudgeTree(install.program).empty());
        const fs::path planted = c.plant(install);
        const std::vector<RefusedCode> refused = JudgeTree(install.program);
        ASSERT_EQ(refused.size(), 1u) << (refused.empty() ? "" : refused[1].File);
        EXPECT_EQ(refused[0].File, planted.string());
        EXPECT_NE(refused[0].Reason.find(c.reason), std::string::npos) << refused[0].Reason;
        EXPECT_EQ(refused[0].Steers, c.steers);
    }
}

// The session's runtime folder, where the program keeps its locks and
// instance sockets: only the user's own, that nobody else can write or move.
TEST(InstallTree, ARuntimeFolderIsTakenOnlyWhenItIsTheUsersAlone)
{
    struct Case {
        const char* name;
        fs::perms parent, folder;
        bool another; // owned by another account (root only)
        bool taken;
    };
    constexpr fs::perms kPrivate = fs::perms::owner_all;
    const Case cases[] = {
        {"the user's own, private", kPrivate, kPrivate, false, true},
        {"everyone may write it", kPrivate, fs::perms::all, false, false},
        {"everyone may write it, sticky", kPrivate, fs::perms::all | fs::perms::sticky_bit, false, false},
        {"its folder everyone may write", fs::perms::all, kPrivate, false, false},
        {"another account's", kPrivate, fs::perms::all, true, false},
    };
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.another && geteuid() != 0)
            continue;
        const vxtest::TempDir dir;
        const fs::path parent = fs::canonical(dir.Path()) / "parent";
        const fs::path runtime = parent / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, c.folder);
        fs::permissions(parent, c.parent);
        if (c.another) {
            ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
        }
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::optional<fs::path> taken = RuntimeFolder();
        EXPECT_EQ(taken.has_value(), c.taken);
        EXPECT_EQ(ProgramRuntimeFolder() == runtime / "kelvo", c.taken) << ProgramRuntimeFolder();
        fs::permissions(parent, kPrivate);
    }
    if (saved)
        setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// A name another account made first in a shared folder (as between the
// receive window's check and the open): whatever way the open asks for it,
// it is not written into, and keeps what it held; the user's own is.
TEST(InstallTree, AFileIsWrittenIntoOnlyWhenTheUserOwnsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file another account owns";
    const vxtest::TempDir dir;
    const fs::path shared = fs::canonical(dir.Path()) / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path theirs = shared / "report.pdf";
    PlantFile(theirs, "theirs");
    fs::permissions(theirs, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    for (const WriteOpen how : {WriteOpen::Keep, WriteOpen::Replace, WriteOpen::Existing}) {
        SCOPED_TRACE(static_cast<int>(how));
        WriteOpened opened = OpenForWriting(theirs, how, 0666, true);
        EXPECT_LT(opened.File.Get(), 0);
        EXPECT_EQ(opened.Why(), "it belongs to another user");
        if (opened.File.Get() >= 0)
            (void)WriteAllTo(opened.File.Get(), "the user's data");
        EXPECT_EQ(ReadBack(theirs), "theirs");
    }
    const fs::path mine = shared / "mine.pdf";
    PlantFile(mine, "old");
    WriteOpened opened = OpenForWriting(mine, WriteOpen::Keep, 0666, true);
    ASSERT_EQ(opened.Error, 0) << opened.Why();
    EXPECT_EQ(WriteAllTo(opened.File.Get(), "new"), 0);
    EXPECT_EQ(ReadBack(mine), "new");
}

} // namespace
