// The add-contact wizard on Qt's offscreen platform without a login: the
// search page of option\seachuserurl (web addresses only), Enter in its
// edits, an empty JID, an add that fails without a login, the typed group
// texts in a translated program, and the directory search pages over a
// search service the test scripts with the XMPP library's own form objects.
#include "../GuiTestApp.h"
#include "../core/HostFixture.h"
#include "SystemStore.h"

#include "REZAVoz/discovery/VxXMPPDataForm.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/contacts/AddRosterItem.h"
#include "kelvo/contacts/ContactRules.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/dataforms/DataForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/com/ClassRegistry.h"
#include "platform/loop/MessageLoop.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <clocale>
#include <cstdlib>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

// Runs the wizard form directly: a test fills its widgets, clicks its buttons and reads back
// pages, labels and edits. The fixture builds the application, loop and skin before a form exists,
// and a short timer closes message boxes and keeps their texts, so a click that opens one still
// returns. A derived fixture replaces the service lookup with a scripted transaction and steps it
// by hand through waiting, form, waiting and result. Those tests start on the first page with the
// search already chosen, so their first click on the forward button starts a search.
class AddRosterItemTest : public vxtest::HostFixture {
protected:
    static void SetUpTestSuite() { ClassRegistry::Instance(); }
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
        // On Unix the QApplication constructor takes the locale from the environment, so "C" is
        // set after GuiApp(); the texts the tests compare then don't depend on the machine's
        // settings.
        std::setlocale(LC_ALL, "C");
        backend = std::make_unique<TQtLoopBackend>();
        loop = std::make_unique<MessageLoop>(*backend);
        skin = std::make_unique<TmodSkin>();
        vxtest::DeploySystemStore();
        boxWatch.setInterval(5);
        // A message box run modally blocks the click that opened it, but its nested event loop
        // still delivers timers. This one stores the text first and then accepts the box, which
        // lets the click return to the test.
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
        // The environment and the applied language outlive the fixture object, so both are put
        // back here; otherwise the test that switches to German would change the English texts
        // later tests expect.
        unsetenv("LANGUAGE");
        ApplyLanguage({});
        // Taken down in the reverse order of SetUp: the loop was built on the backend and must be
        // gone before it.
        skin.reset();
        loop.reset();
        backend.reset();
        HostFixture::TearDown();
    }
    TVxConfigData& Config() { return *GlobalConfigData(); }
    // Writes to the system configuration, not to a form. The tests call it before they construct
    // the wizard that should see the address.
    void SetSearchURL(const WideString& url)
    {
        Config().WriteString(Config().GetSystemConfig().Get(), Con_Sys_SearchUserURL.Key, url);
    }

    std::unique_ptr<TQtLoopBackend> backend;
    std::unique_ptr<MessageLoop> loop;
    std::unique_ptr<TmodSkin> skin;
    QTimer boxWatch;
    // Texts in the order the boxes appeared. GoogleTest makes a new fixture object for each test,
    // so the list starts empty and a comparison with it covers the whole test so far.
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
        EXPECT_TRUE(form.rdbSearch->isEnabled()) << WideToUtf8(c.url); // the directory search otherwise
        // isHidden() is asked because this form is never shown; isVisible() would be false for its
        // children in either case. The service list gives way exactly when a web page is offered.
        EXPECT_EQ(form.cmbServiceList->isHidden(), c.offered) << WideToUtf8(c.url);
        // An offered address comes back unchanged, with its query and letter case; a refused one
        // comes back as an empty string.
        EXPECT_EQ(form.SearchPageURL(), c.offered ? c.url : WideString()) << WideToUtf8(c.url);
    }

    // Choosing the search and going on opens the page and closes the wizard.
    SetSearchURL(u"https://dir.example.org/find");
    TfrmAddRosterItem form;
    std::vector<WideString> opened;
    // Takes the place of opening a real page and records what would have been opened. The next
    // hook fails the test if the wizard turns to the directory although a page is configured.
    form.OpenSearchPage = [&](const WideString& url) { opened.push_back(url); };
    form.FindSearchService = [](const WideString&) -> ComPtr<IVxXMPPSearch> {
        ADD_FAILURE() << "the directory was asked";
        return {};
    };
    form.show();
    form.rdbSearch->setChecked(true);
    EXPECT_EQ(form.btnNext->text(), QStringLiteral("&Next"));
    EXPECT_FALSE(form.edtJID->isEnabled());
    form.btnNext->click();
    EXPECT_EQ(opened, (std::vector<WideString>{u"https://dir.example.org/find"}));
    EXPECT_FALSE(form.isVisible());
    // Rejected, because the wizard closes without having added a contact; a caller must not take
    // the opened page for a finished add.
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(AddRosterItemTest, TheFirstPagesFieldsLineUp)
{
    TfrmAddRosterItem form;
    form.show();
    // Layouts place their widgets while events are handled, so the geometries below mean something
    // only after this call.
    QCoreApplication::processEvents();
    const QRect jid = form.edtJID->geometry();
    for (const QWidget* field : {static_cast<QWidget*>(form.edtRosterItemName), static_cast<QWidget*>(form.edtGroups),
                                 static_cast<QWidget*>(form.cmbServiceList)}) {
        SCOPED_TRACE(field->objectName().toStdString());
        // geometry() is relative to the parent widget, so comparing left and right edges is valid
        // only between fields that share one parent.
        EXPECT_EQ(field->parentWidget(), form.edtJID->parentWidget());
        EXPECT_EQ(field->geometry().left(), jid.left());
    }
    EXPECT_EQ(form.edtRosterItemName->geometry().right(), jid.right());
    EXPECT_EQ(form.edtGroups->geometry().right(), jid.right());
    // Typing goes to the JID first.
    EXPECT_EQ(form.focusWidget(), form.edtJID);
    // The buttons and the note beside the fields start in one column; the
    // service list, with nothing beside it, reaches as far as the buttons.
    EXPECT_EQ(form.btnSelectGroup->geometry().left(), form.btnVCard->geometry().left());
    EXPECT_GT(form.btnVCard->geometry().left(), jid.right());
    EXPECT_EQ(form.cmbServiceList->geometry().right(), form.btnVCard->geometry().right());
}

TEST_F(AddRosterItemTest, EnterInEachEditIsTheForwardButton)
{
    TfrmAddRosterItem form;
    form.show();
    int forward = 0;
    QObject::connect(form.btnNext, &QPushButton::clicked, [&] { ++forward; });
    // The return key goes to the edit itself, not to the button, so the counter rises only if the
    // edit passes Enter on as a click. Each press also opens a modal box, which boxWatch has to
    // close before keyClick returns.
    for (QLineEdit* edit : {form.edtJID, form.edtRosterItemName, form.edtGroups})
        QTest::keyClick(edit, Qt::Key_Return);
    // Each press asked for a JID: the JID field was empty.
    EXPECT_EQ(forward, 3);
    EXPECT_EQ(boxes, std::vector<QString>(3, QStringLiteral("please, input the right jid!")));
    EXPECT_TRUE(form.isVisible());
    // The button has to be usable again after a refused JID, or the user could not try again with
    // a corrected one.
    EXPECT_TRUE(form.btnNext->isEnabled());
}

TEST_F(AddRosterItemTest, AnAddThatFailsKeepsTheFieldsAndTheButton)
{
    // Saves a picture only when the variable names a folder. This form lives in its own block, so
    // it is gone before the one under test is built.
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
    // The catalogue has to be in the program folder before the language is applied, and the form
    // is built after that, so its title is already the translated one.
    fs::create_directories(folder);
    fs::copy_file(vxtest::BinDir() / "testlocale-contacts" / "de" / "LC_MESSAGES" / "default.mo",
                  folder / "default.mo");
    ApplyLanguage("de");
    // A translated name leads back to the internal one: "Sperre" becomes "block", and both
    // "Allgemein" and "Standard" become the empty group. The untranslated "block" is still
    // understood, and an unknown text such as "Freunde" passes through as typed.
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

// A search transaction whose answers the test gives: each Commit takes the
// next step (a state and a form).
class TScriptedSearch : public VxImplements<TVxDispatchObject, IVxXMPPTransaction, IVxXMPPSearch> {
public:
    // A waiting step carries a null form, so a form may be asked for its fields only at a step
    // that has one.
    struct TStep {
        TVxXMPPTransactionState State;
        ComPtr<IVxXMPPDataForm> Form;
    };
    // Indexed by Current without a bounds check, so a test must keep Current inside the list. The
    // steps are read at the moment of each call, so a test may change one between two clicks.
    std::vector<TStep> Steps;
    std::size_t Current = 0;
    int Searches = 0;
    std::vector<WideString> Committed; // the "user" field's value at each commit

    // Hands out this same object as the transaction and rewinds it to step 0. A second search
    // therefore replays the script from the start instead of running beside the first.
    HRESULT Search(IVxXMPPTransaction** result) override
    {
        ++Searches;
        Current = 0;
        return ComPtr<IVxXMPPTransaction>(this).CopyTo(result);
    }
    // Reads the value out of the current step's form, so it shows whether the wizard wrote the
    // typed text into the form before committing. It needs a step whose form has a "user" field.
    // In the usual script it moves from step 1 to step 2, back to waiting.
    HRESULT Commit() override
    {
        ComPtr<IVxXMPPDataFormField> field;
        OleCheck(Steps[Current].Form->FieldByVar(u"user", field.ReleaseAndGetAddressOf()));
        ComPtr<IVxWideStringList> values;
        OleCheck(field->Get_Value(values.ReleaseAndGetAddressOf()));
        WideString value;
        OleCheck(values->Get_Default(&value));
        Committed.push_back(value);
        ++Current;
        return S_OK;
    }
    HRESULT Cancel() override { return S_OK; }
    HRESULT Get_DataForm(IVxXMPPDataForm** result) override
    {
        return Steps[Current].Form.CopyTo(result);
    }
    HRESULT Get_State(TVxXMPPTransactionState* result) override
    {
        *result = Steps[Current].State;
        return S_OK;
    }
};

// The text must parse to a tag, since the result is dereferenced at once.
ComPtr<IVxXMPPDataForm> Form(WideStringView xml)
{
    ComPtr<TVxXMPPDataForm> form = MakeCom<TVxXMPPDataForm>();
    form->SetDataFormTag(*CreateTagFromXML(xml));
    return form.As<IVxXMPPDataForm>();
}

// Three fields, of which the hidden FORM_TYPE gets no control: the wizard is expected to show two.
constexpr char16_t kSearchForm[] =
    u"<x xmlns='jabber:x:data' type='form'><title>Search users</title>"
    u"<field type='hidden' var='FORM_TYPE'><value>jabber:iq:search</value></field>"
    u"<field type='text-single' var='user' label='User'/>"
    u"<field type='text-single' var='nick' label='Nickname'/></x>";

// Reported: JID, full name, nickname, e-mail; the rows in the server's order.
constexpr char16_t kSearchResult[] =
    u"<x xmlns='jabber:x:data' type='result'><reported>"
    u"<field var='jid' label='Jabber ID'/><field var='fn' label='Full Name'/>"
    u"<field var='nick' label='Nickname'/><field var='email' label='Email'/></reported>"
    u"<item><field var='jid'><value>amy@kelvo.test</value></field><field var='fn'><value>Amy Pond</value></field>"
    u"<field var='nick'><value>amy</value></field><field var='email'><value/></field></item>"
    u"<item><field var='jid'><value>bob@other.test</value></field><field var='fn'><value/></field>"
    u"<field var='nick'><value/></field><field var='email'><value>bob@mail.test</value></field></item>"
    u"</x>";

class AddRosterItemSearchTest : public AddRosterItemTest {
protected:
    void SetUp() override
    {
        AddRosterItemTest::SetUp();
        AppName = u"Kelvo";
        DefaultDomain = u"kelvo.test";
        search = MakeCom<TScriptedSearch>();
        // Steps 0 and 1 are the wait for the search form and its arrival, steps 2 and 3 the same
        // for the result. The numbers given to Answer() are indexes into this list.
        search->Steps = {{XMPPrsWaiting, nullptr},
                         {XMPPrsComplete, Form(kSearchForm)},
                         {XMPPrsWaiting, nullptr},
                         {XMPPrsComplete, Form(kSearchResult)}};
        form = std::make_unique<TfrmAddRosterItem>();
        // Knows a single service and answers null for any other JID, which is how a test reaches
        // the "can't find this service" path. The JIDs are recorded in either case.
        form->FindSearchService = [this](const WideString& jid) -> ComPtr<IVxXMPPSearch> {
            asked.push_back(jid);
            return jid == u"vjud.kelvo.test" ? ComPtr<IVxXMPPSearch>(search.Get()) : nullptr;
        };
        form->show();
        form->rdbSearch->setChecked(true);
        form->cmbServiceList->setEditText(QStringLiteral("vjud.kelvo.test"));
    }
    void TearDown() override
    {
        // The form goes first, while the skin and the loop that the base class takes down still
        // exist.
        form.reset();
        DefaultDomain.clear();
        AddRosterItemTest::TearDown();
    }
    // The transaction's next step, looked at as the wizard's timer would.
    void Answer(std::size_t step)
    {
        // Calls the timer's handler directly, so a test neither waits for the interval nor depends
        // on it. The step may be any index, also one that skips the second wait.
        search->Current = step;
        form->timCheckTimer();
    }
    QWidget* Page() const { return form->pnlMain->currentWidget(); }
    // Finds the control by the field's variable name, not by its position. The result is null when
    // no form is shown, when it has no such field or when the control is of another kind, so check
    // it before use.
    TVxFieldSingleText* UserField() const
    {
        for (const auto& entry : form->frmDataForm->FieldControls()) {
            WideString var;
            OleCheck(entry.Field->Get_VarID(&var));
            if (var == u"user")
                return dynamic_cast<TVxFieldSingleText*>(entry.Control);
        }
        return nullptr;
    }

    ComPtr<TScriptedSearch> search;
    std::unique_ptr<TfrmAddRosterItem> form;
    std::vector<WideString> asked;
};

TEST_F(AddRosterItemSearchTest, SearchFormThenResultListFillsTheContactFields)
{
    form->btnNext->click();
    EXPECT_EQ(asked, std::vector<WideString>{u"vjud.kelvo.test"});
    EXPECT_EQ(Page(), form->grbSearch);
    EXPECT_EQ(form->btnNext->text(), QStringLiteral("&Search"));
    EXPECT_FALSE(form->btnNext->isEnabled());
    EXPECT_TRUE(form->btnBack->isEnabled());
    EXPECT_TRUE(form->timCheck.isActive());
    Answer(0);
    EXPECT_EQ(form->lblWaiting->text(), QStringLiteral("please waiting ..."));

    // The service's form is shown in the frame; a second press sends it.
    Answer(1);
    EXPECT_FALSE(form->timCheck.isActive());
    EXPECT_TRUE(form->btnNext->isEnabled());
    EXPECT_EQ(form->lblWaiting->text(), QString());
    EXPECT_EQ(form->frmDataForm->FieldControls().size(), 2u);
    ASSERT_TRUE(UserField());
    UserField()->setText(QStringLiteral("a*"));
    // The same button now commits: "a*" goes from the control into the form and from there into
    // Committed. The transaction then waits again, so the button is disabled and polling restarts.
    form->btnNext->click();
    EXPECT_EQ(search->Committed, std::vector<WideString>{u"a*"});
    EXPECT_FALSE(form->btnNext->isEnabled());
    EXPECT_TRUE(form->timCheck.isActive());
    EXPECT_EQ(Page(), form->grbSearch);

    // The result: one column per reported field, one row per item, the JID
    // shown without the default domain.
    Answer(3);
    EXPECT_EQ(Page(), form->grbResult);
    EXPECT_EQ(form->btnNext->text(), QStringLiteral("&Add"));
    EXPECT_TRUE(form->btnNext->isEnabled());
    QTreeWidget* list = form->lsvUserList;
    // ASSERT instead of EXPECT, here and for the row count, because the lines after them use
    // columns and items that would not exist in a shorter list.
    ASSERT_EQ(list->columnCount(), 4);
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Full Name"));
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("amy"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("bob@other.test"));
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("bob@mail.test"));
    EXPECT_EQ(form->lblNum->text(), QString());

    // Forward without a selection does nothing.
    form->btnNext->click();
    EXPECT_TRUE(form->btnNext->isEnabled());
    EXPECT_TRUE(boxes.empty());

    // A selection fills the JID (in full) and the first name it has.
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_EQ(form->edtJID->text(), QStringLiteral("amy@kelvo.test"));
    EXPECT_EQ(form->edtRosterItemName->text(), QStringLiteral("Amy Pond"));
    EXPECT_EQ(form->lblNum->text(), QStringLiteral("1/2"));
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(form->edtJID->text(), QStringLiteral("bob@other.test"));
    // Bob's full name and nickname are empty, so the choice falls through to the e-mail. Amy has a
    // full name, and it wins over her nickname.
    EXPECT_EQ(form->edtRosterItemName->text(), QStringLiteral("bob@mail.test"));
    EXPECT_EQ(form->lblNum->text(), QStringLiteral("2/2"));

    // Back from the list asks the service for a new form.
    form->btnBack->click();
    EXPECT_EQ(Page(), form->grbSearch);
    // The second Search() has put the script back to step 0, a waiting step. That is why the old
    // rows and controls are gone and the forward button is disabled.
    EXPECT_EQ(search->Searches, 2);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(form->frmDataForm->FieldControls().empty());
    EXPECT_FALSE(form->btnNext->isEnabled());
}

// What the search service answers is its text: captions and values show
// marked, each as a heading.
TEST_F(AddRosterItemSearchTest, ResultsShowMarkedAndAsHeadings)
{
    // Three times the limit, so the value must be shortened to pass the size check below, which
    // allows one character more than the limit.
    const WideString huge(3 * kOutsideHeadingLimit, u'n');
    // U+202E is Unicode's right-to-left override: shown raw, "gpj.exe" after it would read as
    // "exe.jpg". The wizard is expected to print the character's code in brackets instead.
    search->Steps[3] = {XMPPrsComplete,
                        Form(u"<x xmlns='jabber:x:data' type='result'><reported>"
                             u"<field var='jid' label='Jabber ID'/><field var='fn' label='\u202EFull Name'/></reported>"
                             u"<item><field var='jid'><value>\u202Egpj.exe@kelvo.test</value></field>"
                             u"<field var='fn'><value>" + huge + u"</value></field></item></x>")};
    form->btnNext->click();
    Answer(1);
    form->btnNext->click();
    Answer(3);
    QTreeWidget* list = form->lsvUserList;
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("[U+202E]Full Name"));
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("[U+202E]gpj.exe"));
    EXPECT_LE(list->topLevelItem(0)->text(1).size(), kOutsideHeadingLimit + 1);
    list->setCurrentItem(list->topLevelItem(0));
    // The default domain is back in the JID field, as for an ordinary row, but the mark stays: the
    // raw override character must not reach the edit either.
    EXPECT_EQ(form->edtJID->text(), QStringLiteral("[U+202E]gpj.exe@kelvo.test"));
}

TEST_F(AddRosterItemSearchTest, NoRowsFailuresAndAServiceWithoutSearch)
{
    // A result without rows: an empty list, no counter.
    search->Steps[3].Form = Form(u"<x xmlns='jabber:x:data' type='result'><reported>"
                                 u"<field var='jid' label='Jabber ID'/></reported></x>");
    form->btnNext->click();
    Answer(1);
    form->btnNext->click();
    Answer(3);
    EXPECT_EQ(Page(), form->grbResult);
    EXPECT_EQ(form->lsvUserList->topLevelItemCount(), 0);
    EXPECT_EQ(form->lsvUserList->columnCount(), 1);
    EXPECT_EQ(form->lblNum->text(), QString());

    // A failed search stays on the search page with "faild" and no way forward; Back leads out.
    form->btnBack->click();
    // Going back from the result list began a new search, so step 1 is the next answer. Only its
    // state changes; the form stays in place for the later part of this test.
    search->Steps[1].State = XMPPrsFaild;
    Answer(1);
    EXPECT_EQ(Page(), form->grbSearch);
    EXPECT_EQ(form->lblWaiting->text(), QStringLiteral("faild"));
    EXPECT_FALSE(form->btnNext->isEnabled());
    EXPECT_FALSE(form->timCheck.isActive());
    // Back depends on the page: from the results it led to a new search, from the search page it
    // leads to the first page, where the forward button works again.
    form->btnBack->click();
    EXPECT_EQ(Page(), form->grbAdd);
    EXPECT_EQ(form->btnNext->text(), QStringLiteral("&Next"));
    EXPECT_TRUE(form->btnNext->isEnabled());

    // Going back while the form is awaited: its late answer moves nothing.
    search->Steps[1].State = XMPPrsComplete;
    form->btnNext->click();
    form->btnBack->click();
    // The wizard learns of an answer by polling from this timer, so once it is stopped a form that
    // arrives later is not picked up.
    EXPECT_FALSE(form->timCheck.isActive());
    EXPECT_EQ(Page(), form->grbAdd);
    EXPECT_EQ(form->lblWaiting->text(), QString());

    // A service the session does not know, or without search: a box, and the first page stays.
    form->cmbServiceList->setEditText(QStringLiteral("conference.kelvo.test"));
    form->btnNext->click();
    EXPECT_EQ(asked.back(), u"conference.kelvo.test");
    EXPECT_EQ(Page(), form->grbAdd);
    EXPECT_EQ(form->CurrentPage(), TfrmAddRosterItem::PageAdd);
    EXPECT_TRUE(form->btnNext->isEnabled());
    // One box in the whole test: the failed search above was reported in the label alone, and only
    // the unknown service opened a box.
    EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("can't find this service")});
}

} // namespace
