// The network settings frame: the stores round trip, the enabling rules as a
// table, "default set", the port fields' filter, and the proxy password in
// the keyring (or, where none answers, in the store). Runs in three worlds as
// the login's keyring test does (keyring-bus.sh).
#include "../login/LoginFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/core/ProxyPasswordReader.h"
#include "kelvo/login/SavedPassword.h"
#include "kelvo/network/NetConfig.h"
#include "kelvo/network/ProxyPassword.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

using namespace vx;
using namespace vx::host;

namespace {

// Drives the network settings frame through its widgets and compares them with the configuration
// stores and the keyring. A test writes raw keys with Store, builds the frame with Make, edits the
// controls, calls SaveSettings and reads the stores back through the typed Con_ constants. The
// password checks branch on KeyringAnswers, because the same test has to hold with and without a
// keyring. The frame, the installed password reader and the keyring entry can outlast a test body,
// so TearDown clears them. This one string names the password both in the Main store and in the
// keyring.
constexpr const char16_t* kProxyKey = u"network\\proxypass";

// Trusts the environment variable and does not probe the keyring. Just the value "1" counts; unset
// or another value makes the tests expect the fallback in the user's store.
bool KeyringAnswers()
{
    const char* world = std::getenv("KELVO_TEST_KEYRING");
    return world && std::string(world) == "1";
}

class NetConfigTest : public vxtest::LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        // A chosen login, as the login window always has: its store keeps
        // the proxy password where no keyring answers.
        SavedLogin("ann@kelvo.local", "ann", "2025-03-02 9:00:00");
        StartSkin();
        config().SetCurrentUser(u"ann");
    }
    void TearDown() override
    {
        // The frame goes before LoginFixture::TearDown, as it works on the stores and the skin the
        // fixture set up.
        frame.reset();
        // A reader installed by a test is shared by the whole process; the empty one keeps it from
        // reaching the next test.
        SetProxyPasswordReader({});
        // The keyring lies outside the test's folders, so an entry left there would still be found
        // by a later test.
        if (KeyringAnswers())
            KeyringRemove(kProxyKey);
        LoginFixture::TearDown();
    }
    IVxConfigData* Main() { return config().MainStore(); }
    // Writes raw keys to the Main store. The type of the value picks the call: 5223 goes through
    // WriteInteger, u"xmpp.example" through WriteString, and an on/off setting is given as 1 or 0.
    void Store(std::initializer_list<std::pair<const char16_t*, std::variant<std::int32_t, const char16_t*>>> keys)
    {
        for (const auto& [key, value] : keys) {
            if (const auto* number = std::get_if<std::int32_t>(&value))
                config().WriteInteger(Main(), key, *number);
            else
                config().WriteString(Main(), key, std::get<const char16_t*>(value));
        }
    }
    // Call it after Store: the tests expect the controls to hold the stored values from here on,
    // without a LoadSettings of their own.
    void Make()
    {
        frame = std::make_unique<TfrmNetConfig>();
        frame->show();
    }
    // Which of proxy server, proxy port, check box, user and password are enabled.
    std::string Enabled() const
    {
        // One character for each widget in the order listed: "11100" means server, port and check
        // box are enabled while user and password are not.
        std::string mask;
        for (const QWidget* w : std::initializer_list<const QWidget*>{frame->edtProxyServer, frame->edtProxyPort,
                                                                      frame->chkAuthNeed, frame->edtUserName,
                                                                      frame->edtPassword})
            mask += w->isEnabled() ? '1' : '0';
        return mask;
    }

    // Acts on the modal dialog once it is up.
    static void WhenShown(std::function<void(QDialog*)> act)
    {
        // The zero timer fires inside the dialog's own event loop, so WhenShown must be called
        // before the blocking call that opens the dialog. As long as no QDialog is the active
        // modal widget it arms itself again.
        QTimer::singleShot(0, [act] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                act(dialog);
            else
                WhenShown(act);
        });
    }

    // Null until Make; the clear-text test never builds it and works on the stores alone.
    std::unique_ptr<TfrmNetConfig> frame;
};

TEST_F(NetConfigTest, LoadsShowsAndSavesTheStoredSettings)
{
    Store({{u"server\\addr", u"xmpp.example"},
           {u"server\\port", 5223},
           {u"network\\proxytype", 3},
           {u"network\\proxyserver", u"proxy.example"},
           {u"network\\proxyport", 1080},
           {u"network\\proxyauth", 1},
           {u"network\\proxyuser", u"pat"}});
    WriteProxyPassword(u"proxy secret");
    Make();
    EXPECT_EQ(frame->edtServer->text(), "xmpp.example");
    EXPECT_EQ(frame->edtPort->text(), "5223");
    EXPECT_EQ(frame->cmbProxyType->currentIndex(), 3);
    EXPECT_EQ(frame->cmbProxyType->currentText(), "Socks5");
    EXPECT_EQ(frame->edtProxyServer->text(), "proxy.example");
    EXPECT_EQ(frame->edtProxyPort->text(), "1080");
    EXPECT_TRUE(frame->chkAuthNeed->isChecked());
    EXPECT_EQ(frame->edtUserName->text(), "pat");
    EXPECT_EQ(frame->edtPassword->text(), "proxy secret");
    EXPECT_EQ(frame->edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Enabled(), "11111");
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        frame->grab().save(QString::fromUtf8(shots) + "/network-settings.png");

    frame->edtServer->setText("other.example");
    frame->edtPort->setText("");
    frame->cmbProxyType->setCurrentIndex(1);
    frame->edtProxyPort->setText("");
    frame->chkAuthNeed->setChecked(false);
    frame->SaveSettings();
    EXPECT_EQ(config().Get(Main(), Con_Main_ServerAddr), u"other.example");
    EXPECT_EQ(config().Get(Main(), Con_Main_ProxyType), 1);
    EXPECT_EQ(config().Get(Main(), Con_Main_ProxyPort), 0) << "an empty port is stored as 0";
    EXPECT_FALSE(config().Get(Main(), Con_Main_ProxyAuth));
    // Unchecked, user and password are kept as they stand.
    EXPECT_EQ(config().Get(Main(), Con_Main_ProxyUser), u"pat");
    EXPECT_EQ(ReadProxyPassword(), u"proxy secret");

    // The port is stored as text and read back as a number.
    frame->edtPort->setText("5269");
    frame->SaveSettings();
    // Loading overwrites the field, so the 5269 compared below comes from the store and not from
    // setText.
    frame->LoadSettings();
    EXPECT_EQ(frame->edtPort->text(), "5269");
    EXPECT_EQ(config().Get(Main(), Con_Main_ServerPort), 5269);
}

TEST_F(NetConfigTest, EnablingRules)
{
    // type is the index in cmbProxyType, and enabled is the mask that Enabled returns.
    struct Row {
        int type;
        bool auth;
        const char* enabled;
    };
    Store({{u"network\\proxyauth", 1}});
    Make();
    // "No proxy" disables everything even with authentication stored as on.
    EXPECT_EQ(Enabled(), "00000");
    // Server, port and check box need a type other than 0; user and password need the box checked
    // as well. So {1, false} gives 11100 and {2, true} gives 11111.
    for (const Row& r : {Row{0, true, "00000"}, Row{0, false, "00000"}, Row{1, false, "11100"}, Row{2, true, "11111"},
                         Row{3, true, "11111"}, Row{3, false, "11100"}}) {
        frame->cmbProxyType->setCurrentIndex(r.type);
        // setChecked also works on a disabled box, which is how row {0, true} gets authentication
        // on without a proxy.
        frame->chkAuthNeed->setChecked(r.auth);
        EXPECT_EQ(Enabled(), r.enabled) << r.type << " " << r.auth;
    }
}

TEST_F(NetConfigTest, DefaultSetWritesNothingUntilSaved)
{
    Store({{u"server\\addr", u"xmpp.example"}, {u"network\\proxytype", 2}, {u"network\\proxyauth", 1}});
    Make();
    frame->edtUserName->setText("pat");
    frame->btnDefault->click();
    EXPECT_EQ(frame->edtServer->text(), "");
    EXPECT_EQ(frame->edtPort->text(), "5222");
    EXPECT_EQ(frame->cmbProxyType->currentIndex(), 0);
    EXPECT_EQ(frame->edtProxyPort->text(), "80");
    EXPECT_FALSE(frame->chkAuthNeed->isChecked());
    EXPECT_EQ(frame->edtUserName->text(), "");
    EXPECT_EQ(Enabled(), "00000");
    // Read before SaveSettings: the button has changed the controls and the store still holds the
    // old address.
    EXPECT_EQ(config().Get(Main(), Con_Main_ServerAddr), u"xmpp.example");
    frame->SaveSettings();
    EXPECT_EQ(config().Get(Main(), Con_Main_ServerAddr), u"");
    EXPECT_EQ(config().Get(Main(), Con_Main_ProxyType), 0);
}

TEST_F(NetConfigTest, PortFieldsTakeDigitsOnly)
{
    Make();
    // A proxy type other than 0 is needed here, since a disabled edtProxyPort would take no keys.
    frame->cmbProxyType->setCurrentIndex(3);
    for (TVxLabeledEdit* port : {frame->edtPort, frame->edtProxyPort}) {
        port->clear();
        port->setFocus();
        // Typing is filtered key by key: the letter, the dash and the space are dropped and 1234
        // remains. Pasting is judged as a whole, so "80x" leaves the field empty and not at 80.
        QTest::keyClicks(port, "12a-3 4");
        EXPECT_EQ(port->text(), "1234");
        QTest::keyClick(port, Qt::Key_Backspace);
        EXPECT_EQ(port->text(), "123");
        QApplication::clipboard()->setText("80x");
        port->clear();
        port->paste();
        EXPECT_EQ(port->text(), "") << "pasted text that is no number is refused";
    }
}

TEST_F(NetConfigTest, ProxyPasswordLivesInTheKeyringWhereOneAnswers)
{
    Store({{u"network\\proxytype", 3}, {u"network\\proxyauth", 1}, {u"network\\proxyuser", u"pat"}});
    Make();
    frame->edtPassword->setText("typed secret");
    // setText clears the modified flag, so it is set by hand to make the text look typed.
    frame->edtPassword->setModified(true);
    frame->SaveSettings();
    config().SaveAll();
    WideString kept;
    // The clear key in Main has to be empty either way. What differs is the place that holds the
    // password: the keyring as it was typed, or the user's store in its encoded form.
    if (KeyringAnswers()) {
        EXPECT_EQ(KeyringRead(kProxyKey, kept), TKeyringResult::Done);
        EXPECT_EQ(kept, u"typed secret");
        EXPECT_EQ(config().Get(Main(), Con_Main_ProxyPass), u"");
    } else {
        EXPECT_NE(KeyringRead(kProxyKey, kept), TKeyringResult::Done);
        EXPECT_EQ(config().Get(Main(), Con_Main_ProxyPass), u"");
        EXPECT_EQ(config().Get(config().UserStore(), Con_User_ProxyPass2), EncodeStoredPassword(u"typed secret"));
    }
    // The profile of every login takes it from there.
    InstallProxyPasswordReader();
    TVxXMPPProfile profile;
    // The password is expected to arrive through the reader installed just above, which TearDown
    // takes out again.
    config().LoadProfile(profile);
    EXPECT_EQ(profile.ProxyPassword, u"typed secret");
    EXPECT_EQ(profile.ProxyUserName, u"pat");
    EXPECT_EQ(static_cast<int>(profile.ProxyType), 3);
}

// Whatever answers (a keyring, none, no bus at all), the proxy password never
// reaches a store file in the clear: where no keyring answers, the user's
// encrypted store keeps it, and one an older build left in the unencrypted
// Main store moves out of it at the first read.
TEST_F(NetConfigTest, TheProxyPasswordIsNeverInAStoreFileInTheClear)
{
    ASSERT_TRUE(config().UserStore());
    Store({{u"network\\proxytype", 3}, {u"network\\proxyauth", 1}, {u"network\\proxypass", u"older-build-secret"}});
    config().SaveAll();
    // Lists the files below DataPath that contain the secret, either as UTF-8 or as the raw bytes
    // of its UTF-16 text, two to a char16_t. An encoded copy does not match, so an empty list
    // means no clear copy was found.
    const auto inTheClear = [](const std::string& secret) {
        std::u16string wide = Utf8ToWide(secret);
        const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(DataPath)) {
            if (!entry.is_regular_file())
                continue;
            const std::string text = ReadFile(entry.path());
            if (text.find(secret) != std::string::npos || text.find(utf16) != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    };
    // Shows that the search can find a secret at all; without this the empty lists expected below
    // would prove little.
    ASSERT_FALSE(inTheClear("older-build-secret").empty()) << "the older build's store is not as it left it";
    EXPECT_EQ(ReadProxyPassword(), u"older-build-secret");
    // Saved before the search, so that what the read changed in the stores has reached the files.
    config().SaveAll();
    EXPECT_EQ(inTheClear("older-build-secret"), std::vector<std::string>{});

    WriteProxyPassword(u"typed-proxy-secret");
    config().SaveAll();
    EXPECT_EQ(ReadProxyPassword(), u"typed-proxy-secret");
    EXPECT_EQ(inTheClear("typed-proxy-secret"), std::vector<std::string>{});
    // Read again from the files, as at the next start.
    config().SwitchUser(u"");
    config().SetCurrentUser(u"ann");
    EXPECT_EQ(ReadProxyPassword(), u"typed-proxy-secret");
}

TEST_F(NetConfigTest, PasswordLeftInTheStoreMovesToTheKeyring)
{
    if (!KeyringAnswers())
        GTEST_SKIP() << "needs the keyring";
    Store({{u"network\\proxytype", 1}, {u"network\\proxyauth", 1}, {u"network\\proxypass", u"older build"}});
    // Building the frame reads the password, and that read moves it: afterwards the key in Main is
    // empty and the keyring has the value.
    Make();
    EXPECT_EQ(frame->edtPassword->text(), "older build");
    EXPECT_EQ(config().Get(Main(), Con_Main_ProxyPass), u"");
    WideString kept;
    EXPECT_EQ(KeyringRead(kProxyKey, kept), TKeyringResult::Done);
    EXPECT_EQ(kept, u"older build");
}

TEST_F(NetConfigTest, NetworkDialogSavesOnOk)
{
    // Cancel goes first, because the address has to be still empty after it, which it could not be
    // once the accepted round had saved one.
    for (const bool ok : {false, true}) {
        WhenShown([ok](QDialog* dialog) {
            if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
                dialog->grab().save(QString::fromUtf8(shots) + "/network-dialog.png");
            // Looked up by object name, so renaming the field would make this pointer null.
            dialog->findChild<TVxLabeledEdit*>("edtServer")->setText("typed.example");
            ok ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(ShowNetworkSettings(), ok);
        EXPECT_EQ(config().Get(Main(), Con_Main_ServerAddr), ok ? u"typed.example" : u"");
    }
}

} // namespace
