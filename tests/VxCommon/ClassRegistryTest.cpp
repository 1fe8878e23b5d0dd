#include "VxCommon/VxSDK.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComCreate.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Errors.h"
#include "platform/sys/PaintTarget.h"
#include "platform/sys/TrustedFile.h"
#include "platform/sys/XdgFolder.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <dlfcn.h>
#include <sys/acl.h>
#include <fcntl.h>
#include <stdio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vx;

namespace {
constexpr CLSID kTestServiceClass = "{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C10}"_guid;
const auto kModule = [] { return vxtest::BinDir() / "vxtestmodule.so"; };
} // namespace

TEST(ClassRegistry, CreatesARegisteredClassByClassIdAndProgId)
{
    ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(kTestServiceClass, nullptr, IUnknown::iid, obj.VoidAddress()), REGDB_E_CLASSNOTREG);

    ASSERT_EQ(RegisterServer(kModule()), S_OK);
    const auto entry = ClassRegistry::Instance().FindClass(kTestServiceClass);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->progId, "KelvoTest.Service");

    ComPtr<IVxService> byClsid;
    ASSERT_EQ(CoCreateInstance(kTestServiceClass, nullptr, IVxService::iid, byClsid.VoidAddress()), S_OK);
    WideString name;
    EXPECT_EQ(byClsid->Get_Name(&name), S_OK);
    EXPECT_EQ(name, u"Test service");

    // By ProgID (any letter case), driven through automation.
    ComPtr<IDispatch> byProgId = CreateOleObject(u"kelvotest.SERVICE");
    Variant id = DispatchInvokeByName(byProgId.Get(), u"ID", {}, DISPATCH_PROPERTYGET);
    EXPECT_EQ(id.ToString(), u"test.service");

    EXPECT_EQ(CoCreateInstance(kTestServiceClass, nullptr, IVxPlugin::iid, obj.VoidAddress()), E_NOINTERFACE);
    ComPtr<IUnknown> aggregate;
    EXPECT_EQ(CoCreateInstance(kTestServiceClass, byClsid.Get(), IUnknown::iid, aggregate.VoidAddress()),
              CLASS_E_NOAGGREGATION);

    auto unreg = reinterpret_cast<DllUnregisterServerFn>(
        ModuleLoader::Instance().Symbol(kModule(), "DllUnregisterServer"));
    ASSERT_TRUE(unreg);
    EXPECT_EQ(unreg(), S_OK);
    EXPECT_FALSE(ClassRegistry::Instance().FindClass(kTestServiceClass));
    EXPECT_THROW(CreateOleObject(u"KelvoTest.Service"), EOleException);
}

TEST(ClassRegistry, ErrorInformationCrossesModules)
{
    ASSERT_EQ(RegisterServer(kModule()), S_OK);
    ComPtr<IVxService> failing;
    ASSERT_EQ(CoCreateInstance("{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C11}"_guid, nullptr, IVxService::iid,
                               failing.VoidAddress()),
              S_OK);
    WideString out;
    try {
        OleCheck(failing->Get_ID(&out));
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), E_UNEXPECTED);
        EXPECT_EQ(e.Message(), "failed inside the module");
    }
    EXPECT_EQ(failing->Get_Name(&out), MakeHResult(0x80049D0C));
    ComPtr<IErrorInfo> info = GetErrorInfo();
    ASSERT_TRUE(info);
    GUID guid;
    info->GetGUID(&guid);
    EXPECT_EQ(guid, IVxService::iid);
}

TEST(ClassRegistry, ARegistrationSurvivesAcrossInstancesAndAProgIdNamesOneClass)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "classes.json";
    const CLSID a = "{11111111-0000-0000-0000-000000000001}"_guid;
    const CLSID b = "{11111111-0000-0000-0000-000000000002}"_guid;
    ClassRegistry(file).RegisterClass(a, "Kelvo.Thing", "/opt/a.so");
    ClassRegistry(file).RegisterClass(b, "Kelvo.Thing", "/opt/b.so");
    ClassRegistry reader(file);
    EXPECT_EQ(reader.FindProgID("KELVO.THING"), b);
    EXPECT_FALSE(reader.FindClass(a));
    EXPECT_EQ(reader.FindClass(b)->module, "/opt/b.so");

    const GUID lib = "{11111111-0000-0000-0000-0000000000AA}"_guid;
    reader.RegisterTypeLib(lib, 1, 0, "/opt/lib.so");
    EXPECT_EQ(ClassRegistry(file).TypeLibPath(lib, 1, 0), std::filesystem::path("/opt/lib.so"));
    EXPECT_FALSE(ClassRegistry(file).TypeLibPath(lib, 2, 0));
}

TEST(ClassRegistry, ACorruptFileReadsAsEmpty)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "classes.json";
    { std::ofstream(file) << "{ not json"; }
    ClassRegistry reg(file);
    EXPECT_FALSE(reg.FindProgID("x"));
    reg.RegisterClass("{11111111-0000-0000-0000-000000000003}"_guid, "Kelvo.New", "/opt/n.so");
    EXPECT_TRUE(reg.FindProgID("Kelvo.New"));
}

// The new list is written through the one file opened for it, never through
// a link at the temporary file's name: the link's target is neither made nor
// changed, the change fails saying why, and the registry keeps what it had.
TEST(ClassRegistry, ALinkInPlaceOfTheTemporaryFileIsNotFollowed)
{
    for (const bool targetThere : {true, false}) {
        SCOPED_TRACE(targetThere ? "a target that is there" : "a target that is not");
        vxtest::TempDir dir;
        const auto file = dir.Path() / "classes.json";
        const CLSID kept = "{11111111-0000-0000-0000-000000000005}"_guid;
        ClassRegistry(file).RegisterClass(kept, "Kelvo.Kept", "/opt/k.so");
        const auto target = dir.Path() / "notes.txt";
        if (targetThere)
            std::ofstream(target) << "the user's notes";
        std::filesystem::create_symlink(target, file.string() + ".tmp");
        try {
            ClassRegistry(file).RegisterClass("{11111111-0000-0000-0000-000000000006}"_guid, "Kelvo.New", "/opt/n.so");
            ADD_FAILURE() << "written through the link";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("classes.json.tmp: it is a link, and a write never follows one"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(std::filesystem::exists(target), targetThere);
        if (targetThere) {
            std::ifstream in(target);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's notes");
        }
        EXPECT_TRUE(ClassRegistry(file).FindClass(kept));
        EXPECT_FALSE(ClassRegistry(file).FindProgID("Kelvo.New"));
    }
}

// The registry decides which modules load: it is made for this user alone
// whatever the umask, and one that another user owns or others may write,
// or that lies in such a folder, names nothing.
TEST(ClassRegistry, OnlyARegistryNobodyElseCanWriteIsRead)
{
    vxtest::TempDir dir;
    const auto folder = dir.Path() / "config" / "kelvo";
    const auto file = folder / "classes.json";
    const CLSID id = "{11111111-0000-0000-0000-000000000004}"_guid;
    const mode_t umaskBefore = ::umask(0);
    ClassRegistry(file).RegisterClass(id, "Kelvo.Kept", "/opt/k.so");
    ::umask(umaskBefore);
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(folder), 0700u);

    // The group a case gives the file: the owner's own, its private one, or
    // one that others belong to.
    enum class Group { Kept, Private, Shared };
    const gid_t ownGroup = getegid();
    const bool privateGroup = vxtest::OwnersPrivateGroup(ownGroup, geteuid());
    const std::optional<gid_t> shared = vxtest::SharedGroup();
    struct Case {
        const char* name;
        const std::filesystem::path* path;
        mode_t mode;
        bool foreign;
        Group group;
        bool read;
    };
    const Case cases[] = {
        {"file readable by all", &file, 0644, false, Group::Kept, true},
        {"file writable by the owner's private group", &file, 0660, false, Group::Private, true},
        {"file writable by a group others are in", &file, 0660, false, Group::Shared, false},
        {"file writable by others", &file, 0606, false, Group::Kept, false},
        {"file of another user", &file, 0600, true, Group::Kept, false},
        // This user's own folder that others may write is closed to them first.
        {"own folder writable by others", &folder, 0777, false, Group::Kept, true},
        {"folder of another user", &folder, 0755, true, Group::Kept, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.foreign && geteuid() != 0) || (c.group == Group::Private && !privateGroup) ||
            (c.group == Group::Shared && !shared))
            continue;
        const gid_t group = c.group == Group::Shared ? *shared : ownGroup;
        ASSERT_EQ(::chown(c.path->c_str(), c.foreign ? 65534 : geteuid(), group), 0);
        ASSERT_EQ(::chmod(c.path->c_str(), c.mode), 0);
        EXPECT_EQ(ClassRegistry(file).FindClass(id).has_value(), c.read);
        EXPECT_EQ(ClassRegistry(file).FindProgID("Kelvo.Kept").has_value(), c.read);
        if (!c.foreign) {
            EXPECT_EQ(mode(folder) & 022, 0u);
        }
        ASSERT_EQ(::chown(c.path->c_str(), geteuid(), ownGroup), 0);
        ASSERT_EQ(::chmod(c.path->c_str(), c.path == &file ? 0600 : 0700), 0);
    }
}

// A module that another user owns or others may write is never loaded, by
// whatever path it is asked for.
TEST(ModuleLoader, LoadsOnlyAModuleNobodyElseCanWrite)
{
    vxtest::TempDir dir;
    const auto module = dir.Path() / "open.so";
    std::filesystem::copy_file(kModule(), module);
    ASSERT_EQ(::chmod(module.c_str(), 0666), 0);
    EXPECT_FALSE(ModuleLoader::Instance().Load(module));
    EXPECT_NE(ModuleLoader::Instance().LastError().find("writable by others"), std::string::npos)
        << ModuleLoader::Instance().LastError();
    EXPECT_FALSE(ModuleLoader::Instance().Symbol(module, "DllRegisterServer"));
    EXPECT_EQ(RegisterServer(module), CO_E_DLLNOTFOUND);
}

// The module loader judges the module and every folder above it, up to the
// root: a group may write them only where it is the owner's private group
// (the umask 002 of Debian's and Ubuntu's accounts makes every file and folder
// of a user's build so), everyone only a folder whose sticky bit keeps them
// from what is not theirs. One with an extended access list is judged by its
// entries, whatever the group bits of its mode (they show the list's mask).
// The reason names the file or folder at fault.
TEST(ModuleLoader, JudgesTheModuleAndEveryFolderAboveIt)
{
    const gid_t ownGroup = getegid();
    const bool privateGroup = vxtest::OwnersPrivateGroup(ownGroup, geteuid());
    const std::optional<gid_t> shared = vxtest::SharedGroup();
    struct Case {
        const char* name;
        mode_t module;    // the module's mode
        mode_t above;     // the mode of the folder above the module's own
        bool sharedGroup; // module and folders given a group others are in
        bool needsPrivateGroup;
        bool loads;
        const char* why;  // in the reason; the folder above is "<case>"
        const char* moduleAcl = nullptr; // access lists set after the modes
        const char* aboveAcl = nullptr;
    };
    // Another account (nobody's number) and a group it is in (nogroup's).
    const Case cases[] = {
        {"private-group", 0775, 0775, false, true, true, ""},
        {"shared-group-module", 0775, 0755, true, false, false, "writable by its group"},
        {"shared-group-folder", 0755, 0775, true, false, false, "its folder <case> is writable by its group"},
        {"open-folder-above", 0755, 0777, false, false, false, "its folder <case> is writable by others"},
        {"sticky-folder-above", 0755, 01777, false, false, true, ""},
        {"acl-user-module", 0755, 0755, false, false, false, "writable by the user", "u::rwx,u:65534:rw-,g::r-x,m::rwx,o::r-x"},
        {"acl-user-folder", 0755, 0755, false, false, false, "its folder <case> is writable by the user", nullptr,
         "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x"},
        {"acl-group-module", 0755, 0755, false, false, false, "writable by the group", "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x"},
        {"acl-private-group", 0755, 0755, false, true, true, "", "u::rwx,g::rwx,u:65534:r-x,m::rwx,o::r-x"},
        {"acl-masked-user", 0755, 0755, false, false, true, "", "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x"},
        {"acl-reading-user", 0755, 0755, false, false, true, "", "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::r-x"},
        {"acl-root", 0755, 0755, false, false, true, "", "u::rwx,u:0:rwx,g::r-x,m::rwx,o::r-x"},
    };
    vxtest::TempDir dir;
    const auto setAcl = [](const std::filesystem::path& path, const char* text) {
        const acl_t acl = acl_from_text(text);
        const int result = acl ? acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) : -1;
        const int error = errno;
        if (acl)
            acl_free(acl);
        errno = error;
        return result == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needsPrivateGroup && !privateGroup) || (c.sharedGroup && !shared))
            continue;
        const auto above = dir.Path() / c.name;
        const auto own = above / "lib";
        const auto module = own / "module.so";
        std::filesystem::create_directories(own);
        std::filesystem::copy_file(kModule(), module);
        const gid_t group = c.sharedGroup ? *shared : ownGroup;
        for (const auto& p : {above, own, module})
            ASSERT_EQ(::chown(p.c_str(), geteuid(), group), 0);
        ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(module.c_str(), c.module), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.above), 0);
        if ((c.moduleAcl && !setAcl(module, c.moduleAcl)) || (c.aboveAcl && !setAcl(above, c.aboveAcl))) {
            ASSERT_EQ(errno, ENOTSUP) << "the access list of " << c.name << " cannot be set";
            continue; // a file system without access lists
        }
        const bool loaded = ModuleLoader::Instance().Load(module) != nullptr;
        EXPECT_EQ(loaded, c.loads) << ModuleLoader::Instance().LastError();
        if (!c.loads) {
            std::string why = c.why;
            if (const auto at = why.find("<case>"); at != std::string::npos)
                why.replace(at, 6, std::filesystem::canonical(above).string());
            EXPECT_NE(ModuleLoader::Instance().LastError().find(why), std::string::npos)
                << ModuleLoader::Instance().LastError();
            const std::vector<RefusedCode> refused = RefusedCodeSoFar();
            const bool noted = std::any_of(refused.begin(), refused.end(), [&](const RefusedCode& r) {
                return r.File == std::filesystem::canonical(module).string() && r.Changeable;
            });
            EXPECT_TRUE(noted);
        }
        if (c.aboveAcl) {
            ASSERT_TRUE(setAcl(above, "u::rwx,g::r-x,o::r-x"));
        }
        ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
    }
}

// A module is loaded from the very file that was judged: names swapped under
// the loader, time and again, never make it load the module others may write.
TEST(ModuleLoader, LoadsTheFileItJudgedWhileNamesAreSwapped)
{
    vxtest::TempDir dir;
    std::atomic<bool> done{false};
    int loads = 0;
    for (int round = 0; round < 300 && !::testing::Test::HasFailure(); ++round) {
        const auto folder = dir.Path() / std::to_string(round);
        std::filesystem::create_directories(folder);
        const auto good = folder / "module.so";
        const auto bad = folder / "other.so";
        std::filesystem::copy_file(kModule(), good);
        std::filesystem::copy_file(kModule(), bad);
        ASSERT_EQ(::chmod(good.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(bad.c_str(), 0757), 0);
        struct stat badFile {};
        ASSERT_EQ(::stat(bad.c_str(), &badFile), 0);
        done = false;
        std::thread swapper([&] {
            while (!done)
                ::renameat2(AT_FDCWD, good.c_str(), AT_FDCWD, bad.c_str(), RENAME_EXCHANGE);
        });
        if (ModuleLoader::Instance().Load(good))
            ++loads;
        done = true;
        swapper.join();
        // Whatever name it went by, the file others may write is not mapped.
        std::ifstream maps("/proc/self/maps");
        const std::string inode = " " + std::to_string(badFile.st_ino) + " ";
        for (std::string line; std::getline(maps, line);)
            ASSERT_EQ(line.find(inode), std::string::npos) << "round " << round << ": " << line;
    }
    EXPECT_GT(loads, 0);
}

// The descriptor judged is the file in the name's last place, never what a
// link there leads to; a folder is judged with every folder above it.
TEST(ModuleLoader, TheJudgementFollowsNoLinkInTheLastPlace)
{
    vxtest::TempDir dir;
    const auto module = dir.Path() / "module.so";
    const auto link = dir.Path() / "link.so";
    std::filesystem::copy_file(kModule(), module);
    std::filesystem::create_symlink(module, link);
    EXPECT_EQ(OpenTrustedFile(link).Reason, "a link");
    const TrustedFile real = OpenTrustedFile(module);
    EXPECT_EQ(real.Reason, "");
    EXPECT_GE(real.Fd.Get(), 0);
    EXPECT_EQ(UntrustedReason(link), ""); // the links of a name are followed first

    const auto inner = dir.Path() / "a" / "b";
    std::filesystem::create_directories(inner);
    ASSERT_EQ(::chmod((dir.Path() / "a").c_str(), 0777), 0);
    EXPECT_EQ(UntrustedFolderReason(inner),
              "its folder " + std::filesystem::canonical(dir.Path() / "a").string() + " is writable by others");
    EXPECT_EQ(UntrustedFolderReason(dir.Path() / "a"), "writable by others");
    ASSERT_EQ(::chmod((dir.Path() / "a").c_str(), 0755), 0);
    EXPECT_EQ(UntrustedFolderReason(inner), "");
}

// A target the program registers is the one a plugin module draws into: the
// registry is one per process, not one per module.
TEST(ClassRegistry, AModuleDrawsIntoAPaintTargetTheProgramRegistered)
{
    std::array<std::uint8_t, 4> pixel{};
    TVxPaintTarget target;
    target.bits = pixel.data();
    target.width = 1;
    target.height = 1;
    target.stride = 4;
    const std::int64_t handle = RegisterPaintTarget(target);

    void* module = dlopen(kModule().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* paint = reinterpret_cast<bool (*)(std::int64_t)>(dlsym(module, "TestModulePaint"));
    ASSERT_NE(paint, nullptr);
    EXPECT_TRUE(paint(handle));
    EXPECT_EQ(pixel, (std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 0xFF}));

    UnregisterPaintTarget(handle);
    EXPECT_FALSE(paint(handle));
    dlclose(module);
}

namespace {

// Sets or clears an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(ClassRegistry, DefaultFileLiesInAFolderOfTheUsersOwn)
{
    const passwd* pw = getpwuid(getuid());
    ASSERT_TRUE(pw && pw->pw_dir);
    const std::filesystem::path account = std::filesystem::path(pw->pw_dir) / ".config" / "kelvo" / "classes.json";
    const struct {
        const char* xdg;
        const char* home;
        std::filesystem::path file;
    } cases[] = {
        {"/x/config", "/h", "/x/config/kelvo/classes.json"},
        {"relative/config", "/h", "/h/.config/kelvo/classes.json"},
        {"", "/h", "/h/.config/kelvo/classes.json"},
        {nullptr, "relative", account},
        {nullptr, nullptr, account},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(ClassRegistry::DefaultFile(), c.file) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
}

TEST(EnsurePrivateFolder, MakesOrTightensOnlyAFolderOfThisUser)
{
    vxtest::TempDir dir;
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    const std::filesystem::path made = dir.Path() / "made";
    EnsurePrivateFolder(made);
    EXPECT_EQ(mode(made), 0700u);

    const std::filesystem::path open = dir.Path() / "open";
    std::filesystem::create_directory(open);
    chmod(open.c_str(), 0777);
    EnsurePrivateFolder(open);
    EXPECT_EQ(mode(open), 0700u);

    std::ofstream(dir.Path() / "file") << "x";
    EXPECT_THROW(EnsurePrivateFolder(dir.Path() / "file"), Exception);
    std::filesystem::create_directory_symlink(made, dir.Path() / "link");
    EXPECT_THROW(EnsurePrivateFolder(dir.Path() / "link"), Exception);
    if (geteuid() == 0) {
        const std::filesystem::path foreign = dir.Path() / "foreign";
        std::filesystem::create_directory(foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(EnsurePrivateFolder(foreign), Exception);
    }
}
