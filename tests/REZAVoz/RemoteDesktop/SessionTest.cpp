// Sharer and viewer over a socket pair with an in-memory screen: updates,
// control, and broken streams. Main thread plus the owners' reading threads.
#include "SessionHarness.h"

#include "REZAVoz/RemoteDesktop/ColorTransfer.h"
#include "platform/sys/PaintTarget.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using namespace rd;
using namespace rdtest;
using namespace std::chrono_literals;

namespace {

// The screen as the viewer must see it: each pixel reduced to 8 bits and back.
std::vector<std::uint32_t> Reduced(const std::vector<std::uint32_t>& screen, int w, const TRDRect& area)
{
    std::vector<std::uint32_t> out;
    for (int y = area.Top; y < area.Bottom; ++y)
        for (int x = area.Left; x < area.Right; ++x)
            out.push_back(TranslatePixel8To32(TranslatePixel32To8(screen[std::size_t(y) * w + x])));
    return out;
}

// A session over an in-memory screen of w x h with a recording input sink.
struct FakeSession : Session {
    FakeSession(int w, int h, const TRDRect& area, std::int64_t paintTarget = 0)
        : FakeSession(area, std::make_unique<FakeScreen>(w, h), std::make_unique<RecordingInput>(), paintTarget)
    {
    }
    std::shared_ptr<RecordingInput::Log> input;

    // Screen changes drawn by the viewer, one after the other, until every
    // record either side sent before has been handled with its answers: the
    // sharer sends what it posted ahead of an update, and the viewer asks
    // for the next update only once it drew the last, after what its
    // reading thread sent meanwhile. A request, its grant and the viewer's
    // answer to that take three. Empty when they came, else what did not.
    std::string Settle()
    {
        static constexpr std::uint32_t kColours[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
        const TRDRect area = sharer->ScreenRect();
        for (int i = 0; i < 3; ++i) {
            screen->Fill(area, kColours[changes++ % 4]);
            if (!Until([&] { return viewer->Bitmap() == Reduced(screen->Pixels(), width, area); }))
                return "screen change " + std::to_string(changes) + " did not reach the viewer";
        }
        return {};
    }

private:
    int width = 0;
    int changes = 0;

    FakeSession(const TRDRect& area, std::unique_ptr<FakeScreen>&& s, std::unique_ptr<RecordingInput>&& in,
                std::int64_t paintTarget)
        : FakeSession(area, std::move(s), std::move(in), s.get(), in->log, paintTarget)
    {
    }
    FakeSession(const TRDRect& area, std::unique_ptr<FakeScreen>&& s, std::unique_ptr<RecordingInput>&& in,
                FakeScreen* screenPtr, std::shared_ptr<RecordingInput::Log> log, std::int64_t paintTarget)
        : Session(std::move(s), std::move(in), area, paintTarget), input(std::move(log))
    {
        screen = screenPtr;
        width = screenPtr->Width();
    }
};

} // namespace

TEST(RDSession, ViewerPictureFollowsFullAndIncrementalUpdates)
{
    for (const TRDRect area : {TRDRect{0, 0, 320, 200}, TRDRect{40, 30, 240, 130}}) {
        FakeSession s(320, 200, area);
        s.screen->Fill({0, 0, 320, 100}, 0x00FF8040);
        auto expect = [&] { return Reduced(s.screen->Pixels(), 320, area); };
        EXPECT_TRUE(s.Until([&] { return s.viewer->Bitmap() == expect(); })) << "full update";
        EXPECT_EQ(s.viewer->ServerInfo().Width, area.Width());

        // Changes after the first picture reach the viewer as changed rectangles.
        s.screen->Fill({100, 100, 101, 101}, 0x00FFFFFF);
        s.screen->Fill({50, 60, 190, 120}, 0x000000FF);
        EXPECT_TRUE(s.Until([&] { return s.viewer->Bitmap() == expect(); })) << "incremental update";
        // A hidden drawing window paints nothing, yet the picture follows; showing it repaints it whole.
        std::vector<TRDRect> paints;
        s.viewer->OnPaint = [&](const TRDRect& r) { paints.push_back(r); };
        s.viewer->DrawWindowMessage(0x0018 /* show window */, 0, 0);
        s.screen->Fill({0, 0, 320, 200}, 0x00102030);
        EXPECT_TRUE(s.Until([&] { return s.viewer->Bitmap() == expect(); })) << "whole screen changed";
        EXPECT_TRUE(paints.empty());
        s.viewer->DrawWindowMessage(0x0018, 1, 0);
        EXPECT_EQ(paints, (std::vector<TRDRect>{{0, 0, area.Width(), area.Height()}}));
        s.viewer->OnPaint = nullptr;
    }
}

// A cursor record of a 16 x 16 monochrome cursor with its hot spot at (2, 3):
// rows 0-3 white, 4-7 black, 8-11 transparent, 12-15 inverting.
std::vector<std::uint8_t> MonochromeCursorRecord()
{
    std::vector<std::uint8_t> r = {RESPONSE_CURSORCHANGED, 2, 0, 3, 0, 1, 0, 16, 0, 32, 0, 1};
    for (int row = 0; row < 32; ++row) {
        const bool andRow = row < 16;
        const int y = row % 16;
        const bool bit = andRow ? y >= 8 : (y < 4 || y >= 12);
        r.push_back(bit ? 0xFF : 0x00);
        r.push_back(bit ? 0xFF : 0x00);
    }
    return r;
}

TEST(RDSession, TheViewerDrawsThePictureAndTheSharersCursorIntoItsPaintTarget)
{
    std::vector<std::uint8_t> pixels(64 * 48 * 4, 0);
    const std::int64_t target =
        vx::RegisterPaintTarget({pixels.data(), 64, 48, 64 * 4, vx::TVxPixelFormat::Bgrx32, nullptr});
    const auto at = [&](int x, int y) {
        const std::uint8_t* p = &pixels[std::size_t(y * 64 + x) * 4];
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    };
    {
        FakeSession s(64, 48, {0, 0, 64, 48}, target);
        s.screen->Fill({0, 0, 64, 48}, 0x00FF8040);
        const std::uint32_t bg = TranslatePixel8To32(TranslatePixel32To8(0x00FF8040));
        ASSERT_TRUE(s.Until([&] { return at(0, 0) == bg && at(63, 47) == bg; }));

        // Received while the pointer's place is unknown: nothing is drawn over the picture.
        const auto record = MonochromeCursorRecord();
        s.pipe.Sender(0)(record.data(), record.size());
        ASSERT_TRUE(s.Until([&] { return s.viewer->CursorPosition() == std::make_pair(-1000, -1000); }));
        s.viewer->RequestControl();
        s.sharer->StartControl();
        ASSERT_TRUE(s.Until([&] { return s.viewer->Controled(); }));
        // The viewer moves the sharer's pointer: the cursor's hot spot follows.
        s.viewer->DrawWindowMessage(WM_MOUSEMOVE, 0, (20 << 16) | 10);
        EXPECT_EQ(s.viewer->CursorPosition(), std::make_pair(10, 20));
        ASSERT_TRUE(s.Until([&] { return at(8, 17) == 0x00FFFFFF; }));
        EXPECT_EQ(at(8, 17 + 5), 0u);
        EXPECT_EQ(at(8, 17 + 9), bg);
        EXPECT_EQ(at(8, 17 + 13), bg ^ 0x00FFFFFF);
        EXPECT_EQ(at(8 + 16, 17), bg);
        EXPECT_EQ(s.viewer->Bitmap()[17 * 64 + 8], bg); // drawn over, never into the picture
        // Moved on: the old place shows the picture again.
        s.viewer->DrawWindowMessage(WM_MOUSEMOVE, 0, (40 << 16) | 30);
        EXPECT_EQ(at(8, 17), bg);
        EXPECT_EQ(at(28, 37), 0x00FFFFFFu);
    }
    vx::UnregisterPaintTarget(target);
}

TEST(RDCursor, OnlyWellFormedCursorsAreDrawn)
{
    const auto mono = [](std::uint16_t w, std::uint16_t h, std::size_t bytes) {
        TRDCursorInfo c;
        c.HasMask = true;
        c.Mask = {w, h, 1, std::vector<std::uint8_t>(bytes, 0)};
        return c;
    };
    TRDSoftCursor out;
    EXPECT_TRUE(MakeSoftCursor(mono(16, 32, 64), out));
    EXPECT_EQ(out.Width, 16);
    EXPECT_EQ(out.Height, 16);
    EXPECT_FALSE(MakeSoftCursor(mono(16, 31, 62), out));  // AND over XOR needs an even height
    EXPECT_FALSE(MakeSoftCursor(mono(16, 32, 63), out));  // rows of unequal length
    EXPECT_FALSE(MakeSoftCursor(mono(16, 32, 32), out));  // too short for its rows
    EXPECT_FALSE(MakeSoftCursor(mono(0, 0, 0), out));
    TRDCursorInfo noMask;
    noMask.HasColor = true;
    noMask.Color = {1, 1, 32, {1, 2, 3, 4}};
    EXPECT_FALSE(MakeSoftCursor(noMask, out));

    TRDCursorInfo colour = mono(8, 2, 2);
    colour.X = 9; // a hot spot outside the cursor stays on its edge
    colour.HasColor = true;
    colour.Color = {8, 2, 32, std::vector<std::uint8_t>(64, 0)};
    colour.Color.Bits[4 * 3 + 0] = 0x30; // pixel (3, 0): blue, green, red
    colour.Color.Bits[4 * 3 + 1] = 0x20;
    colour.Color.Bits[4 * 3 + 2] = 0x10;
    ASSERT_TRUE(MakeSoftCursor(colour, out));
    EXPECT_EQ(out.Xor[3], 0x00102030u);
    EXPECT_EQ(out.And[3], 0u);
    EXPECT_EQ(out.HotX, 7);
    colour.Color.BitsPerPixel = 8;
    EXPECT_FALSE(MakeSoftCursor(colour, out));
    colour.Color = {8, 1, 32, std::vector<std::uint8_t>(32, 0)};
    EXPECT_FALSE(MakeSoftCursor(colour, out)); // colour and mask of different sizes
}

TEST(RDSession, ControlOnlyAfterTheHostGrantsIt)
{
    FakeSession s(200, 100, {0, 0, 200, 100});
    ASSERT_TRUE(s.Until([&] { return s.viewer->ServerInfo().Width == 200; }));
    auto lines = [&] {
        std::lock_guard lock(s.input->m);
        return s.input->lines;
    };
    // Without a grant the viewer sends no input and the sharer replays none.
    s.viewer->DrawWindowMessage(WM_KEYDOWN, 0x41, 0);
    const std::uint8_t raw[] = {REQUEST_MOUSEUPDATE, 1, 5, 0, 6, 0, REQUEST_KEYBORDUPDATE, 1, 0x41, 0, 0, 0,
                                REQUEST_CLIPBOARDCHANGED, 2, 0, 0, 0, 'h', 'i'};
    s.pipe.Sender(1)(raw, sizeof raw);
    s.viewer->RequestControl();
    ASSERT_TRUE(s.Until([&] { return s.requests == 1; })) << "a request reaches the host";
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(s.sharer->Controled()) << "a request never grants";

    s.sharer->StartControl();
    ASSERT_TRUE(s.Until([&] { return s.viewer->Controled(); }));
    // Messages of the host's drawing window reach its own procedure first, then the viewer.
    const vx::HWND view = s.view.Handle();
    EXPECT_EQ(vx::SendMessage(view, WM_MOUSEMOVE, MK_LBUTTON, (20 << 16) | 10), 7);
    vx::SendMessage(view, WM_MOUSEMOVE, MK_LBUTTON, (20 << 16) | 11);
    vx::SendMessage(view, WM_MOUSEWHEEL, vx::WPARAM(0xFF88) << 16, (20 << 16) | 11);
    vx::SendMessage(view, WM_KEYUP, 0x41, 0);
    EXPECT_EQ(s.viewSaw, 4);
    s.viewer->ClipboardChanged("hello");
    const std::vector<std::string> replayed = {"move 10,20", "button 1 down", "move 11,20", "move 11,20",
                                               "button 1 up", "wheel backward", "key 65 up", "clipboard hello"};
    EXPECT_TRUE(s.Until([&] { return lines().size() >= replayed.size(); }));
    EXPECT_EQ(lines(), replayed);

    // Clipboard text goes both ways, and text just received is not sent back.
    std::mutex clipLock;
    std::vector<std::string> viewerClip;
    s.viewer->OnClipboardText = [&](const std::string& t) {
        std::lock_guard lock(clipLock);
        viewerClip.push_back(t);
    };
    s.sharer->ClipboardChanged("hello");
    s.sharer->ClipboardChanged("from host \u4e2d");
    EXPECT_TRUE(s.Until([&] {
        std::lock_guard lock(clipLock);
        return !viewerClip.empty();
    }));
    s.viewer->ClipboardChanged("from host \u4e2d");
    s.viewer->ClipboardChanged("again");
    EXPECT_TRUE(s.Until([&] { return lines().size() > replayed.size(); }));
    EXPECT_EQ(lines().back(), "clipboard again");
    EXPECT_EQ(viewerClip, std::vector<std::string>{"from host \u4e2d"});

    // The host ends control: the viewer learns it and stops sending.
    s.sharer->StopControl();
    EXPECT_TRUE(s.Until([&] { return !s.viewer->Controled(); }));
    s.viewer->DrawWindowMessage(WM_KEYDOWN, 0x42, 0);
    // Asked and granted again, then the session ends: control ends with it.
    s.viewer->RequestControl();
    s.sharer->StartControl();
    EXPECT_TRUE(s.Until([&] { return s.viewer->Controled(); }));
    s.sharer->SendTerminate();
    EXPECT_TRUE(s.Until([&] { return s.viewerEnded.load(); }));
    const std::vector<bool> onOffTwice{true, false, true, false};
    EXPECT_TRUE(s.Until([&] { return s.sharerChanges.Seen() == onOffTwice; }));
    EXPECT_EQ(s.sharerChanges.Seen(), onOffTwice);
    EXPECT_EQ(s.viewerChanges.Seen(), onOffTwice);
    EXPECT_EQ(lines().size(), replayed.size() + 1);
    s.viewer->UninitClient();
    EXPECT_EQ(vx::SendMessage(view, WM_KEYUP, 0x42, 0), 7);
    EXPECT_EQ(s.viewSaw, 5);
}

// A sharer may not declare control the viewer never asked for: such records
// are ignored (and the control given back), and no clipboard text is taken in
// meanwhile; the viewer's own request, once granted, gives control as before.
TEST(RDSession, AnUnaskedGrantGivesNoControl)
{
    const TRDRect area{0, 0, 64, 48};
    FakeSession s(64, 48, area);
    std::mutex clipLock;
    std::vector<std::string> viewerClip;
    s.viewer->OnClipboardText = [&](const std::string& t) {
        std::lock_guard lock(clipLock);
        viewerClip.push_back(t);
    };
    ASSERT_TRUE(s.Until([&] { return s.viewer->Bitmap() == Reduced(s.screen->Pixels(), 64, area); }));

    const std::vector<std::vector<std::uint8_t>> hostile = {
        {RESPONSE_CONTRLSERVER, 1, RESPONSE_CLIPBOARDCHANGED, 6, 0, 0, 0, 's', 't', 'o', 'l', 'e', 'n'},
        {RESPONSE_CONTRLSERVER, 0xFF, RESPONSE_CLIPBOARDCHANGED, 2, 0, 0, 0, 'h', 'i'},
    };
    for (const auto& record : hostile)
        s.pipe.Sender(0)(record.data(), record.size());
    // A change of the screen reaches the viewer after them: then they were read.
    s.screen->Fill({0, 0, 64, 48}, 0x00102030);
    ASSERT_TRUE(s.Until([&] { return s.viewer->Bitmap() == Reduced(s.screen->Pixels(), 64, area); }));
    EXPECT_FALSE(s.viewer->Controled());
    // A sharer that grants what this viewer did not ask for (a request in
    // its name) is given it back: it does not go on showing control.
    const std::uint8_t notAsked[] = {REQUEST_CONTROLSERVER, 1};
    s.pipe.Sender(1)(notAsked, sizeof notAsked);
    ASSERT_TRUE(s.Until([&] { return s.requests == 1; }));
    s.sharer->StartControl();
    EXPECT_TRUE(s.Until([&] { return s.sharerChanges.Seen() == std::vector<bool>{true, false}; }));
    EXPECT_FALSE(s.viewer->Controled());
    // The viewer's own request reaches the sharer only while it has no control.
    s.viewer->RequestControl();
    ASSERT_TRUE(s.Until([&] { return s.requests == 2; }));
    s.sharer->StartControl();
    // The flag turns before the change is reported: wait for the report itself.
    ASSERT_TRUE(s.Until([&] { return !s.viewerChanges.Seen().empty(); }));
    EXPECT_TRUE(s.viewer->Controled());
    EXPECT_EQ(s.viewerChanges.Seen(), std::vector<bool>{true});
    std::lock_guard lock(clipLock);
    EXPECT_TRUE(viewerClip.empty());
}

// Control needs the viewer's request and the sharer's grant, in either
// order: a grant before the request is an offer, which the request takes
// without asking the host again. After every step both sides agree on who
// holds control.
TEST(RDSession, BothSidesAgreeOnControlInEveryOrderOfTheButtons)
{
    enum Holder { kNone, kOffered, kViewer };
    enum Button { kGive, kWithdraw, kAsk, kGiveBack, kGiveAndAsk, kAskAndGive, kEnd };
    struct Step {
        Button button;
        Holder holder;
        int requests; // put to the host so far; -1: either way
    };
    struct Row {
        const char* order;
        std::vector<Step> steps;
    } rows[] = {
        {"the sharer gives first", {{kGive, kOffered, 0}, {kAsk, kViewer, 0}}},
        {"the viewer asks first", {{kAsk, kNone, 1}, {kGive, kViewer, 1}}},
        {"both at once", {{kGiveAndAsk, kViewer, -1}}},
        {"both at once, the viewer first", {{kAskAndGive, kViewer, -1}}},
        {"the offer withdrawn before the request", {{kGive, kOffered, 0}, {kWithdraw, kNone, 0}, {kAsk, kNone, 1}}},
        // A request counts once: taken back or refused, it is spent on
        // both sides, and the next grant is an offer again.
        {"control taken back, then the sharer gives first",
         {{kAsk, kNone, 1}, {kGive, kViewer, 1}, {kWithdraw, kNone, 1}, {kGive, kOffered, 1}, {kAsk, kViewer, 1}}},
        {"control taken back, then the viewer asks first",
         {{kAsk, kNone, 1}, {kGive, kViewer, 1}, {kWithdraw, kNone, 1}, {kAsk, kNone, 2}, {kGive, kViewer, 2}}},
        {"a request refused, then the sharer gives first",
         {{kAsk, kNone, 1}, {kWithdraw, kNone, 1}, {kGive, kOffered, 1}, {kAsk, kViewer, 1}}},
        {"a request refused, then the viewer asks first",
         {{kAsk, kNone, 1}, {kWithdraw, kNone, 1}, {kAsk, kNone, 2}, {kGive, kViewer, 2}}},
        {"the viewer gives control back and asks again",
         {{kGive, kOffered, 0}, {kAsk, kViewer, 0}, {kGiveBack, kNone, 0}, {kGive, kOffered, 0}, {kAsk, kViewer, 0}}},
        {"the session ends on an offer", {{kGive, kOffered, 0}, {kEnd, kNone, 0}}},
    };
    const char* const kHolders[] = {"no one", "offered", "the viewer"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.order);
        FakeSession s(64, 48, {0, 0, 64, 48});
        ASSERT_TRUE(s.Until([&] { return s.viewer->ServerInfo().Width == 64; }))
            << "the screen information did not reach the viewer";
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = row.steps[i];
            switch (step.button) {
            case kGive: s.sharer->StartControl(); break;
            case kWithdraw: s.sharer->StopControl(); break;
            case kAsk: s.viewer->RequestControl(); break;
            case kGiveBack: s.viewer->StopControl(); break;
            case kGiveAndAsk: s.sharer->StartControl(), s.viewer->RequestControl(); break;
            case kAskAndGive: s.viewer->RequestControl(), s.sharer->StartControl(); break;
            case kEnd: s.sharer->Terminate(); break;
            }
            // The viewer's request stands while it holds control, or after
            // its press until the sharer answers.
            const bool asking = step.holder == kViewer || (step.button == kAsk && step.holder == kNone);
            const auto disagreement = [&]() -> std::string {
                std::string seen;
                const auto look = [&](const char* what, bool is, bool expected) {
                    if (is != expected)
                        seen += std::string(seen.empty() ? "" : ", ") + what + (is ? " yes" : " no");
                };
                look("sharer controlled", s.sharer->Controled(), step.holder == kViewer);
                look("sharer offering", s.sharer->ControlOffered(), step.holder == kOffered);
                look("viewer controlling", s.viewer->Controled(), step.holder == kViewer);
                look("viewer asking", s.viewer->ControlAsked(), asking);
                if (step.requests >= 0 && s.requests != step.requests)
                    seen += (seen.empty() ? "" : ", ") + std::to_string(s.requests) + " requests";
                return seen;
            };
            // The session's end writes nothing: there is nothing to wait for.
            const bool settles = step.button != kEnd;
            if (const std::string stalled = settles ? s.Settle() : ""; !stalled.empty()) {
                ADD_FAILURE() << stalled;
                break;
            }
            if (const std::string seen = disagreement(); !seen.empty()) {
                ADD_FAILURE() << "held by " << kHolders[step.holder] << " expected; seen: " << seen;
                break; // the row's later steps start from a state it did not mean
            }
            // Nothing still on its way changes it.
            if (const std::string stalled = settles ? s.Settle() : ""; !stalled.empty()) {
                ADD_FAILURE() << stalled;
                break;
            }
            EXPECT_EQ(disagreement(), "") << "changed after both sides agreed";
        }
    }
}

// Start Control before the viewer asked gives control to no one, not for a
// moment: nothing goes to the viewer and neither side reports a change until
// the viewer's request takes the offer, without asking the host's user again.
TEST(RDSession, AGrantBeforeTheRequestGivesNoOneControlUntilTheRequestComes)
{
    FakeSession s(64, 48, {0, 0, 64, 48});
    ASSERT_TRUE(s.Until([&] { return s.viewer->ServerInfo().Width == 64; }))
        << "the screen information did not reach the viewer";
    s.sharer->StartControl();
    EXPECT_FALSE(s.sharer->Controled());
    EXPECT_TRUE(s.sharer->ControlOffered());
    ASSERT_EQ(s.Settle(), "");
    EXPECT_EQ(s.sharerChanges.Seen(), std::vector<bool>{}) << "the sharer gave control";
    EXPECT_EQ(s.viewerChanges.Seen(), std::vector<bool>{});
    EXPECT_TRUE(s.sharer->ControlOffered()) << "the offer did not wait for the request";

    s.viewer->RequestControl();
    ASSERT_EQ(s.Settle(), "");
    EXPECT_EQ(s.sharerChanges.Seen(), std::vector<bool>{true});
    EXPECT_EQ(s.viewerChanges.Seen(), std::vector<bool>{true});
    EXPECT_EQ(s.requests, 0) << "the request was put to the host's user although offered";
}

// A request counts once: refused by the sharer's user or ended by its taking
// control back, it is spent on both sides. The sharer's next grant is an
// offer; a grant record the viewer did not ask for again is given back, and
// no clipboard text moves until the viewer's new request takes the offer.
TEST(RDSession, ARefusedOrTakenBackRequestIsSpentOnBothSides)
{
    const TRDRect area{0, 0, 64, 48};
    for (const bool takenBack : {false, true}) {
        SCOPED_TRACE(takenBack ? "taken back" : "refused");
        FakeSession s(64, 48, area);
        std::mutex clipLock;
        std::vector<std::string> viewerClip;
        s.viewer->OnClipboardText = [&](const std::string& t) {
            std::lock_guard lock(clipLock);
            viewerClip.push_back(t);
        };
        const auto received = [&] {
            std::lock_guard lock(clipLock);
            return viewerClip;
        };
        // Each step settles first, then the state is read once.
        ASSERT_EQ(s.Settle(), "");
        s.viewer->RequestControl();
        ASSERT_EQ(s.Settle(), "");
        ASSERT_EQ(s.requests, 1) << "the request did not reach the sharer";
        if (takenBack) {
            s.sharer->StartControl();
            ASSERT_EQ(s.Settle(), "");
            ASSERT_TRUE(s.viewer->Controled()) << "the grant did not reach the viewer";
        }
        s.sharer->StopControl();
        ASSERT_EQ(s.Settle(), "");
        ASSERT_FALSE(s.viewer->ControlAsked() || s.viewer->Controled()) << "the viewer's request outlived the answer";

        s.sharer->StartControl();
        EXPECT_FALSE(s.sharer->Controled());
        EXPECT_TRUE(s.sharer->ControlOffered());
        s.sharer->ClipboardChanged("while offered");
        const std::uint8_t unasked[] = {RESPONSE_CONTRLSERVER, 1, RESPONSE_CLIPBOARDCHANGED, 2, 0, 0, 0, 'h', 'i'};
        s.pipe.Sender(0)(unasked, sizeof unasked);
        // A change of the screen reaches the viewer after them: then they were read.
        s.screen->Fill(area, 0x00102030);
        ASSERT_TRUE(s.Until([&] { return s.viewer->Bitmap() == Reduced(s.screen->Pixels(), 64, area); }))
            << "the changed picture did not reach the viewer";
        EXPECT_FALSE(s.viewer->Controled());
        const std::vector<bool> changes = takenBack ? std::vector<bool>{true, false} : std::vector<bool>{};
        EXPECT_EQ(s.viewerChanges.Seen(), changes);
        EXPECT_TRUE(received().empty());

        // The viewer's new request takes the offer without a question.
        s.viewer->RequestControl();
        ASSERT_EQ(s.Settle(), "");
        EXPECT_TRUE(s.viewer->Controled() && s.sharer->Controled()) << "the new request did not take the offer";
        EXPECT_EQ(s.requests, 1);
        s.sharer->ClipboardChanged("in control");
        ASSERT_EQ(s.Settle(), "");
        EXPECT_EQ(received(), std::vector<std::string>{"in control"}) << "no clipboard text under control";
    }
}

// Control withdrawn on another thread while the sharer replays a record it
// read under control: the withdrawal waits for that replay to finish, no input
// reaches this computer once it has returned, and records read behind it are
// dropped. The input sink holds the record's first call until the withdrawing
// thread has returned or is parked waiting.
TEST(RDSession, NoInputIsReplayedOnceControlIsWithdrawn)
{
    struct Case {
        const char* rule;
        std::function<void(Session&)> withdraw;
        std::vector<std::uint8_t> marker; // sent after the withdrawal, read after the records
        std::function<bool(Session&)> drained; // every record sent has been handled
    } cases[] = {
        // The viewer's request reaches the host: control is gone.
        {"the host ends control", [](Session& s) { s.sharer->StopControl(); }, {REQUEST_CONTROLSERVER, 1},
         [](Session& s) { return s.requests == 2; }},
        // The sharer's reading thread stops.
        {"the session ends", [](Session& s) { s.sharer->Terminate(); }, {},
         [](Session& s) { return s.sharerEnded.load(); }},
    };
    const TRDRect area{0, 0, 64, 48};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        FakeSession s(64, 48, area);
        // The first picture has gone: the capture thread waits for changes.
        ASSERT_TRUE(s.Until([&] { return s.viewer->Bitmap() == Reduced(s.screen->Pixels(), 64, area); }));
        s.viewer->RequestControl();
        ASSERT_TRUE(s.Until([&] { return s.requests == 1; }));
        s.sharer->StartControl();
        ASSERT_TRUE(s.Until([&] { return !s.sharerChanges.Seen().empty(); }));
        {
            std::lock_guard lock(s.input->m);
            s.input->gated = true;
        }
        // Whatever fails, the held call is let go before the session ends.
        struct OpenOnExit {
            RecordingInput::Log& log;
            ~OpenOnExit() { log.Open(); }
        } opener{*s.input};
        // A left press at (5, 6), then a key and clipboard text.
        const std::uint8_t records[] = {REQUEST_MOUSEUPDATE, MOUSE_LEFTMASK, 5, 0, 6, 0,
                                        REQUEST_KEYBORDUPDATE, 1, 0x41, 0, 0, 0,
                                        REQUEST_CLIPBOARDCHANGED, 2, 0, 0, 0, 'h', 'i'};
        s.pipe.Sender(1)(records, sizeof records);
        ASSERT_TRUE(s.input->WaitEntered());

        std::atomic<pid_t> tid{0};
        std::atomic<bool> returned{false};
        std::vector<std::string> atReturn;
        std::thread withdrawing([&] {
            tid = vxtest::CurrentTid();
            c.withdraw(s);
            atReturn = s.input->Lines();
            returned = true;
        });
        const bool settled = WaitParkedOrDone(tid, returned);
        const bool returnedDuringReplay = returned;
        s.input->Open();
        withdrawing.join();
        EXPECT_TRUE(settled);
        EXPECT_FALSE(returnedDuringReplay) << "the withdrawal did not wait for the replay";
        // The press read before the withdrawal is replayed, and let go as control ends.
        const std::vector<std::string> replayed{"move 5,6", "button 1 down", "button 1 up"};
        EXPECT_EQ(atReturn, replayed);
        if (!c.marker.empty())
            s.pipe.Sender(1)(c.marker.data(), c.marker.size());
        EXPECT_TRUE(s.Until([&] { return c.drained(s); }));
        EXPECT_EQ(s.input->Lines(), replayed);
        EXPECT_FALSE(s.sharer->Controled());
        EXPECT_EQ(s.sharerChanges.Seen(), (std::vector<bool>{true, false}));
    }
}

TEST(RDSession, BrokenStreamsEndTheReaderCleanly)
{
    vx::MessageLoop loop;
    struct Case {
        const char* rule;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"screen of width 0", {0, 0, 0, 10, 0}},
        {"screen past the bound", {0, 0x01, 0x24, 10, 0}},
        {"rectangle outside the screen", {0, 10, 0, 10, 0, RESPONSE_SCREENUPDATE, 1, 0, 0, 0, ertRaw, 5, 0, 5, 0, 11, 0, 6, 0, 6, 0, 0, 0}},
        {"rectangle data past its size",
         {0, 10, 0, 10, 0, RESPONSE_SCREENUPDATE, 1, 0, 0, 0, ertZRLE, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 1}},
        {"clipboard past 1 MiB", {0, 10, 0, 10, 0, RESPONSE_CLIPBOARDCHANGED, 1, 0, 0x10, 0}},
        {"cursor too large", {0, 10, 0, 10, 0, RESPONSE_CURSORCHANGED, 0, 0, 0, 0, 1, 0, 0x01, 0x10, 0x01, 0x10, 1}},
        {"stream closed inside a record", {0, 10, 0, 10, 0, RESPONSE_SCREENUPDATE, 1, 0}},
    };
    for (const auto& c : cases) {
        SocketPair pipe;
        TRDClient viewer;
        viewer.InitClient(0, pipe.Receiver(1), pipe.Sender(1));
        pipe.Sender(0)(c.bytes.data(), c.bytes.size());
        pipe.Shutdown(0);
        bool threw = false;
        try {
            viewer.ReadServerInfo();
            while (viewer.ReadCommand()) {
            }
        } catch (const ERDProtocolError&) {
            threw = true;
        } catch (const std::runtime_error&) {
            threw = std::string(c.rule).starts_with("stream closed");
        }
        EXPECT_TRUE(threw) << c.rule;
    }
    // The sharer refuses a clipboard past the bound, and a closed stream is no command.
    SocketPair pipe;
    auto sharer = vx::Thread::Create<TRDDeskTop>(std::make_unique<FakeScreen>(10, 10), std::make_unique<RecordingInput>());
    sharer->InitDesktop({0, 0, 20, 10}, pipe.Receiver(0), pipe.Sender(0));
    const std::uint8_t big[] = {REQUEST_CLIPBOARDCHANGED, 1, 0, 0x10, 0};
    pipe.Sender(1)(big, sizeof big);
    EXPECT_THROW(sharer->ProcessRequest(), ERDProtocolError);
    // Control asked for and granted, then the stream closes: control ends,
    // and the closed read is no command.
    std::vector<bool> changes;
    sharer->OnControlChange = [&](TRDDeskTop&, bool c) { changes.push_back(c); };
    const std::uint8_t ask[] = {REQUEST_CONTROLSERVER, 1};
    pipe.Sender(1)(ask, sizeof ask);
    sharer->ProcessRequest();
    sharer->StartControl();
    pipe.Shutdown(1);
    EXPECT_THROW(sharer->ProcessRequest(), std::runtime_error);
    EXPECT_FALSE(sharer->HasFullChanged());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    // A screen that cannot be captured ends the capture thread before anything is sent.
    sharer->Start();
    sharer->WaitFor();
    EXPECT_TRUE(sharer->IsTerminated());
    EXPECT_FALSE(TRDDeskTop(std::make_unique<FakeScreen>(1, 1), nullptr).InitDesktop({0, 0, 9000, 10}, {}, {}));
}

TEST(RDChangeFinder, BandsAndBlocks)
{
    const int w = 200, h = 60;
    struct Case {
        const char* rule;
        std::vector<TRDRect> reported;
        std::vector<std::pair<int, int>> changed; // pixels (x, y) that differ
        std::vector<TRDRect> found;
    } cases[] = {
        {"one pixel reported alone stays one pixel", {{100, 10, 101, 11}}, {{100, 10}}, {{100, 10, 101, 11}}},
        {"a changed row takes the next seven with it", {{0, 0, 40, 41}}, {{5, 10}}, {{0, 10, 16, 18}}},
        {"the band ends at the rectangle's bottom", {{0, 0, 40, 14}}, {{5, 10}}, {{0, 10, 16, 14}}},
        {"blocks of 16 columns, the last one narrower", {{0, 0, 40, 1}}, {{33, 0}}, {{32, 0, 40, 1}}},
        {"separate changed blocks make separate runs", {{0, 0, 64, 1}}, {{1, 0}, {50, 0}}, {{0, 0, 16, 1}, {48, 0, 64, 1}}},
        {"nothing changed finds nothing", {{0, 0, 200, 60}}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> main(std::size_t(w) * h * 2, 7), back = main;
        for (const auto& [x, y] : c.changed)
            main[(std::size_t(y) * w + x) * 2] = 9;
        EXPECT_EQ(CheckRectList(c.reported, main.data(), back.data(), w, 2), c.found) << c.rule;
    }
}

namespace {

// The sharer's sending of one update, without a viewer or a capture thread.
struct UpdateProbe : TRDDeskTop {
    UpdateProbe() : TRDDeskTop(std::make_unique<FakeScreen>(64, 32), nullptr) {}
    using TRDDeskTop::SendRectList;
};

} // namespace

TEST(RDScreenUpdate, RectanglesAllOffTheScreenStillMakeAnUpdateOfNone)
{
    UpdateProbe probe;
    std::vector<std::uint8_t> sent;
    ASSERT_TRUE(probe.InitDesktop({0, 0, 64, 32}, [](void*, std::size_t) {},
                                  [&](const void* b, std::size_t n) {
                                      const auto* p = static_cast<const std::uint8_t*>(b);
                                      sent.insert(sent.end(), p, p + n);
                                  }));
    // Nothing to send: nothing written.
    EXPECT_FALSE(probe.SendRectList({}));
    EXPECT_TRUE(sent.empty());
    // None on the screen: the update with a count of 0, and the request stays pending.
    EXPECT_FALSE(probe.SendRectList({{64, 0, 80, 10}, {0, 40, 10, 50}}));
    EXPECT_EQ(sent, (std::vector<std::uint8_t>{RESPONSE_SCREENUPDATE, 0, 0, 0, 0}));
}

// A viewer that asks for the screen and then reads nothing: the capture
// thread waits in its send, and still granting and withdrawing control
// return at once, and the desktop's end closes the stream so that the
// capture thread ends too.
TEST(RDSession, AViewerThatStopsReadingHoldsNoOne)
{
    SocketPair pipe;
    const int small = 4096;
    setsockopt(pipe.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pipe.fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Blocks of many colours: the first update is far larger than the pipe holds.
    auto source = std::make_unique<FakeScreen>(512, 512);
    std::uint32_t colour = 12345;
    for (int y = 0; y < 512; y += 8)
        for (int x = 0; x < 512; x += 8)
            source->Fill({x, y, x + 8, y + 8}, colour = colour * 1103515245u + 12345u);
    auto sharer = vx::Thread::Create<TRDDeskTop>(std::move(source), std::make_unique<RecordingInput>());
    ASSERT_TRUE(sharer->InitDesktop({0, 0, 512, 512}, pipe.Receiver(0), pipe.Sender(0), [&pipe] { pipe.Shutdown(0); }));
    std::atomic<bool> asked{false};
    sharer->OnControlRequest = [&](TRDDeskTop&) { asked = true; };
    sharer->SendScreenInfo();
    sharer->Start();
    std::thread owner([&] {
        try {
            while (!sharer->IsTerminated())
                sharer->ProcessRequest();
        } catch (...) {
        }
    });
    std::uint8_t request[1 + TRDScreenUpdate::Size] = {REQUEST_SCREENUPDATE};
    TRDScreenUpdate{1}.Encode(request + 1);
    ASSERT_EQ(::send(pipe.fd[1], request, sizeof request, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request));
    // The pipe fills: the capture thread waits in its send.
    const auto full = [&] {
        pollfd p{pipe.fd[0], POLLOUT, 0};
        return ::poll(&p, 1, 0) == 0;
    };
    for (int i = 0; i < 2000 && !full(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(full());
    // The viewer's request for control still reaches the sharer.
    const std::uint8_t ask[] = {REQUEST_CONTROLSERVER, 1};
    ASSERT_EQ(::send(pipe.fd[1], ask, sizeof ask, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof ask));
    for (int i = 0; i < 2000 && !asked; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(asked);

    // Granting and withdrawing control, and the end, each within a bound;
    // what still waits is let go by closing the viewer's end.
    auto control = std::async(std::launch::async, [&] {
        sharer->StartControl();
        sharer->StopControl();
    });
    EXPECT_EQ(control.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(sharer->Controled());
    sharer->Terminate();
    EXPECT_TRUE(sharer->WaitFor(5s));
    pipe.Shutdown(1);
    control.wait();
    owner.join();
    sharer->WaitFor();
}
