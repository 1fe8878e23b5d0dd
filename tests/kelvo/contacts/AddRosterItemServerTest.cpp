// The add-contact wizard from the main window's add-contact action against
// the harness's ejabberd, in a translated program: a name without a server
// is added at the default domain with its name, group and subscription
// request; adding it again says "User already exists" (translated) while
// option\addrosteronlyonce is on, and with it off only gives a further
// group; the translated "block" puts a new contact in the block group.
// The directory search of the server's user directory finds an account by
// its card and adds it from the result list; a search still waiting when the
// user logs out ends with that login.
#include "../roster/RoomPeer.h"
#include "ContactsFixture.h"
#include "SystemStore.h"

#include "kelvo/contacts/AddRosterItem.h"
#include "kelvo/contacts/ContactRules.h"
#include "kelvo/core/Folders.h"
#include "kelvo/dataforms/DataForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/roster/RosterStore.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QComboBox>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <clocale>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;
namespace fs = std::filesystem;

namespace {

class AddRosterItemServerTest : public vxtest::ContactsServerFixture {
protected:
    void SetUp() override
    {
        ContactsServerFixture::SetUp();
        std::setlocale(LC_ALL, "C");
        const fs::path folder = programFolder / "locale" / "de" / "LC_MESSAGES";
        fs::create_directories(folder);
        fs::copy_file(vxtest::BinDir() / "testlocale-contacts" / "de" / "LC_MESSAGES" / "default.mo",
                      folder / "default.mo");
        ApplyLanguage("de");
        vxtest::DeploySystemStore();
    }
    void TearDown() override
    {
        ContactsServerFixture::TearDown();
        unsetenv("LANGUAGE");
        ApplyLanguage({});
    }
    static TfrmAddRosterItem* Wizard() { return dynamic_cast<TfrmAddRosterItem*>(QApplication::activeModalWidget()); }
    static void Type(TfrmAddRosterItem* wizard, const char* jid, const char* name, const char* group)
    {
        wizard->edtJID->setText(QString::fromUtf8(jid));
        wizard->edtRosterItemName->setText(QString::fromUtf8(name));
        wizard->edtGroups->setText(QString::fromUtf8(group));
    }
    static TVxGroupList Groups(const WideString& jid)
    {
        const ComPtr<IVxXMPPRosterItem> item = FindRosterItem(jid);
        return item ? ItemGroups(item.Get()) : TVxGroupList{u"<none>"};
    }
};

TEST_F(AddRosterItemServerTest, AddByJIDFromTheMainWindow)
{
    const WideString two = Jid("add2"), three = Jid("add3");
    ForgetBothWays("add1", "add2");
    ForgetBothWays("add1", "add3");
    // add2 accepts the request.
    CorePeer peer("add2", "desk");
    peer.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[&](const std::string&, TXMLTag*) {
                                 peer.Send(u"<presence to='" + Jid("add1") + u"' type='subscribed'/>");
                             }});
    LogIn("add1");
    DefaultDomain = Utf8ToWide(Server().Domain());
    QAction* action = form->Action("Ac_AddFriend");
    ASSERT_TRUE(action);
    ASSERT_TRUE(action->isEnabled());

    const QString exists = QStringLiteral("Den Benutzer gibt es schon");
    int state = 0;
    step = [&] {
        TfrmAddRosterItem* wizard = Wizard();
        if (!wizard)
            return; // a box is answered first
        switch (state) {
        case 0: // a name without a server, Enter in the JID field
            EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Kontakt hinzufügen"));
            EXPECT_EQ(wizard->edtGroups->text(), QString()); // no group selected in the tree
            Type(wizard, "add2", "Two", "Friends");
            QTest::keyClick(wizard->edtJID, Qt::Key_Return);
            EXPECT_EQ(wizard->edtJID->text(), QString()); // cleared for the next one
            ++state;
            break;
        case 1: { // added with its name and group, and asked
            const ComPtr<IVxXMPPRosterItem> item = FindRosterItem(two);
            TVxXMPPSubscriptionState sub = XMPPssNone;
            if (!item || Groups(two) != TVxGroupList{u"Friends"} || Failed(item->Get_SubscriptionState(&sub)) ||
                sub != XMPPssTo)
                return;
            EXPECT_EQ(ItemName(item.Get()), u"Two");
            Type(wizard, "add2", "", "Work");
            wizard->btnNext->click();
            ++state;
            break;
        }
        case 2: // listed: reported, nothing added while it may be added only once
            if (boxes.size() < 1)
                return;
            Config().WriteBool(Config().GetSystemConfig().Get(), Con_Sys_AddRosterOnlyOnce.Key, false);
            Type(wizard, "add2", "", "friends");
            wizard->btnNext->click();
            ++state;
            break;
        case 3: // a group it is in already, letter case aside: reported
            if (boxes.size() < 2)
                return;
            Type(wizard, "add2", "", "Work");
            wizard->btnNext->click();
            ++state;
            break;
        case 4: // a further group; then a new contact into the translated "block"
            if (Groups(two) != TVxGroupList{u"Friends", u"Work"})
                return;
            Type(wizard, "add3", "Three", "Sperre");
            wizard->btnNext->click();
            ++state;
            break;
        case 5:
            if (Groups(three) != TVxGroupList{u"block"})
                return;
            if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
                wizard->grab().save(QString::fromUtf8(dir) + QStringLiteral("/addrosteritem-de.png"));
            step = nullptr;
            wizard->btnClose->click();
            break;
        }
    };
    // A wizard the steps never finish is closed after a while (the limit ends with the test).
    QObject guard;
    QTimer::singleShot(std::chrono::seconds(40), &guard, [&] {
        if (TfrmAddRosterItem* wizard = Wizard()) {
            ADD_FAILURE() << "the wizard stayed at step " << state;
            wizard->reject();
        }
    });
    action->trigger();
    EXPECT_EQ(state, 5);
    EXPECT_EQ(boxes, (std::vector<QString>{exists, exists}));
    EXPECT_EQ(Groups(two), (TVxGroupList{u"Friends", u"Work"}));
}

TEST_F(AddRosterItemServerTest, DirectorySearchFindsAndAddsAUser)
{
    const WideString two = Jid("dir2");
    ForgetBothWays("dir1", "dir2");
    {
        // Someone to find: a card the directory indexes.
        vxtest::RoomPeer peer("dir2", "card", *loop, false);
        ASSERT_TRUE(peer.Call(u"type='set'", u"<vCard xmlns='vcard-temp'><FN>Dora Directory</FN>"
                                             u"<NICKNAME>dora</NICKNAME></vCard>"));
    }
    LogIn("dir1");
    DefaultDomain = Utf8ToWide(Server().Domain());
    const QString vjud = QString::fromStdString(Server().VjudHost());

    int state = 0;
    int searchForms = 0;
    step = [&] {
        TfrmAddRosterItem* wizard = Wizard();
        if (!wizard)
            return; // a box is answered first
        switch (state) {
        case 0: // the server's directory is offered once its features are known
            if (wizard->cmbServiceList->findText(vjud) < 0) {
                wizard->reject(); // opened again below, after the discovery
                return;
            }
            wizard->rdbSearch->setChecked(true);
            wizard->cmbServiceList->setCurrentText(vjud);
            wizard->btnNext->click();
            EXPECT_EQ(wizard->CurrentPage(), TfrmAddRosterItem::PageSearch);
            ++state;
            break;
        case 1: { // the directory's form: asked by the user name
            if (!wizard->btnNext->isEnabled())
                return;
            bool typed = false;
            for (const auto& entry : wizard->frmDataForm->FieldControls()) {
                WideString var;
                OleCheck(entry.Field->Get_VarID(&var));
                if (var == u"user") {
                    dynamic_cast<TVxFieldSingleText*>(entry.Control)->setText(QStringLiteral("dir2"));
                    typed = true;
                }
            }
            EXPECT_TRUE(typed);
            if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
                wizard->grab().save(QString::fromUtf8(dir) + QStringLiteral("/addrosteritem-form.png"));
            ++searchForms;
            wizard->btnNext->click();
            ++state;
            break;
        }
        case 2: { // the list of what it found; the row chosen fills JID and name
            if (wizard->CurrentPage() != TfrmAddRosterItem::PageResult || !wizard->btnNext->isEnabled())
                return;
            QTreeWidget* list = wizard->lsvUserList;
            EXPECT_GT(list->columnCount(), 1);
            EXPECT_EQ(list->topLevelItemCount(), 1);
            if (list->topLevelItemCount() < 1) {
                wizard->reject();
                return;
            }
            EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("dir2")); // at the default domain
            list->setCurrentItem(list->topLevelItem(0));
            EXPECT_EQ(wizard->edtJID->text().toStdU16String(), two);
            EXPECT_EQ(wizard->edtRosterItemName->text(), QStringLiteral("Dora Directory"));
            EXPECT_EQ(wizard->lblNum->text(), QStringLiteral("1/1"));
            if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
                wizard->grab().save(QString::fromUtf8(dir) + QStringLiteral("/addrosteritem-search.png"));
            wizard->btnNext->click();
            ++state;
            break;
        }
        case 3: { // added with that name and a subscription request
            const ComPtr<IVxXMPPRosterItem> item = FindRosterItem(two);
            if (!item)
                return;
            EXPECT_EQ(ItemName(item.Get()), u"Dora Directory");
            EXPECT_TRUE(wizard->edtJID->text().isEmpty());
            ++state;
            step = nullptr; // the last use of what this step holds
            wizard->btnClose->click();
            break;
        }
        }
    };
    QObject guard; // the time limit ends with the test
    QTimer::singleShot(std::chrono::seconds(60), &guard, [&] {
        if (TfrmAddRosterItem* wizard = Wizard()) {
            ADD_FAILURE() << "the wizard stayed at step " << state;
            wizard->reject();
        }
    });
    QAction* action = form->Action("Ac_AddFriend");
    ASSERT_TRUE(action);
    // The directory's features arrive after the login; the wizard lists it once they have.
    const auto start = std::chrono::steady_clock::now();
    while (state == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        action->trigger();
        if (state == 0)
            loop->PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(state, 4);
    EXPECT_EQ(searchForms, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(ServerLists("dir1", two));
}

// The user logs out while the wizard's directory search waits for the
// directory's form, then logs in as another account: the wizard went with
// the first login, and nothing of its search shows or acts in the next.
TEST_F(AddRosterItemServerTest, ADirectorySearchInFlightEndsWithItsLogin)
{
    LogIn("dir1");
    DefaultDomain = Utf8ToWide(Server().Domain());
    const QString vjud = QString::fromStdString(Server().VjudHost());
    QPointer<TfrmAddRosterItem> searching;
    bool logoutClicked = false;
    step = [&] {
        TfrmAddRosterItem* wizard = Wizard();
        if (!wizard || logoutClicked)
            return;
        if (wizard->cmbServiceList->findText(vjud) < 0) {
            wizard->reject(); // opened again below, after the discovery
            return;
        }
        wizard->rdbSearch->setChecked(true);
        wizard->cmbServiceList->setCurrentText(vjud);
        wizard->btnNext->click();
        ASSERT_EQ(wizard->CurrentPage(), TfrmAddRosterItem::PageSearch);
        ASSERT_NE(wizard->SearchTransaction(), nullptr);
        searching = wizard;
        logoutClicked = true;
        form->AcLogout(); // from the tray, while the wizard is open
    };
    bool outlived = false;
    QObject guard; // the time limit ends with the test
    QTimer::singleShot(std::chrono::seconds(40), &guard, [&] {
        if (searching) {
            outlived = true;
            searching->reject();
        }
    });
    QAction* action = form->Action("Ac_AddFriend");
    const auto start = std::chrono::steady_clock::now();
    while (!logoutClicked && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        action->trigger();
        if (!logoutClicked)
            loop->PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    step = nullptr;
    ASSERT_TRUE(logoutClicked);
    ASSERT_FALSE(form->LoggedIn());
    EXPECT_TRUE(PumpUntil([&] { return searching.isNull(); }));
    EXPECT_FALSE(outlived) << "the wizard outlived its login";

    form->Login(Jid("dir3"), u"kelvo", Utf8ToWide(Server().User("dir3").password));
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    loop->PumpUntil([] { return false; }, std::chrono::milliseconds(1500)); // past a look of the search's timer
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
