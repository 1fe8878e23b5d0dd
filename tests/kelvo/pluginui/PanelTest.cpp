// The test plugin adds panels to a set of the program's titled button panels,
// embeds a window in a panel's content panel, hears the panels' events after
// the program's own handlers and decides in the set's OnChanging.
#include "PluginFixtureUI.h"

#include "kelvo/pluginui/VxVCLBtnPanel.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using Lines = std::vector<std::string>;

namespace {

constexpr const char16_t* kPanelPages = u"/object/test/pages";
constexpr const char16_t* kPanelA = u"/object/test/panelA";
constexpr const char16_t* kPanelB = u"/object/test/panelB";

WideString PanelCode(HRESULT hr) { return Utf8ToWide(std::to_string(static_cast<std::uint32_t>(hr))); }

// A set of two panels, A and B (B open), whose program handlers note
// themselves in the plugin's journal.
class PanelTest : public vxtest::PluginUIFixture {
protected:
    void SetUp() override
    {
        PluginUIFixture::SetUp();
        if (HasFatalFailure())
            return;
        pages = std::make_unique<TVxButtonPages>();
        pages->resize(200, 300);
        pages->OnChanging = [this](TVxButtonPages*, bool& allow) {
            Note(u"program.OnChanging");
            allow = programAllows;
        };
        pages->OnChange = [this](TVxButtonPages*) { Note(u"program.OnChange"); };
        for (const char* title : {"A", "B"}) {
            auto* panel = new TVxBtnPanel;
            panel->SetTitle(QString::fromLatin1(title));
            panel->SetFramePanel(new TVxFramePanel);
            panel->OnTitleClick = [this, title](QObject*) { Note(u"program.OnTitleClick(" + Utf8ToWide(title) + u")"); };
            panel->OnResize = [this, title](TVxBtnPanel*) { Note(u"program.OnResize(" + Utf8ToWide(title) + u")"); };
            pages->AddPanel(panel);
        }
        pages->show();
        File(pages.get(), kPanelPages);
        File(pages->GetPanel(0), kPanelA);
        File(pages->GetPanel(1), kPanelB);
        (void)Taken();
    }
    void TearDown() override
    {
        pages.reset();
        PluginUIFixture::TearDown();
    }

    void Note(const WideString& line)
    {
        programNotes.push_back(WideToUtf8(line));
        if (probe)
            OleCheck(probe->Note(line));
    }
    WideString Step(const char16_t* id, const WideString& step)
    {
        WideString answer;
        OleCheck(probe->Early(id, step, &answer));
        return answer;
    }
    QString ActiveTitle() const { return pages->ActivePanel() ? pages->ActivePanel()->Title() : QString(); }

    std::unique_ptr<TVxButtonPages> pages;
    bool programAllows = true;
    Lines programNotes;
};

TEST_F(PanelTest, NewPanelTakesItsPlaceAndOpens)
{
    struct Row {
        std::int32_t index;
        WideString answer;
    };
    const WideString ok = PanelCode(S_OK) + u"|";
    // Each row on a fresh set A, B.
    for (const Row& row : {Row{0, ok + u"3|new|A|B|same"}, Row{1, ok + u"3|A|new|B|same"},
                           Row{2, ok + u"3|A|B|new|same"}, Row{-1, PanelCode(E_UNEXPECTED)}, Row{3, PanelCode(E_UNEXPECTED)}}) {
        SCOPED_TRACE(row.index);
        for (int i = pages->GetPanelCount() - 1; i >= 0; --i)
            if (pages->GetPanel(i)->Title() == "new")
                pages->RemovePanel(i);
        pages->SetActivePanel(pages->GetPanel(1));
        EXPECT_EQ(Step(kPanelPages, u"newpanel:" + Utf8ToWide(std::to_string(row.index))), row.answer);
        // The new panel is the open one; a refused index adds nothing.
        EXPECT_EQ(ActiveTitle(), row.answer == PanelCode(E_UNEXPECTED) ? QString("B") : QString("new"));
    }
    // The last row added nothing to A, B.
    EXPECT_EQ(ByName(kPanelPages, u"PanelCount", DISPATCH_PROPERTYGET).ToInt32(), 2);
    for (const char16_t* step : {u"panels:3", u"panels:-1", u"removepanel:3", u"removepanel:-1"}) {
        SCOPED_TRACE(WideToUtf8(step));
        EXPECT_TRUE(Step(kPanelPages, step).starts_with(PanelCode(E_UNEXPECTED)));
    }
    EXPECT_EQ(pages->GetPanelCount(), 2);
    // Hint of the set and Title of a panel, by name.
    ByName(kPanelPages, u"Hint", DISPATCH_PROPERTYPUT, Variant(u"set \U0001F600"));
    EXPECT_EQ(pages->toolTip(), QString::fromUtf8("set \U0001F600"));
    ByName(kPanelA, u"Title", DISPATCH_PROPERTYPUT, Variant(u"Ä"));
    EXPECT_EQ(pages->GetPanel(0)->Title(), QString::fromUtf8("Ä"));
    ByName(kPanelA, u"Hint", DISPATCH_PROPERTYPUT, Variant(u"hint"));
    EXPECT_EQ(ByName(kPanelA, u"Hint", DISPATCH_PROPERTYGET).ToString(), u"hint");
}

TEST_F(PanelTest, SinksDecideInOnChangingTheLastAnswerStanding)
{
    Hook(kPanelPages, u"decide:0", u"S1");
    // The program allows, the only sink refuses: A stays closed.
    pages->GetPanel(0)->TitleClick();
    EXPECT_EQ(ActiveTitle(), "B");
    EXPECT_EQ(Taken(), (Lines{"program.OnChanging", "S1.OnChanging(/object/test/pages, -1)", "program.OnTitleClick(A)"}));
    // A second sink after it allows again: the change happens.
    Hook(kPanelPages, u"decide:-1", u"S2");
    pages->GetPanel(0)->TitleClick();
    EXPECT_EQ(ActiveTitle(), "A");
    const Lines taken = Taken();
    ASSERT_GE(taken.size(), 4u);
    EXPECT_EQ(Lines(taken.begin(), taken.begin() + 4),
              (Lines{"program.OnChanging", "S1.OnChanging(/object/test/pages, -1)",
                     "S2.OnChanging(/object/test/pages, 0)", "program.OnChange"}));
    EXPECT_NE(std::find(taken.begin(), taken.end(), "S1.OnChange(/object/test/pages)"), taken.end());
    // The program refuses: sinks see 0, and the last one's -1 lets it happen.
    programAllows = false;
    pages->GetPanel(1)->TitleClick();
    EXPECT_EQ(ActiveTitle(), "B");
    const Lines refused = Taken();
    EXPECT_EQ(Lines(refused.begin(), refused.begin() + 3),
              (Lines{"program.OnChanging", "S1.OnChanging(/object/test/pages, 0)",
                     "S2.OnChanging(/object/test/pages, 0)"}));
    // A failing sink ends the walk and refuses the change.
    programAllows = true;
    OleCheck(probe->Unhook(kPanelPages, u"S1"));
    OleCheck(probe->Unhook(kPanelPages, u"S2"));
    Hook(kPanelPages, u"fail", u"F");
    Hook(kPanelPages, u"decide:-1", u"S3");
    pages->GetPanel(0)->TitleClick();
    EXPECT_EQ(ActiveTitle(), "B");
    EXPECT_EQ(failures, std::vector<HRESULT>{E_ACCESSDENIED});
    EXPECT_EQ(Taken(), (Lines{"program.OnChanging", "F.OnChanging(/object/test/pages, -1)", "program.OnTitleClick(A)"}));
}

TEST_F(PanelTest, TitleClickShowHideAndResizeReachSinksAfterTheProgram)
{
    Hook(kPanelA, u"record", u"A");
    Hook(kPanelB, u"record", u"B");
    pages->GetPanel(0)->TitleButton()->click();
    const Lines taken = Taken();
    const auto At = [&](const std::string& line) { return std::find(taken.begin(), taken.end(), line); };
    // Each program handler is followed by the sinks of its event.
    ASSERT_NE(At("program.OnTitleClick(A)"), taken.end());
    EXPECT_EQ(At("program.OnTitleClick(A)") + 1, At("A.OnTitleClick(/object/test/panelA)"));
    EXPECT_EQ(taken.back(), "A.OnTitleClick(/object/test/panelA)");
    EXPECT_LT(At("A.OnShow(/object/test/panelA)"), At("program.OnChange"));
    EXPECT_LT(At("B.OnHide(/object/test/panelB)"), At("program.OnChange"));
    for (const char* panel : {"A", "B"}) {
        SCOPED_TRACE(panel);
        const auto program = At(std::string("program.OnResize(") + panel + ")");
        ASSERT_NE(program, taken.end());
        EXPECT_EQ(*(program + 1), std::string(panel) + ".OnResize(/object/test/panel" + panel + ")");
    }
    pages->GetPanel(0)->resize(150, 80);
    EXPECT_EQ(Taken(), (Lines{"program.OnResize(A)", "A.OnResize(/object/test/panelA)"}));
    EXPECT_TRUE(failures.empty());
}

// A plugin on the same Qt parents its own widget under the content panel's
// native window; here the test plays that plugin's Qt side.
TEST_F(PanelTest, APluginEmbedsItsWindowInTheFramePanel)
{
    const WideString answer = Step(kPanelPages, u"newpanel:2");
    ASSERT_TRUE(answer.starts_with(PanelCode(S_OK))) << WideToUtf8(answer);
    File(pages->GetPanel(2), u"/object/test/new");
    const WideString frame = Step(u"/object/test/new", u"framehwnd");
    const auto parts = QString::fromStdU16String(frame).split('|');
    ASSERT_EQ(parts.size(), 4) << WideToUtf8(frame);
    EXPECT_EQ(parts[0], QString::fromStdU16String(PanelCode(S_OK)));
    EXPECT_EQ(parts[1], QString::fromStdU16String(PanelCode(S_OK)));
    EXPECT_EQ(parts[3], "self");
    const WId hwnd = static_cast<std::uint32_t>(parts[2].toLongLong());
    ASSERT_NE(hwnd, 0u);
    QWidget* host = QWidget::find(hwnd);
    ASSERT_EQ(host, pages->GetPanel(2)->FramePanel());
    auto* own = new QLabel(QStringLiteral("plugin"), host);
    own->show();
    EXPECT_TRUE(own->isVisible());
    EXPECT_TRUE(pages->GetPanel(2)->isAncestorOf(own));
    // A panel without a content panel has none.
    auto* bare = new TVxBtnPanel;
    pages->AddPanel(bare);
    File(bare, u"/object/test/bare");
    EXPECT_EQ(Step(u"/object/test/bare", u"framehwnd"), PanelCode(S_OK) + u"|" + PanelCode(S_OK) + u"|0|self");
}

TEST_F(PanelTest, ASinkRemovesItsOwnPanel)
{
    Hook(kPanelB, u"remove:/object/test/pages|1", u"R");
    QPointer<TVxBtnPanel> b = pages->GetPanel(1);
    pages->GetPanel(0)->TitleClick();
    // B's OnHide: its sink took B out of the set at once, the set went on.
    EXPECT_EQ(pages->GetPanelCount(), 1);
    EXPECT_EQ(ActiveTitle(), "A");
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(b);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(b.isNull());
    // Gone: its members fail, FramePanel still answers the wrapper.
    Variant result;
    EXPECT_EQ(probe->CallByName(kPanelB, u"Title", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
    const QStringList frame = QString::fromStdU16String(Step(kPanelB, u"framehwnd")).split('|');
    ASSERT_EQ(frame.size(), 4);
    EXPECT_EQ(frame[0], QString::fromStdU16String(PanelCode(S_OK)));
    EXPECT_EQ(frame[1], QString::fromStdU16String(PanelCode(VX_E_VCLOBJECT_DESTROYED)));
    EXPECT_EQ(frame[3], "self");
}

TEST_F(PanelTest, TheProgramsHandlersComeBackWhenTheWrappersGo)
{
    Hook(kPanelA, u"record", u"A");
    Hook(kPanelPages, u"record", u"P");
    probe.Reset();
    manager.reset();
    FreeVCLComObjectFactory();
    programNotes.clear();
    pages->GetPanel(0)->TitleClick();
    // Only the program's handlers are left.
    EXPECT_EQ(ActiveTitle(), "A");
    ASSERT_GE(programNotes.size(), 2u);
    EXPECT_EQ(programNotes.front(), "program.OnChanging");
    EXPECT_EQ(programNotes.back(), "program.OnTitleClick(A)");
}

} // namespace
