// Members that change the widget, not only what a get answers: one table per
// control, each row a put by name through the test plugin and what the widget
// then does (sizes, limits, completion, keys, selection drawing, layout).
#include "PropertyTable.h"

#include "Components/VxComponent/VxPageControl.h"
#include "Components/VxComponent/VxPlainControls.h"
#include "pluginui/VxVCLToolBar.h"

#include <QCompleter>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using vxtest::I4;

namespace {

// SetUp files each widget under one of these paths, and the rows and ByName reach it by the same
// path.
constexpr const char16_t* kEdit = u"/object/test/edit";
constexpr const char16_t* kMemo = u"/object/test/memo";
constexpr const char16_t* kList = u"/object/test/list";
constexpr const char16_t* kCombo = u"/object/test/combo";
constexpr const char16_t* kBar = u"/object/test/toolbar";
constexpr const char16_t* kPages = u"/object/test/pages";

// Looks at the palette, not at pixels: the selection counts as hidden when, in an inactive window,
// its background equals the normal base and its text colour the normal text. Both must match, or
// the selected part would still stand out.
bool SelectionHidden(const QWidget& w)
{
    const QPalette& p = w.palette();
    return p.color(QPalette::Inactive, QPalette::Highlight) == p.color(QPalette::Inactive, QPalette::Base) &&
           p.color(QPalette::Inactive, QPalette::HighlightedText) == p.color(QPalette::Inactive, QPalette::Text);
}

// Counts the Enter presses that reach a window.
class TReturnsSeen : public QObject {
public:
    // The filter needs no removal by hand: Qt drops it when this object is destroyed, which
    // happens at the end of the test body, before TearDown deletes the window.
    explicit TReturnsSeen(QObject* window) { window->installEventFilter(this); }
    int returns = 0;

protected:
    // Sees what is delivered to the window itself, which includes keys that a child ignored and Qt
    // passed up to its parent. Returning false lets the window handle the event as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return)
            ++returns;
        return false;
    }
};

// The form owns the widgets as their Qt parent, directly or through the bar and the page control;
// the raw pointers are only for access and are valid between SetUp and TearDown.
class MemberEffectsTest : public vxtest::PropertyTableFixture {
protected:
    void SetUp() override
    {
        PropertyTableFixture::SetUp();
        // A fatal assertion in the base returns only from the base's SetUp, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        form = std::make_unique<QDialog>();
        edit = new TVxEdit(form.get());
        memo = new TVxMemo(form.get());
        list = new TVxListBox(form.get());
        list->addItems({"pear", "apple", "fig", "plum", "kiwi", "lime"});
        list->resize(200, 100);
        combo = new TVxComboBox(form.get());
        combo->addItems({"Alpha", "Beta", "Gamma"});
        bar = new QToolBar(form.get());
        for (const char* caption : {"A", "B"}) {
            auto* b = new QToolButton(bar);
            b->setText(caption);
            bar->addWidget(b);
        }
        pages = new TVxPageControl(form.get());
        pages->addTab(new TVxTabSheet(pages), "one");
        File(edit, kEdit);
        File(memo, kMemo);
        File(list, kList);
        File(combo, kCombo);
        File(bar, kBar);
        File(pages, kPages);
    }
    void TearDown() override
    {
        // Deletes the form with its widgets while what the base fixture set up is still there.
        form.reset();
        PropertyTableFixture::TearDown();
    }

    std::unique_ptr<QDialog> form;
    TVxEdit* edit = nullptr;
    TVxMemo* memo = nullptr;
    TVxListBox* list = nullptr;
    TVxComboBox* combo = nullptr;
    QToolBar* bar = nullptr;
    TVxPageControl* pages = nullptr;
};

TEST_F(MemberEffectsTest, EditsAndMemos)
{
    // Each row puts a value, checks the result code and the value read back, and may then test the
    // widget. A flag put as 1 reads back as -1, the value of VARIANT_TRUE.
    CheckRows(kEdit, {
        {u"HideSelection", I4(1), S_OK, -1, nullptr, [&] { return SelectionHidden(*edit); }},
        {u"HideSelection", I4(0), S_OK, 0, nullptr, [&] { return !SelectionHidden(*edit); }},
        {u"AutoSelect", I4(0), S_OK, 0},
    });
    // Without AutoSelect, entering by Tab leaves the text unselected; with it, all is selected.
    edit->setText("hello");
    for (const bool autoSelect : {false, true}) {
        SCOPED_TRACE(autoSelect);
        ByName(kEdit, u"AutoSelect", DISPATCH_PROPERTYPUT, I4(autoSelect ? 1 : 0));
        // Clears what the text or an earlier pass left selected, so that only the focus event can
        // select.
        edit->deselect();
        // The events are sent directly, so the outcome does not depend on a window manager giving
        // focus. The FocusOut below closes each pass.
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &in);
        EXPECT_EQ(edit->hasSelectedText(), autoSelect);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
    }

    CheckRows(kMemo, {
        {u"HideSelection", I4(1), S_OK, -1, nullptr, [&] { return SelectionHidden(*memo); }},
        {u"HideSelection", I4(0), S_OK, 0, nullptr, [&] { return !SelectionHidden(*memo); }},
        {u"WantReturns", I4(0), S_OK, 0},
    });
    // Without WantReturns, Enter goes on to the window (for its default
    // button) and breaks no line; Ctrl+Enter still breaks it.
    TReturnsSeen windowSees(form.get());
    int& pressed = windowSees.returns;
    form->show();
    memo->setFocus();
    memo->setPlainText("a");
    memo->moveCursor(QTextCursor::End);
    // sendEvent delivers the key before it returns. If the memo ignores it, Qt offers it to the
    // parent, where windowSees counts it.
    const auto enter = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, modifiers, "\r");
        QApplication::sendEvent(memo, &press);
    };
    enter(Qt::NoModifier);
    EXPECT_EQ(memo->toPlainText(), "a");
    EXPECT_EQ(pressed, 1);
    enter(Qt::ControlModifier);
    EXPECT_EQ(memo->toPlainText().count('\n'), 1);
    ByName(kMemo, u"WantReturns", DISPATCH_PROPERTYPUT, I4(1));
    enter(Qt::NoModifier);
    // One break came from Ctrl+Enter and one from this plain Enter. The count of presses at the
    // window is still 1, so the memo kept both keys.
    EXPECT_EQ(memo->toPlainText().count('\n'), 2);
    EXPECT_EQ(pressed, 1);
}

TEST_F(MemberEffectsTest, ListAndComboBoxes)
{
    // Three columns are shown by wrapping a top-to-bottom flow into a grid with a set width; 0
    // goes back to one unwrapped column.
    CheckRows(kList, {
        {u"Columns", I4(3), S_OK, 3,
         nullptr, [&] { return list->isWrapping() && list->flow() == QListView::TopToBottom && list->gridSize().width() > 0; }},
        {u"Columns", I4(0), S_OK, 0, nullptr, [&] { return !list->isWrapping(); }},
    });
    // The rows run in order and build on each other. MaxLength 6 and AutoComplete off are put
    // while the box is editable, style 2 takes the line edit away, and style 0 must bring one back
    // with both settings. A MaxLength of 0 reads back as 0 although the line edit then holds
    // 32767, its limit in Qt. The checks on lineEdit hold only in an editable style.
    CheckRows(kCombo, {
        {u"Style", I4(0), S_OK, 0, nullptr, [&] { return combo->isEditable(); }},
        {u"MaxLength", I4(4), S_OK, 4, nullptr, [&] { return combo->lineEdit()->maxLength() == 4; }},
        {u"MaxLength", I4(0), S_OK, 0, nullptr, [&] { return combo->lineEdit()->maxLength() == 32767; }},
        {u"MaxLength", I4(6), S_OK, 6},
        {u"AutoComplete", I4(0), S_OK, 0, nullptr, [&] { return combo->completer() == nullptr; }},
        // Both stay through a change of style.
        {u"Style", I4(2), S_OK, 2, nullptr, [&] { return !combo->lineEdit(); }},
        {u"Style", I4(0), S_OK, 0,
         nullptr, [&] { return combo->lineEdit()->maxLength() == 6 && combo->completer() == nullptr; }},
        {u"AutoComplete", I4(1), S_OK, -1, nullptr, [&] { return combo->completer() != nullptr; }},
    });
    // Typing in an editable box: at most MaxLength characters, completed from the items.
    combo->lineEdit()->clear();
    combo->lineEdit()->setFocus();
    for (const char c : std::string("gammadelta")) {
        // The line edit inserts the event's text, so the key code can stay the same for every
        // letter.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(combo->lineEdit(), &press);
    }
    // Ten characters are typed against a limit of 6 left by the rows above; text added by
    // completion has to keep to it too.
    EXPECT_LE(combo->lineEdit()->text().size(), 6);

    // AutoDropDown: the first typed character drops the list down.
    form->show();
    // Runs without the drop first, so that an open list can only come from the setting. hidePopup
    // closes the list after each pass.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        ByName(kCombo, u"AutoDropDown", DISPATCH_PROPERTYPUT, I4(drop ? 1 : 0));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
        QApplication::sendEvent(combo, &press);
        EXPECT_EQ(combo->view()->isVisible(), drop);
        combo->hidePopup();
    }
}

TEST_F(MemberEffectsTest, ToolBarsAndPageControls)
{
    // Asks the bar anew on each call, so the checks see its present buttons and not a list taken
    // earlier.
    const auto buttons = [&] { return ToolButtonsOf(*bar); };
    // These rows add up too: the height row finds the width of 40 put before it, so the button is
    // 40 by 30. The border gives a margin of 3 on all sides, and the indent of 5 is added on the
    // left only, 3 + 5 = 8.
    CheckRows(kBar, {
        {u"Flat", I4(1), S_OK, -1, nullptr, [&] { return buttons()[0]->autoRaise() && buttons()[1]->autoRaise(); }},
        {u"Flat", I4(0), S_OK, 0, nullptr, [&] { return !buttons()[0]->autoRaise(); }},
        {u"ButtonWidth", I4(40), S_OK, 40, nullptr, [&] { return buttons()[1]->width() == 40; }},
        {u"ButtonHeight", I4(30), S_OK, 30, nullptr, [&] { return buttons()[0]->size() == QSize(40, 30); }},
        {u"BorderWidth", I4(3), S_OK, 3, nullptr, [&] { return bar->contentsMargins() == QMargins(3, 3, 3, 3); }},
        {u"Indent", I4(5), S_OK, 5, nullptr, [&] { return bar->contentsMargins() == QMargins(8, 3, 3, 3); }},
        {u"Transparent", I4(1), S_OK, -1, nullptr, [&] { return !bar->autoFillBackground(); }},
        {u"Transparent", I4(0), S_OK, 0, nullptr, [&] { return bar->autoFillBackground(); }},
    });
    // A button added later takes the bar's size and flatness.
    WideString answer;
    OleCheck(probe->Early(kBar, u"newbutton:-1", &answer));
    EXPECT_EQ(buttons()[0]->size(), QSize(40, 30));
    EXPECT_FALSE(buttons()[0]->autoRaise());

    // The tab bar's hover attribute is the visible trace of HotTrack: with it, Qt repaints the bar
    // when the mouse enters or leaves.
    CheckRows(kPages, {
        {u"HotTrack", I4(1), S_OK, -1, nullptr, [&] { return pages->tabBar()->testAttribute(Qt::WA_Hover); }},
        {u"HotTrack", I4(0), S_OK, 0, nullptr, [&] { return !pages->tabBar()->testAttribute(Qt::WA_Hover); }},
    });
}

} // namespace
