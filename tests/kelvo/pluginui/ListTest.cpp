// The test plugin drives the program's plain memo, list box and combo box by
// name and through their interfaces and hears their events after the
// program's own handling.
#include "PropertyTable.h"

#include "Components/VxComponent/VxPlainControls.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using vxtest::I4;
using Lines = std::vector<std::string>;

namespace {

// The ids the three controls are filed under; the recorded event lines carry them as the first
// argument.
constexpr const char16_t* kMemo = u"/object/test/memo";
constexpr const char16_t* kList = u"/object/test/list";
constexpr const char16_t* kCombo = u"/object/test/combo";

// The program's own item delegate: every item 30 pixels high.
class TProgramDelegate : public QStyledItemDelegate {
public:
    explicit TProgramDelegate(vxtest::IVxUITestProbe* probe) : FProbe(probe) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Qt asks for sizes whenever it lays the list out, so these lines can turn up at moments a
        // test does not control. Tests about other events erase them before comparing.
        OleCheck(FProbe->Note(u"program.measure"));
        // Only the height is fixed; the width still comes from the item's text through the base
        // class.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 30};
    }

private:
    vxtest::IVxUITestProbe* FProbe;
};

// One parent widget holds a memo, a list box and a combo box, each filed under its own id. The
// parent owns the controls, so the plain pointers are valid only as long as form is.
class ListTest : public vxtest::PropertyTableFixture {
protected:
    void SetUp() override
    {
        PropertyTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        form = std::make_unique<QWidget>();
        memo = new TVxMemo(form.get());
        list = new TVxListBox(form.get());
        // Deliberately not in alphabetical order, so that turning Sorted on has a visible effect.
        list->addItems({"pear", "apple", "fig"});
        delegate = std::make_unique<TProgramDelegate>(probe.Get());
        // A view does not take ownership of its delegate, so the fixture keeps it and has to free
        // it after the list.
        list->setItemDelegate(delegate.get());
        combo = new TVxComboBox(form.get());
        combo->addItems({"one", "two", "three"});
        // Connected after the items are added: filling an empty combo box selects its first item,
        // and that change must not be noted.
        QObject::connect(combo, &QComboBox::currentIndexChanged,
                         [this] { OleCheck(probe->Note(u"program.indexChanged")); });
        File(memo, kMemo);
        File(list, kList);
        File(combo, kCombo);
    }
    void TearDown() override
    {
        // Destroying the parent deletes the list while its delegate still exists; only then does
        // the delegate go. The base comes last, since the delegate holds a plain pointer to the
        // probe.
        form.reset();
        delegate.reset();
        PropertyTableFixture::TearDown();
    }

    std::unique_ptr<QWidget> form;
    std::unique_ptr<TProgramDelegate> delegate;
    TVxMemo* memo = nullptr;
    TVxListBox* list = nullptr;
    TVxComboBox* combo = nullptr;
};

// Enumerated values keep only their low byte before they are checked: ScrollBars 259 is 0x103 and
// becomes 3, while Align 263 becomes 7, which is refused and leaves 0. TabOrder keeps 16 bits, so
// 65536 becomes 0.
TEST_F(ListTest, MemoPropertiesConvertAsTheTypeLibrarySays)
{
    // Rows run in order on one memo. Both 1 and -1 put into TabStop read back as -1, and the
    // checks look at the Qt property each value ends up in.
    CheckRows(kMemo, {
        {u"TabStop", I4(1), S_OK, -1, nullptr, [&] { return (memo->focusPolicy() & Qt::TabFocus) != 0; }},
        {u"TabStop", I4(0), S_OK, 0, nullptr, [&] { return (memo->focusPolicy() & Qt::TabFocus) == 0; }},
        {u"TabStop", I4(-1), S_OK, -1},
        {u"ScrollBars", I4(256), S_OK, 0,  nullptr,
         [&] { return memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff; }},
        {u"ScrollBars", I4(259), S_OK, 3, nullptr,
         [&] { return memo->horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded; }},
        {u"Alignment", I4(258), S_OK, 2, nullptr,
         [&] { return memo->document()->defaultTextOption().alignment() == Qt::AlignHCenter; }},
        {u"Alignment", I4(256), S_OK, 0},
        {u"Align", I4(263), E_INVALIDARG, 0},
        {u"TabOrder", I4(65536), S_OK, 0},
        {u"WordWrap", I4(0), S_OK, 0, nullptr, [&] { return memo->lineWrapMode() == QPlainTextEdit::NoWrap; }},
        {u"WantTabs", I4(0), S_OK, 0, nullptr, [&] { return memo->tabChangesFocus(); }},
        {u"ReadOnly", I4(1), S_OK, -1, nullptr, [&] { return memo->isReadOnly(); }},
        {u"BorderStyle", I4(0), S_OK, 0, nullptr, [&] { return memo->frameShape() == QFrame::NoFrame; }},
        {u"MaxLength", I4(12), S_OK, 12},
    });
    WideString answer;
    OleCheck(probe->Early(kMemo, u"strings:Lines", &answer));
    // The answer gives the count, the lines joined by commas, and the count again. An empty memo
    // has no lines here, although its Qt document always holds one empty block.
    EXPECT_EQ(answer, u"0||0");
    memo->setPlainText(QString::fromUtf8("one\n\xF0\x9F\x98\x80\nthree"));
    OleCheck(probe->Early(kMemo, u"strings:Lines", &answer));
    EXPECT_EQ(answer, u"3|one,\U0001F600,three|3"); // the copy's new line reached nothing
    // Two line breaks make three lines, so the text is exactly what was set above.
    EXPECT_EQ(memo->toPlainText().count('\n'), 2);
    WideString popup;
    OleCheck(probe->Early(kMemo, u"popup", &popup));
    EXPECT_EQ(popup, u"none");
}

TEST_F(ListTest, TypingAndClickingInTheMemoIsHeardAfterTheProgram)
{
    // Connected before the hook and noted under the program's prefix, so the record shows which
    // side heard the change first.
    QObject::connect(memo, &QPlainTextEdit::textChanged, [this] { OleCheck(probe->Note(u"program.changed")); });
    Hook(kMemo, u"record", u"S");
    // The memo handles the key first, so the text has already changed when OnKeyDown is heard. The
    // sinks still get the events in key order: OnKeyDown, OnKeyPress, then OnChange.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    QApplication::sendEvent(memo, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, "b");
    QApplication::sendEvent(memo, &release);
    EXPECT_EQ(memo->toPlainText(), "b");
    // The mouse reaches the memo's viewport.
    QWidget* viewport = memo->viewport();
    // The position is in the viewport's coordinates and is reported unchanged as 3, 4, under the
    // memo's id.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(3, 4), viewport->mapToGlobal(QPointF(3, 4)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(3, 4), viewport->mapToGlobal(QPointF(3, 4)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &up);
    EXPECT_EQ(Taken(), (Lines{"program.changed", "S.OnKeyDown(/object/test/memo, 66)",
                              "S.OnKeyPress(/object/test/memo, b)", "S.OnChange(/object/test/memo)",
                              "S.OnKeyUp(/object/test/memo, 66)", "S.OnMouseDown(/object/test/memo, 3, 4)",
                              "S.OnClick(/object/test/memo)", "S.OnMouseUp(/object/test/memo, 3, 4)"}));
    EXPECT_TRUE(failures.empty());
}

// Style 259 is 0x103 and becomes 3; 261 becomes 5, which is refused, so 3 stays. A TabOrder of -1
// is accepted and reads back as 0.
TEST_F(ListTest, ListBoxPropertiesConvertAsTheTypeLibrarySays)
{
    // MultiSelect and ExtendedSelect together decide one Qt selection mode, so the order of the
    // rows counts: multi on gives extended selection, extended off then gives plain
    // multi-selection, and multi off gives single selection whatever the other says.
    CheckRows(kList, {
        {u"Style", I4(3), S_OK, 3},
        {u"Style", I4(259), S_OK, 3},
        {u"Style", I4(261), E_INVALIDARG, 3},
        {u"MultiSelect", I4(-1), S_OK, -1,  nullptr,
         [&] { return list->selectionMode() == QAbstractItemView::ExtendedSelection; }},
        {u"ExtendedSelect", I4(0), S_OK, 0, nullptr,
         [&] { return list->selectionMode() == QAbstractItemView::MultiSelection; }},
        {u"MultiSelect", I4(0), S_OK, 0, nullptr,
         [&] { return list->selectionMode() == QAbstractItemView::SingleSelection; }},
        {u"MultiSelect", I4(1), S_OK, -1},
        {u"Sorted", I4(1), S_OK, -1, nullptr, [&] { return list->item(0)->text() == "apple"; }},
        {u"TabOrder", I4(-1), S_OK, 0},
        {u"Columns", I4(2), S_OK, 2},
        {u"BiDiMode", I4(257), S_OK, 1, nullptr, [&] { return list->layoutDirection() == Qt::RightToLeft; }},
    });
    WideString answer;
    OleCheck(probe->Early(kList, u"strings:Items", &answer));
    // The order is the one left by the Sorted row above, not the order in which the items were
    // added.
    EXPECT_EQ(answer, u"3|apple,fig,pear|3");
    // The step works on a copy of the items, so the list box still has its three.
    EXPECT_EQ(list->count(), 3);
}

TEST_F(ListTest, OwnerDrawListBoxesTellTheSinksTheProgramsItemHeight)
{
    // sizeHintForRow asks the delegate directly, so each call gives exactly one measurement
    // without the form being shown.
    Hook(kList, u"record", u"S");
    // A standard list: the program measures, the sinks hear nothing.
    EXPECT_EQ(list->sizeHintForRow(0), 30);
    EXPECT_EQ(Taken(), Lines{"program.measure"});
    ByName(kList, u"Style", DISPATCH_PROPERTYPUT, I4(ListBoxStylelbOwnerDrawVariable));
    EXPECT_EQ(list->sizeHintForRow(1), 30);
    // Once the style is owner-drawn, the program's delegate still measures first, and the sinks
    // are then told the row, 1, and the height it chose, 30.
    EXPECT_EQ(Taken(), (Lines{"program.measure", "S.OnMeasureItem(/object/test/list, (no id), 1, 30)"}));
    // The list lays its items out at that height.
    form->resize(200, 200);
    // Three items of 30 pixels take 90, so all of them fit and row 2 has a visible rectangle to
    // measure.
    list->resize(150, 150);
    form->show();
    // Forces the layout now instead of waiting for the view's delayed one.
    list->doItemsLayout();
    EXPECT_EQ(list->visualItemRect(list->item(2)).height(), 30);
    // Painting reaches the sinks as OnDrawItem with each item's index.
    Taken();
    // Grabbing renders the list at once, so the paint does not depend on the window system.
    list->grab();
    const Lines painted = Taken();
    // Measuring lines may be mixed in with the painting, so only the line for the first item is
    // looked for.
    EXPECT_NE(std::find(painted.begin(), painted.end(), "S.OnDrawItem(/object/test/list, (no id), 0)"), painted.end());
    EXPECT_TRUE(failures.empty());
}

TEST_F(ListTest, ComboBoxPropertiesConvertAsTheTypeLibrarySays)
{
    // Kept in a variable because its row holds a bare pointer to the expected text, which must
    // stay valid until CheckRows is done. The character takes two UTF-16 units, hence the size of
    // 2 in the check.
    const WideString smile = u"\U0001F600";
    // The rows build on each other. An ItemIndex of 7 with three items is no error but selects
    // nothing, -1. While the box is a fixed list, putting the text "three" selects index 2; after
    // Style 256, which becomes 0, the box is editable and takes text that matches no item. Style 5
    // is refused and leaves 0.
    CheckRows(kCombo, {
        {u"Style", I4(258), S_OK, 2, nullptr, [&] { return !combo->isEditable(); }},
        {u"ItemIndex", I4(-1), S_OK, -1, nullptr, [&] { return combo->currentIndex() == -1; }},
        {u"ItemIndex", I4(1), S_OK, 1, nullptr, [&] { return combo->currentText() == "two"; }},
        {u"ItemIndex", I4(7), S_OK, -1},
        {u"Text", Variant(WideString(u"three")), S_OK, 0, u"three", [&] { return combo->currentIndex() == 2; }},
        {u"AutoComplete", I4(1), S_OK, -1},
        {u"AutoComplete", I4(-1), S_OK, -1},
        {u"Style", I4(256), S_OK, 0, nullptr, [&] { return combo->isEditable(); }},
        {u"Text", Variant(smile), S_OK, 0, smile.c_str(), [&] { return combo->lineEdit()->text().size() == 2; }},
        {u"Style", I4(5), E_INVALIDARG, 0},
        {u"DropDownCount", I4(4), S_OK, 4, nullptr, [&] { return combo->maxVisibleItems() == 4; }},
        {u"CharCase", I4(257), S_OK, 1},
    });
    WideString answer;
    OleCheck(probe->Early(kCombo, u"strings:Items", &answer));
    EXPECT_EQ(answer, u"3|one,two,three|3");
    // Text put into the edit field does not become an item.
    EXPECT_EQ(combo->count(), 3);
}

TEST_F(ListTest, ComboBoxSelectionByKeyboardAndItsList)
{
    // Starts from the first item, so the Down key has a next one to move to; anything noted so far
    // is dropped.
    combo->setCurrentIndex(0);
    Taken();
    Hook(kCombo, u"record", u"S");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(combo, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(combo, &release);
    EXPECT_EQ(combo->currentIndex(), 1);
    // The program hears the new index while the key is being handled. The sinks then get the key
    // press, followed by change, click and select in that order. The Down key is reported as 40,
    // not as Qt's own key number.
    EXPECT_EQ(Taken(), (Lines{"program.indexChanged", "S.OnKeyDown(/object/test/combo, 40)",
                              "S.OnChange(/object/test/combo)", "S.OnClick(/object/test/combo)",
                              "S.OnSelect(/object/test/combo)", "S.OnKeyUp(/object/test/combo, 40)"}));
    // A change the program makes is a change, not a selection.
    combo->setCurrentIndex(2);
    // OnClick and OnSelect are missing here, which is what tells the program's change from the
    // user's.
    EXPECT_EQ(Taken(), (Lines{"program.indexChanged", "S.OnChange(/object/test/combo)"}));

    // The popup can only open on a visible combo box. Showing the form also lays out the list box
    // beside it, which adds measuring lines to the record.
    form->show();
    combo->showPopup();
    combo->hidePopup();
    Lines heard = Taken();
    std::erase(heard, "program.measure"); // the list box laid out on show
    EXPECT_EQ(heard, (Lines{"S.OnDropDown(/object/test/combo)", "S.OnCloseUp(/object/test/combo)"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(ListTest, AListBoxClicksOnceForTheMouseAndOnceForAKeyThatMovesTheSelection)
{
    form->resize(200, 200);
    list->resize(150, 150);
    form->show();
    // Done before the hook, so this selection is not recorded, and so the Down key has a move to
    // make, from row 0 to row 1.
    list->setCurrentRow(0);
    list->setFocus();
    Hook(kList, u"record", u"S");
    Taken();
    // A key that moves the selection clicks, after the key press was heard.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &down);
    EXPECT_EQ(list->currentRow(), 1);
    Lines heard = Taken();
    std::erase(heard, "program.measure");
    EXPECT_EQ(heard, (Lines{"S.OnKeyDown(/object/test/list, 40)", "S.OnClick(/object/test/list)"}));
    // A key that moves nothing does not.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(list, &shift);
    heard = Taken();
    std::erase(heard, "program.measure");
    // Shift is reported as 16. The press is heard, but the current row stays at 1, so there is no
    // click.
    EXPECT_EQ(heard, (Lines{"S.OnKeyDown(/object/test/list, 16)"}));

    // The mouse on another item: one click, on the left button's release.
    QWidget* viewport = list->viewport();
    // Row 2 is not the current one, so the left press also moves the selection. Even so there must
    // be just one click, not one for the move and another for the button.
    const QPoint at = list->visualItemRect(list->item(2)).center();
    // The left button goes first and makes row 2 current; the right button then acts on an item
    // that is already selected and gives only down and up.
    for (const Qt::MouseButton which : {Qt::LeftButton, Qt::RightButton}) {
        SCOPED_TRACE(int(which));
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), which, which, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), which, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
        heard = Taken();
        std::erase(heard, "program.measure");
        // The centre of the item depends on the style's layout, so the expected text is built from
        // the position actually used.
        const std::string xy = std::to_string(at.x()) + ", " + std::to_string(at.y());
        Lines expected{"S.OnMouseDown(/object/test/list, " + xy + ")"};
        if (which == Qt::LeftButton)
            expected.push_back("S.OnClick(/object/test/list)");
        expected.push_back("S.OnMouseUp(/object/test/list, " + xy + ")");
        EXPECT_EQ(heard, expected);
    }
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_TRUE(failures.empty());
}

TEST_F(ListTest, AnEditableComboBoxHearsTheMouseOfItsLineEdit)
{
    form->resize(300, 100);
    combo->setGeometry(10, 10, 200, 30);
    form->show();
    Hook(kCombo, u"record", u"S");
    // This style makes the combo box editable, which is what gives it a line edit. The record is
    // emptied afterwards so that the switch itself is not compared.
    ByName(kCombo, u"Style", DISPATCH_PROPERTYPUT, I4(ComboBoxStylecsDropDown));
    ASSERT_TRUE(combo->lineEdit());
    Taken();
    QLineEdit* edit = combo->lineEdit();
    const QPoint at(4, 5);
    // Sent to the line edit, as Qt does for a mouse over the text. The events must still be
    // reported under the combo box's id.
    QMouseEvent press(QEvent::MouseButtonPress, at, edit->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, edit->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(edit, &release);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, edit->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(edit, &twice);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
    QApplication::sendEvent(edit, &menu);
    Lines heard = Taken();
    // Text changes and measuring by the neighbouring list box are not what this test is about, so
    // both are dropped before the lines are counted.
    std::erase_if(heard, [](const std::string& line) {
        return line.find("OnChange") != std::string::npos || line.find("measure") != std::string::npos;
    });
    // A combo box has no mouse button events of its own: its double click and its context menu.
    ASSERT_EQ(heard.size(), 2u) << ::testing::PrintToString(heard);
    EXPECT_EQ(heard[0], "S.OnDblClick(/object/test/combo)");
    // Only the beginning is compared, so the position reported for the menu is not tied to where
    // the style places the line edit.
    EXPECT_TRUE(heard[1].starts_with("S.OnContextPopup(/object/test/combo, ")) << heard[1];
    // Back to a list: the line edit goes, the box is still heard.
    ByName(kCombo, u"Style", DISPATCH_PROPERTYPUT, I4(ComboBoxStylecsDropDownList));
    // From here on edit no longer points to the box's line edit and must not be used.
    EXPECT_FALSE(combo->lineEdit());
    QMouseEvent onBox(QEvent::MouseButtonDblClick, QPointF(3, 3), combo->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(combo, &onBox);
    heard = Taken();
    // A double click on a list-style box can open its popup. It is closed again, and the expected
    // line is searched for rather than compared, since popup events may stand next to it.
    combo->hidePopup();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "S.OnDblClick(/object/test/combo)"), heard.end());
    EXPECT_TRUE(failures.empty());
}

TEST_F(ListTest, GoneControlsFailAndChangeNothing)
{
    // Deletes all three controls at once. The plain pointers dangle from here on, so the rest of
    // the test works through the ids alone.
    form.reset();
    // Covers plain values as well as the objects behind Lines and Items; each read must report the
    // destroyed control rather than return something empty.
    const struct {
        const char16_t* id;
        const char16_t* member;
    } rows[] = {
        {kMemo, u"WordWrap"}, {kMemo, u"Lines"}, {kList, u"Sorted"}, {kList, u"Items"},
        {kCombo, u"ItemIndex"}, {kCombo, u"Items"},
    };
    for (const auto& row : rows) {
        Variant result;
        EXPECT_EQ(probe->CallByName(row.id, row.member, DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED)
            << WideToUtf8(row.member);
    }
    Variant result;
    // Writes fail with the same code as reads, one for each kind of control.
    EXPECT_EQ(probe->CallByName(kCombo, u"ItemIndex", DISPATCH_PROPERTYPUT, I4(1), &result), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->CallByName(kList, u"Sorted", DISPATCH_PROPERTYPUT, I4(1), &result), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->CallByName(kMemo, u"WordWrap", DISPATCH_PROPERTYPUT, I4(1), &result), VX_E_VCLOBJECT_DESTROYED);
}

} // namespace
