// Every store of the user's data under failures that are not its own: the
// key's source unreadable, another secret, a lock that cannot be had, a file
// that cannot be read. Each file stays byte for byte as it was, a copy an
// earlier failure set aside stays too, and the user is told. Real files in a
// temporary program and data folder, over the real sharbox.so and SQLCipher.
#include "../core/HostFixture.h"
#include "kelvo/history/FakeMessage.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/headimageindex/HeadImageIndex.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/recent/LastContracts.h"
#include "kelvo/sentences/ShortSentence.h"
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/sqlite/SQLiteTable.h"
#include "kelvo/vcard/HeadImages.h"
#include "platform/com/ClassRegistry.h"
#include "platform/sys/StoreFile.h"
#include "support/Unprivileged.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

// Puts pairs of a store and a failure through one cycle over real files. Make writes the store and
// an earlier copy beside it, the test records bytes and names, then arranges the failure.
// OpenAndSave then opens the store and tries to write it, collecting what the user is told. Before
// comparing, the test undoes locks and permissions, since they would hinder its own reading.
// DeploymentFile and the problem handler are global state, so they are reset after use.
constexpr const char16_t* kMe = u"me@kelvo.local";

// The runtime folder (where lock files live) pointed elsewhere while it lives.
class RuntimeFolder {
public:
    // An unset variable is kept as empty text, because a std::string cannot be built from a null
    // pointer. The old value is read in the initializer, before the body overwrites it.
    explicit RuntimeFolder(const fs::path& folder) : saved_(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "")
    {
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~RuntimeFolder() { setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }

private:
    std::string saved_;
};

enum class Store { History, UserSettings, Sentences, HeadPictures, Registry, Recent };
// KeySource and OtherSecret only make sense for a store opened with a secret. In the test's table
// those are History and UserSettings.
enum class Failure { KeySource, OtherSecret, Lock, Unreadable };

const char* NameOf(Store s)
{
    switch (s) {
    case Store::History: return "message history";
    case Store::UserSettings: return "User.dat";
    case Store::Sentences: return "short sentences";
    case Store::HeadPictures: return "head-picture index";
    case Store::Registry: return "class registry";
    case Store::Recent: return "recent contacts";
    }
    return "";
}

const char* NameOf(Failure f)
{
    switch (f) {
    case Failure::KeySource: return "the key's source cannot be read";
    case Failure::OtherSecret: return "another secret";
    case Failure::Lock: return "its lock cannot be had";
    case Failure::Unreadable: return "the file cannot be read";
    }
    return "";
}

// Whether one of the texts the user was given names the file.
bool Told(const std::vector<std::string>& told, const std::string& file)
{
    // A substring match is enough, since the path may stand anywhere: the problem handler's texts
    // begin with it, while the sentence list words its own.
    return std::any_of(told.begin(), told.end(), [&file](const std::string& t) { return t.find(file) != std::string::npos; });
}

class StoreFilesTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // Loaded before any part runs unprivileged (see RunUnprivileged).
        fs::remove(programFolder / "sharbox.so");
        // copy_file without options throws when the target exists, which is why any earlier
        // sharbox.so is removed first.
        fs::copy_file(vxtest::BinDir() / "sharbox.so", programFolder / "sharbox.so");
        ASSERT_TRUE(CreatePropertySet());
        vxtest::ShareWithUnprivileged(ClassRegistry::Instance().File());
    }
    // Ends with a slash, so callers append file names directly. The folder name must stay the same
    // address as kMe, which OpenUserConfig is given.
    std::string UserFolder() const { return ConfigDataPath + "me@kelvo.local/"; }
    std::string FileOf(Store s) const
    {
        switch (s) {
        case Store::History: return UserFolder() + "MessageLog/Messages.db";
        case Store::UserSettings: return UserFolder() + "User.dat";
        case Store::Sentences: return UserFolder() + kShortSentenceFileName;
        case Store::HeadPictures: return UserFolder() + "HeadImages/HeadImages.xml";
        // The only store outside the user's folder, so each round has to clear "stores" as well.
        case Store::Registry: return (dir.Path() / "stores" / "classes.json").string();
        case Store::Recent: return UserFolder() + "LastContacts.dat";
        }
        return {};
    }
    // The copy an earlier failure set aside.
    std::string EarlierCopyOf(Store s) const { return FileOf(s) + (s == Store::History ? ".bak" : ".bad"); }

    // A store holding something, and a copy of an earlier failure beside it.
    void Make(Store s)
    {
        const std::string file = FileOf(s);
        fs::create_directories(fs::path(file).parent_path());
        switch (s) {
        // The case's own block lets go of the login and the center before the test records the
        // file's bytes.
        case Store::History: {
            vxtest::FakeLogin login;
            auto center = vxtest::OpenCenter(login, fs::path(file).parent_path().string());
            ASSERT_EQ(vxtest::LogOf(*center, u"alice@kelvo.local")
                          ->Add(vxtest::Message(u"alice@kelvo.local", login.OwnFull, u"kept").Get()),
                      S_OK);
            break;
        }
        case Store::UserSettings: {
            std::string why;
            // The test has removed config.ini by now, so this secret is read without it. That is
            // what makes the values written later for OtherSecret a different secret.
            const auto secret = ReadStoreSecret(kUserConfigPasswordName, kUserConfigPasswordDefault, why);
            // A failed ASSERT leaves only Make, not the test; the caller checks HasFatalFailure
            // for that.
            ASSERT_TRUE(secret);
            const ComPtr<IVxConfigData> store = OpenConfigData(file, *secret);
            ASSERT_TRUE(store);
            ComPtr<IVxConfigData> node;
            ASSERT_EQ(store->GetChildItem(Variant(WideString(u"kept")), node.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(node->Set_StringValue(u"value"), S_OK);
            ASSERT_EQ(store->Save(), S_OK);
            break;
        }
        case Store::Sentences:
            WriteFile(file, ShortSentencesText({{u"kept", u"", u"", 0, 0, 0}}));
            break;
        case Store::HeadPictures:
            WriteFile(file, HeadImageIndexText({{"kept.jpg", u"kept"}}));
            break;
        case Store::Recent:
            WriteFile(file, TVxLastContracts::Encode({u"kept@kelvo.local"}));
            break;
        case Store::Registry:
            // A temporary registry object writes the entry. OpenAndSave builds another one, which
            // has only the file to go by.
            ClassRegistry(file).RegisterClass(GUID::Parse("{0D8A7F4E-7B1C-4E0A-9F6B-2C3D4E5F6A7B}").value(),
                                              "Kept.Class", "/kept.so");
            break;
        }
        // Written for every store, so the test can tell when a new failure replaces the copy of an
        // older one.
        WriteFile(EarlierCopyOf(s), "an earlier failure's copy");
    }

    // Opens the store as the program does, then writes it as the program
    // would (a logout's save); what the user was told is gathered.
    void OpenAndSave(Store s, std::vector<std::string>& told)
    {
        // The handler holds a reference to the caller's vector, so it must be taken off again
        // before that vector goes. Putting the path first lets Told find it.
        SetStoreProblemHandler([&told](const StoreProblem& p) { told.push_back(p.File + ": " + p.Why); });
        switch (s) {
        case Store::History: {
            vxtest::FakeLogin login;
            auto center = vxtest::OpenCenter(login, fs::path(FileOf(s)).parent_path().string(), 200);
            // The center must stay closed instead of starting an empty database. The message
            // processed next tries to write all the same.
            EXPECT_FALSE(center->IsOpen());
            WordBool handled = VARIANT_FALSE;
            (void)center->Process(vxtest::Message(u"alice@kelvo.local", login.OwnFull, u"new").Get(), &handled);
            break;
        }
        case Store::UserSettings: {
            TVxConfigData config;
            config.OpenUserConfig(kMe);
            // With no user store open, the changed value must have no way into User.dat, neither
            // through the set nor through SaveAll.
            EXPECT_FALSE(config.UserStore());
            config.SetUserConfigString(u"kept", u"overwritten");
            // SaveAll may throw or return here; either is accepted, because the verdict is the
            // file's bytes afterwards.
            try {
                config.SaveAll();
            } catch (const std::exception&) {
            }
            break;
        }
        case Store::Sentences: {
            // This list reports through the callback it is given, so its texts join the same
            // vector without passing the global handler.
            const auto list = MakeCom<TVxShortSentenceList>(
                FileOf(s), [&told](const WideString& text) { told.push_back(WideToUtf8(text)); });
            (void)list->Add(u"new", u"", u"", 0, 0, 0);
            EXPECT_TRUE(Failed(list->Save()));
            break;
        }
        case Store::HeadPictures: {
            // Nothing is expected of the calls in this case. The test judges them by the file and
            // the collected texts.
            TVxHeadImageCenter center((dir.Path() / "no-system-pictures").string());
            center.LoadUserImages(UserFolder());
            center.SaveUserImages();
            break;
        }
        case Store::Recent: {
            TVxLastContracts recent(FileOf(s), nullptr, [] { return WideString(u"me@kelvo.local/home"); });
            // Adding a contact is the whole write attempt here; no separate save is called.
            recent.AddRecent(u"new@kelvo.local");
            break;
        }
        case Store::Registry:
            // Construction and registration are one statement, so an exception from either one
            // counts as the refusal.
            EXPECT_THROW(ClassRegistry(FileOf(s)).RegisterClass(
                             GUID::Parse("{1E9B8A5F-8C2D-4F1B-A07C-3D4E5F6A7B8C}").value(), "New.Class", "/new.so"),
                         std::exception);
            break;
        }
        SetStoreProblemHandler({});
    }
};

// Each round builds its store afresh and stands alone, so cases can be added or reordered. A new
// pair needs a failure branch that really affects its store: for Lock, any store other than
// History and Registry gets the blocked runtime folder.
TEST_F(StoreFilesTest, AFailureNotTheFilesOwnLeavesEveryStoreAsItIsAndTellsTheUser)
{
    struct Case {
        Store store;
        Failure failure;
    };
    // Not the full product of stores and failures: 13 of 24 pairs. The secret failures cover two
    // stores, the lock three, and the unreadable file all six.
    const Case cases[] = {
        {Store::History, Failure::KeySource},       {Store::UserSettings, Failure::KeySource},
        {Store::History, Failure::OtherSecret},     {Store::UserSettings, Failure::OtherSecret},
        {Store::History, Failure::Lock},            {Store::UserSettings, Failure::Lock},
        {Store::Registry, Failure::Lock},           {Store::History, Failure::Unreadable},
        {Store::UserSettings, Failure::Unreadable}, {Store::Sentences, Failure::Unreadable},
        {Store::HeadPictures, Failure::Unreadable}, {Store::Registry, Failure::Unreadable},
        {Store::Recent, Failure::Unreadable},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.store)) + ", " + NameOf(c.failure));
        fs::remove_all(UserFolder());
        fs::remove_all(dir.Path() / "stores");
        DeploymentFile = (programFolder / "config.ini").string();
        // An earlier round may have left a folder or a file here, and remove_all takes both. It
        // has to go before Make, or the store would be written under that round's conditions.
        fs::remove_all(DeploymentFile);
        Make(c.store);
        if (HasFatalFailure())
            return;
        const std::string file = FileOf(c.store);
        // Read after Make and before the failure is arranged: later the file may have no
        // permissions, or another connection may hold it.
        const std::string before = ReadFile(file);
        const std::string earlier = ReadFile(EarlierCopyOf(c.store));
        // Looks at names as well as bytes, so a store moved aside or a new copy beside it is
        // noticed. For User.dat the list includes User.dat.bad, as that starts with the same name.
        const auto entries = [&] {
            std::vector<std::string> names;
            // The store's file and what is named after it.
            const std::string own = fs::path(file).filename().string();
            for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
                if (entry.path().filename().string().starts_with(own))
                    names.push_back(entry.path().filename().string());
            // directory_iterator gives no fixed order, so unsorted lists could differ without any
            // change in the folder.
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> namesBefore = entries();

        // What holds the lock, for as long as the store is opened.
        std::optional<sqlite::TSQLiteDatabase> holder;
        std::unique_ptr<RuntimeFolder> runtime;
        switch (c.failure) {
        case Failure::KeySource:
            // A folder where config.ini would be: it is there and cannot be read.
            fs::create_directories(DeploymentFile);
            break;
        case Failure::OtherSecret:
            // Both keys are replaced, so one file serves the history and the user settings alike.
            WriteFile(DeploymentFile, "[Secrets]\nUserConfigPassword=another\nMessageStoreKey=another\n");
            break;
        case Failure::Lock:
            if (c.store == Store::History) {
                // Readers go beside a writer in write-ahead logging: only a
                // connection that keeps the file to itself shuts them out.
                holder.emplace(file, 1000, history::MessageStoreKey(kMe));
                (void)holder->Query(u"PRAGMA locking_mode = EXCLUSIVE");
                holder->Execute(u"BEGIN EXCLUSIVE");
                // A change left pending in the open transaction. It is rolled back before the
                // comparison, so the database must end with the bytes it had.
                holder->Execute(u"CREATE TABLE held (v)");
            } else if (c.store == Store::Registry) {
                fs::remove(file + ".lock");
                // A folder at the lock's path cannot be opened for writing as a file, not even by
                // root, so this works whoever runs the tests.
                fs::create_directories(file + ".lock");
            } else {
                const fs::path run = dir.Path() / ("run" + std::to_string(++round));
                fs::create_directories(run);
                // A plain file takes the name where a folder is needed, so nothing can be created
                // below it. The one pair that gets here today, the user settings, uses "run1"; the
                // counter keeps further pairs apart.
                WriteFile(run / "kelvo", "not a folder");
                runtime = std::make_unique<RuntimeFolder>(run);
            }
            break;
        case Failure::Unreadable:
            fs::permissions(file, fs::perms::none);
            break;
        }

        std::vector<std::string> told;
        if (c.failure == Failure::Unreadable) {
            // Root reads a file whatever its permission bits say, so clearing them has an effect
            // only while the code runs unprivileged.
            vxtest::RunUnprivileged(dir.Path(), [] {}, [&] {
                OpenAndSave(c.store, told);
                EXPECT_TRUE(Told(told, file));
            });
            // Given back before the comparison, since ReadFile below needs to read the file too.
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        } else {
            OpenAndSave(c.store, told);
            EXPECT_TRUE(Told(told, file));
        }
        if (holder) {
            // The pending table is dropped and the connection closed before the bytes are read, or
            // the holder's own work could show up as a change.
            holder->Execute(u"ROLLBACK");
            holder.reset();
        }
        // Puts XDG_RUNTIME_DIR back; in rounds that never changed it the pointer is null and
        // nothing happens.
        runtime.reset();
        if (c.failure == Failure::Lock && c.store == Store::Registry) {
            fs::remove(file + ".lock");
            // An ordinary file takes the folder's place. The name counts in the comparison below,
            // because classes.json.lock starts with classes.json.
            WriteFile(file + ".lock", "");
        }

        // Compared inside EXPECT_TRUE so that a mismatch does not print a whole binary file.
        EXPECT_TRUE(ReadFile(file) == before);
        EXPECT_EQ(ReadFile(EarlierCopyOf(c.store)), earlier);
        std::vector<std::string> namesAfter = entries();
        // Only the history's own log and index may come and go beside it.
        std::erase_if(namesAfter, [](const std::string& n) { return n.ends_with("-wal") || n.ends_with("-shm"); });
        std::vector<std::string> expected = namesBefore;
        // The same filter as for the later list: -wal and -shm files present before but gone
        // afterwards must not count as a difference either.
        std::erase_if(expected, [](const std::string& n) { return n.ends_with("-wal") || n.ends_with("-shm"); });
        EXPECT_EQ(namesAfter, expected);
    }
    // The variable is global and names a path in this test's temporary folder, so it must not
    // reach the next test.
    DeploymentFile.clear();
}

} // namespace
