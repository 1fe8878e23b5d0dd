// The message boxes plugins show through IVxFrameFunction, on Qt's offscreen
// platform; the test answers each box.
#include "kelvo/GuiTestApp.h"
#include "kelvo/plugins/FrameFunction.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

using namespace vx;
using namespace vx::host;

namespace {

// One row of the table below: the `type` value passed to ShowMessageBox and what the call must
// then do. `icon` is compared only when `shown` is true.
struct BoxCase {
    int type;
    bool shown;
    QMessageBox::Icon icon;
    // True where OK and Cancel must give different answers; such a row runs twice, once per
    // button.
    bool choice;
};

} // namespace

TEST(FrameFunctionTest, MessageBoxOfEveryType)
{
    vxtest::GuiApp();
    // Types 4 to 6 repeat the icons of 0 to 2 with a choice added; type 3 expects no box, yet
    // still S_OK.
    const BoxCase cases[] = {
        {0, true, QMessageBox::Information, false}, {1, true, QMessageBox::Warning, false},
        {2, true, QMessageBox::Critical, false},    {3, false, QMessageBox::NoIcon, false},
        {4, true, QMessageBox::Information, true},  {5, true, QMessageBox::Warning, true},
        {6, true, QMessageBox::Critical, true},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.type);
        // A choice is answered OK, then Cancel.
        for (const bool ok : {true, false}) {
            bool shown = false;
            QString caption;
            QString text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            // Set up before the call, because the results are checked as soon as ShowMessageBox
            // returns.
            if (c.shown)
                vxtest::WhenBoxShows([&](QMessageBox* box) {
                    shown = true;
                    caption = box->windowTitle();
                    text = box->text();
                    icon = box->icon();
                    // Rows without a choice press OK; type 4 presses OK on the first pass and
                    // Cancel on the second.
                    box->button(ok || !c.choice ? QMessageBox::Ok : QMessageBox::Cancel)->click();
                });
            TVxMessageBoxResult answer = VxmrYes; // a stale value the call clears
            ASSERT_EQ(GetFrameFunction()->ShowMessageBox(u"Plugin", u"Go on?", static_cast<TVxVxMessageBoxType>(c.type),
                                                         &answer),
                      S_OK);
            EXPECT_EQ(shown, c.shown);
            if (c.shown) {
                EXPECT_EQ(caption, "Plugin");
                EXPECT_EQ(text, "Go on?");
                EXPECT_EQ(icon, c.icon);
            }
            // Type 4 gives VxmrYes for OK and VxmrNo for Cancel, while type 0 gives VxmrCancel
            // although OK was clicked.
            EXPECT_EQ(answer, c.choice ? (ok ? VxmrYes : VxmrNo) : VxmrCancel);
            if (!c.choice)
                break;
        }
    }
}

// No answer pointer: the box still shows and nothing is written.
TEST(FrameFunctionTest, AMessageBoxWithoutAnAnswerPointer)
{
    vxtest::GuiApp();
    // One type without a choice and one with, so both kinds of answer meet the null pointer.
    for (const int type : {0, 4}) {
        SCOPED_TRACE(type);
        bool shown = false;
        vxtest::WhenBoxShows([&](QMessageBox* box) {
            shown = true;
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(GetFrameFunction()->ShowMessageBox(u"Plugin", u"Go on?", static_cast<TVxVxMessageBoxType>(type), nullptr),
                  S_OK);
        EXPECT_TRUE(shown);
    }
}
