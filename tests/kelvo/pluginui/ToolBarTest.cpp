// The test plugin drives tool bars and their tool buttons by name and through
// their interfaces, adds buttons of its own and hears their events after the
// program's own handling.
#include "PluginFixtureUI.h"
#include "PropertyTable.h"

#include "kelvo/crash/ExceptionHandler.h"
#include "kelvo/skin/PngImageList.h"
#include "kelvo/pluginui/VxVCLToolBar.h"

#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace vx;
using namespace vx::host;
using Lines = std::vector<std::string>;

namespace {

// The IDs that SetUp files the bar and its first button under. The plugin finds both through these
// strings alone, and the journal repeats them in each line.
constexpr const char16_t* kBar = u"/object/test/toolbar";
constexpr const char16_t* kToolButton = u"/object/test/toolbutton";

// One property put and what must hold afterwards. When text is set it is compared and expected is
// ignored; an empty state skips the widget check.
struct TPropertyRow {
    const char16_t* member;
    Variant put;
    HRESULT putResult = S_OK;
    std::int32_t expected = 0;
    const char16_t* text = nullptr;
    std::function<bool()> state = {};
};

using vxtest::I4;

class ToolBarTest : public vxtest::PluginUIFixture {
protected:
    void SetUp() override
    {
        PluginUIFixture::SetUp();
        // An ASSERT in the base SetUp only leaves that function. Without this return, the lines
        // below would go on with a null probe.
        if (HasFatalFailure())
            return;
        bar = std::make_unique<QToolBar>();
        for (const char* caption : {"A", "B", "C"}) {
            // The bar is the parent and deletes the button, so nothing else here may own it.
            auto* b = new QToolButton(bar.get());
            b->setText(caption);
            bar->addWidget(b);
        }
        button = ToolButtonsOf(*bar)[0];
        // Connected before the button is filed. Qt runs directly connected slots in order of
        // connection, and the click test expects this note ahead of the sink's line.
        QObject::connect(button, &QAbstractButton::clicked, [this] { OleCheck(probe->Note(u"program.clicked")); });
        File(bar.get(), kBar);
        File(button, kToolButton);
    }
    void TearDown() override
    {
        // The bar goes first, while the probe, the manager and the wrapper factory still exist;
        // the base TearDown drops those. After a test that already freed the bar this does
        // nothing.
        bar.reset();
        PluginUIFixture::TearDown();
    }

    // The rows run in order on one object, so each starts from the state the row before it left. A
    // wrong put result ends the remaining rows, but not the calling test.
    void CheckRows(const char16_t* id, const std::vector<TPropertyRow>& rows)
    {
        for (const TPropertyRow& row : rows) {
            SCOPED_TRACE(WideToUtf8(row.member) + " <- " + WideToUtf8(row.put.ToString()));
            Variant ignored;
            ASSERT_EQ(probe->CallByName(id, row.member, DISPATCH_PROPERTYPUT, row.put, &ignored), row.putResult);
            // Read back after a refused put too, so expected is then the value that was kept:
            // Style 5 is refused and still reads 2 from the row before.
            const Variant got = ByName(id, row.member, DISPATCH_PROPERTYGET);
            if (row.text) {
                EXPECT_EQ(got.ToString(), row.text);
            } else {
                EXPECT_EQ(got.ToInt32(), row.expected);
            }
            if (row.state) {
                EXPECT_TRUE(row.state());
            }
        }
    }

    // A failing step throws here through OleCheck. Tests that expect a failure code from the call
    // itself use probe->Early directly.
    WideString Step(const char16_t* id, const WideString& step)
    {
        WideString answer;
        OleCheck(probe->Early(id, step, &answer));
        return answer;
    }

    std::unique_ptr<QToolBar> bar;
    // Not owned: it dangles once the bar is reset.
    QToolButton* button = nullptr;
};

TEST_F(ToolBarTest, ToolButtonPropertiesConvertAsTheTypeLibrarySays)
{
    // Enumerations keep the low byte: 259 is 0x103 and reads 3, 257 reads 1. DragCursor keeps the
    // low 16 bits, signed: 0x1FFF4 gives 0xFFF4, which is -12. Booleans take any non-zero number
    // and read back as -1. Style 1 has to come before the Down rows, because Qt ignores setChecked
    // on a button that is not checkable.
    CheckRows(kToolButton, {
        {u"Style", I4(1), S_OK, 1, nullptr, [&] { return button->isCheckable(); }},
        {u"Down", I4(1), S_OK, -1, nullptr, [&] { return button->isChecked(); }},
        {u"Down", I4(0), S_OK, 0, nullptr, [&] { return !button->isChecked(); }},
        {u"Down", I4(-1), S_OK, -1, nullptr, [&] { return button->isChecked(); }},
        {u"Style", I4(259), S_OK, 3, nullptr, [&] { return !button->isCheckable(); }},
        {u"Style", I4(258), S_OK, 2, nullptr, [&] { return button->popupMode() == QToolButton::MenuButtonPopup; }},
        {u"Style", I4(5), E_INVALIDARG, 2},
        {u"Caption", Variant(WideString(u"\U0001F600")), S_OK, 0, u"\U0001F600",
         [&] { return button->text() == QString::fromUtf8("\xF0\x9F\x98\x80"); }},
        {u"ImageIndex", I4(7), S_OK, 7},
        {u"Grouped", I4(2), S_OK, -1},
        {u"Marked", I4(1), S_OK, -1},
        {u"Wrap", I4(1), S_OK, -1},
        {u"DragKind", I4(257), S_OK, 1},
        {u"DragCursor", I4(0x1FFF4), S_OK, -12},
        {u"Enabled", I4(0), S_OK, 0, nullptr, [&] { return !button->isEnabled(); }},
        {u"Visible", I4(0), S_OK, 0, nullptr, [&] { return button->isHidden() || !bar->actions()[0]->isVisible(); }},
        {u"Visible", I4(1), S_OK, -1, nullptr, [&] { return bar->actions()[0]->isVisible(); }},
    });
    // Menus: none answers nil; the drop-down menu is the same wrapper twice.
    EXPECT_EQ(Step(kToolButton, u"popup"), u"none");
    EXPECT_FALSE(ByName(kToolButton, u"DropdownMenu", DISPATCH_PROPERTYGET).ToUnknown());
    EXPECT_FALSE(ByName(kToolButton, u"MenuItem", DISPATCH_PROPERTYGET).ToUnknown());
    QMenu menu;
    button->setMenu(&menu);
    File(&menu, u"/object/test/menu");
    const ComPtr<IUnknown> a = ByName(kToolButton, u"DropdownMenu", DISPATCH_PROPERTYGET).ToUnknown();
    const ComPtr<IUnknown> b = ByName(kToolButton, u"DropdownMenu", DISPATCH_PROPERTYGET).ToUnknown();
    // Two nil answers would also compare equal below, so the first must be shown to be an object.
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Get(), b.Get());
    // The popup menu is a link stored under its own key, separate from the drop-down menu given by
    // setMenu. The same QMenu serves for both here.
    LinkToolObject(*button, kToolPopupMenuKey, &menu);
    EXPECT_EQ(Step(kToolButton, u"popup"), u"same|/object/test/menu");
}

TEST_F(ToolBarTest, ToolBarPropertiesConvertAsTheTypeLibrarySays)
{
    // The order of the caption rows matters. List put to 1 while captions are off reads 0 but is
    // remembered: turning ShowCaptions on in the next row gives text beside the icon at once, and
    // List 0 then moves it under the icon. EdgeInner 3 is refused and the get still answers 1.
    CheckRows(kBar, {
        {u"Caption", Variant(WideString(u"Tools \u4F60")), S_OK, 0, u"Tools \u4F60",
         [&] { return bar->windowTitle() == QString::fromUtf8("Tools \xE4\xBD\xA0"); }},
        {u"ShowCaptions", I4(0), S_OK, 0, nullptr, [&] { return bar->toolButtonStyle() == Qt::ToolButtonIconOnly; }},
        {u"List", I4(1), S_OK, 0}, // captions off: list style waits for them
        {u"ShowCaptions", I4(1), S_OK, -1,
         nullptr, [&] { return bar->toolButtonStyle() == Qt::ToolButtonTextBesideIcon; }},
        {u"List", I4(0), S_OK, 0, nullptr, [&] { return bar->toolButtonStyle() == Qt::ToolButtonTextUnderIcon; }},
        {u"Align", I4(258), S_OK, 2},
        {u"EdgeInner", I4(3), E_INVALIDARG, 1},
        {u"Flat", I4(1), S_OK, -1},
        {u"Wrapable", I4(0), S_OK, 0},
        {u"Indent", I4(-4), S_OK, -4},
        {u"Color", I4(0x00FF00), S_OK, 0xFF00,
         nullptr, [&] { return bar->palette().color(QPalette::Window) == QColor(0, 255, 0); }},
    });
    EXPECT_EQ(ByName(kBar, u"ButtonCount", DISPATCH_PROPERTYGET).ToInt32(), 3);
    // Nothing is linked yet. These gets must succeed with nil, since ByName would throw on a
    // failing result.
    for (const char16_t* empty : {u"Images", u"HotImages", u"DisabledImages", u"PopupMenu"}) {
        SCOPED_TRACE(WideToUtf8(empty));
        EXPECT_FALSE(ByName(kBar, empty, DISPATCH_PROPERTYGET).ToUnknown());
    }
    {
        // The inner block ends the list's life before the bar's, so the get after it meets a link
        // whose object has been destroyed.
        TVxPngImageList images;
        LinkToolObject(*bar, kToolImagesKey, &images);
        EXPECT_TRUE(ByName(kBar, u"Images", DISPATCH_PROPERTYGET).ToUnknown());
    }
    EXPECT_FALSE(ByName(kBar, u"Images", DISPATCH_PROPERTYGET).ToUnknown()); // the list went
}

TEST_F(ToolBarTest, NewToolButtonTakesItsPlaceAndIsTheWrapperOfButtons)
{
    // The answer holds the button count, the captions in order and the identity check. An index
    // past the end appends, so 10 acts like 3 on a bar of three, and -1 acts like 0.
    struct Row {
        std::int32_t index;
        const char16_t* answer;
    };
    // Each row on a fresh bar A, B, C.
    for (const Row& row : {Row{1, u"4|A|new|B|C|same"}, Row{3, u"4|A|B|C|new|same"}, Row{10, u"4|A|B|C|new|same"},
                           Row{-1, u"4|new|A|B|C|same"}, Row{0, u"4|new|A|B|C|same"}}) {
        SCOPED_TRACE(row.index);
        // Takes out the button the previous row added, so every index counts against A, B, C
        // again.
        for (QToolButton* added : ToolButtonsOf(*bar))
            if (added->text() == "new")
                delete added;
        EXPECT_EQ(Step(kBar, u"newbutton:" + Utf8ToWide(std::to_string(row.index))), row.answer);
    }
    // The last row left four buttons, at 0 to 3, so 4 is the first index past the end. Unlike
    // newbutton, buttons refuses such an index instead of moving it into range. The code is
    // written as a signed number.
    EXPECT_EQ(Step(kBar, u"buttons:4"), Utf8ToWide(std::to_string(static_cast<std::int32_t>(E_UNEXPECTED))));
    EXPECT_EQ(Step(kBar, u"buttons:-1"), Utf8ToWide(std::to_string(static_cast<std::int32_t>(E_UNEXPECTED))));

    // An empty bar: index 0 and -1 both add the only button.
    QToolBar empty;
    File(&empty, u"/object/test/empty");
    EXPECT_EQ(Step(u"/object/test/empty", u"newbutton:-1"), u"1|new|same");
    // The first button is still there, so this call makes the count 2.
    EXPECT_EQ(Step(u"/object/test/empty", u"newbutton:0"), u"2|new|new|same");
}

TEST_F(ToolBarTest, AnInvisibleToolButtonStaysHiddenWhenTheBarLaysItsButtonsOut)
{
    // isVisible needs a shown parent, so the final check could not pass on a hidden bar.
    bar->show();
    QApplication::sendPostedEvents();
    ByName(kToolButton, u"Visible", DISPATCH_PROPERTYPUT, I4(0));
    // Two different widths, so that the second pass is a real resize and the bar lays its buttons
    // out again.
    for (const QSize size : {QSize(300, 40), QSize(320, 40)}) {
        bar->resize(size);
        QApplication::sendPostedEvents();
        bar->layout()->activate();
        EXPECT_FALSE(button->isVisible());
        EXPECT_EQ(ByName(kToolButton, u"Visible", DISPATCH_PROPERTYGET).ToInt32(), 0);
    }
    // Put back at the last size, 320 by 40: the button then shows, so it was the property that hid
    // it and not a lack of room.
    ByName(kToolButton, u"Visible", DISPATCH_PROPERTYPUT, I4(1));
    QApplication::sendPostedEvents();
    bar->layout()->activate();
    EXPECT_TRUE(button->isVisible());
}

TEST_F(ToolBarTest, OnlyTheLeftButtonClicksTheBarAndASinkMayFreeIt)
{
    Hook(kBar, u"record", u"T");
    // Sends a press and a release straight to the bar through the application, so both are handled
    // before the call returns. The release carries no pressed buttons, as Qt reports it.
    const auto click = [&](Qt::MouseButton which) {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(1, 2), bar->mapToGlobal(QPointF(1, 2)), which, which,
                         Qt::NoModifier);
        QApplication::sendEvent(bar.get(), &down);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 2), bar->mapToGlobal(QPointF(1, 2)), which,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar.get(), &up);
    };
    click(Qt::RightButton);
    click(Qt::MiddleButton);
    EXPECT_EQ(Taken(), (Lines{"T.OnMouseDown(/object/test/toolbar, 1, 2)", "T.OnMouseUp(/object/test/toolbar, 1, 2)",
                              "T.OnMouseDown(/object/test/toolbar, 1, 2)", "T.OnMouseUp(/object/test/toolbar, 1, 2)"}));

    // A sink of OnMouseUp frees the bar (here: the program, told of the sink's failure).
    Hook(kBar, u"fail", u"F");
    int failed = 0;
    // Replaces the fixture's handler, so failures stays unfilled here. F fails at OnMouseDown (1)
    // and at OnMouseUp (2), where the bar is freed in the middle of delivering the release. Its
    // failure at OnClick is the third and frees nothing.
    SetSinkErrorHandler([&](std::exception_ptr) {
        if (++failed == 2)
            bar.reset();
    });
    int escaped = 0;
    // Counts exceptions that reach the program's own handler and marks them handled, so none is
    // reported. It refers to a local variable and is therefore cleared once the events are sent.
    ExceptionHandler().OnBeforeReport = [&](std::exception_ptr, bool& handled) {
        ++escaped;
        handled = true;
    };
    const QPointF at(1, 2);
    const QPointF global = bar->mapToGlobal(at);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar.get(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar.get(), &up);
    ExceptionHandler().OnBeforeReport = nullptr;
    EXPECT_FALSE(bar);
    EXPECT_EQ(escaped, 0);
    const Lines heard = Taken();
    ASSERT_GE(heard.size(), 2u);
    // The click still reaches both sinks, with the bar's ID, although the bar was freed one event
    // earlier.
    EXPECT_EQ(Lines(heard.end() - 2, heard.end()),
              (Lines{"T.OnClick(/object/test/toolbar)", "F.OnClick(/object/test/toolbar)"}));
}

TEST_F(ToolBarTest, ClicksReachSinksAfterTheProgramAndGoneObjectsFail)
{
    Hook(kToolButton, u"record", u"S");
    button->click();
    EXPECT_EQ(Taken(), (Lines{"program.clicked", "S.OnClick(/object/test/toolbutton)"}));
    Hook(kBar, u"record", u"T");
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(1, 2), bar->mapToGlobal(QPointF(1, 2)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar.get(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 2), bar->mapToGlobal(QPointF(1, 2)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar.get(), &up);
    EXPECT_EQ(Taken(), (Lines{"T.OnMouseDown(/object/test/toolbar, 1, 2)", "T.OnMouseUp(/object/test/toolbar, 1, 2)",
                              "T.OnClick(/object/test/toolbar)"}));
    EXPECT_TRUE(failures.empty());

    // Deletes the buttons along with the bar, so both IDs now name wrappers whose widget is gone.
    bar.reset();
    Variant result;
    for (const char16_t* id : {kBar, kToolButton}) {
        // Called on the probe itself, because ByName would turn the expected code into an
        // exception.
        EXPECT_EQ(probe->CallByName(id, u"Caption", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
        EXPECT_EQ(probe->CallByName(id, u"Caption", DISPATCH_PROPERTYPUT, Variant(u"x"), &result),
                  VX_E_VCLOBJECT_DESTROYED);
    }
    WideString answer;
    EXPECT_EQ(probe->Early(kBar, u"newbutton:0", &answer), VX_E_VCLOBJECT_DESTROYED);
    // Neither the destruction nor the refused calls may leave a line in the journal.
    EXPECT_TRUE(Taken().empty());
}

} // namespace
