// The login frame offscreen over real stores, without a keyring (no session
// bus answers here, so a remembered password takes the store's form).
#include "../core/UrlRecorder.h"
#include "LoginFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/login/LoginFrame.h"
#include "kelvo/login/SavedPassword.h"

#include <QCheckBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>

#include <filesystem>

using namespace vx;
using namespace vx::host;

namespace {

// Both conversions go through UTF-16, which QString and WideString share, so no character changes
// on the way between the frame and the stores.
QString Q(const WideString& text) { return QString::fromStdU16String(text); }
WideString Text(const QString& text) { return text.toStdU16String(); }

// One call of the frame's OnLogin: what a login would hand to the session. The tests compare these
// records instead of connecting.
struct TLogin {
    WideString jid, resource, password;
};

// Two saved logins lie on disk before anything starts. Each test calls Start itself, so it can
// first deploy a System.dat. The tests then work the frame's controls directly and check three
// places: the collected logins, the recorded boxes and the stores.
class LoginFrameTest : public vxtest::LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        // These times give the order of the list: ann's is the later one, so an untouched start
        // shows ann first and selects her.
        SavedLogin("ann@kelvo.local", "ann", "2025-03-02 9:00:00");
        SavedLogin("bob@kelvo.local", "bob", "2025-01-02 9:00:00");
    }
    void TearDown() override
    {
        // The frame goes before the base class resets the skin module, which owns the
        // configuration the frame works on. Left to the destructor, the frame would outlive both.
        frame.reset();
        LoginFixture::TearDown();
    }
    // The skin module and a frame whose logins the test collects.
    void Start()
    {
        // The skin module comes first because the configuration is created with it, and the frame
        // needs that configuration.
        StartSkin();
        frame = std::make_unique<TframeLogin>();
        // Stands in for the session: a login that passes the frame's checks ends here as a record,
        // so an empty list means the frame stopped it.
        frame->OnLogin = [this](const WideString& jid, const WideString& resource, const WideString& password) {
            logins.push_back({jid, resource, password});
        };
        frame->resize(320, 480);
        frame->show();
    }
    // Writes a user's store as an earlier run would have left it. The password is stored even when
    // savePass is false, so a test can show that the flag decides and not the missing text.
    // Resources are separated by CR LF.
    void UserSettings(const WideString& name, bool savePass, const WideString& password, int status,
                      const WideString& resources, const WideString& last)
    {
        // Chooses the store that the setters below write to. It also counts as a login of that
        // user, so the last user set up here is the newest in the list.
        config().SetCurrentUser(name);
        config().SetUserConfigBool(Con_User_SavePassword.Key, savePass);
        config().SetUserConfigString(Con_User_Password2.Key, EncodeStoredPassword(password));
        config().SetUserConfigInt(Con_User_LoginStatus.Key, status);
        config().SetUserConfigString(Con_User_Resources.Key, resources);
        config().SetUserConfigString(Con_User_LastResource.Key, last);
        config().SaveAll(); // switching users drops what is not saved
    }
    static QStringList Items(const QComboBox& box)
    {
        QStringList items;
        for (int i = 0; i < box.count(); ++i)
            items << box.itemText(i);
        return items;
    }
    // Delivers the key press directly and synchronously, whatever has the focus, so the result can
    // be checked on the next line. A line edit inserts the text, not the key code, which is why 0
    // will do as the key for plain characters.
    static void Key(QWidget* target, int key, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }
    // Reads the current user's store in memory. StoredUserKey reads the file instead and sees a
    // change only after SaveAll.
    WideString User(const TStringKey& key) { return config().Get(config().UserStore(), key); }

    std::unique_ptr<TframeLogin> frame;
    std::vector<TLogin> logins;
};

TEST(StoredPasswordTest, TheStoreFormIsBase64OverTheProgramsAlphabet)
{
    // Base64 takes three bytes at a time: "secret" is six bytes and fills two groups, "a" leaves a
    // group unfinished, and the second text has characters of several UTF-8 bytes.
    for (const WideString& password : {WideString(u"secret"), WideString(u"pässwörd 密码 ●"), WideString(u"a"),
                                      WideString()}) {
        const WideString stored = EncodeStoredPassword(password);
        EXPECT_EQ(DecodeStoredPassword(stored), password);
        // Pins the format itself, not just the round trip: UTF-8 bytes first, then Base64 over the
        // program's alphabet. A change here would make passwords already stored unreadable.
        EXPECT_EQ(WideToUtf8(stored), Base64Encode(WideToUtf8(password), kProgramAlphabet));
        // An empty text is found at position 0 of any string, so the check would fail for the
        // empty password.
        if (!password.empty()) {
            EXPECT_EQ(stored.find(password), WideString::npos);
        }
    }
}

TEST_F(LoginFrameTest, SavedLoginsComeNewestFirstAndSelectingOneLoadsItsSettings)
{
    Start();
    // Each is made current once: ann last, so ann is the newest login.
    UserSettings(u"bob", false, u"not shown", 1, u"desk", u"");
    UserSettings(u"ann", true, u"ann's secret", 3, u"home\r\nwork", u"work");
    // The main store names the auto-login user by full JID, while the list shows the short login
    // name. The check box is ticked only for the user this key names.
    config().SetMainConfigString(Con_Main_AutoLoginUser.Key, u"ann@kelvo.local");

    frame->InitLoginFrame();
    EXPECT_EQ(Items(*frame->cmbJID), (QStringList{"ann", "bob"}));
    EXPECT_EQ(frame->cmbJID->currentText(), "ann");
    // Selecting the short name "ann" finds the saved login's JID and makes that user's store
    // current; the values checked below come from there.
    EXPECT_EQ(config().CurrentUser(), u"ann@kelvo.local");
    EXPECT_TRUE(frame->chkKeepPass->isChecked());
    EXPECT_EQ(frame->GetPassword(), u"ann's secret");
    EXPECT_EQ(frame->edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(frame->chkAutoLogin->isChecked());
    EXPECT_EQ(frame->LoginJID, u"ann@kelvo.local");
    // The stored number picks the caption: 3 shows as "Do Not Disturb" here and 1 as "Away" for
    // bob below.
    EXPECT_EQ(frame->Status(), 3);
    EXPECT_EQ(frame->btnStatus->text(), "Do Not Disturb");
    EXPECT_EQ(Items(*frame->cmbResource), (QStringList{"home", "work"}));
    EXPECT_EQ(frame->GetResource(), u"work");
    // The deployment hides the resource box by default; the JID box keeps its width.
    EXPECT_TRUE(frame->cmbResource->isHidden());
    EXPECT_EQ(frame->cmbJID->width(), 200);
    // A picture is saved only when the variable names a folder; the test's result does not depend
    // on it.
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        frame->grab().save(QString::fromUtf8(shots) + "/login-frame.png");

    frame->cmbJID->setCurrentIndex(1);
    EXPECT_EQ(config().CurrentUser(), u"bob@kelvo.local");
    EXPECT_FALSE(frame->chkKeepPass->isChecked());
    // bob's store does hold the password "not shown". It stays out of the field because keep-pass
    // is off for him.
    EXPECT_TRUE(frame->GetPassword().empty());
    EXPECT_FALSE(frame->chkAutoLogin->isChecked()); // main\autologinuser names another user
    EXPECT_EQ(frame->btnStatus->text(), "Away");
    EXPECT_EQ(Items(*frame->cmbResource), QStringList{"desk"});
    EXPECT_EQ(frame->GetResource(), u"Kelvo"); // empty box: the deployment's resource

    // A name no saved login holds empties the fields and leaves bob's store current.
    frame->cmbJID->setEditText("carol");
    EXPECT_EQ(frame->cmbResource->count(), 0);
    EXPECT_FALSE(frame->chkKeepPass->isChecked());
    EXPECT_EQ(config().CurrentUser(), u"bob@kelvo.local");

    // After a logout the last name typed comes back, not the newest saved login.
    frame->LastLoginName = u"bob";
    // bob's store is still current from before "carol" was typed, but the fields were emptied. The
    // resource list below shows that his settings are loaded again all the same.
    frame->RestoreLastLogin();
    EXPECT_EQ(frame->cmbJID->currentText(), "bob");
    EXPECT_EQ(Items(*frame->cmbResource), QStringList{"desk"});
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LoginFrameTest, AShownResourceBoxNarrowsTheJIDBoxAndAnEmptyDeployedResourceStopsTheLogin)
{
    // Must come before Start, since the configuration is built over what the folders hold at that
    // moment. A key that is present but empty counts: the resource becomes empty instead of the
    // usual "Kelvo".
    DeploySystem({{u"login\\hideresource", 0}, {u"login\\resource", u""}});
    Start();
    frame->InitLoginFrame();
    EXPECT_FALSE(frame->cmbResource->isHidden());
    // The JID box ends 10 pixels before the resource box. With the boxes at x = 60 and x = 250 it
    // would be 250 - 60 - 10 = 180 wide.
    EXPECT_EQ(frame->cmbJID->width(), frame->cmbResource->x() - frame->cmbJID->x() - 10);
    // The width has to follow from the positions. Taking a piece off the current width would
    // shrink the box each time the frame is shown.
    frame->InitLoginFrame(); // shown again: the same width
    EXPECT_EQ(frame->cmbJID->width(), frame->cmbResource->x() - frame->cmbJID->x() - 10);

    // No saved login has this name, so the resource box is empty and the deployed resource, empty
    // as well, is all that is left.
    frame->cmbJID->setEditText("dave");
    frame->btnLoginClick();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"resource can not is empty, please enter resource"});
    EXPECT_EQ(boxes.at(0).icon, QMessageBox::Warning);
    EXPECT_TRUE(logins.empty());
    EXPECT_TRUE(frame->isVisible());
}

TEST_F(LoginFrameTest, LoginChecksTheInputAndHandsOutTheQualifiedJID)
{
    Start();
    frame->InitLoginFrame();
    // Box texts are compared whole, so the second ":" and the spacing belong to the expected text.
    const QString badResource =
        "resource can not use these keyword: \":\", \"@\", \"#\", \"$\", \"%\", \"^\", \"<\", \">\", \"?\",\":\", "
        "\"\"\", \"\\\", \"&\", \";\", \"/\", \"+\", \"=\", \"|\", \"{\", \"}\", \"[\", \"]\", \",\", \"`\"";
    struct Case {
        QString name, resource, password;
        QString box;          // empty: the login goes out
        WideString jid;
    };
    // A name without a domain gets the deployment's, one with a domain keeps its own. For "a*b"
    // the expected text comes from ValidateJID with the domain already added, so the name is
    // completed before it is checked. The last two rows each hold one character a resource may not
    // have.
    const Case cases[] = {
        {"ann", "", "pw1", "", u"ann@kelvo.local"},             // qualified; resource from the deployment
        {"eve@other.example", "lab", "", "", u"eve@other.example"}, // an empty password is not checked here
        {"a*b", "x", "pw", Q(ValidateJID(u"a*b@kelvo.local")), u""},
        {"ann", "desk/1", "pw", badResource, u""},
        {"ann", "back`tick", "pw", badResource, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " / " + c.resource.toStdString());
        boxes.clear();
        logins.clear();
        // A login that went out in the round before hid the frame; shown again, its visibility
        // tells about this round.
        frame->show();
        {
            // Without the blocker, typing "ann" would load her saved settings into the other
            // fields. It ends with the braces, before the button is clicked.
            const QSignalBlocker block(frame->cmbJID); // typed as is, settings aside
            frame->cmbJID->setEditText(c.name);
        }
        frame->cmbResource->setEditText(c.resource);
        frame->edtPassword->setText(c.password);
        frame->btnLoginClick();
        // The name is kept as typed, without the added domain, and also when the login is refused.
        EXPECT_EQ(frame->LastLoginName, Text(c.name));
        if (c.box.isEmpty()) {
            ASSERT_EQ(logins.size(), 1u);
            EXPECT_EQ(logins[0].jid, c.jid);
            EXPECT_EQ(logins[0].resource, c.resource.isEmpty() ? WideString(u"Kelvo") : Text(c.resource));
            EXPECT_EQ(logins[0].password, Text(c.password));
            EXPECT_EQ(frame->LoginJID, c.jid);
            // Only a login that goes out hides the frame; after a refusal it stays for the user to
            // correct the input.
            EXPECT_FALSE(frame->isVisible());
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_TRUE(logins.empty());
            EXPECT_EQ(BoxTexts(), std::vector<QString>{c.box});
            EXPECT_EQ(boxes.at(0).caption, "Kelvo");
            EXPECT_TRUE(frame->isVisible());
        }
    }
}

TEST_F(LoginFrameTest, KeysAreFilteredAndEnterMovesOnOrLogsIn)
{
    Start();
    frame->InitLoginFrame();
    QLineEdit* jid = frame->cmbJID->lineEdit();
    QLineEdit* resource = frame->cmbResource->lineEdit();
    {
        const QSignalBlocker block(frame->cmbJID);
        frame->cmbJID->setEditText("an");
    }
    jid->setCursorPosition(2);
    // The space is swallowed and the "n" after it goes in at the cursor, which makes "ann" and not
    // "an n".
    Key(jid, Qt::Key_Space, " ");
    Key(jid, Qt::Key_N, "n");
    EXPECT_EQ(jid->text(), "ann");
    resource->setText("r");
    resource->setCursorPosition(1);
    // The first fourteen characters are dropped while typing; the "1" at the end shows that
    // ordinary ones still get through.
    for (const QString ch : {"\"", "#", "$", "%", "&", "/", ":", ";", "<", ">", "?", "@", "\\", "^", "1"})
        Key(resource, 0, ch);
    EXPECT_EQ(resource->text(), "r1"); // the rest is caught at login
    // "+" passes the key filter although the login refuses it. It is left in the field to make the
    // next login attempt fail.
    Key(resource, 0, "+");
    EXPECT_EQ(resource->text(), "r1+");

    // Return in the name field only moves on. On the check box and in the password field below it
    // starts the login.
    Key(jid, Qt::Key_Return);
    EXPECT_TRUE(logins.empty());
    Key(frame->chkAutoLogin, Qt::Key_Return);
    EXPECT_EQ(BoxTexts().size(), 1u); // "+" stops this one
    resource->setText("r1");
    frame->edtPassword->setText("pw");
    Key(frame->edtPassword, Qt::Key_Return);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].resource, u"r1");

    // The two check boxes pull each other along.
    frame->chkKeepPass->setChecked(false);
    // Auto-login needs a remembered password, so ticking it ticks keep-pass, and clearing
    // keep-pass clears auto-login.
    frame->chkAutoLogin->setChecked(true);
    EXPECT_TRUE(frame->chkKeepPass->isChecked());
    frame->chkKeepPass->setChecked(false);
    EXPECT_FALSE(frame->chkAutoLogin->isChecked());
}

TEST_F(LoginFrameTest, SaveLoginSettingsKeepsTheChoicesAndTheResourceHistory)
{
    Start();
    UserSettings(u"ann", false, u"", 0, u"r1\r\nr2\r\nr3\r\nr4\r\nr5\r\nr6\r\nr7\r\nr8\r\nr9\r\nr10", u"");
    config().SetUserConfigString(Con_User_Password.Key, u"older plain");
    frame->InitLoginFrame();
    // Keep-pass was stored as off. Ticking auto-login turns it on, and so SavePassword is expected
    // to be true below.
    frame->chkAutoLogin->setChecked(true);
    frame->edtPassword->setText("fresh pass");
    // The menu entry is found by its object name, not its caption. Its status is stored as 5,
    // checked after the saving.
    frame->menStatus->findChild<QAction*>("Hide1")->trigger();
    EXPECT_EQ(frame->btnStatus->text(), "Hide");
    frame->cmbResource->setEditText("r5");
    frame->btnLoginClick();
    ASSERT_EQ(logins.size(), 1u);
    // Nothing is connected behind OnLogin here, so the test itself takes the step that follows a
    // login.
    frame->SaveLoginSettings();

    EXPECT_TRUE(config().Get(config().UserStore(), Con_User_SavePassword));
    EXPECT_EQ(DecodeStoredPassword(User(Con_User_Password2)), u"fresh pass");
    EXPECT_TRUE(User(Con_User_Password).empty()); // the plain form goes
    EXPECT_EQ(GetSavedPassword(), u"fresh pass");
    EXPECT_EQ(config().Get(config().MainStore(), Con_Main_AutoLoginUser), u"ann@kelvo.local");
    EXPECT_EQ(config().Get(config().UserStore(), Con_User_LoginStatus), 5);
    // A resource held anywhere stays where it is.
    EXPECT_EQ(User(Con_User_Resources), u"r1\r\nr2\r\nr3\r\nr4\r\nr5\r\nr6\r\nr7\r\nr8\r\nr9\r\nr10");

    // A new one goes first and the eleventh goes; keep-pass off forgets the password.
    frame->cmbResource->setEditText("laptop");
    frame->chkKeepPass->setChecked(false);
    frame->SaveLoginSettings();
    EXPECT_EQ(User(Con_User_Resources), u"laptop\r\nr1\r\nr2\r\nr3\r\nr4\r\nr5\r\nr6\r\nr7\r\nr8\r\nr9");
    EXPECT_FALSE(config().Get(config().UserStore(), Con_User_SavePassword));
    EXPECT_TRUE(User(Con_User_Password2).empty());
    EXPECT_TRUE(GetSavedPassword().empty());
    // Auto-login went off together with keep-pass, so the main store no longer names a user.
    EXPECT_TRUE(config().Get(config().MainStore(), Con_Main_AutoLoginUser).empty());

    // Written to disk with the stores: only the encoded form.
    frame->chkKeepPass->setChecked(true);
    // The password field still holds "fresh pass": clearing keep-pass emptied the store, not the
    // field. Ticking it again is enough to save the password once more.
    frame->SaveLoginSettings();
    config().SaveAll();
    EXPECT_EQ(StoredUserKey(u"ann@kelvo.local", Con_User_Password2), EncodeStoredPassword(u"fresh pass"));
    EXPECT_TRUE(StoredUserKey(u"ann@kelvo.local", Con_User_Password).empty());
}

TEST_F(LoginFrameTest, TheOlderPlainPasswordIsReadWhenTheEncodedOneIsEmpty)
{
    Start();
    // The encoded form of an empty password is empty too, so only the plain key set next holds a
    // password.
    UserSettings(u"bob", true, u"", 0, u"", u"");
    config().SetUserConfigString(Con_User_Password.Key, u"plain old");
    config().SaveAll();
    frame->InitLoginFrame();
    // bob was made current last and is already selected. Going to ann and back loads his settings
    // afresh from the saved store.
    frame->cmbJID->setEditText("ann");
    frame->cmbJID->setEditText("bob");
    EXPECT_EQ(frame->GetPassword(), u"plain old");
}

TEST_F(LoginFrameTest, ClearUserinfoAsksThenRemovesTheSavedLoginAndItsFolder)
{
    Start();
    frame->InitLoginFrame();
    const std::string annFolder = config().GetUserFolder(u"ann@kelvo.local");
    ASSERT_TRUE(std::filesystem::exists(annFolder));

    // Declined: the box is answered with Cancel, and folder and list must stay as they were.
    confirm = false;
    frame->ClearUserInfo();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Do you want to remove ann logon information and messager log?"});
    EXPECT_TRUE(std::filesystem::exists(annFolder));
    EXPECT_EQ(Items(*frame->cmbJID), (QStringList{"ann", "bob"}));

    confirm = true;
    boxes.clear();
    // One box only: when the removal works there is no message after the question. The next saved
    // login moves up and its store becomes current.
    frame->ClearUserInfo();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(annFolder));
    EXPECT_EQ(Items(*frame->cmbJID), QStringList{"bob"});
    EXPECT_EQ(frame->cmbJID->currentText(), "bob");
    EXPECT_EQ(config().CurrentUser(), u"bob@kelvo.local");
    EXPECT_TRUE(config().FindJIDByLoginName(u"ann").empty());

    // A name without a folder: asked, then the folder cannot be deleted.
    boxes.clear();
    frame->cmbJID->setEditText("ghost");
    frame->ClearUserInfo();
    EXPECT_EQ(BoxTexts(),
              (std::vector<QString>{"Do you want to remove ghost logon information and messager log?",
                                    "Can not delete the user fold, there are some file still in use, you can delete "
                                    "by manual"}));
    EXPECT_EQ(boxes.at(1).icon, QMessageBox::Critical);

    // A long name with per-cent signs goes into the question whole.
    boxes.clear();
    confirm = false;
    // 604 characters, ending in two format specifiers. A cut at a fixed length or a name read as a
    // format string would change the text.
    const QString odd = QString(600, QLatin1Char('x')) + QStringLiteral("%s%d");
    frame->cmbJID->setEditText(odd);
    frame->ClearUserInfo();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Do you want to remove " + odd + " logon information and messager log?"});

    // Nothing typed: nothing asked.
    boxes.clear();
    frame->cmbJID->setEditText("");
    frame->ClearUserInfo();
    EXPECT_TRUE(boxes.empty());
}

// A transaction of the server's registration form, as the data-form dialog gets it.
class TFakeTransaction : public VxImplements<TVxDispatchObject, IVxXMPPTransaction> {
public:
    HRESULT Commit() override { return S_OK; }
    HRESULT Cancel() override { return S_OK; }
    // Sets the out pointer to null before returning the error, as COM callers expect. The tests
    // need only the object's identity, so no form is offered.
    HRESULT Get_DataForm(IVxXMPPDataForm** result) override
    {
        *result = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Get_State(TVxXMPPTransactionState* result) override
    {
        *result = {};
        return S_OK;
    }
};

// Plays the library's part: it fires the registration results itself and catches the addresses the
// frame opens, so neither a server nor a browser is needed.
class LoginRegisterTest : public LoginFrameTest {
protected:
    void SetUp() override
    {
        LoginFrameTest::SetUp();
        // URL handlers belong to the whole process. "file" is caught too, so that an address of
        // that kind would be recorded and not opened. TearDown must unset both, because the
        // recorder goes away with the fixture.
        QDesktopServices::setUrlHandler("https", &urls, "open");
        QDesktopServices::setUrlHandler("file", &urls, "open");
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        // The event is registered at the first Fire; 0 means the test fired nothing and has
        // nothing to remove.
        if (registerEvent != 0)
            (void)RemoveEvent(registerEvent);
        LoginFrameTest::TearDown();
    }
    // Fires the library's registration result.
    void Fire(std::int32_t code, const Variant& detail = {})
    {
        if (registerEvent == 0)
            OleCheck(RegisterEvent(u"/event/xmpp/core/register", &registerEvent));
        FireSyncNoResultEvent(registerEvent, Variant(code), detail);
    }
    std::vector<QString> Urls() const
    {
        std::vector<QString> texts;
        for (const QUrl& url : urls.urls)
            texts.push_back(url.toString());
        return texts;
    }

    UrlRecorder urls;
    std::int32_t registerEvent = 0;
};

TEST_F(LoginRegisterTest, AHookMayTakeTheRegistrationOverElseTheSessionIsAsked)
{
    Start();
    std::vector<vxtest::TFired> fired;
    bool takeOver = true;
    auto hook = MakeCom<vxtest::TEventSink>(u"beforeclick", &fired,
                                            [&](const Variant&, const Variant&, Variant* result) {
                                                // The frame offers true, meaning go on. A hook that
                                                // sets false has taken the registration over, and
                                                // the frame then does nothing more.
                                                EXPECT_TRUE(result->ToBool());
                                                if (takeOver)
                                                    *result = Variant(false);
                                            });
    const std::int32_t hookHandle = HookEvent(u"/event/main/button/register/beforeclick", hook.Get());
    frame->lbRegisterClick();
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_TRUE(boxes.empty());

    // Not taken over, no web page, no session to register with: its code.
    takeOver = false;
    frame->lbRegisterClick();
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"\"Disconnected\"(80049E3E)"});
    // The sink refers to local variables of this test, so it is unhooked before they go out of
    // scope.
    UnHookEvent(hookHandle);
}

TEST_F(LoginRegisterTest, TheDeploymentsRegistrationPageReplacesTheInBandOne)
{
    DeploySystem({{u"main\\regurl", u"https://portal.example/register"},
                  {u"main\\losepwurl", u"https://portal.example/lost"}});
    Start();
    frame->lbRegisterClick();
    frame->lbLosePasswrod->OnClick(frame->lbLosePasswrod);
    EXPECT_EQ(Urls(), (std::vector<QString>{"https://portal.example/register", "https://portal.example/lost"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LoginRegisterTest, TheDeploymentsPagesOpenOnlyWhenTheyAreSafeToOpen)
{
    DeploySystem({{u"main\\regurl", u"file:///usr/bin/xterm"}, {u"main\\losepwurl", u"file:///etc/passwd"}});
    Start();
    frame->lbRegisterClick();
    frame->lbLosePasswrod->OnClick(frame->lbLosePasswrod);
    // The recorder handles "file" as well, so an address that was opened would show up here.
    EXPECT_TRUE(Urls().empty());
}

TEST_F(LoginRegisterTest, RegistrationResultsAndTheFramesOwnDialogs)
{
    Start();
    frame->InitLoginFrame();
    // A failure, and a success the frame leaves to its dialog.
    Fire(static_cast<std::int32_t>(0x80049E35));
    // Code 0 brings no box from the frame, so the one box expected below belongs to the failure
    // before it.
    Fire(0);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"register faild!"});
    EXPECT_EQ(boxes.at(0).icon, QMessageBox::Critical);

    // A web page from the server: only a web address is opened.
    Fire(static_cast<std::int32_t>(0x80049E9E), Variant(WideString(u"https://xmpp.example/signup")));
    Fire(static_cast<std::int32_t>(0x80049E9E), Variant(WideString(u"file:///etc/passwd")));
    // Nor a file of the program's own, where received files lie.
    const QString received =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/kelvo/received/run-me.sh";
    QDir().mkpath(QFileInfo(received).path());
    // The file really exists, so it cannot stay unopened merely because it is missing.
    QFile(received).open(QIODevice::WriteOnly);
    Fire(static_cast<std::int32_t>(0x80049E9E), Variant(QUrl::fromLocalFile(received).toString().toStdU16String()));
    EXPECT_EQ(Urls(), std::vector<QString>{"https://xmpp.example/signup"});

    // Plain fields: the registration dialog; what it reports meanwhile is its own.
    boxes.clear();
    // Runs inside the outer Fire, while the frame counts its dialog as open. The failure and the
    // success fired here must therefore show no box of the frame's.
    frame->RunRegisterDialog = [this](WideString& jid) {
        Fire(static_cast<std::int32_t>(0x80049D0A));
        Fire(0);
        jid = u"newbie@kelvo.local";
        return true;
    };
    // Ticks keep-pass as well, so both boxes and the password start out filled and the checks
    // below can show that they were emptied.
    frame->chkAutoLogin->setChecked(true);
    frame->edtPassword->setText("x");
    Fire(static_cast<std::int32_t>(0x80049E9F));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(frame->cmbJID->currentText(), "newbie@kelvo.local");
    EXPECT_FALSE(frame->chkKeepPass->isChecked());
    EXPECT_FALSE(frame->chkAutoLogin->isChecked());
    EXPECT_TRUE(frame->GetPassword().empty());
    EXPECT_EQ(frame->cmbResource->count(), 0);
    // Once it is closed, failures are shown again.
    Fire(static_cast<std::int32_t>(0x80049E35));
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"register faild!"});

    // A data form: its dialog gets the transaction; OK brings the new name.
    boxes.clear();
    auto transaction = MakeCom<TFakeTransaction>();
    IVxXMPPTransaction* seen = nullptr;
    // Unlike the plain dialog, this one leaves the success message to the frame: the failure fired
    // inside stays silent, and "register success!" follows once it returns true.
    frame->RunDataFormDialog = [&](IVxXMPPTransaction* t, WideString& userName) {
        seen = t;
        Fire(static_cast<std::int32_t>(0x80049E35));
        userName = u"formuser";
        return true;
    };
    // The transaction travels in the event as an IDispatch. The frame has to get the transaction
    // interface back from it, and the dialog must see this same object.
    Fire(static_cast<std::int32_t>(0x80049E9D), Variant(ComPtr<IDispatch>(static_cast<IVxXMPPTransaction*>(transaction.Get()))));
    EXPECT_EQ(seen, transaction.Get());
    EXPECT_EQ(frame->cmbJID->currentText(), "formuser");
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"register success!"});
    EXPECT_EQ(boxes.at(0).icon, QMessageBox::Information);
}

TEST_F(LoginFrameTest, TheLoginPictureLightsWhileThePointerIsOverIt)
{
    Start();
    // The cache key changes when another picture is set, so comparing keys is enough to see that
    // it lit up.
    const qint64 normal = frame->btnLogin->pixmap().cacheKey();
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frame->btnLogin, &move);
    EXPECT_TRUE(frame->timCheckMouse.isActive());
    EXPECT_NE(frame->btnLogin->pixmap().cacheKey(), normal);
    // No leave event is sent; the frame's timer has to notice by itself that the pointer is gone.
    QCursor::setPos(frame->btnLogin->mapToGlobal(QPoint(-500, -500)));
    // Each tick of the timer wakes the loop, which ends when the frame stops the timer.
    while (frame->timCheckMouse.isActive())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Compared by pixels, because the same picture set again may have another cache key. Image 14
    // is the unlit one.
    EXPECT_EQ(frame->btnLogin->pixmap().toImage(), QPixmap::fromImage(skin->GetCollectionImage(14, skin->imlMain)).toImage());

    // A click on the picture logs in.
    frame->cmbJID->setEditText("ann");
    // The picture reacts to the release of the left button, so no press is needed before it.
    QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(frame->btnLogin, &press);
    EXPECT_EQ(logins.size(), 1u);
}

} // namespace
