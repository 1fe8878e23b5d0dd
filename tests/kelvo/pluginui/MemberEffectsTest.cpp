// Members that change the widget, not only what a get answers: one table per
// control, each row a put by name through the test plugin and what the widget
// then does (sizes, limits, completion, keys, selection drawing, layout).
#include "PropertyTable.h"

#include "Components/VxComponent/VxPageControl.h"
#include "Components/VxComponent/VxPlainControls.h"
#include "kelvo/pluginui/VxVCLToolBar.h"

#include <QCompleter>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

using namespace vx;
using namespace vx::host;
using vxtest::I4;

namespace {

constexpr const char16_t* kEdit = u"/object/test/edit";
constexpr const char16_t* kMemo = u"/object/test/memo";
constexpr const char16_t* kList = u"/object/test/list";
constexpr const char16_t* kCombo = u"/object/test/combo";
constexpr const char16_t* kBar = u"/object/test/toolbar";
constexpr const char16_t* kPages = u"/object/test/pages";
constexpr const char16_t* kForm = u"/object/test/form";
constexpr const char16_t* kButtonA = u"/object/test/button/a";
constexpr const char16_t* kButtonB = u"/object/test/button/b";

bool SelectionHidden(const QWidget& w)
{
    const QPalette& p = w.palette();
    return p.color(QPalette::Inactive, QPalette::Highlight) == p.color(QPalette::Inactive, QPalette::Base) &&
           p.color(QPalette::Inactive, QPalette::HighlightedText) == p.color(QPalette::Inactive, QPalette::Text);
}

// Counts the Enter presses that reach a window.
class TReturnsSeen : public QObject {
public:
    explicit TReturnsSeen(QObject* window) { window->installEventFilter(this); }
    int returns = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return)
            ++returns;
        return false;
    }
};

class MemberEffectsTest : public vxtest::PropertyTableFixture {
protected:
    void SetUp() override
    {
        PropertyTableFixture::SetUp();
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
        File(form.get(), kForm);
        File(ToolButtonsOf(*bar)[0], kButtonA);
        File(ToolButtonsOf(*bar)[1], kButtonB);
    }

    // Types the characters into a widget as key presses.
    static void Type(QWidget* widget, const char* text)
    {
        for (const char* c = text; *c; ++c) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QChar(*c)));
            QApplication::sendEvent(widget, &press);
        }
    }
    void TearDown() override
    {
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
        edit->deselect();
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
    EXPECT_EQ(memo->toPlainText().count('\n'), 2);
    EXPECT_EQ(pressed, 1);
}

TEST_F(MemberEffectsTest, ListAndComboBoxes)
{
    CheckRows(kList, {
        {u"Columns", I4(3), S_OK, 3,
         nullptr, [&] { return list->isWrapping() && list->flow() == QListView::TopToBottom && list->gridSize().width() > 0; }},
        {u"Columns", I4(0), S_OK, 0, nullptr, [&] { return !list->isWrapping(); }},
    });
    const WideString longText(40000, u'y');
    CheckRows(kCombo, {
        {u"Style", I4(0), S_OK, 0, nullptr, [&] { return combo->isEditable(); }},
        {u"MaxLength", I4(4), S_OK, 4, nullptr, [&] { return combo->lineEdit()->maxLength() == 4; }},
        {u"MaxLength", I4(0), S_OK, 0, nullptr, [&] { return combo->lineEdit()->maxLength() > 40000; }},
        {u"Text", Variant(longText), S_OK, 0, longText.c_str(), [&] { return combo->currentText().size() == 40000; }},
        {u"MaxLength", I4(32767), S_OK, 32767},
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
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(combo->lineEdit(), &press);
    }
    EXPECT_LE(combo->lineEdit()->text().size(), 6);

    // AutoDropDown: the first typed character drops the list down.
    form->show();
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        ByName(kCombo, u"AutoDropDown", DISPATCH_PROPERTYPUT, I4(drop ? 1 : 0));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
        QApplication::sendEvent(combo, &press);
        EXPECT_EQ(combo->view()->isVisible(), drop);
        combo->hidePopup();
    }
}

TEST_F(MemberEffectsTest, ListItemSizesAndSearch)
{
    form->show();
    const auto rowTop = [&](int row) { return list->visualRect(list->model()->index(row, 0)).top(); };
    const int plainRow = list->sizeHintForRow(0);
    const int frame = 2 * list->frameWidth();
    list->resize(200, 107);
    CheckRows(kList, {
        // A standard box keeps its font's height; the owner-draw ones take ItemHeight.
        {u"ItemHeight", I4(30), S_OK, 30, nullptr, [&] { return list->sizeHintForRow(0) == plainRow; }},
        {u"Style", I4(1), S_OK, 1, nullptr, [&] {
             list->doItemsLayout();
             return list->sizeHintForRow(0) == 30 && rowTop(1) - rowTop(0) == 30;
         }},
        {u"IntegralHeight", I4(1), S_OK, -1, nullptr, [&] { return list->height() == 90 + frame; }},
        {u"ItemHeight", I4(25), S_OK, 25, nullptr, [&] { return list->height() == 75 + frame && rowTop(1) - rowTop(0) == 25; }},
        // The largest item height: the fitted height stays a widget's height, never below zero.
        {u"ItemHeight", I4(0x7FFFFFFF), S_OK, 0x7FFFFFFF, nullptr,
         [&] { return list->height() > 0 && list->height() <= QWIDGETSIZE_MAX; }},
        {u"ItemHeight", I4(25), S_OK, 25},
        {u"IntegralHeight", I4(0), S_OK, 0},
        {u"Style", I4(0), S_OK, 0, nullptr, [&] { return list->sizeHintForRow(0) == plainRow; }},
        {u"Style", I4(2), S_OK, 2, nullptr, [&] { return list->sizeHintForRow(0) == plainRow; }}, // measured
        {u"Style", I4(0), S_OK, 0},
        {u"ScrollWidth", I4(600), S_OK, 600, nullptr, [&] { return list->horizontalScrollBar()->maximum() > 300; }},
        {u"ScrollWidth", I4(0), S_OK, 0, nullptr, [&] { return list->horizontalScrollBar()->maximum() == 0; }},
    });
    // An integral height stays so through the user's resizes.
    ByName(kList, u"IntegralHeight", DISPATCH_PROPERTYPUT, I4(1));
    for (const int height : {70, 133}) {
        list->resize(200, height);
        EXPECT_EQ((list->height() - frame) % plainRow, 0) << height;
        EXPECT_LE(list->height(), height);
        EXPECT_GT(list->height() + plainRow, height);
    }

    // TabWidth in dialog units: a quarter of the average character width.
    list->item(0)->setText("a\tb");
    list->setCurrentRow(-1);
    const auto inkRight = [&] {
        const QImage image = list->viewport()->grab(list->visualRect(list->model()->index(0, 0))).toImage();
        const QRgb paper = image.pixel(image.width() - 1, image.height() / 2);
        int right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != paper)
                    right = std::max(right, x);
        return right;
    };
    const int avg = list->fontMetrics().averageCharWidth();
    std::map<int, int> rights;
    for (const int units : {16, 40}) {
        ByName(kList, u"TabWidth", DISPATCH_PROPERTYPUT, I4(units));
        rights[units] = inkRight();
    }
    EXPECT_NEAR(rights[40] - rights[16], 40 * avg / 4 - 16 * avg / 4, 1);
    list->item(0)->setText("pear");

    // Typed search over "pear apple fig plum kiwi lime": with AutoComplete
    // "pl" finds plum; without, "l" jumps on from plum to lime.
    QApplication::setKeyboardInputInterval(600000); // no typing is ever too slow here
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete);
        ByName(kList, u"AutoComplete", DISPATCH_PROPERTYPUT, I4(complete ? 1 : 0));
        list->setCurrentRow(0);
        Type(list, "pl");
        EXPECT_EQ(list->currentRow(), complete ? 3 : 5);
    }
}

TEST_F(MemberEffectsTest, ComboItemHeightAndCloseUp)
{
    CheckRows(kCombo, {
        {u"ItemHeight", I4(27), S_OK, 27, nullptr, [&] { return combo->view()->sizeHintForRow(0) != 27; }},
        {u"Style", I4(3), S_OK, 3, nullptr, [&] { return combo->view()->sizeHintForRow(0) == 27; }},
        {u"ItemHeight", I4(33), S_OK, 33, nullptr, [&] { return combo->view()->sizeHintForRow(0) == 33; }},
        {u"Style", I4(2), S_OK, 2},
    });
    // A key moving through the dropped-down list: without AutoCloseUp the
    // list stays down and nothing is chosen; with it the item is chosen and
    // the list closes.
    form->show();
    for (const bool closeUp : {false, true}) {
        SCOPED_TRACE(closeUp);
        ByName(kCombo, u"AutoCloseUp", DISPATCH_PROPERTYPUT, I4(closeUp ? 1 : 0));
        combo->setCurrentIndex(0);
        combo->showPopup();
        ASSERT_TRUE(combo->view()->isVisible());
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(combo->view(), &down);
        EXPECT_EQ(combo->view()->isVisible(), !closeUp);
        EXPECT_EQ(combo->currentIndex(), closeUp ? 1 : 0);
        combo->hidePopup();
    }
}

// How many colours a widget's own painting has.
int Colours(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

TEST_F(MemberEffectsTest, ToolButtons)
{
    form->show();
    QToolButton* a = ToolButtonsOf(*bar)[0];
    QToolButton* b = ToolButtonsOf(*bar)[1];
    // Grouped check buttons: one down at a time; the one down stays down
    // unless AllowAllUp.
    for (const char16_t* id : {kButtonA, kButtonB}) {
        ByName(id, u"Style", DISPATCH_PROPERTYPUT, I4(1));
        ByName(id, u"Grouped", DISPATCH_PROPERTYPUT, I4(1));
    }
    a->click();
    b->click();
    EXPECT_TRUE(b->isChecked());
    EXPECT_FALSE(a->isChecked());
    b->click();
    EXPECT_TRUE(b->isChecked());
    CheckRows(kButtonA, {{u"AllowAllUp", I4(1), S_OK, -1}});
    EXPECT_EQ(ByName(kButtonB, u"AllowAllUp", DISPATCH_PROPERTYGET).ToInt32(), -1); // the whole group's
    b->click();
    EXPECT_FALSE(a->isChecked() || b->isChecked());
    // Ungrouped, both may be down.
    ByName(kButtonA, u"Grouped", DISPATCH_PROPERTYPUT, I4(0));
    a->click();
    b->click();
    EXPECT_TRUE(a->isChecked() && b->isChecked());

    const auto text = [&](QPalette::ColorGroup group) { return b->palette().color(group, QPalette::ButtonText); };
    const QColor plainText = text(QPalette::Active);
    CheckRows(kButtonB, {
        {u"Indeterminate", I4(1), S_OK, -1,
         nullptr, [&] { return !b->isChecked() && text(QPalette::Active) == text(QPalette::Disabled); }},
        {u"Marked", I4(1), S_OK, -1,
         nullptr, [&] { return b->palette().color(QPalette::Button) == b->palette().color(QPalette::Highlight); }},
        {u"Indeterminate", I4(0), S_OK, 0, nullptr, [&] { return text(QPalette::Active) != text(QPalette::Disabled); }},
        {u"Marked", I4(0), S_OK, 0, nullptr, [&] { return text(QPalette::Active) == plainText; }},
    });

    // Separators and dividers: gaps the style's separator wide, not
    // clickable; a divider draws its line, a separator nothing.
    const int gap = a->style()->pixelMetric(QStyle::PM_ToolBarSeparatorExtent, nullptr, a);
    ByName(kBar, u"ButtonWidth", DISPATCH_PROPERTYPUT, I4(40));
    CheckRows(kButtonA, {
        {u"Style", I4(3), S_OK, 3,
         nullptr, [&] { return a->width() == gap && a->testAttribute(Qt::WA_TransparentForMouseEvents) && Colours(*a) == 1; }},
        {u"Style", I4(4), S_OK, 4, nullptr, [&] { return a->width() == gap && Colours(*a) > 1; }},
        {u"Style", I4(259), S_OK, 3, nullptr, [&] { return Colours(*a) == 1; }},
        {u"Style", I4(0), S_OK, 0, nullptr, [&] { return a->width() == 40 && !a->testAttribute(Qt::WA_TransparentForMouseEvents); }},
    });
    // AutoSize: the button keeps its caption's width on a sized bar.
    a->setText("A caption much wider than forty");
    bar->resize(600, bar->height());
    CheckRows(kButtonA, {
        {u"AutoSize", I4(1), S_OK, -1, nullptr, [&] { return a->maximumWidth() > 40; }},
    });
    bar->layout()->activate();
    EXPECT_EQ(a->width(), a->sizeHint().width());
    EXPECT_GT(a->width(), 40);
    ByName(kButtonA, u"AutoSize", DISPATCH_PROPERTYPUT, I4(0));
    EXPECT_EQ(a->width(), 40);
}

TEST_F(MemberEffectsTest, FormsScrollToControlsBeyondTheirEdges)
{
    form->resize(300, 200);
    form->show();
    QCoreApplication::processEvents();
    const auto bars = [&] {
        QList<QScrollBar*> shown;
        for (QScrollBar* bar : form->findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly))
            if (bar->isVisibleTo(form.get()))
                shown.append(bar);
        return shown;
    };
    const auto along = [&](Qt::Orientation o) {
        for (QScrollBar* bar : bars())
            if (bar->orientation() == o)
                return bar;
        return static_cast<QScrollBar*>(nullptr);
    };
    const std::size_t controls = ChildControls(*form).size();
    // Everything inside: no bars. A control beyond the bottom: a vertical one.
    EXPECT_EQ(ByName(kForm, u"AutoScroll", DISPATCH_PROPERTYGET).ToInt32(), -1);
    EXPECT_TRUE(bars().isEmpty());
    list->setGeometry(20, 260, 100, 60);
    QCoreApplication::processEvents(); // the form follows its controls at the next turn
    ASSERT_NE(along(Qt::Vertical), nullptr);
    EXPECT_EQ(along(Qt::Horizontal), nullptr);
    // Scrolled to its end, the control is inside; the others moved with it.
    const QPoint editAt = edit->pos();
    along(Qt::Vertical)->setValue(along(Qt::Vertical)->maximum());
    EXPECT_LE(list->geometry().bottom(), 199);
    EXPECT_EQ(edit->pos() - editAt, list->pos() - QPoint(20, 260));
    // A control beyond the right edge too: both bars, still not controls.
    memo->setGeometry(400, 10, 50, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(bars().size(), 2);
    EXPECT_EQ(ChildControls(*form).size(), controls); // the bars are no controls (tab order, Controls)
    // Off: no bars and every control back where it was put.
    CheckRows(kForm, {
        {u"AutoScroll", I4(0), S_OK, 0, nullptr, [&] { return bars().isEmpty() && list->pos() == QPoint(20, 260); }},
        {u"AutoScroll", I4(1), S_OK, -1, nullptr, [&] { return bars().size() == 2 && edit->pos() == editAt; }},
    });
}

TEST_F(MemberEffectsTest, ToolBarsAndPageControls)
{
    const auto buttons = [&] { return ToolButtonsOf(*bar); };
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
    // AutoSize: the bar as high as its buttons, also after they change.
    bar->resize(300, 120);
    form->show();
    CheckRows(kBar, {
        {u"AutoSize", I4(1), S_OK, -1, nullptr, [&] { return bar->height() == bar->sizeHint().height() && bar->height() < 120; }},
        {u"ButtonHeight", I4(50), S_OK, 50, nullptr, [&] { return bar->height() == bar->sizeHint().height() && bar->height() >= 50; }},
        {u"AutoSize", I4(0), S_OK, 0},
    });
    bar->resize(300, 120);
    ByName(kBar, u"ButtonHeight", DISPATCH_PROPERTYPUT, I4(30));
    EXPECT_EQ(bar->height(), 120);
    // Edges along the top, outer line first: lowered dark, raised light.
    const auto line = [&](int y) { return bar->grab().toImage().pixel(bar->width() / 2, y); };
    const QRgb dark = bar->palette().color(QPalette::Dark).rgb();
    const QRgb light = bar->palette().color(QPalette::Light).rgb();
    CheckRows(kBar, {
        {u"EdgeOuter", I4(2), S_OK, 2,
         nullptr, [&] { return line(0) == dark && line(1) == light && bar->contentsMargins().top() == 5; }},
        {u"EdgeOuter", I4(1), S_OK, 1, nullptr, [&] { return line(0) == light && line(1) == light; }},
        {u"EdgeInner", I4(2), S_OK, 2, nullptr, [&] { return line(0) == light && line(1) == dark; }},
        {u"EdgeInner", I4(0), S_OK, 0,
         nullptr, [&] { return line(0) == light && line(1) != dark && bar->contentsMargins().top() == 4; }},
        {u"EdgeOuter", I4(0), S_OK, 0, nullptr, [&] { return line(0) != light && bar->contentsMargins().top() == 3; }},
    });
    // A button added later takes the bar's size and flatness.
    WideString answer;
    OleCheck(probe->Early(kBar, u"newbutton:-1", &answer));
    EXPECT_EQ(buttons()[0]->size(), QSize(40, 30));
    EXPECT_FALSE(buttons()[0]->autoRaise());

    CheckRows(kPages, {
        {u"HotTrack", I4(1), S_OK, -1, nullptr, [&] { return pages->tabBar()->testAttribute(Qt::WA_Hover); }},
        {u"HotTrack", I4(0), S_OK, 0, nullptr, [&] { return !pages->tabBar()->testAttribute(Qt::WA_Hover); }},
    });
}

} // namespace
