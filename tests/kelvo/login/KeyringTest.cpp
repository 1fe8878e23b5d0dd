// The remembered password with a real keyring and without one. The program
// runs three times: on a private bus with a gnome-keyring (KELVO_TEST_KEYRING=1),
// on a private bus where nothing serves the Secret Service (0), and with no
// session bus at all (unset); keyring-bus.sh makes the first two.
#include "LoginFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/login/LoginFrame.h"
#include "kelvo/login/SavedPassword.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

using namespace vx;
using namespace vx::host;

namespace {

bool KeyringAnswers()
{
    const char* world = std::getenv("KELVO_TEST_KEYRING");
    return world && std::string(world) == "1";
}

class KeyringTest : public vxtest::LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        for (const char* name : {"ann", "bob"})
            SavedLogin(std::string(name) + "@kelvo.local", name, name == std::string("ann") ? "2025-03-02 9:00:00"
                                                                                                 : "2025-01-02 9:00:00");
    }
    void TearDown() override
    {
        frame.reset();
        if (KeyringAnswers())
            for (const char16_t* user : {u"ann@kelvo.local", u"bob@kelvo.local"})
                KeyringRemove(user);
        LoginFixture::TearDown();
    }
    void Start()
    {
        StartSkin();
        frame = std::make_unique<TframeLogin>();
        frame->InitLoginFrame();
    }
    WideString User(const TStringKey& key) { return config().Get(config().UserStore(), key); }
    // Logs in through the frame as far as it goes here and saves the settings.
    void LoginAndSave(const QString& name, const QString& password, bool keep)
    {
        frame->cmbJID->setEditText(name);
        frame->edtPassword->setText(password);
        frame->chkKeepPass->setChecked(keep);
        frame->btnLoginClick();
        frame->SaveLoginSettings();
        config().SaveAll();
    }

    std::unique_ptr<TframeLogin> frame;
};

TEST_F(KeyringTest, ThePasswordIsKeptInTheKeyringAndNotInTheStore)
{
    if (!KeyringAnswers())
        GTEST_SKIP() << "needs the keyring";
    Start();
    const WideString secret = u"k-secret ü 密";
    LoginAndSave("ann", QString::fromStdU16String(secret), true);
    WideString inKeyring;
    EXPECT_EQ(KeyringRead(u"ann@kelvo.local", inKeyring), TKeyringResult::Done);
    EXPECT_EQ(inKeyring, secret);
    EXPECT_TRUE(User(Con_User_Password2).empty());
    EXPECT_TRUE(User(Con_User_Password).empty());
    // On disk: the keep-pass choice, no password in either form.
    EXPECT_TRUE(StoredUserKey(u"ann@kelvo.local", Con_User_Password2).empty());
    EXPECT_TRUE(StoredUserKey(u"ann@kelvo.local", Con_User_Password).empty());

    // Shown again from the keyring when the user is selected.
    frame->InitLoginFrame();
    EXPECT_EQ(frame->GetPassword(), secret);
    EXPECT_TRUE(frame->chkKeepPass->isChecked());

    // Not kept any more: the entry goes.
    LoginAndSave("ann", "other", false);
    EXPECT_EQ(KeyringRead(u"ann@kelvo.local", inKeyring), TKeyringResult::NotFound);
    EXPECT_TRUE(GetSavedPassword().empty());
}

TEST_F(KeyringTest, PasswordsInTheStoreMoveIntoTheKeyring)
{
    if (!KeyringAnswers())
        GTEST_SKIP() << "needs the keyring";
    StartSkin();
    // An older build's stores: the encoded form for ann, the plain one for bob.
    struct Case {
        const char16_t* user;
        const char16_t* name;
        const TStringKey& key;
        WideString stored;
        WideString password;
    };
    const Case cases[] = {
        {u"ann@kelvo.local", u"ann", Con_User_Password2, EncodeStoredPassword(u"old encoded"), u"old encoded"},
        {u"bob@kelvo.local", u"bob", Con_User_Password, u"old plain", u"old plain"},
    };
    for (const Case& c : cases) {
        config().SetCurrentUser(c.name);
        config().SetUserConfigBool(Con_User_SavePassword.Key, true);
        config().SetUserConfigString(c.key.Key, c.stored);
        config().SaveAll();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        config().SetCurrentUser(c.name);
        ASSERT_EQ(StoredUserKey(c.user, c.key), c.stored);
        EXPECT_EQ(GetSavedPassword(), c.password);
        WideString inKeyring;
        EXPECT_EQ(KeyringRead(c.user, inKeyring), TKeyringResult::Done);
        EXPECT_EQ(inKeyring, c.password);
        EXPECT_TRUE(User(Con_User_Password2).empty());
        EXPECT_TRUE(User(Con_User_Password).empty());
        // Gone from the file at once, not only at the next saving of the stores.
        EXPECT_TRUE(StoredUserKey(c.user, c.key).empty());
        EXPECT_EQ(GetSavedPassword(), c.password);
    }
}

// The remembered password is fetched in a loop of its own (the keyring's
// answer, or the move of a stored one into it). A name typed meanwhile has
// the last word: its fields stay, never the other user's password.
TEST_F(KeyringTest, ANameTypedWhileThePasswordIsFetchedHasTheLastWord)
{
    if (!std::getenv("KELVO_TEST_KEYRING"))
        GTEST_SKIP() << "without a session bus nothing waits for an answer";
    Start();
    LoginAndSave("ann", QStringLiteral("ann-secret"), true);
    frame->cmbJID->setEditText(QStringLiteral("nobody"));
    ASSERT_TRUE(frame->edtPassword->text().isEmpty());
    bool typed = false;
    QTimer::singleShot(0, frame.get(), [&] {
        typed = true;
        frame->cmbJID->setEditText(QStringLiteral("carol"));
    });
    frame->cmbJID->setEditText(QStringLiteral("ann"));
    ASSERT_TRUE(typed) << "the password came without a wait";
    EXPECT_EQ(frame->cmbJID->currentText(), QStringLiteral("carol"));
    EXPECT_TRUE(frame->edtPassword->text().isEmpty());
    EXPECT_FALSE(frame->chkKeepPass->isChecked());
}

// The move of a stored password into the keyring waits for it; the user
// removes that saved login meanwhile (the desktop's unlock prompt is open).
// The wait's end finds no store to clear and leaves no keyring entry behind.
TEST_F(KeyringTest, ALoginRemovedWhileItsPasswordMovesLeavesNothingBehind)
{
    if (!KeyringAnswers())
        GTEST_SKIP() << "needs the keyring";
    Start();
    frame->cmbJID->setEditText(QStringLiteral("ann"));
    config().SetCurrentUser(u"ann");
    config().SetUserConfigBool(Con_User_SavePassword.Key, true);
    config().SetUserConfigString(Con_User_Password2.Key, EncodeStoredPassword(u"moving"));
    config().SaveAll();
    confirm = true;
    bool removed = false;
    QTimer::singleShot(0, frame.get(), [&] {
        removed = true;
        frame->ClearUserInfo();
    });
    EXPECT_TRUE(GetSavedPassword().empty());
    ASSERT_TRUE(removed) << "the move came without a wait";
    EXPECT_TRUE(config().FindJIDByLoginName(u"ann").empty());
    EXPECT_FALSE(std::filesystem::exists(GetUserFolder(u"ann@kelvo.local")));
    WideString password;
    EXPECT_EQ(KeyringRead(u"ann@kelvo.local", password), TKeyringResult::NotFound);
}

TEST_F(KeyringTest, ClearUserinfoRemovesTheKeyringEntryOfThatUserOnly)
{
    if (!KeyringAnswers())
        GTEST_SKIP() << "needs the keyring";
    Start();
    LoginAndSave("bob", "bob's", true);
    LoginAndSave("ann", "ann's", true);
    frame->InitLoginFrame();
    ASSERT_EQ(frame->cmbJID->currentText(), "ann");
    confirm = true;
    frame->ClearUserInfo();
    WideString password;
    EXPECT_EQ(KeyringRead(u"ann@kelvo.local", password), TKeyringResult::NotFound);
    EXPECT_EQ(KeyringRead(u"bob@kelvo.local", password), TKeyringResult::Done);
    EXPECT_EQ(password, u"bob's");
    EXPECT_EQ(frame->cmbJID->currentText(), "bob");
    EXPECT_EQ(frame->GetPassword(), u"bob's");
}

TEST_F(KeyringTest, WithoutAKeyringTheStoreKeepsTheEncodedForm)
{
    if (KeyringAnswers())
        GTEST_SKIP() << "needs a world without a keyring";
    Start();
    WideString password;
    EXPECT_EQ(KeyringWrite(u"ann@kelvo.local", u"x"), TKeyringResult::NoKeyring);
    EXPECT_EQ(KeyringRead(u"ann@kelvo.local", password), TKeyringResult::NoKeyring);

    LoginAndSave("ann", "file form", true);
    EXPECT_EQ(DecodeStoredPassword(User(Con_User_Password2)), u"file form");
    EXPECT_EQ(StoredUserKey(u"ann@kelvo.local", Con_User_Password2), EncodeStoredPassword(u"file form"));
    EXPECT_TRUE(StoredUserKey(u"ann@kelvo.local", Con_User_Password).empty());
    frame->InitLoginFrame();
    EXPECT_EQ(frame->GetPassword(), u"file form");

    // Clearing the saved login asks no keyring and still removes it.
    frame->ClearUserInfo();
    EXPECT_TRUE(config().FindJIDByLoginName(u"ann").empty());
    EXPECT_EQ(boxes.size(), 1u);
}

} // namespace
