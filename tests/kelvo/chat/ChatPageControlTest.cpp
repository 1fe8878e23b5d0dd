// The information column of a one-to-one chat window on Qt's offscreen
// platform: tab order by key, session pages, widths, and the side panels of
// the real registry reaching every page control through the bus.
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/FakeJingleSessions.h"
#include "kelvo/chat/TestChatPageHost.h"
#include "kelvo/chatpages/ChatUrlTabSheet.h"
#include "kelvo/chatpanel/ChatWindowPanel.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/pluginui/VxMainFrameService.h"
#include "kelvo/userinfo/UserInfo.h"
#include "platform/loop/MessageLoop.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using vxtest::FakeAudioSession;
using vxtest::FakeDesktopSession;
using vxtest::FakeFileSession;
using vxtest::FakeVideoSession;
using vxtest::TestChatPageHost;

namespace {

// A plugin's window inside a page: what the page told it.
class FakeEmbedWindow : public VxImplements<TVxDispatchObject, IVxEmbedWindow> {
public:
    // The comma operator stores the value and then yields S_OK, so the page's calls end up in
    // plain fields that a test can read.
    HRESULT SetParentWindow(std::int64_t window) override { return Parent = window, S_OK; }
    HRESULT Get_Left(std::int32_t* r) override { return *r = Left, S_OK; }
    HRESULT Set_Left(std::int32_t v) override { return Left = v, S_OK; }
    HRESULT Get_Top(std::int32_t* r) override { return *r = Top, S_OK; }
    HRESULT Set_Top(std::int32_t v) override { return Top = v, S_OK; }
    HRESULT Get_Width(std::int32_t* r) override { return *r = Width, S_OK; }
    HRESULT Set_Width(std::int32_t v) override { return Width = v, S_OK; }
    HRESULT Get_Height(std::int32_t* r) override { return *r = Height, S_OK; }
    HRESULT Set_Height(std::int32_t v) override { return Height = v, S_OK; }
    HRESULT Get_Hint(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Get_Visible(WordBool* r) override { return *r = Visible, S_OK; }
    HRESULT Set_Visible(WordBool v) override { return Visible = v, S_OK; }
    HRESULT Get_Enabled(WordBool* r) override { return *r = VARIANT_TRUE, S_OK; }
    HRESULT Set_Enabled(WordBool) override { return S_OK; }
    HRESULT Get_HWND(std::int64_t* r) override { return *r = 0, S_OK; }

    std::int64_t Parent = 0;
    // -1 marks a bound the page has not set, so the 0 expected for Left and Top can only come from
    // a call. Visible starts as false for the same reason.
    std::int32_t Left = -1, Top = -1, Width = -1, Height = -1;
    WordBool Visible = VARIANT_FALSE;
};

// Makes a window for each request and keeps it beside the service that asked: Services[i] belongs
// to Windows[i], and the number of windows tells how often a page asked for one.
class FakeWindowFactory : public VxImplements<TVxDispatchObject, IVxEmbedWindowFactory> {
public:
    HRESULT New(IVxChatWindowService* service, IVxEmbedWindow** window) override
    {
        // A bare pointer, kept to compare addresses; it holds no reference and must not be used
        // once its chat window is gone.
        Services.push_back(service);
        auto made = MakeCom<FakeEmbedWindow>();
        // This reference keeps the window readable for the test after a page has released its own.
        // The caller gets a separate one, detached below so that the temporary does not release
        // it.
        Windows.push_back(made);
        *window = ComPtr<IVxEmbedWindow>(made.Get()).Detach();
        return S_OK;
    }
    std::vector<IVxChatWindowService*> Services;
    std::vector<ComPtr<FakeEmbedWindow>> Windows;
};

// The tabs in order, "~" before a hidden one.
QStringList Tabs(const TVxChatPageControl& pages)
{
    QStringList tabs;
    // Hidden tabs keep their index and are listed too. The sum binds tighter than the stream
    // operator, so prefix and caption become one entry, as in "~S900".
    for (int i = 0; i < pages.count(); ++i)
        tabs << (pages.isTabVisible(i) ? QString() : QStringLiteral("~")) + pages.tabText(i);
    return tabs;
}

// Sets up the global configuration and a real main frame service, whose panel registry the tests
// drive through Panels(). A new panel and changes to it need Deliver() before open chat windows
// show them, while Remove and Terminated() have done their work when they return.
class ChatPageControlTest : public vxtest::HostFixture {
protected:
    // The application comes first, as Qt allows no widget without it. The service is published
    // before a test builds its chat page hosts.
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
        CreateGlobalConfigData();
        FService = MakeCom<TVxMainFrameService>();
        SetMainFrameService(FService.Get());
    }
    void TearDown() override
    {
        // A test's frame functions may capture its locals by reference, and those are gone by now;
        // left in place, a later test's page would call into them.
        SetSessionPageFrames({});
        if (FTerminate)
            (void)RemoveEvent(FTerminate);
        // The global pointer is cleared before the fixture drops its reference, so that nobody
        // finds a released service through it.
        SetMainFrameService(nullptr);
        FService = nullptr;
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }

    TVxChatWindowPanel& Panels() { return *FService->ChatWindowPanel(); }

    // Title and visibility are set here because a new panel starts hidden and without a caption.
    // The checks are EXPECT, since a failing ASSERT returns without a value and cannot stand in a
    // function that returns a handle.
    std::int32_t AddPanel(std::int32_t weight, const WideString& title, bool visible = true,
                          IVxEmbedWindowFactory* factory = nullptr)
    {
        std::int32_t handle = 0;
        EXPECT_EQ(Panels().InsertNormalPanel(weight, factory, &handle), S_OK);
        EXPECT_EQ(Panels().Set_Title(handle, title), S_OK);
        EXPECT_EQ(Panels().Set_Visible(handle, visible ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        return handle;
    }

    // The bus's queued events reach the page controls.
    void Deliver() { loop.ProcessMessages(); }

    // The library's announcement that a Jingle session ended.
    void Terminated(const WideString& sessionID)
    {
        // The event is registered at the first call and reused after that; TearDown removes it,
        // taking 0 to mean that it was never registered.
        if (!FTerminate) {
            ASSERT_EQ(RegisterEvent(u"/event/xmpp/jingle/session/terminate", &FTerminate), S_OK);
        }
        // Fired synchronously: the pages have reacted when this returns, so the tests check them
        // without Deliver(). The session id travels in the second argument and decides which page
        // is meant.
        FireSyncNoResultEvent(FTerminate, Variant(0), Variant(sessionID));
    }

    MessageLoop loop;
    ComPtr<TVxMainFrameService> FService;
    std::int32_t FTerminate = 0;
};

TEST_F(ChatPageControlTest, TabsFollowTheirKeys)
{
    // "card", "file", "video", "audio", "desktop"; "panel N" a visible side
    // panel of weight N; "sheet N" a bare page added with key N.
    struct Case {
        const char* rule;
        std::vector<std::string> steps;
        QStringList tabs;
    };
    // Keys rise from left to right whatever the order of the steps: with the card at 500, a "panel
    // 100" added last still lands at index 0.
    const std::vector<Case> cases = {
        {"a panel below the card's 500 comes first", {"card", "panel 100"}, {"P100", "VCard"}},
        {"505 sits between the file page and the video page",
         {"card", "file", "video", "panel 505"},
         {"VCard", "File", "P505", "Video"}},
        {"equal weights keep the order of registration",
         {"panel 300", "panel 300", "card"},
         {"P300", "P300", "VCard"}},
        {"a low panel goes before pages that came earlier", {"video", "card", "panel 100"}, {"P100", "VCard", "Video"}},
        {"the desktop page follows the call page", {"desktop", "audio", "card"}, {"VCard", "Audio", "Assistance"}},
        {"a page of the greatest key stays last with its tab hidden, a smaller one shows",
         {"card", "sheet 900", "sheet 600"},
         {"VCard", "S600", "~S900"}},
    };
    // Counts on through all cases, so that no two sessions share an id; steps that make no session
    // use up a number as well.
    int sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        TestChatPageHost host;
        TVxChatPageControl& pages = *host.Pages;
        for (const std::string& step : c.steps) {
            const std::string kind = step.substr(0, step.find(' '));
            // "panel 505" has the kind "panel", 5 of 9 characters, and substr(6) gives "505".
            // "card" has no space, so it is all kind and gets key 0; substr(5) on its 4 characters
            // would throw.
            const int key = kind.size() < step.size() ? std::stoi(step.substr(kind.size() + 1)) : 0;
            const WideString id = u"s" + Utf8ToWide(std::to_string(++sessions));
            if (kind == "card")
                pages.ShowUserInfo();
            else if (kind == "file")
                pages.ShowJingleSession(MakeCom<FakeFileSession>(id)->Unknown());
            else if (kind == "video")
                pages.ShowJingleSession(MakeCom<FakeVideoSession>(id)->Unknown());
            else if (kind == "audio")
                pages.ShowJingleSession(MakeCom<FakeAudioSession>(id)->Unknown());
            else if (kind == "desktop")
                pages.ShowJingleSession(MakeCom<FakeDesktopSession>(id)->Unknown());
            else if (kind == "panel") {
                AddPanel(key, u"P" + Utf8ToWide(std::to_string(key)));
                // Delivered at each step, so that the page is inserted among those of the earlier
                // steps before the next one runs.
                Deliver();
            } else if (kind == "sheet") {
                pages.AddSheet<TVxChatTabSheet>(key)->SetCaption(QStringLiteral("S%1").arg(key));
            }
        }
        EXPECT_EQ(Tabs(pages), c.tabs);
        // The panels live in the fixture's service and would outlast this case's host, so they go
        // before the next case. Counting down keeps i - 1 valid while the list shrinks, and
        // testing i > 0 first keeps the unsigned index from wrapping.
        for (std::size_t i = Panels().PanelCount(); i > 0; --i)
            ASSERT_EQ(Panels().Remove(Panels().GetPanel(i - 1)->Handle), S_OK);
    }
}

TEST_F(ChatPageControlTest, OneCallPageOneDesktopPageOneFilePage)
{
    // The recorded pointers hold no reference; they can be compared because the test keeps audio,
    // file1 and file2 alive to its end.
    std::vector<std::pair<QWidget*, IVxJingleFileSession*>> rows;
    std::vector<IVxJingleAudioSession*> callPanel;
    // Captured by reference below, so changing it later alters the answer of the frames already
    // installed.
    bool asking = true;
    TVxSessionPageFrames frames;
    frames.FileList = [](QWidget* page) { return new QWidget(page); };
    frames.AddFileSession = [&](QWidget* list, IVxJingleFileSession* s) { rows.emplace_back(list, s); };
    frames.Audio = [&](QWidget* page, IVxJingleAudioSession* s) {
        callPanel.push_back(s);
        return new QWidget(page);
    };
    frames.Desktop = [](QWidget* page, IVxJingleVNCSession*) { return new QWidget(page); };
    frames.DesktopAsking = [&](QWidget*) { return asking; };
    SetSessionPageFrames(frames);

    TestChatPageHost host;
    TVxChatPageControl& pages = *host.Pages;
    const auto audio = MakeCom<FakeAudioSession>(u"a1");
    const auto desktop = MakeCom<FakeDesktopSession>(u"d1");
    const auto file1 = MakeCom<FakeFileSession>(u"f1");
    const auto file2 = MakeCom<FakeFileSession>(u"f2");

    pages.ShowJingleSession(audio->Unknown());
    ASSERT_TRUE(pages.AudioPage());
    EXPECT_EQ(pages.currentWidget(), pages.AudioPage());
    EXPECT_TRUE(pages.HasMediaSession());
    // The call panel only got the session (it asks the user itself).
    ASSERT_EQ(callPanel.size(), 1u);
    EXPECT_EQ(callPanel[0], static_cast<IVxJingleAudioSession*>(audio.Get()));

    // A second call of either kind, a second desktop session: no page.
    pages.ShowJingleSession(MakeCom<FakeVideoSession>(u"v2")->Unknown());
    // The call under way bars both kinds, as audio and video share one place. The desktop session
    // has a place of its own, so d1 gets a page beside a1.
    pages.ShowJingleSession(MakeCom<FakeAudioSession>(u"a2")->Unknown());
    pages.ShowJingleSession(desktop->Unknown());
    pages.ShowJingleSession(MakeCom<FakeDesktopSession>(u"d2")->Unknown());
    EXPECT_FALSE(pages.VideoPage());
    EXPECT_EQ(pages.AudioPage()->SessionID(), u"a1");
    EXPECT_EQ(pages.VNCPage()->SessionID(), u"d1");
    EXPECT_EQ(callPanel.size(), 1u);

    // Two file sessions, one tab with two rows; the page keeps no session.
    pages.ShowJingleSession(file1->Unknown());
    pages.ShowJingleSession(file2->Unknown());
    ASSERT_TRUE(pages.FilePage());
    EXPECT_EQ(pages.currentWidget(), pages.FilePage());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, pages.FilePage()->TransferList());
    EXPECT_EQ(rows[1].first, pages.FilePage()->TransferList());
    EXPECT_EQ(rows[0].second, static_cast<IVxJingleFileSession*>(file1.Get()));
    EXPECT_EQ(rows[1].second, static_cast<IVxJingleFileSession*>(file2.Get()));
    EXPECT_FALSE(pages.FilePage()->Session());
    // Something that is no session of these kinds: nothing.
    pages.ShowJingleSession(static_cast<IVxChatWindowService*>(host.Service.Get()));
    // Key order, not order of arrival: the file page was opened last and stands first.
    EXPECT_EQ(Tabs(pages), (QStringList{"File", "Audio", "Assistance"}));

    // Another id's end frees nothing; file pages stay at their sessions' end;
    // the desktop page stays while its frame asks the user.
    Terminated(u"elsewhere");
    Terminated(u"f1");
    Terminated(u"d1");
    EXPECT_EQ(Tabs(pages), (QStringList{"File", "Audio", "Assistance"}));
    // The end of d1 is announced again because its page stayed the first time; with no question
    // open in its frame, the same event now frees it.
    asking = false;
    Terminated(u"d1");
    Terminated(u"a1");
    EXPECT_FALSE(pages.AudioPage());
    EXPECT_FALSE(pages.VNCPage());
    EXPECT_FALSE(pages.HasMediaSession());
    EXPECT_EQ(Tabs(pages), QStringList{"File"});

    // Once the call ended, a new one gets its page.
    pages.ShowJingleSession(MakeCom<FakeVideoSession>(u"v3")->Unknown());
    EXPECT_TRUE(pages.VideoPage());
    EXPECT_TRUE(pages.HasMediaSession());
}

TEST_F(ChatPageControlTest, TheColumnTakesTheWidthOfTheShownPage)
{
    TestChatPageHost host;
    TVxChatPageControl& pages = *host.Pages;
    pages.ShowUserInfo();
    pages.ShowUserInfo();
    EXPECT_EQ(pages.count(), 1);
    ASSERT_TRUE(pages.UserInfoPage()->UserInfo());
    EXPECT_EQ(pages.UserInfoPage()->UserInfo()->JID(), u"bob@kelvo.local");
    EXPECT_EQ(host.LastWidth(), 160);

    pages.ShowJingleSession(MakeCom<FakeVideoSession>(u"v1")->Unknown());
    EXPECT_EQ(host.LastWidth(), 350);
    pages.setCurrentWidget(pages.UserInfoPage());
    EXPECT_EQ(host.LastWidth(), 160);
    pages.ShowJingleSession(MakeCom<FakeFileSession>(u"f1")->Unknown());
    EXPECT_EQ(host.LastWidth(), 220);

    // A panel's width reaches the column whichever page is shown, and its
    // page asks for it when shown.
    const std::int32_t panel = AddPanel(100, u"Notes");
    Deliver();
    ASSERT_TRUE(pages.PanelPage(panel));
    EXPECT_EQ(Panels().Set_Width(panel, 300), S_OK);
    Deliver();
    EXPECT_EQ(host.LastWidth(), 300);
    // The column went to 300 although the file page with its 220 is still current: neither
    // inserting a panel nor changing its width takes over the selection.
    EXPECT_EQ(pages.currentWidget(), pages.FilePage());
    // Goes by way of the card, whose 160 replaces the 300 left from above; otherwise the last
    // check would pass without the panel page having asked for its width.
    pages.setCurrentWidget(pages.UserInfoPage());
    pages.setCurrentWidget(pages.PanelPage(panel));
    EXPECT_EQ(host.LastWidth(), 300);
}

// Walks up the order of preference: the first visible tab, then the desktop page, then the call
// page, which wins even while the desktop page is open.
TEST_F(ChatPageControlTest, DefaultPage)
{
    TestChatPageHost host;
    TVxChatPageControl& pages = *host.Pages;
    pages.SelectDefaultPage(); // no page: nothing
    AddPanel(100, u"Hidden", false);
    Deliver();
    pages.SelectDefaultPage();
    EXPECT_EQ(pages.currentIndex(), 0); // one page: the first, shown or not
    pages.ShowUserInfo();
    // Weight 100 puts the hidden panel at index 0, before the card's 500. Making it current gives
    // SelectDefaultPage a selection it has to move.
    pages.setCurrentIndex(0);
    pages.SelectDefaultPage();
    EXPECT_EQ(pages.currentWidget(), pages.UserInfoPage()); // the first visible tab
    pages.ShowJingleSession(MakeCom<FakeDesktopSession>(u"d1")->Unknown());
    // Opening a page can select it already, so the selection is moved away first; otherwise the
    // check could pass without SelectDefaultPage doing anything.
    pages.setCurrentIndex(0);
    pages.SelectDefaultPage();
    EXPECT_EQ(pages.currentWidget(), pages.VNCPage());
    pages.ShowJingleSession(MakeCom<FakeAudioSession>(u"a1")->Unknown());
    pages.setCurrentIndex(0);
    pages.SelectDefaultPage();
    EXPECT_EQ(pages.currentWidget(), pages.AudioPage());
}

TEST_F(ChatPageControlTest, SidePanelsReachEveryChatWindow)
{
    const auto factory = MakeCom<FakeWindowFactory>();
    // Inserted before a chat window exists, so its insert event is still queued when LoadPanels
    // reads the registry. Weight 520 places its page after the card's 500.
    const std::int32_t early = AddPanel(520, u"Early", true, factory.Get());
    TestChatPageHost first;
    first.Pages->ShowUserInfo();
    first.Pages->LoadPanels();
    // The insert event of the panel LoadPanels already met adds no second page.
    Deliver();
    EXPECT_EQ(Tabs(*first.Pages), (QStringList{"VCard", "Early"}));
    ASSERT_EQ(factory->Windows.size(), 1u);
    EXPECT_EQ(factory->Services[0], static_cast<IVxChatWindowService*>(first.Service.Get()));

    // The plugin's window sits in the page, filling it.
    auto* page = dynamic_cast<TVxNormalWindowPanel*>(first.Pages->PanelPage(early));
    ASSERT_TRUE(page);
    FakeEmbedWindow& window = *factory->Windows[0];
    EXPECT_EQ(window.Parent, static_cast<std::int64_t>(page->winId()));
    EXPECT_EQ(window.Visible, VARIANT_TRUE);
    // The page has to be shown and current to get a real size from the layout. The check for a
    // width above 0 keeps the comparison of bounds from passing on an empty page.
    first.show();
    first.Pages->setCurrentWidget(page);
    ASSERT_GT(page->width(), 0);
    EXPECT_EQ(std::vector<std::int32_t>({window.Left, window.Top, window.Width, window.Height}),
              std::vector<std::int32_t>({0, 0, page->width(), page->height()}));

    // A window opened later and one without a service: the first gets a
    // window of its own, the second none.
    TestChatPageHost second;
    second.Pages->LoadPanels();
    TestChatPageHost third;
    // Cleared before LoadPanels, because the factory is given the service when a page asks for its
    // window. Without one the page is still made but the factory is not asked, so the count stops
    // at 2.
    third.Service = nullptr;
    third.Pages->LoadPanels();
    EXPECT_EQ(factory->Windows.size(), 2u);
    EXPECT_TRUE(third.Pages->PanelPage(early));

    // A new panel: a hidden tab without caption until the plugin sets them.
    std::int32_t late = 0;
    // Weight 10 is below the card's 500 and the early panel's 520, so this tab comes first in all
    // three windows and Tabs().first() reads it. With no factory, its page holds no plugin window.
    ASSERT_EQ(Panels().InsertNormalPanel(10, nullptr, &late), S_OK);
    EXPECT_NE(late, early);
    EXPECT_FALSE(first.Pages->PanelPage(late));
    Deliver();
    for (TestChatPageHost* host : {&first, &second, &third})
        EXPECT_EQ(Tabs(*host->Pages).first(), QStringLiteral("~"));
    EXPECT_EQ(Panels().Set_Title(late, u"Late"), S_OK);
    // 5 is neither 0 nor VARIANT_TRUE, which is -1: a plugin may pass another nonzero value for
    // true, and a comparison with VARIANT_TRUE would leave the tab hidden.
    EXPECT_EQ(Panels().Set_Visible(late, 5), S_OK);
    Deliver();
    for (TestChatPageHost* host : {&first, &second, &third})
        EXPECT_EQ(Tabs(*host->Pages).first(), QStringLiteral("Late"));
    // Its width reaches every chat window, whichever page it shows.
    EXPECT_EQ(Panels().Set_Width(late, 300), S_OK);
    Deliver();
    for (TestChatPageHost* host : {&first, &second, &third})
        EXPECT_EQ(host->LastWidth(), 300);

    // Remove takes the pages away before it returns; a second Remove
    // succeeds and fires nothing.
    std::vector<vxtest::TFired> removed;
    const auto sink =
        MakeCom<vxtest::TEventSink>(u"/event/main/chatwindowpanel/remove", &removed);
    const std::int32_t hook = HookEvent(u"/event/main/chatwindowpanel/remove", sink.Get());
    EXPECT_EQ(Panels().Remove(late), S_OK);
    for (TestChatPageHost* host : {&first, &second, &third})
        EXPECT_FALSE(host->Pages->PanelPage(late));
    EXPECT_EQ(Panels().Remove(late), S_OK);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].wParam.ToInt32(), late);
    EXPECT_TRUE(removed[0].lParam.IsEmpty());
    // The sink writes into the local vector, so it is unhooked before that vector goes out of
    // scope.
    UnHookEvent(hook);
    EXPECT_EQ(Tabs(*first.Pages), (QStringList{"VCard", "Early"}));
}

} // namespace
