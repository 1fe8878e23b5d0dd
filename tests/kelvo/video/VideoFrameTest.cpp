// The video call panel offscreen with a fake session: the background until
// frames arrive, accepting and hanging up, audio controls once established,
// stopping videos, the swap and the snapshot, floating and full screen.
#include "kelvo/video/VideoFrame.h"

#include "FakeVideoSession.h"
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/video/VideoForm.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vx::host {
namespace {

using vxtest::FakeVideoSession;

struct VideoFrameTest : ::testing::Test {
    VideoFrameTest()
    {
        // Qt needs its application object before the first widget is built, so this comes ahead of
        // the frame.
        vxtest::GuiApp();
        InitFolders();
        frame = std::make_unique<TframeVideo>();
        // Only this full address, resource included, counts as the user's own.
        // TheCallerStartsAtOnce puts the same string into the session's Initiator.
        frame->IsOwnJID = [](const WideString& jid) { return jid == u"me@kelvo.local/Kelvo"; };
        frame->OnSystemText = [this](const WideString& html) { texts.push_back(html); };
        frame->show();
        // The grey differs from the red and green that the tests expect from the fake session, so
        // a single pixel tells which source was painted.
        QImage grey(8, 8, QImage::Format_RGB32);
        grey.fill(QColor(90, 90, 90));
        frame->LargeVideo().imgBackGround = grey;
        frame->SmallVideo().imgBackGround = grey;
    }
    // Calls the timer handlers directly, so a test decides when the next picture is fetched and
    // need not wait or run the event loop.
    void Tick()
    {
        frame->LargeVideo().DrawVideoTimerTimer();
        frame->SmallVideo().DrawVideoTimerTimer();
    }
    static QColor Middle(const TfrmVideo& window)
    {
        const QImage picture = window.Picture();
        return picture.pixelColor(picture.width() / 2, picture.height() / 2);
    }
    // Plays the session's side of a state change. The event is fired synchronously, so the panel
    // has already reacted when this returns and the tests can check it on the next line.
    void FireState(vx::TVxJingleSessionState state, const WideString& id)
    {
        std::int32_t event = 0;
        OleCheck(RegisterEvent(u"/event/xmpp/jingle/session/state", &event));
        FireSyncNoResultEvent(event, Variant(std::int32_t{state}), Variant(id));
        (void)RemoveEvent(event);
    }

    // Declared before the frame and so released after it: a frame that ends its call while being
    // destroyed still has a session, and the tests can read Terminates afterwards.
    ComPtr<FakeVideoSession> session = MakeCom<FakeVideoSession>();
    std::unique_ptr<TframeVideo> frame;
    std::vector<WideString> texts;
};

TEST_F(VideoFrameTest, BackgroundUntilFramesArriveAfterAccept)
{
    frame->SetSession(session.Get());
    EXPECT_TRUE(frame->btnAccept->isVisibleTo(frame.get()));
    EXPECT_EQ(session->Starts, 0);
    Tick(); // not bound before Accept
    EXPECT_EQ(Middle(frame->LargeVideo()), QColor(90, 90, 90));

    frame->btnAccept->click();
    EXPECT_FALSE(frame->btnAccept->isVisibleTo(frame.get()));
    EXPECT_TRUE(frame->btnHangup->isEnabled());
    // With Accept gone the hang-up button sits at 84, the same place as for a caller, who is never
    // offered Accept.
    EXPECT_EQ(frame->btnHangup->x(), 84);
    EXPECT_EQ(session->Starts, 1);
    // The session has been started but delivers no frames yet, so even a tick after accepting must
    // leave the background in place.
    Tick();
    EXPECT_FALSE(frame->LargeVideo().ShowsVideo());
    EXPECT_EQ(Middle(frame->LargeVideo()), QColor(90, 90, 90));

    session->Frames = true;
    // A picture appears only on a tick, so setting Frames alone would change nothing.
    Tick();
    EXPECT_TRUE(frame->LargeVideo().ShowsVideo());
    EXPECT_EQ(Middle(frame->LargeVideo()), QColor(200, 0, 0)); // the peer's
    EXPECT_EQ(Middle(frame->SmallVideo()), QColor(0, 200, 0)); // the own camera
    EXPECT_EQ(frame->LargeVideo().size(), frame->pnlTop->size());
    // Saves a picture of the panel for a person to look at when the variable names a directory;
    // without it nothing is written.
    if (const char* shots = std::getenv("KELVO_SCREENSHOTS"))
        frame->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/video-panel.png"));
}

TEST_F(VideoFrameTest, TheCallerStartsAtOnce)
{
    // Must be set before SetSession, since that call decides whether the user is the caller and
    // starts the session without a click.
    session->Initiator = u"me@kelvo.local/Kelvo";
    frame->SetSession(session.Get());
    EXPECT_EQ(session->Starts, 1);
    EXPECT_FALSE(frame->btnAccept->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->btnHangup->x(), 84);
    EXPECT_EQ(frame->LargeVideo().Session(), session.Get());
}

TEST_F(VideoFrameTest, HangUpBeforeAcceptTerminatesOnce)
{
    frame->SetSession(session.Get());
    frame->btnHangup->click();
    EXPECT_EQ(session->Terminates, 1);
    EXPECT_EQ(session->Starts, 0);
    frame.reset(); // already ended: not terminated again
    EXPECT_EQ(session->Terminates, 1);
}

TEST_F(VideoFrameTest, ARunningCallEndsWithThePanel)
{
    frame->SetSession(session.Get());
    frame->btnAccept->click();
    // Destroying the panel is the only thing here that can end the call, as the hang-up button is
    // never pressed.
    frame.reset();
    EXPECT_EQ(session->Terminates, 1);
}

TEST_F(VideoFrameTest, AudioControlsOnceEstablished)
{
    frame->SetSession(session.Get());
    frame->btnAccept->click();
    // Three events, of which only the last may show the controls: the first has the right state
    // but another session's id, the second has the right id but too early a state.
    FireState(vx::XMPPJssEstablished, u"other-session");
    EXPECT_FALSE(frame->btnMic->isVisibleTo(frame.get()));
    FireState(vx::XMPPJssAccept, u"sid1");
    EXPECT_FALSE(frame->btnMic->isVisibleTo(frame.get()));
    FireState(vx::XMPPJssEstablished, u"sid1");
    for (QWidget* w : std::initializer_list<QWidget*>{frame->btnMic, frame->traMic, frame->btnVoice, frame->traVoice})
        EXPECT_TRUE(w->isVisibleTo(frame.get())) << w->objectName().toStdString();
    EXPECT_EQ(frame->traMic->value(), 40);
    EXPECT_EQ(frame->traVoice->value(), 70);

    frame->btnMic->click();
    // Compared with zero and not with one, because a COM boolean may hold any non-zero value for
    // true.
    EXPECT_NE(session->MuteOut, 0);
    EXPECT_EQ(frame->btnMic->toolTip(), "Unmute Mic");
    // Two clicks, so the mute is switched on and off again; the tooltip then offers the next
    // action, muting, and does not describe the current state.
    frame->btnVoice->click();
    frame->btnVoice->click();
    EXPECT_EQ(session->MuteIn, 0);
    EXPECT_EQ(frame->btnVoice->toolTip(), "Mute Voice");
    frame->traVoice->setValue(15);
    EXPECT_EQ(session->Speaker, 15);
}

// A call accepted where no camera opens says so on its page, and keeps saying
// it: the chat frame's notice is gone after two seconds. Warnings of other
// calls leave the page alone; the address-free text shows without its quotes.
TEST_F(VideoFrameTest, AWarningOfTheCallStaysOnThePage)
{
    frame->SetSession(session.Get());
    frame->btnAccept->click();
    FireState(vx::XMPPJssEstablished, u"sid1");
    EXPECT_FALSE(frame->lblWarning->isVisibleTo(frame.get()));
    // The same register, fire and remove steps as FireState, on the warning event. The code is
    // above the largest signed 32-bit number, so it travels as a negative one with the same bits,
    // and the label must still print it as 8004C423.
    const auto warn = [](std::uint32_t code, const WideString& id) {
        std::int32_t event = 0;
        OleCheck(RegisterEvent(u"/event/xmpp/jingle/session/warning", &event));
        FireSyncNoResultEvent(event, Variant(static_cast<std::int32_t>(code)), Variant(id));
        (void)RemoveEvent(event);
    };
    warn(0x8004C423, u"other-session");
    EXPECT_FALSE(frame->lblWarning->isVisibleTo(frame.get()));
    warn(0x8004C423, u"sid1");
    EXPECT_TRUE(frame->lblWarning->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->lblWarning->text().toStdString(), "can't find video camara! (8004C423)");
    // Plain text keeps Qt from reading anything in the message as markup.
    EXPECT_EQ(frame->lblWarning->textFormat(), Qt::PlainText);
    EXPECT_TRUE(frame->rect().contains(frame->lblWarning->geometry()));
    // A code without a text of its own still says something, with its code.
    warn(0x8004C4FF, u"sid1");
    EXPECT_EQ(frame->lblWarning->text().toStdString(), "The call reported a problem. (8004C4FF)");
}

TEST_F(VideoFrameTest, StoppingEachSidesVideo)
{
    frame->SetSession(session.Get());
    frame->btnAccept->click();
    frame->btnRemoteWebCam->click();
    // Stopping the peer's picture must leave the outgoing one alone, so both flags are checked
    // before the local button is pressed.
    EXPECT_NE(session->StopIn, 0);
    EXPECT_EQ(session->StopOut, 0);
    EXPECT_EQ(frame->btnRemoteWebCam->toolTip(), "start webcam");
    frame->btnLocalWebCam->click();
    EXPECT_NE(session->StopOut, 0);
    frame->btnRemoteWebCam->click();
    EXPECT_EQ(session->StopIn, 0);
    EXPECT_EQ(frame->btnRemoteWebCam->toolTip(), "stop webcam");
}

TEST_F(VideoFrameTest, AfterASwitchTheSnapshotTakesTheOwnPicture)
{
    EXPECT_TRUE(frame->TakePhoto().empty()); // no session: nothing
    frame->SetSession(session.Get());
    frame->btnAccept->click();
    session->Frames = true;
    // The switch only changes which side each window shows; the green picture arrives with the
    // tick that follows.
    frame->btnWindowSwitch->click();
    Tick();
    EXPECT_EQ(Middle(frame->LargeVideo()), QColor(0, 200, 0));

    const std::string file = frame->TakePhoto();
    ASSERT_FALSE(file.empty());
    // parent_path drops the final slash that TempPath carries, so it is added back before
    // comparing.
    EXPECT_EQ(std::filesystem::path(file).parent_path().string() + "/", TempPath);
    std::ifstream in(file, std::ios::binary);
    // The snapshot follows what the large window shows: after the switch that is the own camera,
    // so the file must hold the local picture's bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "BM-local");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], SnapshotSavedText(file));
    const QString html = QString::fromStdU16String(texts[0]);
    EXPECT_TRUE(html.startsWith("screen photo successfully saved. <a href=\"file://")) << html.toStdString();
    EXPECT_TRUE(html.contains(".bmp\" class=\"hrefbutton\"  >open file</a> &nbsp;<a href=\"file://"));
    EXPECT_TRUE(html.endsWith("/\" class=\"hrefbutton\"  >open folder</a>"));

    // A session without pictures: nothing saved, nothing shown.
    session->HasPhotos = false;
    EXPECT_TRUE(frame->TakePhoto().empty());
    EXPECT_EQ(texts.size(), 1u);
}

TEST_F(VideoFrameTest, SnapshotLinksAreEscapedFileUrls)
{
    // Two escapes are layered. The space, quote and angle brackets become %20, %22, %3C and %3E
    // for the URL; the ampersand is allowed in a URL path and stays, but is then written as &amp;
    // for the HTML attribute. The folder link is the same path cut after its last slash.
    const QString html = QString::fromStdU16String(SnapshotSavedText("/tmp/a b\"<x>/p&q.bmp"));
    EXPECT_TRUE(html.contains("href=\"file:///tmp/a%20b%22%3Cx%3E/p&amp;q.bmp\"")) << html.toStdString();
    EXPECT_TRUE(html.contains("href=\"file:///tmp/a%20b%22%3Cx%3E/\"")) << html.toStdString();
}

TEST_F(VideoFrameTest, AClosedFloatingWindowDocksBack)
{
    frame->btnWindowsOutIN->click();
    TfrmVideo& large = frame->LargeVideo();
    EXPECT_TRUE(large.Floating());
    EXPECT_TRUE(large.isWindow());
    EXPECT_EQ(frame->btnWindowsOutIN->toolTip(), "window in");
    // close() returns false because the window refuses to close and goes back into the panel, so
    // the reference taken above stays valid.
    EXPECT_FALSE(large.close());
    EXPECT_FALSE(large.Floating());
    EXPECT_EQ(large.parentWidget(), frame->pnlTop);
    EXPECT_EQ(large.geometry(), frame->pnlTop->rect());
    EXPECT_EQ(frame->btnWindowsOutIN->toolTip(), "window out");
}

TEST_F(VideoFrameTest, FullScreenAndEscape)
{
    frame->btnWindowFullSize->click();
    TfrmVideoFullSize& full = frame->FullSizeForm();
    EXPECT_TRUE(full.isVisible());
    // The panel's own two windows are moved into the full-screen form, not copied, so leaving it
    // must hand both back to their old parents.
    EXPECT_EQ(frame->LargeVideo().parentWidget(), &full);
    EXPECT_EQ(frame->SmallVideo().parentWidget(), full.pnlMini);
    // The full-screen switch swaps the pictures as the panel's does.
    full.btnWindowSwitch->click();
    EXPECT_TRUE(frame->LargeVideo().ShowsLocal);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the form and handled before the call returns, so the test does not depend
    // on keyboard focus.
    QApplication::sendEvent(&full, &escape);
    EXPECT_FALSE(full.isVisible());
    EXPECT_EQ(frame->LargeVideo().parentWidget(), frame->pnlTop);
    EXPECT_EQ(frame->SmallVideo().parentWidget(), frame->pnlBottom);
    // Shown again, and left by its button.
    frame->btnWindowFullSize->click();
    EXPECT_TRUE(full.isVisible());
    full.btnExitFullSize->click();
    EXPECT_FALSE(full.isVisible());
    EXPECT_EQ(frame->LargeVideo().parentWidget(), frame->pnlTop);
}

} // namespace
} // namespace vx::host
