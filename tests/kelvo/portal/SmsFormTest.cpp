// The SMS gateway against a loopback https gateway: the sign-in and the six
// downloads, the form filled from them, sending, and a second "Sms" that
// reuses everything.
#include "kelvo/portal/LoopbackHttpServer.h"
#include "kelvo/portal/PortalTestSupport.h"

#include "kelvo/GuiTestApp.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/portal/SmsForm.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

using namespace vx::host;
using vxtest::HttpAnswer;
using vxtest::LoopbackHttpServer;
using vxtest::RunUntil;

class SmsFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogin(u"alice", u"secret");
        // The data is chosen for the checks further down: department 0001 is not shown in the
        // tree, and Bob's number has 7 digits instead of 11, so he can be ticked but gives no
        // number.
        server.Answer("/dept", {200, R"([{"deptid":"0001","deptname":"Root","deptuser":[{"username":"r","usermobile":"13800000000"}]},
            {"deptid":"0002","deptname":"Sales","deptuser":[{"username":"Ann","usermobile":"13811112222"},
            {"username":"Bob","usermobile":"1381111"},{"username":"Cy","usermobile":"13833334444"}]}])"});
        server.Answer("/role", {200, R"([{"rolename":"Boss","roleuser":[{"username":"Di","usermobile":"13955556666"}]}])"});
        server.Answer("/public", {200, R"([{"kindname":"Help","userlist":[]}])"});
        server.Answer("/private", {200, "[]"});
        server.Answer("/money", {200, R"({"usable":"12.5","consum":"7.5","allmoney":"20","price":"0.1","dept":"Sales",
            "username":"Ann","mobile":"13811112222","phone":"010-1","email":"a@x"})"});
        // U+202E turns the direction of the text after it; shown raw, gpj.exe would read as
        // exe.jpg. The form has to show the character as the visible text [U+202E].
        server.Answer("/history", {200, "2026-12-01 hello \u202Egpj.exe"});
        server.Answer("/send", {200, "发送成功", "text/plain; charset=utf-8"});
        vxtest::WriteConfigIni("[OAInfo]\nLoginUrl=" + server.Url("/login") +
                               "\nUserField=u\nPasswordField=p\nActionField=act\n");
    }
    void TearDown() override
    {
        // The form lives on when it is hidden and keeps its downloads for a second "Sms", so
        // without this the next test would start signed in, with data from this test's server.
        FreeSmsForm();
        ClearLogin();
    }
    // Sets the /login answer. An item such as moneyurl:/money is split at its first colon into the
    // JSON key moneyurl and this server's address for /money. The msg is there on success too, and
    // the closing brace is added when the answer is set.
    void SignInAnswers(const std::string& success)
    {
        std::string body = R"({"success":")" + success + R"(","msg":"no such user")";
        for (const char* key : {"deptuserurl:/dept", "roleuserurl:/role", "publictxlurl:/public",
                                "privatetxlurl:/private", "moneyurl:/money", "historyurl:/history", "smssendurl:/send"}) {
            const std::string k(key);
            body += ",\"" + k.substr(0, k.find(':')) + "\":\"" + server.Url(k.substr(k.find(':') + 1)) + "\"";
        }
        server.Answer("/login", {200, QByteArray::fromStdString(body + "}"), "application/json", false, "SID=sms; Path=/"});
    }
    // Runs the action: a waiting form that signs in; waits until the SMS form shows.
    QPointer<TfrmSmsWaiting> OpenSms()
    {
        // Returns at once; the caller has to run the event loop. The QPointer turns null when the
        // waiting window has been deleted, which the tests take as the sign that the start is
        // over.
        QPointer<TfrmSmsWaiting> waiting = new TfrmSmsWaiting;
        waiting->Timer1.setInterval(10);
        waiting->show();
        return waiting;
    }
    std::vector<QByteArray> Paths() const
    {
        std::vector<QByteArray> paths;
        for (const auto& r : server.Requests())
            paths.push_back(r.path);
        return paths;
    }
    // Flattens a tree of two levels into lines in display order, people indented by two spaces
    // under their group, so one comparison covers names, nesting and order.
    static QStringList Texts(QTreeWidget* tree)
    {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            out << tree->topLevelItem(i)->text(0);
            for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
                out << QStringLiteral("  ") + tree->topLevelItem(i)->child(j)->text(0);
        }
        return out;
    }

    QApplication& app = vxtest::GuiApp();
    vxtest::BoxCatcher boxes;
    LoopbackHttpServer server{true};
};

TEST_F(SmsFormTest, SignsInDownloadsInOrderAndFillsTheForm)
{
    SignInAnswers("success");
    QPointer<TfrmSmsWaiting> waiting = OpenSms();
    ASSERT_TRUE(RunUntil([&] { return waiting.isNull(); }));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    EXPECT_EQ(Paths(), (std::vector<QByteArray>{"/login", "/dept", "/role", "/public", "/private", "/money", "/history"}));
    const auto& login = server.Requests()[0];
    EXPECT_EQ(login.Fields(), (std::vector<std::pair<QString, QString>>{{"u", "alice"}, {"p", "secret"}, {"act", "sms"}}));
    EXPECT_EQ(login.Header("User-Agent"), vx::host::kSmsUserAgent);
    EXPECT_EQ(login.Header("Wbpogv"), "Oicqgu=Catoe");
    // Starts at 1 because request 0 is the sign-in, which brings the cookie in the first place.
    // The downloads go out without a body.
    for (size_t i = 1; i < server.Requests().size(); ++i) {
        EXPECT_TRUE(server.Requests()[i].body.isEmpty());
        EXPECT_EQ(server.Requests()[i].Header("Cookie"), "SID=sms"); // the sign-in's session
    }

    TfrmSms* form = SmsForm();
    ASSERT_TRUE(form && form->isVisible());
    form->grab().save(QStringLiteral("/tmp/i28b-sms.png"));
    EXPECT_EQ(Texts(form->depttxltree), (QStringList{"Sales", "  Ann", "  Bob", "  Cy"})); // "0001" hidden
    EXPECT_EQ(Texts(form->roletxltree), (QStringList{"Boss", "  Di"}));
    EXPECT_EQ(form->logs->toPlainText(), QStringLiteral("2026-12-01 hello [U+202E]gpj.exe")); // the answer turns nothing
    EXPECT_EQ(form->usable->text(), QStringLiteral("12.5"));
    ASSERT_EQ(form->modellist->count(), 7);
    EXPECT_EQ(form->modellist->itemText(5), QStringLiteral("来自Ann,回复13811112222"));
    EXPECT_EQ(form->year->itemText(0), QStringLiteral("2009"));

    // Nothing to send to, or nothing ticked: said, and nothing sent.
    form->msg->setPlainText(QStringLiteral("hi"));
    // No number is entered and nobody is ticked, so first TntButton2, which sends, and then
    // TntButton1, which takes people from the list, refuse. The order of the clicks is the order
    // of the expected texts.
    form->TntButton2->click();
    form->TntButton1->click();
    EXPECT_EQ(boxes.texts, (QStringList{"Enter the mobile numbers to send to, or take them from the list on the left.",
                                        "Tick the people or groups in the list on the left first."}));
    boxes.texts.clear();
    EXPECT_EQ(server.Requests().back().path, "/history");

    // Checked people give their numbers; a number not 11 long gives nothing, and the user is told whose.
    QTreeWidgetItem* sales = form->depttxltree->topLevelItem(0);
    sales->child(0)->setCheckState(0, Qt::Checked);
    sales->child(1)->setCheckState(0, Qt::Checked);
    form->TntButton1->click();
    EXPECT_EQ(form->mobiles->toPlainText(), QStringLiteral("13811112222"));
    EXPECT_EQ(boxes.texts, QStringList{"No mobile number is known for: Bob"});
    boxes.texts.clear();
    // Ticking the group ticks its people; a number already there is not added twice.
    sales->setCheckState(0, Qt::Checked);
    EXPECT_EQ(sales->child(2)->checkState(0), Qt::Checked);
    // Ann's number is already in the field, Bob has no usable one, and Cy's is added behind a
    // comma.
    form->TntButton1->click();
    EXPECT_EQ(form->mobiles->toPlainText(), QStringLiteral("13811112222,13833334444"));
    boxes.texts.clear();
    sales->child(1)->setCheckState(0, Qt::Unchecked);
    form->TntButton1->click();
    EXPECT_EQ(form->mobiles->toPlainText(), QStringLiteral("13811112222,13833334444"));
    EXPECT_TRUE(boxes.texts.isEmpty());

    // A tail of 10 characters leaves 200 for the message.
    form->modellist->addItem(QStringLiteral("0123456789"));
    form->modellist->setCurrentIndex(form->modellist->count() - 1);
    // Message and tail share 210 characters: 210 - 10 = 200. A longer text is cut as soon as it is
    // set, here from 250 to 200.
    EXPECT_EQ(form->MsgMaxLength(), 200);
    form->msg->setPlainText(QString(250, u'x'));
    EXPECT_EQ(form->msg->toPlainText().size(), 200);

    // Sending posts the message with its tail as UTF-8.
    form->modellist->setCurrentIndex(0);
    form->msg->setPlainText(QStringLiteral("你好 & bye"));
    form->TntButton2->click();
    // Sending goes on in the event loop, so the test waits for the box. The list was found empty
    // just before, so the first text in it is the gateway's answer.
    ASSERT_TRUE(RunUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts[0], QStringLiteral("发送成功"));
    const auto& send = server.Requests().back();
    EXPECT_EQ(send.path, "/send");
    EXPECT_EQ(send.Fields(), (std::vector<std::pair<QString, QString>>{
                                 {"from", "kelvo"}, {"action", "send"}, {"mobiles", "13811112222,13833334444"},
                                 {"msg", QStringLiteral("你好 & bye来自办公平台")}}));
    EXPECT_TRUE(send.body.contains("msg=%E4%BD%A0%E5%A5%BD"));

    // A second "Sms" asks nothing and shows the same form, as the user left it.
    const size_t requests = server.Requests().size();
    form->hide();
    waiting = OpenSms();
    ASSERT_TRUE(RunUntil([&] { return waiting.isNull(); }));
    EXPECT_EQ(server.Requests().size(), requests);
    EXPECT_EQ(SmsForm(), form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->mobiles->toPlainText(), QStringLiteral("13811112222,13833334444"));
    // Seven entries from the form itself plus the one added above; a form filled anew would have 7
    // again.
    EXPECT_EQ(form->modellist->count(), 8);
}

TEST_F(SmsFormTest, ARefusedSignInShowsOneBoxAndClosesItsProgressWindow)
{
    // The first row is a refusal, shown with the portal's msg. The second has a success value the
    // program does not know, which gives a general text even though a msg is there.
    const struct {
        const char* success;
        QString box;
    } cases[] = {{"fail", QStringLiteral("no such user")}, {"maybe", QStringLiteral("发生未知错误")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.success);
        boxes.texts.clear();
        SignInAnswers(c.success);
        QPointer<TfrmSmsWaiting> waiting = OpenSms();
        // The failed start closes its progress window, with one box saying why.
        ASSERT_TRUE(RunUntil([&] { return waiting.isNull() && !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts, QStringList{c.box});
        EXPECT_EQ(Paths().back(), "/login");
        // The form object is still there after the refusal but its connection is gone, so the
        // second row signs in again on the same form.
        EXPECT_FALSE(SmsForm()->Http()); // the next sign-in starts with new cookies
    }
}

// A start that cannot go on closes its progress window and says why.
TEST_F(SmsFormTest, AFailedStartClosesItsProgressWindowAndSaysWhy)
{
    struct Case {
        const char* rule;
        std::string configIni;
        QString box; // how the text starts
    } cases[] = {
        {"the gateway cannot be reached", "[OAInfo]\nLoginUrl=https://127.0.0.1:1/login\nUserField=u\nPasswordField=p\n",
         QStringLiteral("连接失败")},
        {"no portal is set up", "", QStringLiteral("请正确配置config.ini文件")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // A row must not profit from the row before it: a start that finds a filled form asks the
        // gateway nothing and so could not fail.
        FreeSmsForm();
        boxes.texts.clear();
        // An empty text leaves out the whole section. The other row names port 1 of the loopback
        // address, where nothing is expected to listen, so connecting fails.
        vxtest::WriteConfigIni(c.configIni);
        QPointer<TfrmSmsWaiting> waiting = OpenSms();
        ASSERT_TRUE(RunUntil([&] { return waiting.isNull(); }));
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].startsWith(c.box)) << boxes.texts[0].toStdString();
        EXPECT_FALSE(SmsForm() && SmsForm()->isVisible());
    }
}

TEST_F(SmsFormTest, FailedDownloadShowsConnectFailed)
{
    SignInAnswers("success");
    // Takes the place of the answer from SetUp. The sign-in and /dept come before it and succeed,
    // so the failure strikes in the middle of the downloads.
    server.Answer("/role", {500, "oops", "text/plain"});
    QPointer<TfrmSmsWaiting> waiting = OpenSms();
    ASSERT_TRUE(RunUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("连接失败"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("500")));
    ASSERT_TRUE(RunUntil([&] { return waiting.isNull(); }));
}

TEST(SmsDataTest, BooksAndAnswersFromOutside)
{
    // A book has to be a JSON array: an object, though valid JSON, gives no book, and neither does
    // text that is not JSON.
    EXPECT_FALSE(ParseSmsBook("{}", TVxSmsBookKind::Role));
    EXPECT_FALSE(ParseSmsBook("not json", TVxSmsBookKind::Role));
    // Odd entries keep their place instead of being dropped: the 1 counts as a group, so the real
    // one is at index 1, and the text junk counts as a third person. A mobile given as a number is
    // read as its digits.
    const auto book = ParseSmsBook(R"([1, {"kindname":"K","userlist":[{"username":"u","usermobile":13800000000},
        {"usermobile":"1380000000x"}, "junk"]}])", TVxSmsBookKind::Public);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->size(), 2u);
    ASSERT_EQ((*book)[1].People.size(), 3u);
    EXPECT_EQ((*book)[1].People[0].Mobile, "13800000000");
    EXPECT_EQ((*book)[1].People[1].Mobile, "1380000000x");
    // The size counts bytes. These are full-width digits of 3 bytes each in UTF-8, so 11 x 3 = 33:
    // the number is kept as it came and not turned into ASCII digits.
    EXPECT_EQ(ParseSmsBook(R"([{"deptname":"D","deptuser":[{"usermobile":"１３８００００００００"}]}])",
                           TVxSmsBookKind::Department)->at(0).People[0].Mobile.size(), 33u); // 11 characters
    EXPECT_EQ(ParseSmsSignIn(R"({"success":"success","deptuserurl":"a"})").Urls.Complete(), false);
}

} // namespace
