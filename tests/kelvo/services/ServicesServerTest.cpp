// The data-form dialog and the service browser with the real
// Plugins/VxREZAVoz.so against the harness's ejabberd, the main window
// logged in: the directory search run as a transaction; the browser opened
// by "Services" on the server's entities, an open and a members-only room
// made by a second account, Stop, the history, and logout freeing it.
#include "../contacts/ContactsFixture.h"
#include "../roster/RoomPeer.h"

#include "kelvo/contacts/AddRosterItem.h"
#include "kelvo/dataforms/DataFormView.h"
#include "kelvo/services/Services.h"

#include <QGroupBox>
#include <QPushButton>

using namespace vx;
using namespace vx::host;

namespace {

class ServicesServerTest : public vxtest::ContactsServerFixture {
protected:
    static WideString VjudHost() { return Utf8ToWide(Server().VjudHost()); }
    ComPtr<IVxXMPPService> Service(const WideString& jid)
    {
        ComPtr<IVxXMPPService> service;
        OleCheck(GetXMPPSession()->QueryServices(jid, {}, service.ReleaseAndGetAddressOf()));
        return service;
    }
};

TEST_F(ServicesServerTest, DirectorySearchRunsThroughTheTransactionView)
{
    LogIn("svc1");
    const ComPtr<IVxXMPPService> vjud = Service(VjudHost());
    OleCheck(vjud->DiscoInfo(VARIANT_TRUE));
    const ComPtr<IVxXMPPSearch> search = vjud.As<IVxXMPPSearch>();
    ASSERT_TRUE(search);
    ComPtr<IVxXMPPTransaction> transaction;
    OleCheck(search->Search(transaction.ReleaseAndGetAddressOf()));

    // The user waits for the form, fills in the user name and sends it once.
    int sent = 0;
    QString formTitle;
    std::size_t fieldCount = 0;
    step = [&] {
        auto* view = dynamic_cast<TfrmDataFormView*>(QApplication::activeModalWidget());
        if (!view || !view->btnOK->isEnabled() || sent > 0)
            return;
        formTitle = view->grpDataForm->title();
        fieldCount = view->frmDataForm->FieldControls().size();
        for (const auto& entry : view->frmDataForm->FieldControls()) {
            WideString var;
            OleCheck(entry.Field->Get_VarID(&var));
            if (var == u"user")
                dynamic_cast<TVxFieldSingleText*>(entry.Control)->setText("svc1");
        }
        ++sent;
        view->btnOK->click();
    };
    EXPECT_EQ(ShowTransactionView(u"Search", transaction.Get()), QDialog::Accepted);
    step = nullptr;
    EXPECT_EQ(sent, 1);
    EXPECT_GT(fieldCount, 1u);
    EXPECT_FALSE(formTitle.isEmpty());
    ComPtr<IVxXMPPDataForm> result;
    OleCheck(transaction->Get_DataForm(result.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(result);
    TVxXMPPDataFormType type = XMPPdftForm;
    OleCheck(result->Get_FormType(&type));
    EXPECT_EQ(type, XMPPdftResult);
    EXPECT_TRUE(boxes.empty());
}

} // namespace

namespace {

// The node of that JID below the parent (view indexes), none when absent.
QModelIndex NodeOf(TVxServiceTree& tree, const WideString& jid, const QModelIndex& parent = {})
{
    QAbstractItemModel* model = tree.model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex node = model->index(row, 0, parent);
        if (node.siblingAtColumn(1).data().toString() == QString::fromStdU16String(jid))
            return node;
    }
    return {};
}

bool HasFeature(TVxServiceTree& tree, const QModelIndex& node, const char16_t* feature)
{
    return ServiceOffers(tree.NodeService(node), feature);
}

} // namespace

TEST_F(ServicesServerTest, BrowsesTheServerAndOffersWhatEachEntityDoes)
{
    const std::string tag = std::to_string(::getpid());
    const WideString muc = Utf8ToWide(Server().MucHost());
    const WideString open = u"svcopen" + Utf8ToWide(tag) + u"@" + muc;
    const WideString closed = u"svcclosed" + Utf8ToWide(tag) + u"@" + muc;
    vxtest::RoomPeer peer("svc2", "rooms", *loop);
    ASSERT_TRUE(peer.Enter(open, u"owner"));
    ASSERT_TRUE(peer.Enter(closed, u"owner"));
    ASSERT_TRUE(peer.Call(u"type='set' to='" + closed + u"'",
                          u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                          u"<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                          u"<field var='muc#roomconfig_membersonly'><value>1</value></field>"
                          u"<field var='muc#roomconfig_publicroom'><value>1</value></field></x></query>"));
    LogIn("svc1");
    // The main window's "Services" browses the own server.
    form->Action("Ac_Services")->trigger();
    TfrmServices* browser = GetServicesForm();
    TVxServiceTree& tree = *browser->Tree();
    EXPECT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->edtService->text().toStdString(), Server().Domain());
    EXPECT_EQ(tree.History(), (std::vector<TBrowseData>{{Utf8ToWide(Server().Domain()), {}}}));
    const QModelIndex root = tree.model()->index(0, 0);
    ASSERT_TRUE(PumpUntil([&] { return NodeOf(tree, Utf8ToWide(Server().VjudHost()), root).isValid(); }));
    EXPECT_TRUE(tree.isExpanded(root));
    EXPECT_EQ(root.siblingAtColumn(2).data().toString(), QStringLiteral("       "));
    for (const std::string& host : {Server().MucHost(), Server().PubSubHost(), Server().Proxy65Host()})
        EXPECT_TRUE(NodeOf(tree, Utf8ToWide(host), root).isValid()) << host;
    const WideString hint = tree.GetNodeHint(root);
    EXPECT_EQ(hint.rfind(u"ejabberd <" + Utf8ToWide(Server().Domain()) + u">\n\nIdentities: \n", 0), 0u);
    EXPECT_NE(hint.find(u"ejabberd (Category: \"server\"; Type: \"im\")\n"), WideString::npos);
    EXPECT_NE(hint.find(u"\nFeatures: \n"), WideString::npos);
    EXPECT_NE(hint.find(u"\njabber:iq:register\n"), WideString::npos);

    // Actions follow the selected entity's features.
    const auto select = [&](const QModelIndex& node) {
        tree.SelectNode(node);
        tree.setCurrentIndex(node);
    };
    const auto enabled = [&](const char* name) { return browser->Action(name)->isEnabled(); };
    select(root);
    EXPECT_TRUE(enabled("Ac_Register"));
    EXPECT_FALSE(enabled("Ac_Search"));
    const QModelIndex vjud = NodeOf(tree, Utf8ToWide(Server().VjudHost()), root);
    ASSERT_TRUE(PumpUntil([&] { return HasFeature(tree, vjud, u"jabber:iq:search"); }));
    select(vjud);
    EXPECT_TRUE(enabled("Ac_Search"));
    EXPECT_EQ(browser->edtService->text().toStdString(), Server().VjudHost());

    // Search opens the add-contact wizard on the directory's own search form.
    int searchPage = -1;
    step = [&] {
        auto* wizard = dynamic_cast<TfrmAddRosterItem*>(QApplication::activeModalWidget());
        if (!wizard || !wizard->btnNext->isEnabled() || wizard->frmDataForm->FieldControls().empty())
            return;
        searchPage = wizard->CurrentPage();
        wizard->reject();
    };
    {
        QObject guard; // the time limit ends here
        QTimer::singleShot(std::chrono::seconds(30), &guard, [] {
            if (auto* wizard = dynamic_cast<TfrmAddRosterItem*>(QApplication::activeModalWidget()))
                wizard->reject();
        });
        browser->Action("Ac_Search")->trigger();
    }
    step = nullptr;
    EXPECT_EQ(searchPage, TfrmAddRosterItem::PageSearch);

    // Expanding the group-chat service lists its rooms: Join only on the open one.
    const QModelIndex conference = NodeOf(tree, muc, root);
    ASSERT_TRUE(PumpUntil([&] { return tree.HasExpandButton(conference); }));
    tree.expand(conference);
    ASSERT_TRUE(PumpUntil([&] { return NodeOf(tree, open, conference).isValid() && NodeOf(tree, closed, conference).isValid(); }));
    const QModelIndex openRoom = NodeOf(tree, open, conference), closedRoom = NodeOf(tree, closed, conference);
    ASSERT_TRUE(PumpUntil([&] { return HasFeature(tree, openRoom, u"http://jabber.org/protocol/muc") &&
                                       HasFeature(tree, closedRoom, u"http://jabber.org/protocol/muc"); }));
    select(openRoom);
    EXPECT_TRUE(enabled("Ac_Join"));
    EXPECT_TRUE(enabled("Ac_MetaData")); // the room's information form
    select(closedRoom);
    EXPECT_FALSE(enabled("Ac_Join"));
    select(conference);
    EXPECT_FALSE(enabled("Ac_Join"));
    // The expand button follows the item-list feature.
    EXPECT_EQ(tree.HasExpandButton(openRoom), HasFeature(tree, openRoom, u"http://jabber.org/protocol/disco#items"));

    // Stop: a list arriving afterwards is not shown, until the next browse.
    const QModelIndex pubsub = NodeOf(tree, Utf8ToWide(Server().PubSubHost()), root);
    browser->Action("Ac_Stop")->trigger();
    tree.expand(pubsub);
    loop->PumpUntil([&] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(tree.model()->rowCount(pubsub), 0);

    // Browsing an address from the edits; Back and Forward move through the history.
    browser->edtService->setText(QString::fromStdU16String(muc));
    browser->edtNodes->clear();
    browser->btnBrowser->click();
    EXPECT_FALSE(tree.Stopped());
    EXPECT_TRUE(enabled("Ac_Back"));
    ASSERT_TRUE(PumpUntil([&] { return NodeOf(tree, open, tree.model()->index(0, 0)).isValid(); }));
    browser->Action("Ac_Back")->trigger();
    EXPECT_EQ(tree.model()->index(0, 0).siblingAtColumn(1).data().toString().toStdString(), Server().Domain());
    EXPECT_FALSE(enabled("Ac_Back"));
    EXPECT_TRUE(enabled("Ac_Forward"));
    browser->Action("Ac_Forward")->trigger();
    EXPECT_EQ(browser->edtService->text(), QString::fromStdU16String(muc));
    EXPECT_FALSE(enabled("Ac_Forward"));
    // Opened again, the browser starts a new history: neither way goes anywhere.
    browser->Action("Ac_Back")->trigger();
    ASSERT_TRUE(enabled("Ac_Forward"));
    ShowServices(Utf8ToWide(Server().Domain()), WideString());
    EXPECT_FALSE(enabled("Ac_Back"));
    EXPECT_FALSE(enabled("Ac_Forward"));

    // Logging out frees the browser.
    QPointer<TfrmServices> gone(browser);
    form->Action("Ac_Logout")->trigger();
    PumpUntil([&] { return gone.isNull(); });
    EXPECT_TRUE(gone.isNull());
}

namespace {

// A lost connection frees the browser while the search wizard it opened is
// up: the wizard goes with it, once, and the search ends there.
TEST_F(ServicesServerTest, ABrowserFreedWhileItsSearchWizardIsOpenTakesTheWizardOnce)
{
    LogIn("svc1");
    form->Action("Ac_Services")->trigger();
    QPointer<TfrmServices> browser = GetServicesForm();
    ASSERT_TRUE(browser);
    TVxServiceTree& tree = *browser->Tree();
    const QModelIndex root = tree.model()->index(0, 0);
    ASSERT_TRUE(PumpUntil([&] { return NodeOf(tree, VjudHost(), root).isValid(); }));
    const QModelIndex vjud = NodeOf(tree, VjudHost(), root);
    ASSERT_TRUE(PumpUntil([&] { return HasFeature(tree, vjud, u"jabber:iq:search"); }));
    tree.SelectNode(vjud);
    tree.setCurrentIndex(vjud);
    QPointer<TfrmAddRosterItem> seen;
    step = [&] {
        auto* wizard = dynamic_cast<TfrmAddRosterItem*>(QApplication::activeModalWidget());
        if (!wizard || seen)
            return;
        seen = wizard;
        FreeServicesForm(); // as the main window does after a disconnect
    };
    {
        QObject guard; // the time limit ends here
        QTimer::singleShot(std::chrono::seconds(30), &guard, [] {
            if (auto* wizard = dynamic_cast<TfrmAddRosterItem*>(QApplication::activeModalWidget()))
                wizard->reject();
        });
        browser->Action("Ac_Search")->trigger();
    }
    step = nullptr;
    // Retired under the wizard's loop, freed once that loop is over.
    EXPECT_TRUE(PumpUntil([&] { return browser.isNull(); }));
    EXPECT_TRUE(seen.isNull());
}

} // namespace
