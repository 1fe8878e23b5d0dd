// Set files opened through sharbox.so as IVxConfigData trees: missing,
// damaged and other-password files, files whose lock cannot be had, child
// wrappers, the refused "?".
#include "HostFixture.h"

#include "kelvo/core/ConfigDataObject.h"
#include "propertyset/ResultCodes.h"

#include <pwd.h>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

// Opens stores in the fixture's configuration folder with OpenConfigData, then checks both the
// answer and the bytes on disk. An open has three outcomes here: a usable store, an empty one put
// in place of a damaged file that is kept as ".bad", or no store with the file left untouched.
// Child, Put and Text reach single keys of a store; a value put there gets to the file with Save.
// The tests about refused files also listen to the process-wide store problem handler, which they
// must unset before their local list goes away.
class ConfigBridgeTest : public vxtest::HostFixture {
protected:
    // Plain concatenation, so ConfigDataPath has to bring its own trailing separator.
    std::string File(const char* name) { return ConfigDataPath + name; }

    // A node comes back with S_OK even for a key that has no value, so success here doesn't mean
    // that the key is set; reading the value tells. EXPECT is used because ASSERT can't stand in a
    // function that returns a value.
    static ComPtr<IVxConfigData> Child(IVxConfigData* store, const char16_t* key)
    {
        ComPtr<IVxConfigData> node;
        EXPECT_EQ(store->GetChildItem(Variant(WideString(key)), node.ReleaseAndGetAddressOf()), S_OK);
        return node;
    }
    // Changes the store in memory; the caller saves. A failed ASSERT leaves this helper but not
    // the test that called it.
    static void Put(IVxConfigData* store, const char16_t* key, const char16_t* value)
    {
        ASSERT_EQ(Child(store, key)->Set_StringValue(value), S_OK);
    }
    static WideString Text(IVxConfigData* store, const char16_t* key)
    {
        WideString value;
        return Succeeded(Child(store, key)->Get_StringValue(&value)) ? value : u"<none>";
    }
};

TEST_F(ConfigBridgeTest, AMissingFileGivesAnEmptyStoreAndAnEmptyFile)
{
    const ComPtr<IVxConfigData> store = OpenConfigData(File("a.dat"), {});
    ASSERT_TRUE(store);
    EXPECT_TRUE(std::filesystem::exists(File("a.dat")));
    // Starts at -1 so that a call that left the count unwritten can't pass for an empty store.
    std::int32_t count = -1;
    EXPECT_EQ(store->Get_ChildItems(&count), S_OK);
    EXPECT_EQ(count, 0);
    // A key without a value answers a failure code, with error information.
    std::int32_t value = 0;
    EXPECT_TRUE(Failed(Child(store.Get(), u"server\\port")->Get_LongValue(&value)));
}

TEST_F(ConfigBridgeTest, UnreadableSetsAreReplacedAndKeptAsBad)
{
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"damaged", [](const std::string& f) { WriteFile(f, "<not a set"); }},
        {"deciphers under the password into no set",
         [](const std::string& f) {
             // Builds a real keyed file first, with the password the test later opens it with, so
             // the password is right and the content is what fails.
             const auto store = OpenConfigData(f, u"second");
             Put(store.Get(), u"k", u"v");
             ASSERT_EQ(store->Save(), S_OK);
             // Past the first blocks: the start still deciphers, the rest does not read as a set.
             std::string bytes = ReadFile(f);
             // Makes sure there are bytes past offset 120 for the loop below to spoil.
             ASSERT_GT(bytes.size(), 200u);
             // XOR with a value other than zero changes each byte it touches, while the first 120
             // stay as written.
             for (std::size_t i = 120; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
             WriteFile(f, bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = File("u.dat");
        std::filesystem::remove(file);
        // A ".bad" left by the round before would push this round's copy to another name, and the
        // comparison below would read the old one.
        std::filesystem::remove(file + ".bad");
        c.make(file);
        const std::string before = ReadFile(file);
        const ComPtr<IVxConfigData> store = OpenConfigData(file, u"second");
        ASSERT_TRUE(store);
        // The damaged content isn't salvaged: the store that replaces it starts without the key.
        EXPECT_EQ(Text(store.Get(), u"k"), u"<none>");
        EXPECT_EQ(ReadFile(file + ".bad"), before);
        // The replacement is written with the new password and opens with it.
        Put(store.Get(), u"k", u"again");
        ASSERT_EQ(store->Save(), S_OK);
        // Read-only, so this open can't replace the file and hide a bad save.
        const ComPtr<IVxConfigData> reopened = OpenConfigData(file, u"second", TConfigOpenMode::ReadOnly);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(Text(reopened.Get(), u"k"), u"again");
    }
}

// A keyed file that does not decipher under the password at hand is as
// likely another secret's as damaged: it is left, and the store is absent.
TEST_F(ConfigBridgeTest, AFileOfAnotherSecretIsLeftAsItIs)
{
    const std::string file = File("u.dat");
    {
        // The scope releases the store before the file is read and opened with the other password.
        const auto store = OpenConfigData(file, u"first");
        Put(store.Get(), u"k", u"v");
        ASSERT_EQ(store->Save(), S_OK);
    }
    const std::string before = ReadFile(file);
    std::vector<TStoreProblem> problems;
    SetStoreProblemHandler([&](const TStoreProblem& p) { problems.push_back(p); });
    // Cleared after the handler is set, because setting it can hand over problems reported
    // earlier.
    problems.clear(); // those of earlier tests
    EXPECT_FALSE(OpenConfigData(file, u"second"));
    // The handler refers to the local list, so it is taken off before the test ends.
    SetStoreProblemHandler({});
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
    // ASSERT, because the next line indexes the list.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].File, file);
    const ComPtr<IVxConfigData> again = OpenConfigData(file, u"first");
    ASSERT_TRUE(again);
    EXPECT_EQ(Text(again.Get(), u"k"), u"v");
}

// In the default mode a damaged file is replaced and a missing one is created. Read-only mode does
// neither: both opens give no store, and neither a ".bad" copy nor a new file appears.
TEST_F(ConfigBridgeTest, ReadOnlyStoresNeverReplaceOrSave)
{
    WriteFile(File("sys.dat"), "<not a set");
    EXPECT_FALSE(OpenConfigData(File("sys.dat"), {}, TConfigOpenMode::ReadOnly));
    EXPECT_FALSE(std::filesystem::exists(File("sys.dat.bad")));
    EXPECT_FALSE(OpenConfigData(File("none.dat"), {}, TConfigOpenMode::ReadOnly));
    EXPECT_FALSE(std::filesystem::exists(File("none.dat")));
}

TEST_F(ConfigBridgeTest, APathWithAQuestionMarkIsRefused)
{
    EXPECT_FALSE(OpenConfigData(File("a?b.dat"), {}));
    // A file named "a" would show that the path had been cut at the question mark and opened
    // anyway.
    EXPECT_FALSE(std::filesystem::exists(File("a")));
}

TEST_F(ConfigBridgeTest, ChildWrappersAreOnePerKeyAndGoWithTheirParent)
{
    const ComPtr<IVxConfigData> store = OpenConfigData(File("c.dat"), {});
    ASSERT_TRUE(store);
    Put(store.Get(), u"server\\addr", u"example.org");
    // The wrapper count isn't part of the interface, so the test casts down to the implementing
    // class.
    const auto* root = static_cast<TVxConfigDataObject*>(store.Get());
    const ComPtr<IVxConfigData> a = Child(store.Get(), u"server\\addr");
    // Other letter case and the other separator still name the same key, and so give the same
    // wrapper pointer.
    const ComPtr<IVxConfigData> b = Child(store.Get(), u"SERVER/addr");
    EXPECT_EQ(a, b);
    for (int i = 0; i < 100; ++i)
        Child(store.Get(), u"server\\addr");
    // Repeated lookups add no wrappers, and the two-level path counts as one at the root: the
    // "server" set between them isn't counted.
    EXPECT_EQ(root->ChildWrapperCount(), 1u);
    EXPECT_EQ(Text(store.Get(), u"server\\addr"), u"example.org");

    // By position: the nested set "server".
    ComPtr<IVxConfigData> first;
    // An integer Variant selects the child by position, from 0, where a string one selects it by
    // key.
    ASSERT_EQ(store->GetChildItem(Variant(std::int32_t{0}), first.ReleaseAndGetAddressOf()), S_OK);
    WideString name;
    ASSERT_EQ(first->Get_Name(&name), S_OK);
    EXPECT_EQ(name, u"server");

    // A child of another node is ignored; an own child is removed.
    const ComPtr<IVxConfigData> other = OpenConfigData(File("d.dat"), {});
    // It has the same name as the store's own "server" set, so a removal that matched by name
    // would wrongly take that one.
    const ComPtr<IVxConfigData> foreign = Child(other.Get(), u"server");
    // S_OK comes back though nothing is removed, so the child count is what shows the effect.
    EXPECT_EQ(store->RemoveChildItem(foreign.Get()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(store->Get_ChildItems(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(store->RemoveChildItem(first.Get()), S_OK);
    ASSERT_EQ(store->Get_ChildItems(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(ConfigBridgeTest, ReachableThroughAutomation)
{
    const ComPtr<IVxConfigData> store = OpenConfigData(File("e.dat"), {});
    ASSERT_TRUE(store);
    Put(store.Get(), u"main\\appname", u"Kelvo");
    const ComPtr<IDispatch> disp = store.As<IDispatch>();
    std::vector<Variant> args{Variant(WideString(u"main\\appname"))};
    // GetChildItem goes through as a method with an argument and StringValue as a property read
    // without one, the way a script would reach them.
    const Variant child = DispatchInvokeByName(disp.Get(), u"GetChildItem", args);
    EXPECT_EQ(DispatchInvokeByName(child.ToDispatch().Get(), u"StringValue", {}, DISPATCH_PROPERTYGET).ToString(),
              u"Kelvo");
}

TEST_F(ConfigBridgeTest, EarlierCopiesOfADamagedFileAreNeverReplaced)
{
    const std::string file = File("m.dat");
    for (const char* text : {"<first", "<second", "<third"}) {
        // Overwrites the fresh file that the previous open put in place, so each round damages the
        // same path again.
        WriteFile(file, text);
        ASSERT_TRUE(OpenConfigData(file, {}));
    }
    EXPECT_EQ(ReadFile(file + ".bad"), "<first");
    EXPECT_EQ(ReadFile(file + ".bad.2"), "<second");
    EXPECT_EQ(ReadFile(file + ".bad.3"), "<third");
}

// The runtime folder as the session left it; the earlier one comes back.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::filesystem::path& folder) : saved_(std::getenv("XDG_RUNTIME_DIR"))
    {
        // The earlier value was already copied into saved_ by the initialiser; the pointer from
        // getenv may not outlive this call.
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~RuntimeFolder() { setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST_F(ConfigBridgeTest, AStoreWhoseLockCannotBeHadIsLeftAsItIs)
{
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& run)> make;
    } cases[] = {
        {"the runtime folder's kelvo is a plain file",
         [](const std::filesystem::path& run) { WriteFile(run / "kelvo", "not a folder"); }},
        {"its locks folder is a plain file",
         [](const std::filesystem::path& run) {
             std::filesystem::create_directories(run / "kelvo");
             WriteFile(run / "kelvo" / "locks", "not a folder");
         }},
        {"its kelvo folder is another user's",
         [](const std::filesystem::path& run) {
             std::filesystem::create_directories(run / "kelvo" / "locks");
             const passwd* nobody = getpwnam("nobody");
             // Root gets a foreign user id, that of "nobody" or 65534 if there is no such user.
             // Other accounts get their own id, which the next line reads as "can't give the
             // folder away".
             const uid_t other = geteuid() == 0 ? (nobody ? nobody->pw_uid : 65534) : geteuid();
             if (other == geteuid()) // only root can give a folder away; a plain file stands in
                 std::filesystem::remove_all(run / "kelvo"), WriteFile(run / "kelvo", "");
             else
                 ASSERT_EQ(chown((run / "kelvo").c_str(), other, static_cast<gid_t>(-1)), 0);
         }},
    };
    std::vector<TStoreProblem> problems;
    SetStoreProblemHandler([&](const TStoreProblem& p) { problems.push_back(p); });
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = File("plain.dat"), secret = File("secret.dat");
        for (const std::string& f : {plain, secret})
            std::filesystem::remove(f);
        {
            // Both files are written while locks can still be had; the scope then releases these
            // stores.
            const ComPtr<IVxConfigData> a = OpenConfigData(plain, {});
            const ComPtr<IVxConfigData> b = OpenConfigData(secret, u"pw");
            ASSERT_TRUE(a && b);
            Put(a.Get(), u"server\\addr", u"kept.example");
            Put(b.Get(), u"login\\password2", u"kept");
            ASSERT_EQ(a->Save(), S_OK);
            ASSERT_EQ(b->Save(), S_OK);
        }
        const std::string plainBytes = ReadFile(plain), secretBytes = ReadFile(secret);
        // Opened before the runtime folder is spoilt, since no open succeeds afterwards. It shows
        // that saving needs the lock again.
        const ComPtr<IVxConfigData> open = OpenConfigData(plain, {});
        ASSERT_TRUE(open);

        const std::filesystem::path run = dir.Path() / ("run" + std::to_string(++round));
        std::filesystem::create_directories(run);
        c.make(run);
        // Lives until the end of the round, so the next round can again take locks to write its
        // files.
        const RuntimeFolder broken(run);
        problems.clear();
        EXPECT_FALSE(OpenConfigData(plain, {}));
        EXPECT_FALSE(OpenConfigData(secret, u"pw"));
        // A store already open keeps its file too: its save fails as a lock.
        Put(open.Get(), u"server\\addr", u"changed.example");
        EXPECT_EQ(open->Save(), sharbox::SHRB_E_MUTEX_TIMEOUT);
        (void)GetErrorInfo();
        EXPECT_EQ(ReadFile(plain), plainBytes);
        EXPECT_EQ(ReadFile(secret), secretBytes);
        for (const std::string& f : {plain, secret})
            EXPECT_FALSE(std::filesystem::exists(f + ".bad")) << f;
        // One problem for each refused open, in the order of the opens. The failed save adds none:
        // it answers with its code alone.
        ASSERT_EQ(problems.size(), 2u);
        EXPECT_EQ(problems[0].File, plain);
        EXPECT_NE(problems[0].Why.find("lock"), std::string::npos) << problems[0].Why;
        EXPECT_EQ(problems[1].File, secret);
    }
    SetStoreProblemHandler({});
}

} // namespace
