// The add-contact wizard on Qt's offscreen platform without a login: the
// search page of option\seachuserurl (web addresses only), Enter in its
// edits, an empty JID, an add that fails without a login, and the typed
// group texts in a translated program.
#include "../GuiTestApp.h"
#include "../core/HostFixture.h"
#include "SystemStore.h"

#include "kelvo/contacts/AddRosterItem.h"
#include "kelvo/contacts/ContactRules.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/com/ClassRegistry.h"
#include "platform/loop/MessageLoop.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <clocale>
#include <cstdlib>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

class AddRosterItemTest : public vxtest::HostFixture {
protected:
    static void SetUpTestSuite() { ClassRegistry::Instance(); }
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
        std::setlocale(LC_ALL, "C");
        backend = std::make_unique<TQtLoopBackend>();
        loop = std::make_unique<MessageLoop>(*backend);
        skin = std::make_unique<TmodSkin>();
        vxtest::DeploySystemStore();
        boxWatch.setInterval(5);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text());
                box->accept();
            }
        });
        boxWatch.start();
    }
    void TearDown() override
    {
        boxWatch.stop();
        unsetenv("LANGUAGE");
        ApplyLanguage({});
        skin.reset();
        loop.reset();
        backend.reset();
        HostFixture::TearDown();
    }
    TVxConfigData& Config() { return *GlobalConfigData(); }
    void SetSearchURL(const WideString& url)
    {
        Config().WriteString(Config().GetSystemConfig().Get(), Con_Sys_SearchUserURL.Key, url);
    }

    std::unique_ptr<TQtLoopBackend> backend;
    std::unique_ptr<MessageLoop> loop;
    std::unique_ptr<TmodSkin> skin;
    QTimer boxWatch;
    std::vector<QString> boxes;
};

TEST_F(AddRosterItemTest, TheSearchPageIsOfferedOnlyAsAWebAddress)
{
    struct Case {
        WideString url;
        bool offered;
    };
    const Case cases[] = {
        {u"", false},
        {u"https://dir.example.org/find?q=1", true},
        {u"HTTP://dir.example.org/", true},
        {u"file:///usr/bin/xterm", false},
        {u"javascript:alert(1)", false},
        {u"dir.example.org/find", false},
    };
    for (const Case& c : cases) {
        SetSearchURL(c.url);
        TfrmAddRosterItem form;
        EXPECT_EQ(form.rdbSearch->isEnabled(), c.offered) << WideToUtf8(c.url);
        EXPECT_EQ(form.cmbServiceList->isHidden(), c.offered) << WideToUtf8(c.url);
        EXPECT_EQ(form.SearchPageURL(), c.offered ? c.url : WideString()) << WideToUtf8(c.url);
    }

    // Choosing the search and going on opens the page and closes the wizard.
    SetSearchURL(u"https://dir.example.org/find");
    TfrmAddRosterItem form;
    std::vector<WideString> opened;
    form.OpenSearchPage = [&](const WideString& url) { opened.push_back(url); };
    form.show();
    form.rdbSearch->setChecked(true);
    EXPECT_EQ(form.btnNext->text(), QStringLiteral("&Next"));
    EXPECT_FALSE(form.edtJID->isEnabled());
    form.btnNext->click();
    EXPECT_EQ(opened, (std::vector<WideString>{u"https://dir.example.org/find"}));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(AddRosterItemTest, EnterInEachEditIsTheForwardButton)
{
    TfrmAddRosterItem form;
    form.show();
    int forward = 0;
    QObject::connect(form.btnNext, &QPushButton::clicked, [&] { ++forward; });
    for (QLineEdit* edit : {form.edtJID, form.edtRosterItemName, form.edtGroups})
        QTest::keyClick(edit, Qt::Key_Return);
    // Each press asked for a JID: the JID field was empty.
    EXPECT_EQ(forward, 3);
    EXPECT_EQ(boxes, std::vector<QString>(3, QStringLiteral("please, input the right jid!")));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.btnNext->isEnabled());
}

TEST_F(AddRosterItemTest, AnAddThatFailsKeepsTheFieldsAndTheButton)
{
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR")) {
        TfrmAddRosterItem shown;
        shown.SetGroupText(u"Friends");
        shown.edtJID->setText(QStringLiteral("bob"));
        shown.show();
        shown.grab().save(QString::fromUtf8(dir) + QStringLiteral("/addrosteritem.png"));
    }
    TfrmAddRosterItem form;
    form.show();
    form.edtJID->setText(QStringLiteral("bob"));
    form.edtRosterItemName->setText(QStringLiteral("Bob"));
    form.btnNext->click(); // no login: the roster is not there
    EXPECT_EQ(form.edtJID->text(), QStringLiteral("bob"));
    EXPECT_EQ(form.edtRosterItemName->text(), QStringLiteral("Bob"));
    EXPECT_TRUE(form.btnNext->isEnabled());
    EXPECT_TRUE(form.isVisible());
}

TEST_F(AddRosterItemTest, TypedGroupsInATranslatedProgram)
{
    const fs::path folder = programFolder / "locale" / "de" / "LC_MESSAGES";
    fs::create_directories(folder);
    fs::copy_file(vxtest::BinDir() / "testlocale-contacts" / "de" / "LC_MESSAGES" / "default.mo",
                  folder / "default.mo");
    ApplyLanguage("de");
    const std::pair<WideString, WideString> cases[] = {
        {u"Sperre", u"block"}, {u"Allgemein", u""}, {u"Standard", u""},
        {u"block", u"block"},  {u"Freunde", u"Freunde"},
    };
    for (const auto& [text, group] : cases)
        EXPECT_EQ(GroupOfText(text), group) << WideToUtf8(text);
    TfrmAddRosterItem form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kontakt hinzufügen"));
}

} // namespace
