// The add-contact wizard from the main window's add-contact action against
// the harness's ejabberd, in a translated program: a name without a server
// is added at the default domain with its name, group and subscription
// request; adding it again says "User already exists" (translated) while
// option\addrosteronlyonce is on, and with it off only gives a further
// group; the translated "block" puts a new contact in the block group.
#include "ContactsFixture.h"
#include "SystemStore.h"

#include "kelvo/contacts/AddRosterItem.h"
#include "kelvo/contacts/ContactRules.h"
#include "kelvo/core/Folders.h"
#include "kelvo/language/Language.h"
#include "kelvo/roster/RosterStore.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
    // A wizard the steps never finish is closed after a while.
    QTimer::singleShot(std::chrono::seconds(40), [&] {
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

} // namespace
