// The test plugin drives the program's page controls and their pages by name
// and through their interfaces, adds pages of its own and hears their events
// after the program's own handling; the program's veto of a page change holds.
#include "PropertyTable.h"
#include "TypeLibraryCheck.h"

#include "kelvo/com/VxMainLibrary.h"
#include "kelvo/skin/PngImageList.h"
#include "platform/disp/TypeLibrary.h"
#include "kelvo/pluginui/VxVCLPageControl.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using Lines = std::vector<std::string>;
using vxtest::I4;

namespace {

constexpr const char16_t* kPages = u"/object/test/pages";
constexpr const char16_t* kSheet = u"/object/test/sheet";

// The plugin answers results as signed decimal text, so expected codes are written the same way.
// E_UNEXPECTED, 0x8000FFFF, becomes "-2147418113".
WideString Code(HRESULT hr) { return Utf8ToWide(std::to_string(static_cast<std::int32_t>(hr))); }

// Each test gets a page control with pages A, B and C, of which A is shown, and a program handler
// that may refuse a page change. The control and page B are filed under ids for the plugin.
// Program notes and sink events share one record, which is how the tests check that the program is
// asked before the sinks hear anything.
class PageControlTest : public vxtest::PropertyTableFixture {
protected:
    void SetUp() override
    {
        PropertyTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        pages = std::make_unique<TVxPageControl>();
        pages->resize(300, 200);
        for (const char* caption : {"A", "B", "C"}) {
            // Made without a parent; addTab hands the page to the control, which deletes it along
            // with itself.
            auto* sheet = new TVxTabSheet();
            sheet->SetCaption(caption);
            pages->addTab(sheet, sheet->Caption());
        }
        // The cast holds because every page added above is a TVxTabSheet. The pointer is borrowed
        // and dangles once pages is reset.
        sheetB = static_cast<TVxTabSheet*>(pages->widget(1));
        // Notes first and then answers, so a refused change is recorded too. Tests switch the
        // answer through refuse.
        pages->OnChanging = [this](bool& allow) {
            OleCheck(probe->Note(refuse ? u"program.changing refused" : u"program.changing"));
            allow = !refuse;
        };
        File(pages.get(), kPages);
        File(sheetB, kSheet);
    }
    void TearDown() override
    {
        // Destroying the control also destroys its pages, and it happens while the probe used by
        // OnChanging is still up.
        pages.reset();
        PropertyTableFixture::TearDown();
    }

    // Runs one of the plugin's steps and insists that the call itself succeeds. A test that
    // expects the call to fail uses probe->Early directly.
    WideString Step(const char16_t* id, const WideString& step)
    {
        WideString answer;
        OleCheck(probe->Early(id, step, &answer));
        return answer;
    }

    // The point is in the target's own coordinates. sendEvent delivers at once, so when Click
    // returns, the press, the release and everything they set off have been handled. The release
    // names no button as still held, as a real one would.
    void Click(QWidget* target, QPoint at)
    {
        QMouseEvent down(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(target, &up);
    }

    std::unique_ptr<TVxPageControl> pages;
    TVxTabSheet* sheetB = nullptr;
    bool refuse = false;
};

TEST(PageControlTypes, ClassRowsAndTypeLibrary)
{
    // This test has no fixture, and widgets need an application object before the first of them is
    // made.
    vxtest::PluginUIApp();
    TVxPageControl pages;
    auto* sheet = new TVxTabSheet();
    pages.addTab(sheet, "A");
    QTabWidget plain;
    // Pairs an object with the one interface of the four below that its wrapper must answer. A
    // plain QTabWidget counts only as a window control, not as a page control.
    struct Row {
        QObject* object;
        const IID* iid;
    } rows[] = {{&pages, &IVxVCLPageControl::iid}, {sheet, &IVxVCLTabSheet::iid}, {&plain, &IVxVCLWinControl::iid}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.object->metaObject()->className());
        const ComPtr<IVxVCLBaseObject> wrapper = VCLComObjectFactory().GetVCLComObject(row.object);
        ASSERT_TRUE(wrapper);
        for (const IID* iid : {&IVxVCLPageControl::iid, &IVxVCLTabSheet::iid, &IVxVCLWinControl::iid,
                               &IVxVCLControl::iid}) {
            ComPtr<IUnknown> found;
            // Checks both ways: the expected interface must be found and the other three must not.
            // A page control's wrapper therefore does not answer IVxVCLWinControl either.
            EXPECT_EQ(Succeeded(wrapper->QueryInterface(*iid, found.VoidAddress())), iid == row.iid);
        }
    }
    FreeVCLComObjectFactory();

    vxtest::ExpectTypeLibrary(
        {
            {IVxVCLTabSheet::iid, 49u}, {IVxVCLEVENTTabSheet::iid, 13u}, {IVxVCLPageControl::iid, 78u},
            {IVxVCLEVENTPageControl::iid, 20u},
        },
        {
            {IVxVCLTabSheet::iid, u"PageIndex", 0x7E4}, {IVxVCLTabSheet::iid, u"Visible", 0x7EA},
            {IVxVCLEVENTTabSheet::iid, u"OnStartDrag", 0x7F7}, {IVxVCLPageControl::iid, u"TabSheets", 0x81C},
            {IVxVCLPageControl::iid, u"NewTabSheet", 0x3E9}, {IVxVCLPageControl::iid, u"Visible", 0x7F9},
            {IVxVCLEVENTPageControl::iid, u"OnGetSiteInfo", 0x807},
            {IVxVCLEVENTPageControl::iid, u"OnUnDock", 0x80E},
        });
}

TEST_F(PageControlTest, NewTabSheetTakesItsPlaceOrFailsLeavingNothing)
{
    // An index equal to the count appends; one further, or a negative one, is refused and the
    // count stays at 3. Read "4|A|new|B|C|1|-1|same" as four pages, their captions, the new page
    // at 1, its tab visible, and TabSheets(1) giving the same object.
    struct Row {
        std::int32_t index;
        const char16_t* answer;
    };
    // Each row on a fresh A, B, C.
    for (const Row& row : {Row{3, u"4|A|B|C|new|3|-1|same"}, Row{0, u"4|new|A|B|C|0|-1|same"},
                           Row{1, u"4|A|new|B|C|1|-1|same"}, Row{-1, u"failed -2147418113|3"},
                           Row{4, u"failed -2147418113|3"}}) {
        SCOPED_TRACE(row.index);
        // Runs from the end because deleting a page moves the later ones down. A deleted page
        // leaves the control by itself.
        for (int i = pages->count() - 1; i >= 0; --i)
            if (pages->tabText(i) == "new")
                delete pages->widget(i);
        EXPECT_EQ(Step(kPages, u"newsheet:" + Utf8ToWide(std::to_string(row.index))), row.answer);
    }
    // The last row left A, B, C; B was moved on by the page put first.
    EXPECT_EQ(ByName(kSheet, u"PageIndex", DISPATCH_PROPERTYGET).ToInt32(), 1);
    // B goes from 1 to 2 although nobody set its index: PageIndex follows the page's current
    // place.
    EXPECT_EQ(Step(kPages, u"newsheet:0"), u"4|new|A|B|C|0|-1|same");
    EXPECT_EQ(ByName(kSheet, u"PageIndex", DISPATCH_PROPERTYGET).ToInt32(), 2);
    // There are four pages now, so 4 is the first index outside, and 3 answers "0", which is S_OK.
    EXPECT_EQ(Step(kPages, u"sheets:4"), Code(E_UNEXPECTED));
    EXPECT_EQ(Step(kPages, u"sheets:-1"), Code(E_UNEXPECTED));
    EXPECT_EQ(Step(kPages, u"sheets:3"), u"0");
    EXPECT_EQ(Step(kPages, u"active"), u"A"); // a page put in front does not change the shown page

    // A page control without pages.
    TVxPageControl empty;
    File(&empty, u"/object/test/empty");
    EXPECT_EQ(Step(u"/object/test/empty", u"active"), u"none");
    EXPECT_EQ(ByName(u"/object/test/empty", u"TabSheetCount", DISPATCH_PROPERTYGET).ToInt32(), 0);
    EXPECT_EQ(ByName(u"/object/test/empty", u"TabIndex", DISPATCH_PROPERTYGET).ToInt32(), -1);
    EXPECT_EQ(Step(u"/object/test/empty", u"newsheet:0"), u"1|new|0|-1|same");
    EXPECT_EQ(Step(u"/object/test/empty", u"active"), u"new"); // the first page is shown

    // A page that is no tab sheet of ours answers no tab sheet.
    pages->insertTab(0, new QWidget(), "plain");
    EXPECT_EQ(Step(kPages, u"sheets:0"), Code(E_NOINTERFACE));
}

TEST_F(PageControlTest, TabSheetPropertiesActOnThePageAndItsTab)
{
    // ImageIndex needs a linked list to show anything. This one holds a single picture: index 0
    // gives the tab an icon, while 5 is kept as the value but leaves the tab without one.
    TVxPngImageList images(16, 16);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images.Add(red);
    LinkToolObject(*pages, kToolImagesKey, &images);
    // A row puts a value, names the result and the value read back, and may add a check on the
    // widget. The rows act on one page in order, so a refused put reads back what the row before
    // it left: BorderWidth stays 4 after -1. Any nonzero truth reads back as -1. DragMode uses
    // only the low byte: 257 is 0x101, hence 1. The caption with the direction mark reads back
    // unchanged; only the tab's text is altered.
    CheckRows(kSheet, {
        {u"Caption", Variant(WideString(u"Tab \U0001F600")), S_OK, 0, u"Tab \U0001F600",
         [&] { return pages->tabText(1) == QString::fromUtf8("Tab \xF0\x9F\x98\x80"); }},
        // A plugin's caption turns no text around: its tab shows it marked.
        {u"Caption", Variant(WideString(u"\u202Egpj.exe")), S_OK, 0, u"\u202Egpj.exe",
         [&] { return pages->tabText(1) == QStringLiteral("[U+202E]gpj.exe"); }},
        {u"TabVisible", I4(0), S_OK, 0, nullptr, [&] { return !pages->isTabVisible(1) && pages->count() == 3; }},
        {u"PageIndex", I4(1), S_OK, 1}, // a hidden tab's page keeps its place
        {u"TabVisible", I4(2), S_OK, -1, nullptr, [&] { return pages->isTabVisible(1); }},
        {u"Highlighted", I4(1), S_OK, -1,
         nullptr, [&] { return pages->tabBar()->tabTextColor(1) == pages->palette().color(QPalette::Highlight); }},
        {u"ImageIndex", I4(0), S_OK, 0, nullptr, [&] { return !pages->tabIcon(1).isNull(); }},
        {u"ImageIndex", I4(5), S_OK, 5, nullptr, [&] { return pages->tabIcon(1).isNull(); }},
        {u"BorderWidth", I4(4), S_OK, 4, nullptr, [&] { return sheetB->contentsMargins().top() == 4; }},
        {u"BorderWidth", I4(-1), E_INVALIDARG, 4},
        {u"DragMode", I4(257), S_OK, 1},
        {u"DragMode", I4(2), E_INVALIDARG, 1},
        {u"Enabled", I4(0), S_OK, 0, nullptr, [&] { return !sheetB->isEnabled(); }},
        {u"ShowHint", I4(1), S_OK, -1},
    });
    EXPECT_FALSE(ByName(kSheet, u"PopupMenu", DISPATCH_PROPERTYGET).ToUnknown());
    QMenu menu;
    sheetB->SetPopupMenu(&menu);
    File(&menu, u"/object/test/menu");
    EXPECT_EQ(Step(kSheet, u"popup"), u"same|/object/test/menu");

    // Moving pages: the last of three to the front, then out of range.
    File(pages->widget(2), u"/object/test/sheetC");
    // The order becomes C, A, B, so B is last at 2.
    ByName(u"/object/test/sheetC", u"PageIndex", DISPATCH_PROPERTYPUT, I4(0));
    EXPECT_EQ(ByName(u"/object/test/sheetC", u"PageIndex", DISPATCH_PROPERTYGET).ToInt32(), 0);
    EXPECT_EQ(pages->tabText(1), "A");
    EXPECT_EQ(ByName(kSheet, u"PageIndex", DISPATCH_PROPERTYGET).ToInt32(), 2);
    Variant ignored;
    // A move has no place after the last page. With three pages 2 is the highest index, whereas
    // NewTabSheet accepts 3.
    EXPECT_EQ(probe->CallByName(kSheet, u"PageIndex", DISPATCH_PROPERTYPUT, I4(3), &ignored), E_UNEXPECTED);
    EXPECT_EQ(probe->CallByName(kSheet, u"PageIndex", DISPATCH_PROPERTYPUT, I4(-1), &ignored), E_UNEXPECTED);
    EXPECT_EQ(pages->indexOf(sheetB), 2);

    // A page of no page control: -1, and a put changes nothing.
    TVxTabSheet alone;
    File(&alone, u"/object/test/alone");
    EXPECT_EQ(ByName(u"/object/test/alone", u"PageIndex", DISPATCH_PROPERTYGET).ToInt32(), -1);
    EXPECT_EQ(probe->CallByName(u"/object/test/alone", u"PageIndex", DISPATCH_PROPERTYPUT, I4(0), &ignored), S_OK);
}

TEST_F(PageControlTest, PageControlPropertiesActOnTheTabs)
{
    // Rows run in order on one control. The enumerations use only the low byte: 258 is 0x102,
    // hence 2, and 261 is 0x105, hence 5. Tab sizes are cut to 16 bits: 0x1003C gives 60 and
    // 0xFFFF gives -1. After TabIndex -1 the shown page and the reported index differ; putting 2
    // again must clear the deselection although the page does not change, and putting 1 must clear
    // it while changing the page.
    CheckRows(kPages, {
        {u"TabPosition", I4(258), S_OK, 2, nullptr, [&] { return pages->tabPosition() == QTabWidget::West; }},
        {u"TabPosition", I4(4), E_INVALIDARG, 2},
        {u"TabPosition", I4(0), S_OK, 0, nullptr, [&] { return pages->tabPosition() == QTabWidget::North; }},
        {u"TabWidth", I4(0x10000 + 60), S_OK, 60, nullptr, [&] { return pages->tabBar()->tabRect(0).width() == 60; }},
        {u"TabHeight", I4(36), S_OK, 36, nullptr, [&] { return pages->tabBar()->tabRect(0).height() == 36; }},
        {u"TabHeight", I4(0xFFFF), S_OK, -1}, // 16 bits with sign: the style's height again
        {u"Style", I4(258), S_OK, 2, nullptr, [&] { return pages->documentMode(); }},
        {u"Style", I4(3), E_INVALIDARG, 2},
        {u"OwnerDraw", I4(1), S_OK, -1, nullptr, [&] { return pages->OwnerDraw(); }},
        {u"MultiLine", I4(1), S_OK, -1},
        {u"Align", I4(261), S_OK, 5},
        {u"TabIndex", I4(2), S_OK, 2, nullptr, [&] { return pages->currentIndex() == 2; }},
        {u"TabIndex", I4(3), E_UNEXPECTED, 2},
        // -1 deselects every tab; the page stays shown.
        {u"TabIndex", I4(-1), S_OK, -1, nullptr, [&] { return pages->currentIndex() == 2 && pages->TabDeselected(); }},
        {u"TabIndex", I4(-2), E_UNEXPECTED, -1},
        {u"TabIndex", I4(2), S_OK, 2, nullptr, [&] { return !pages->TabDeselected(); }},
        {u"TabIndex", I4(-1), S_OK, -1},
        {u"TabIndex", I4(1), S_OK, 1, nullptr, [&] { return pages->currentIndex() == 1 && !pages->TabDeselected(); }},
        {u"TabIndex", I4(2), S_OK, 2},
    });
    EXPECT_EQ(ByName(kPages, u"TabSheetCount", DISPATCH_PROPERTYGET).ToInt32(), 3);
    // TabIndex counts the visible tabs; TabSheetCount every page.
    pages->setTabVisible(0, false);
    // C is shown. With A's tab hidden, B counts as 0 and C as 1, so putting 0 below shows B and
    // not the hidden page.
    EXPECT_EQ(ByName(kPages, u"TabIndex", DISPATCH_PROPERTYGET).ToInt32(), 1);
    EXPECT_EQ(ByName(kPages, u"TabSheetCount", DISPATCH_PROPERTYGET).ToInt32(), 3);
    ByName(kPages, u"TabIndex", DISPATCH_PROPERTYPUT, I4(0));
    EXPECT_EQ(pages->currentWidget(), sheetB);
    for (const char16_t* empty : {u"Images", u"PopupMenu"}) {
        SCOPED_TRACE(WideToUtf8(empty));
        EXPECT_FALSE(ByName(kPages, empty, DISPATCH_PROPERTYGET).ToUnknown());
    }
}

TEST_F(PageControlTest, TheProgramsVetoHoldsAndSinksHearItAfterwards)
{
    // The control's sink records with P and the page's with S, so a line tells which of the two
    // heard the event.
    Hook(kPages, u"record", u"P");
    Hook(kSheet, u"record", u"S");
    refuse = true;
    // By TabIndex, by a click on a tab and by the keys of the tab bar: refused.
    ByName(kPages, u"TabIndex", DISPATCH_PROPERTYPUT, I4(1));
    Click(pages->tabBar(), pages->tabBar()->tabRect(1).center());
    // The arrow key goes to the tab bar and Ctrl+Tab to the page control itself, since these are
    // two separate ways to change the page.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(pages->tabBar(), &right);
    QKeyEvent nextPage(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QApplication::sendEvent(pages.get(), &nextPage);
    EXPECT_EQ(pages->currentIndex(), 0);
    Lines refused;
    // Four attempts, each with the program's refusal followed by the sink being told 0, that is,
    // not allowed.
    for (int i = 0; i < 4; ++i) {
        refused.push_back("program.changing refused");
        refused.push_back("P.OnChanging(/object/test/pages, 0)");
    }
    Lines got = Taken();
    // A refused click is still a click, so its mouse events reach the sinks. They are dropped here
    // because only the order of the questions is compared.
    std::erase_if(got, [](const std::string& line) { return line.find("OnMouse") != std::string::npos; });
    EXPECT_EQ(got, refused);
    // A sink cannot turn the program's answer: the page stays.
    EXPECT_EQ(ByName(kPages, u"TabIndex", DISPATCH_PROPERTYGET).ToInt32(), 0);

    refuse = false;
    const QPoint at = pages->tabBar()->tabRect(1).center();
    Click(pages->tabBar(), at);
    // The click is given in the tab bar's coordinates, but the sinks get the page control's, so
    // the bar's position is added.
    const QPoint inPages = at + pages->tabBar()->pos();
    const std::string xy = std::to_string(inPages.x()) + ", " + std::to_string(inPages.y());
    // The press changed the page before it reached the sinks; the page shows first.
    EXPECT_EQ(Taken(), (Lines{"program.changing", "P.OnChanging(/object/test/pages, -1)",
                              "S.OnShow(/object/test/sheet)", "P.OnChange(/object/test/pages)",
                              "P.OnMouseDown(/object/test/pages, " + xy + ")",
                              "P.OnMouseUp(/object/test/pages, " + xy + ")"}));
    EXPECT_EQ(pages->currentWidget(), sheetB);
    // Showing another page through a page's Visible asks too; B is hidden.
    File(pages->widget(2), u"/object/test/sheetC");
    // Putting Visible on C makes it the shown page. Its own sink is not hooked, so the record has
    // B's OnHide but no OnShow.
    ByName(u"/object/test/sheetC", u"Visible", DISPATCH_PROPERTYPUT, I4(1));
    EXPECT_EQ(Taken(), (Lines{"program.changing", "P.OnChanging(/object/test/pages, -1)", "S.OnHide(/object/test/sheet)",
                              "P.OnChange(/object/test/pages)"}));
    EXPECT_EQ(ByName(kSheet, u"Visible", DISPATCH_PROPERTYGET).ToInt32(), 0);
    EXPECT_EQ(ByName(u"/object/test/sheetC", u"Visible", DISPATCH_PROPERTYGET).ToInt32(), -1);
    EXPECT_TRUE(failures.empty());
}

TEST_F(PageControlTest, OwnerDrawnTabsReachSinksAfterTheProgramsDrawing)
{
    pages->OnDrawTab = [this](QPainter&, int index, const QRect&, bool active) {
        OleCheck(probe->Note(u"program.draw " + Utf8ToWide(std::to_string(index)) + (active ? u" active" : u"")));
    };
    pages->grab(); // the page control's pending resize
    Hook(kPages, u"record", u"P");
    // grab paints into a pixmap at once, so the drawing handlers have run by the next line and no
    // window has to be shown.
    pages->tabBar()->grab();
    EXPECT_EQ(Taken(), Lines{}); // not owner-drawn: the style draws
    pages->SetOwnerDraw(true);
    // A hidden tab is not drawn, which leaves tabs 0 and 1 in the record below. For each tab the
    // program draws before the sink hears of it.
    pages->setTabVisible(2, false);
    pages->tabBar()->grab();
    EXPECT_EQ(Taken(), (Lines{"program.draw 0 active", "P.OnDrawTab(/object/test/pages, 0, -1)", "program.draw 1",
                              "P.OnDrawTab(/object/test/pages, 1, 0)"}));
}

TEST_F(PageControlTest, GonePageControlsAndPagesFail)
{
    Hook(kPages, u"record", u"P");
    Hook(kSheet, u"record", u"S");
    // Takes B with it while both sinks are still hooked. The plugin can still look up both ids,
    // but every call on them must answer that the object is gone.
    pages.reset();
    Variant result;
    for (const char16_t* id : {kPages, kSheet}) {
        EXPECT_EQ(probe->CallByName(id, u"Visible", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
        EXPECT_EQ(probe->CallByName(id, u"Visible", DISPATCH_PROPERTYPUT, I4(0), &result), VX_E_VCLOBJECT_DESTROYED);
    }
    EXPECT_EQ(probe->CallByName(kSheet, u"Caption", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->CallByName(kPages, u"TabSheetCount", DISPATCH_PROPERTYGET, {}, &result),
              VX_E_VCLOBJECT_DESTROYED);
    WideString answer;
    // The plugin's steps pass the same failure on, so Early is called directly instead of through
    // Step.
    EXPECT_EQ(probe->Early(kPages, u"newsheet:0", &answer), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->Early(kPages, u"active", &answer), VX_E_VCLOBJECT_DESTROYED);
    // Neither the destruction nor the failed calls may reach a sink.
    EXPECT_TRUE(Taken().empty());
}

} // namespace
