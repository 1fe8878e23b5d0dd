// The subscription dialog on Qt's offscreen platform without a login: its
// answers, and the list of open dialogs that the logout closes, newest first,
// also when a second request came while the first was open.
#include "../GuiTestApp.h"

#include "kelvo/contacts/Subscription.h"
#include "platform/loop/MessageLoop.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class SubscriptionDialogTest : public testing::Test {
protected:
    void SetUp() override { vxtest::GuiApp(); }

    // Runs the action once the newest dialog is up (and shown).
    static void WhenDialogShows(std::size_t count, std::function<void(TfrmSubscription*)> act)
    {
        QTimer::singleShot(0, [count, act] {
            const auto& dialogs = SubscriptionDialogs();
            if (dialogs.size() == count && dialogs.back()->isVisible())
                act(dialogs.back());
            else
                WhenDialogShows(count, act);
        });
    }
};

TEST_F(SubscriptionDialogTest, AnswersByButtonAndChoice)
{
    struct Case {
        const char* name;
        std::function<void(TfrmSubscription*)> act;
        bool answer;
    };
    const Case cases[] = {
        {"Escape with Auth and Add", [](TfrmSubscription* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"Cancel", [](TfrmSubscription* d) { d->btnCancel->click(); }, false},
        {"OK with Deny",
         [](TfrmSubscription* d) {
             d->rbDenySubscription->setChecked(true);
             d->btnOK->click();
         },
         false},
    };
    for (const Case& c : cases) {
        WhenDialogShows(1, [&](TfrmSubscription* d) {
            EXPECT_TRUE(d->rbAuthAndAdd->isChecked()) << c.name;
            EXPECT_EQ(d->JID(), u"stranger@kelvo.test") << c.name;
            // Nobody's card without a login: the asker is named by the address.
            EXPECT_EQ(d->lblMessage->text(), QStringLiteral("stranger@kelvo.test want to be your friend.")) << c.name;
            c.act(d);
        });
        EXPECT_EQ(AskSubscription(u"stranger@kelvo.test"), c.answer) << c.name;
        EXPECT_TRUE(SubscriptionDialogs().empty()) << c.name;
    }
}

TEST_F(SubscriptionDialogTest, AuthAndAddWithoutALoginKeepsTheDialogOpen)
{
    bool stillOpen = false;
    WhenDialogShows(1, [&](TfrmSubscription* d) {
        d->btnOK->click(); // the roster is not there: the error goes to the program's handler
        stillOpen = d->isVisible();
        d->btnCancel->click();
    });
    EXPECT_FALSE(AskSubscription(u"stranger@kelvo.test"));
    EXPECT_TRUE(stillOpen);
}

TEST_F(SubscriptionDialogTest, LogoutClosesEveryOpenDialogNewestFirst)
{
    std::vector<std::pair<WideString, bool>> answers;
    std::vector<WideString> closed;
    WhenDialogShows(1, [&](TfrmSubscription*) {
        // A second request while the first dialog is open.
        WhenDialogShows(2, [&](TfrmSubscription* second) {
            EXPECT_TRUE(second->isModal());
            for (TfrmSubscription* d : SubscriptionDialogs())
                QObject::connect(d, &QDialog::finished, [&closed, d] { closed.push_back(d->JID()); });
            CloseSubscriptionDialogs();
            EXPECT_TRUE(SubscriptionDialogs().empty());
        });
        answers.emplace_back(u"b@kelvo.test", AskSubscription(u"b@kelvo.test"));
    });
    answers.emplace_back(u"a@kelvo.test", AskSubscription(u"a@kelvo.test"));
    EXPECT_EQ(closed, (std::vector<WideString>{u"b@kelvo.test", u"a@kelvo.test"}));
    EXPECT_EQ(answers, (std::vector<std::pair<WideString, bool>>{{u"b@kelvo.test", false}, {u"a@kelvo.test", false}}));
    EXPECT_TRUE(SubscriptionDialogs().empty());
}

} // namespace
