// The test plugin drives the program's plain edit and check box by name and
// through their interfaces and hears their events after the program's own
// handling.
#include "PropertyTable.h"

#include "Components/VxComponent/VxPlainControls.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace vx;
using namespace vx::host;
using Lines = std::vector<std::string>;

namespace {

// Drives a plain edit and a check box of the program through the test plugin and checks property
// conversion, events and the state after the widgets are gone. Property checks are rows for
// CheckRows: the value put by name, the expected result, what reading gives back as a number or
// text, and an optional look at the widget. Rows act on the same control in turn, so a later one
// builds on the earlier ones. Event checks compare the journal that the program's handlers and the
// hooked sinks write, which Taken empties.
constexpr const char16_t* kEdit = u"/object/test/edit";
constexpr const char16_t* kCheckBox = u"/object/test/checkbox";

class EditTest : public vxtest::PropertyTableFixture {
protected:
    void SetUp() override
    {
        PropertyTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        form = std::make_unique<QWidget>();
        // A focusable neighbour made before the edit, so the tab order has a place 0 and a place 1
        // to move between.
        first = new QWidget(form.get());
        first->setFocusPolicy(Qt::TabFocus);
        edit = new TProgramEdit(probe.Get(), form.get());
        box = new TVxCheckBox("Option", form.get());
        // The check box has no noting class of its own, so this slot writes the program's line. It
        // is connected before the box is filed and so runs ahead of the sinks.
        QObject::connect(box, &QAbstractButton::clicked, [this] { OleCheck(probe->Note(u"program.clicked")); });
        File(edit, kEdit);
        File(box, kCheckBox);
    }
    void TearDown() override
    {
        // The handlers note through the probe, so the controls go while the base fixture is still
        // up.
        form.reset();
        PropertyTableFixture::TearDown();
    }

    // The program's edit: its own handlers note themselves in the plugin's journal.
    class TProgramEdit : public vxtest::TKeyNotingWidget<TVxEdit> {
    public:
        TProgramEdit(vxtest::IVxUITestProbe* probe, QWidget* parent) : TKeyNotingWidget(probe, parent)
        {
            // textChanged also fires for setText, so changes made by the program or the plugin are
            // noted as well as typed ones.
            connect(this, &QLineEdit::textChanged, [this] { Note(u"program.changed"); });
        }
    };

    std::unique_ptr<QWidget> form;
    QWidget* first = nullptr;
    TProgramEdit* edit = nullptr;
    TVxCheckBox* box = nullptr;
};

using vxtest::I4;

TEST_F(EditTest, EditPropertiesConvertAsTheTypeLibrarySays)
{
    const WideString smile = u"\U0001F600 \u4F60";
    // Longer than Qt's default limit of 32,767, so the text would come back cut if a MaxLength of
    // 0 merely restored that default.
    const WideString longText(40000, u'x');
    // A refused value must leave the previous one readable. Enumerations are cut to their low
    // byte: 257 is 0x101 and goes in as 1. TabOrder and DragCursor are cut to 16 bits: 65537 goes
    // in as 1 and 0x1FFF4 as -12. A true BOOL reads back as -1, even when 2 was put. Colours carry
    // red in the low byte, so 0x0000FF is pure red. After ParentColor the colour reads 0xFF000005,
    // and the refused 0x12345678 does not change that.
    CheckRows(kEdit, {
        {u"ReadOnly", I4(1), S_OK, -1, nullptr, [&] { return edit->isReadOnly(); }},
        {u"ReadOnly", I4(0), S_OK, 0, nullptr, [&] { return !edit->isReadOnly(); }},
        {u"TabStop", I4(-1), S_OK, -1, nullptr, [&] { return (edit->focusPolicy() & Qt::TabFocus) != 0; }},
        {u"BiDiMode", I4(257), S_OK, 1, nullptr, [&] { return edit->layoutDirection() == Qt::RightToLeft; }},
        {u"BiDiMode", I4(256), S_OK, 0, nullptr, [&] { return edit->layoutDirection() == Qt::LeftToRight; }},
        {u"CharCase", I4(258), S_OK, 2},
        {u"BevelKind", I4(259), S_OK, 3},
        {u"DragMode", I4(257), S_OK, 1},
        {u"ImeMode", I4(268), E_INVALIDARG, 3}, // 12 after the low byte: outside, nothing changes
        {u"ImeMode", I4(-1), E_INVALIDARG, 3},
        {u"BorderStyle", I4(256), S_OK, 0, nullptr, [&] { return !edit->hasFrame(); }},
        {u"TabOrder", I4(65536), S_OK, 0},
        {u"TabOrder", I4(65537), S_OK, 1},
        {u"TabOrder", I4(-1), S_OK, 0},
        {u"MaxLength", I4(5), S_OK, 5, nullptr, [&] { return edit->maxLength() == 5; }},
        // 0 is no limit, not Qt's own of 32,767; larger limits read back as they went in.
        {u"MaxLength", I4(0), S_OK, 0, nullptr, [&] { return edit->maxLength() > 40000; }},
        {u"Text", Variant(longText), S_OK, 0, longText.c_str(), [&] { return edit->text().size() == 40000; }},
        {u"MaxLength", I4(32767), S_OK, 32767},
        {u"MaxLength", I4(40001), S_OK, 40001},
        {u"MaxLength", I4(0), S_OK, 0},
        {u"Text", Variant(smile), S_OK, 0, smile.c_str(), [&] { return edit->text() == QString::fromStdU16String(smile); }},
        {u"Color", I4(0x0000FF), S_OK, 0xFF, nullptr,
         [&] { return edit->palette().color(QPalette::Base) == QColor(255, 0, 0); }},
        {u"ParentColor", I4(1), S_OK, -1},
        {u"Color", I4(0x12345678), E_INVALIDARG, static_cast<std::int32_t>(0xFF000005u)},
        {u"DragCursor", I4(0x1FFF4), S_OK, -12},
        {u"Enabled", I4(1), S_OK, -1, nullptr, [&] { return edit->isEnabled(); }},
        {u"OEMConvert", I4(2), S_OK, -1},
        {u"ImeName", Variant(smile), S_OK, 0, smile.c_str()},
    });
    // A value that is a colour's system value comes back as it went in.
    CheckRows(kEdit, {{u"Color", I4(static_cast<std::int32_t>(0xFF00000Fu)), S_OK,
                       static_cast<std::int32_t>(0xFF00000Fu)}});
    // Putting a colour ends the parent colour, which a row above had switched on.
    EXPECT_EQ(ByName(kEdit, u"ParentColor", DISPATCH_PROPERTYGET).ToInt32(), 0);

    // The plugin's edit step reads the text first and then appends an exclamation mark, so the
    // answer shows the old text and the widget the new one.
    edit->setText("typed");
    WideString answer;
    OleCheck(probe->Early(kEdit, u"edit", &answer));
    EXPECT_EQ(answer, WideString(u"typed|1|0"));
    EXPECT_EQ(edit->text(), "typed!");
}

TEST_F(EditTest, PasswordCharMasksAndUnmasksTheEdit)
{
    edit->setEchoMode(QLineEdit::Password); // the program hides the text
    // A string of length 1 that holds a NUL. It differs from the empty string: the NUL removes the
    // mask, while the empty one changes nothing.
    const WideString zero(1, u'\0');
    // No character has been put yet, but the program's own password mode must read as a mask and
    // not as plain text.
    EXPECT_EQ(ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYGET).ToString(), u"*");
    ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYPUT, Variant(WideString()));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYGET).ToString(), u"*");
    ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYPUT, Variant(zero));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYGET).ToString(), zero);
    // One character counts: of "#x" the mask takes the first and drops the rest.
    ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYPUT, Variant(WideString(u"#x")));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYGET).ToString(), u"#");
    // This character takes two UTF-16 units; taking one unit as the mask would leave half of it.
    ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYPUT, Variant(WideString(u"\U0001F600")));
    EXPECT_EQ(ByName(kEdit, u"PasswordChar", DISPATCH_PROPERTYGET).ToString(), u"\U0001F600");
}

TEST_F(EditTest, TypingIsHeardKeyByKeyAfterTheProgram)
{
    Hook(kEdit, u"record", u"S");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(edit, &release);
    // The text changes while the program handles the key, yet OnChange waits until OnKeyDown and
    // OnKeyPress have gone out. Sinks thus hear the key before its effect.
    EXPECT_EQ(Taken(), (Lines{"program.keyPress", "program.changed", "S.OnKeyDown(/object/test/edit, 65)",
                              "S.OnKeyPress(/object/test/edit, a)", "S.OnChange(/object/test/edit)",
                              "program.keyRelease", "S.OnKeyUp(/object/test/edit, 65)"}));
    EXPECT_EQ(edit->text(), "a");
    // A change that no key caused is heard at once; a key that changes nothing gives no change.
    edit->setText("set");
    // Shift produces no text, so there is OnKeyDown with code 16 but neither OnKeyPress nor
    // OnChange.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, QString());
    QApplication::sendEvent(edit, &shift);
    EXPECT_EQ(Taken(), (Lines{"program.changed", "S.OnChange(/object/test/edit)", "program.keyPress",
                              "S.OnKeyDown(/object/test/edit, 16)"}));
    // Clicks and double clicks.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(2, 3), edit->mapToGlobal(QPointF(2, 3)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 3), edit->mapToGlobal(QPointF(2, 3)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &up);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(2, 3), edit->mapToGlobal(QPointF(2, 3)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &twice);
    // The release gives OnClick before OnMouseUp. The double click gives another OnMouseDown and
    // then OnDblClick, with no second OnClick.
    EXPECT_EQ(Taken(), (Lines{"S.OnMouseDown(/object/test/edit, 2, 3)", "S.OnClick(/object/test/edit)",
                              "S.OnMouseUp(/object/test/edit, 2, 3)", "S.OnMouseDown(/object/test/edit, 2, 3)",
                              "S.OnDblClick(/object/test/edit)"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(EditTest, CheckBoxPropertiesAndItsClick)
{
    // State and Alignment are cut to the low byte and then checked: State 256 becomes 0 and 258
    // becomes 2, the partly checked state, while 3 is refused. Alignment has two values, so 2 is
    // refused and the 0 from the row before stays.
    CheckRows(kCheckBox, {
        {u"Checked", I4(1), S_OK, -1, nullptr, [&] { return box->isChecked(); }},
        {u"Checked", I4(0), S_OK, 0, nullptr, [&] { return !box->isChecked(); }},
        {u"Checked", I4(-1), S_OK, -1, nullptr, [&] { return box->checkState() == Qt::Checked; }},
        {u"State", I4(256), S_OK, 0, nullptr, [&] { return box->checkState() == Qt::Unchecked; }},
        {u"State", I4(3), E_INVALIDARG, 0},
        {u"Alignment", I4(256), S_OK, 0},
        {u"Alignment", I4(2), E_INVALIDARG, 0},
        {u"AllowGrayed", I4(1), S_OK, -1, nullptr, [&] { return box->isTristate(); }},
        {u"State", I4(258), S_OK, 2, nullptr, [&] { return box->checkState() == Qt::PartiallyChecked; }},
        {u"Checked", I4(0), S_OK, 0},
        {u"Caption", Variant(WideString(u"\U0001F600")), S_OK, 0, u"\U0001F600",
         [&] { return box->text() == QString::fromUtf8("\xF0\x9F\x98\x80"); }},
        {u"WordWrap", I4(1), S_OK, -1},
        {u"Color", I4(0x00FF00), S_OK, 0xFF00, nullptr,
         [&] { return box->palette().color(QPalette::Window) == QColor(0, 255, 0); }},
        {u"TabOrder", I4(65536), S_OK, 0},
    });

    // Through the interface: checked with 1, then grayed (which makes the box a tristate one).
    box->setTristate(false);
    WideString answer;
    OleCheck(probe->Early(kCheckBox, u"checkbox", &answer));
    EXPECT_EQ(answer, u"-1|1|2");
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(ByName(kCheckBox, u"AllowGrayed", DISPATCH_PROPERTYGET).ToInt32(), -1);
    // Empties the journal, so the click check below starts without earlier notes.
    Taken();

    // Clicks reach the sinks as OnClick after the program; a put of Checked is no click.
    Hook(kCheckBox, u"record", u"S");
    // With two states one click goes from unchecked to checked; in tristate mode it would stop at
    // the partly checked state.
    box->setTristate(false);
    // setChecked emits no clicked signal, so this reset leaves nothing in the journal.
    box->setChecked(false);
    box->click();
    EXPECT_TRUE(box->isChecked());
    ByName(kCheckBox, u"Checked", DISPATCH_PROPERTYPUT, I4(0));
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "S.OnClick(/object/test/checkbox)"}));
    // Qt clicks a check box when Space is released. The press alone gives the two key events and
    // leaves the box as it was.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(box, &press);
    EXPECT_EQ(Taken(), (Lines{"S.OnKeyDown(/object/test/checkbox, 32)", "S.OnKeyPress(/object/test/checkbox,  )"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(EditTest, PopupMenusAreTheFactorysWrappers)
{
    WideString answer;
    // Asked before a menu is set, the property must succeed with no object.
    OleCheck(probe->Early(kEdit, u"popup", &answer));
    EXPECT_EQ(answer, u"none");
    QMenu menu;
    edit->SetPopupMenu(&menu);
    box->SetPopupMenu(&menu);
    // The menu is filed after both controls got it, and both still answer the ID it was filed
    // under. The property thus hands out the factory's one wrapper for the menu.
    File(&menu, u"/object/test/menu");
    OleCheck(probe->Early(kEdit, u"popup", &answer));
    EXPECT_EQ(answer, u"same|/object/test/menu");
    OleCheck(probe->Early(kCheckBox, u"popup", &answer));
    EXPECT_EQ(answer, u"same|/object/test/menu");
}

TEST_F(EditTest, GoneControlsFailAndChangeNothing)
{
    // A sink is hooked so that the destruction itself would be noticed if it raised an event.
    Hook(kEdit, u"record", u"S");
    form.reset();
    Variant result;
    EXPECT_EQ(probe->CallByName(kEdit, u"Text", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
    // Puts must fail as gets do; a success here would tell the plugin that its value had arrived.
    EXPECT_EQ(probe->CallByName(kEdit, u"Text", DISPATCH_PROPERTYPUT, Variant(u"x"), &result),
              VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->CallByName(kCheckBox, u"Checked", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->CallByName(kCheckBox, u"Checked", DISPATCH_PROPERTYPUT, I4(-1), &result),
              VX_E_VCLOBJECT_DESTROYED);
    WideString answer;
    EXPECT_EQ(probe->Early(kEdit, u"edit", &answer), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_TRUE(Taken().empty());
}

} // namespace
