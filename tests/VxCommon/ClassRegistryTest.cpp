#include "VxCommon/VxSDK.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComCreate.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Errors.h"
#include "platform/sys/PaintTarget.h"
#include "platform/sys/XdgFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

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

    struct Case {
        const char* name;
        const std::filesystem::path* path;
        mode_t mode;
        bool foreign;
        bool read;
    };
    const Case cases[] = {
        {"file readable by all", &file, 0644, false, true},
        {"file writable by the group", &file, 0660, false, false},
        {"file writable by others", &file, 0606, false, false},
        {"file of another user", &file, 0600, true, false},
        // This user's own folder that others may write is closed to them first.
        {"own folder writable by others", &folder, 0777, false, true},
        {"folder of another user", &folder, 0755, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign && geteuid() != 0)
            continue;
        ASSERT_EQ(::chmod(c.path->c_str(), c.mode), 0);
        ASSERT_EQ(::chown(c.path->c_str(), c.foreign ? 65534 : geteuid(), static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(ClassRegistry(file).FindClass(id).has_value(), c.read);
        EXPECT_EQ(ClassRegistry(file).FindProgID("Kelvo.Kept").has_value(), c.read);
        if (!c.foreign) {
            EXPECT_EQ(mode(folder) & 022, 0u);
        }
        ASSERT_EQ(::chown(c.path->c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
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
