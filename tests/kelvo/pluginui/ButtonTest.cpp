// The test plugin drives a button by name and through its interface and
// hears its events after the program's own handlers.
#include "PluginFixtureUI.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "support/ShownText.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using Lines = std::vector<std::string>;

namespace {

// Drives a button of the program through the test plugin's probe and compares the journal in which
// the program's handlers and the plugin's sinks leave their lines. The fixture files the button
// under a path; the probe then reaches it by member name or through its interface, and Hook adds
// sinks under a label. Taken hands over the lines noted since it was last called, so the checks in
// a test depend on their order. The form owns the button, so resetting the form destroys the
// widget while its wrapper stays filed.
constexpr const char16_t* kButton = u"/object/test/button";

// A button of the program whose own handlers note themselves in the plugin's journal.
class TProgramButton : public vxtest::TKeyNotingWidget<QPushButton> {
public:
    TProgramButton(vxtest::IVxUITestProbe* probe, QWidget* parent) : TKeyNotingWidget(probe, "OK", parent)
    {
        // Qt runs slots in the order they were connected. This connection is made before the
        // button is filed, so the program's note comes ahead of the sinks' lines.
        connect(this, &QAbstractButton::clicked, [this] { Note(u"program.clicked"); });
    }
    // Chooses whether the program accepts the context menu event; the sinks get that decision as
    // their last argument.
    bool AcceptContextMenu = false;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        Note(u"program.contextMenu");
        if (AcceptContextMenu)
            e->accept();
        else
            e->ignore();
    }
};

class ButtonTest : public vxtest::PluginUIFixture {
protected:
    void SetUp() override
    {
        PluginUIFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the button would be built on a probe that may not exist.
        if (HasFatalFailure())
            return;
        form = std::make_unique<QWidget>();
        button = new TProgramButton(probe.Get(), form.get());
        File(button, kButton);
    }
    void TearDown() override
    {
        // The button's handlers write through a plain probe pointer, so the button goes before the
        // base fixture is taken down.
        form.reset();
        PluginUIFixture::TearDown();
    }

    std::unique_ptr<QWidget> form;
    // Owned by the form, so it dangles once the form is reset.
    TProgramButton* button = nullptr;
};

TEST_F(ButtonTest, ThePluginDrivesTheButtonByNameAndThroughItsInterface)
{
    ByName(kButton, u"Caption", DISPATCH_PROPERTYPUT, Variant(u"By name"));
    EXPECT_EQ(button->text(), "By name");
    // Put as Caption and read as caption: member names are matched without regard to case.
    EXPECT_EQ(ByName(kButton, u"caption", DISPATCH_PROPERTYGET).ToString(), u"By name");
    // By name the wrapper answers its own interface; the base object's members
    // go through the vtable.
    Variant result;
    EXPECT_EQ(probe->CallByName(kButton, u"ID", DISPATCH_PROPERTYGET, {}, &result), DISP_E_UNKNOWNNAME);
    // BOOL: 1 goes in as true and comes back as -1.
    ByName(kButton, u"WordWrap", DISPATCH_PROPERTYPUT, Variant(std::int32_t{1}));
    EXPECT_EQ(ByName(kButton, u"WordWrap", DISPATCH_PROPERTYGET).RawInt(), -1);
    ByName(kButton, u"Cursor", DISPATCH_PROPERTYPUT, Variant(std::int32_t{-21}));
    EXPECT_EQ(ByName(kButton, u"Cursor", DISPATCH_PROPERTYGET).ToInt32(), -21);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    const WideString smile = u"\U0001F600";
    ByName(kButton, u"Hint", DISPATCH_PROPERTYPUT, Variant(smile));
    EXPECT_EQ(ByName(kButton, u"Hint", DISPATCH_PROPERTYGET).ToString(), smile);

    // NewMenuItem belongs to the menu item's interface, so the name is unknown on a button. In the
    // next check the name is known and the value is refused, which gives a different error.
    EXPECT_EQ(probe->CallByName(kButton, u"NewMenuItem", DISPATCH_METHOD, Variant(std::int32_t{0}), &result),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(probe->CallByName(kButton, u"Cursor", DISPATCH_PROPERTYPUT, Variant(std::int32_t{-5}), &result),
              E_INVALIDARG);

    WideString answer;
    // This step runs inside the plugin and changes the button: afterwards its text ends in
    // (plugin) and it is disabled. The answer still carries the caption from before that change.
    OleCheck(probe->Early(kButton, u"button", &answer));
    EXPECT_EQ(answer, u"By name|0");
    EXPECT_EQ(button->text(), "By name (plugin)");
    EXPECT_FALSE(button->isEnabled());
}

// A plugin's hint often comes from outside (a server's list): the tooltip
// shows it as text, a box of it, turned by no control, and the plugin reads
// back what it set.
TEST_F(ButtonTest, AHintShowsAsTextInABox)
{
    // U+202E turns the reading direction, so that gpj.exe would look like exe.jpg. The tail adds
    // 1,048,576 letters, far more than a tooltip should lay out.
    const WideString huge = u"\u202Egpj.exe <img src=\"/dev/zero\">" + WideString(1 << 20, u'x');
    struct Case {
        const char* name;
        WideString hint;
        QString starts;
    };
    const Case cases[] = {
        {"a picture of the endless device", u"<img src=\"/dev/zero\">", QStringLiteral("<img src=\"/dev/zero\">")},
        {"a megabyte", huge, QStringLiteral("[U+202E]gpj.exe <img src=\"/dev/zero\">xxx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByName(kButton, u"Hint", DISPATCH_PROPERTYPUT, Variant(c.hint));
        // The getter gives back the hint unchanged; the cutting and escaping apply to the tooltip
        // alone.
        EXPECT_EQ(ByName(kButton, u"Hint", DISPATCH_PROPERTYGET).ToString(), c.hint);
        const QString shown = vxtest::ShownToolTip(button->toolTip());
        // The tag must appear as literal characters, and the direction mark as the visible text
        // [U+202E], which can no longer turn the line.
        EXPECT_TRUE(shown.startsWith(c.starts)) << shown.left(60).toStdString();
        // The shown text may exceed the limit by one character. The megabyte hint would fail here
        // if it were not cut.
        EXPECT_LE(shown.size(), kOutsideBoxLimit + 1);
    }
}

TEST_F(ButtonTest, ThePluginReachesFontsChildrenAndIsRefusedFromItsThreads)
{
    // A fixed family makes the answer independent of the machine's default font.
    QFont font = button->font();
    font.setFamily("DejaVu Sans");
    button->setFont(font);
    WideString answer;
    // Besides answering the family, this step makes the font bold, which must show on the widget
    // itself.
    OleCheck(probe->Early(kButton, u"font", &answer));
    EXPECT_EQ(answer, u"DejaVu Sans");
    EXPECT_TRUE(button->font().bold());
    OleCheck(probe->Early(kButton, u"foreignfont", &answer));
    EXPECT_EQ(button->font().family(), "DejaVu Serif");
    EXPECT_DOUBLE_EQ(button->font().pointSizeF(), 14.0);

    button->setToolTip("first child");
    // The form is filed too, so that the plugin can reach the button as its child. The answer
    // begins with the child count, 1, and ends with that child's tooltip.
    File(form.get(), u"/object/test/form");
    OleCheck(probe->Early(u"/object/test/form", u"controls", &answer));
    EXPECT_EQ(answer, u"1|two|first child");

    // The plugin makes its calls from a thread of its own. It reports the results as unsigned
    // decimals: 0x8001010E is 2147549454.
    OleCheck(probe->Early(kButton, u"thread", &answer));
    EXPECT_EQ(answer, u"2147549454|2147549454"); // RPC_E_WRONG_THREAD both ways
}

// The baseline for the tests below: without a hooked sink the wrapper adds no line and reports no
// failure.
TEST_F(ButtonTest, AClickWithoutSinksRunsOnlyTheProgramsHandler)
{
    button->click();
    EXPECT_EQ(Taken(), Lines{"program.clicked"});
    EXPECT_TRUE(failures.empty());
}

TEST_F(ButtonTest, SinksHearTheClickAfterTheProgramInHookOrder)
{
    Hook(kButton, u"record", u"A");
    // D sits between A and B but leaves no line and no error, and B is still called. Such a sink
    // does not end the walk, unlike one that fails.
    Hook(kButton, u"dispatch", u"D");
    Hook(kButton, u"record", u"B");
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "A.OnClick(/object/test/button)", "B.OnClick(/object/test/button)"}));
    // Sinks are removed by the label they were hooked under; B keeps its place and goes on hearing
    // clicks.
    OleCheck(probe->Unhook(kButton, u"A"));
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "B.OnClick(/object/test/button)"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(ButtonTest, ASinkHookedThroughTwoPointersHearsTwice)
{
    // One sink object is hooked through two interface pointers. Hooks are told apart by pointer,
    // so both stay and each brings its own call.
    Hook(kButton, u"twice", u"T");
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "T.OnClick(/object/test/button)", "T.OnClick(/object/test/button)"}));
}

TEST_F(ButtonTest, AFailingSinkEndsTheWalkAndItsErrorIsShown)
{
    // F is hooked ahead of B, so its error keeps B from hearing the click. The program's handler
    // has already run by then.
    Hook(kButton, u"fail", u"F");
    Hook(kButton, u"record", u"B");
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "F.OnClick(/object/test/button)"}));
    EXPECT_EQ(failures, std::vector<HRESULT>{E_ACCESSDENIED});
    // The next click walks again from the first sink.
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "F.OnClick(/object/test/button)"}));
    EXPECT_EQ(failures.size(), 2u);
}

TEST_F(ButtonTest, ASinkUnhookingItselfAndItsNeighbourIsSafe)
{
    // A removes itself and B while the click is being handed round. B must not be called any more,
    // though it was hooked when the walk began, and C must not be skipped because the list grew
    // shorter.
    Hook(kButton, u"unhook:B", u"A");
    Hook(kButton, u"record", u"B");
    Hook(kButton, u"record", u"C");
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "A.OnClick(/object/test/button)", "C.OnClick(/object/test/button)"}));
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "C.OnClick(/object/test/button)"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(ButtonTest, KeyFocusMouseAndContextEventsFollowTheProgramsHandling)
{
    Hook(kButton, u"record", u"S");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // sendEvent returns after the event has been handled, so the journal can be checked without
    // running an event loop.
    QApplication::sendEvent(button, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(button, &release);
    // These four bytes are U+1F600, which takes two UTF-16 units. It must arrive as one OnKeyPress
    // with the whole character, and its key code is 0 because the key is unknown.
    QKeyEvent smile(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x98\x80"));
    QApplication::sendEvent(button, &smile);
    EXPECT_EQ(Taken(), (Lines{"program.keyPress", "S.OnKeyDown(/object/test/button, 65)",
                              "S.OnKeyPress(/object/test/button, a)", "program.keyRelease",
                              "S.OnKeyUp(/object/test/button, 65)", "program.keyPress",
                              "S.OnKeyDown(/object/test/button, 0)",
                              "S.OnKeyPress(/object/test/button, \xF0\x9F\x98\x80)"}));

    // Handled as the program left it.
    QContextMenuEvent ignored(QContextMenuEvent::Mouse, QPoint(2, 3), button->mapToGlobal(QPoint(2, 3)));
    QApplication::sendEvent(button, &ignored);
    // The same event is sent twice. The sinks run after the program's handler and see what it
    // left: 0 for ignored, -1 for accepted.
    button->AcceptContextMenu = true;
    QContextMenuEvent accepted(QContextMenuEvent::Mouse, QPoint(2, 3), button->mapToGlobal(QPoint(2, 3)));
    QApplication::sendEvent(button, &accepted);
    EXPECT_EQ(Taken(), (Lines{"program.contextMenu", "S.OnContextPopup(/object/test/button, 0)",
                              "program.contextMenu", "S.OnContextPopup(/object/test/button, -1)"}));

    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(button, &in);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(button, &out);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(4, 5), button->mapToGlobal(QPointF(4, 5)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(6, 7), button->mapToGlobal(QPointF(6, 7)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &up);
    // QPushButton emits clicked while it handles the release, and OnMouseUp follows once that
    // handling is done, so OnClick comes first. The coordinates are the button's own: 4, 5 down
    // and 6, 7 up.
    EXPECT_EQ(Taken(), (Lines{"S.OnEnter(/object/test/button)", "S.OnExit(/object/test/button)",
                              "S.OnMouseDown(/object/test/button, 4, 5)", "program.clicked",
                              "S.OnClick(/object/test/button)", "S.OnMouseUp(/object/test/button, 6, 7)"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(ButtonTest, AGoneButtonFailsForThePluginButKeepsItsID)
{
    // Hooked so that a line from the dying button would turn up in the last check, which expects
    // an empty journal.
    Hook(kButton, u"record", u"S");
    form.reset();
    Variant result;
    EXPECT_EQ(probe->CallByName(kButton, u"Caption", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->CallByName(kButton, u"Hint", DISPATCH_PROPERTYPUT, Variant(u"x"), &result),
              VX_E_VCLOBJECT_DESTROYED);
    // Still filed under its ID, and it still answers the plugin's early-bound steps with the error.
    WideString answer;
    EXPECT_EQ(probe->Early(kButton, u"button", &answer), VX_E_VCLOBJECT_DESTROYED);
    ComPtr<IVxVCLBaseObject> found;
    OleCheck(UI()->QueryUIObject(kButton, found.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(found);
    // Starts at -1 to show that the call writes 0. For a gone button the window handle is a
    // success with 0, not the error that the other members give.
    std::int32_t hwnd = -1;
    OleCheck(found.As<IVxVCLWindow>()->Get_Hwnd(&hwnd));
    EXPECT_EQ(hwnd, 0);
    EXPECT_TRUE(Taken().empty());
}

} // namespace
