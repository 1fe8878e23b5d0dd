// The system notices' queue and places, and the login's waiting frame,
// offscreen. Screenshots go to KELVO_SCREENSHOT_DIR when it is set.
#include "../skin/SkinFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/forms/Waiting.h"
#include "kelvo/skin/ModSkin.h"
#include "support/ShownText.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace vx;
using namespace vx::host;

namespace {

// The widget, and the whole screen with it in its place.
void SaveShot(QWidget& widget, const char* name)
{
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR")) {
        QCoreApplication::processEvents();
        widget.grab().save(QString::fromUtf8(dir) + "/" + name);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(QString::fromUtf8(dir) + "/screen-" + name);
    }
}

class NoticesTest : public vxtest::SkinFixture {
protected:
    void TearDown() override
    {
        FreePopupWindows();
        SkinFixture::TearDown();
    }
    // The notice on show: caption and text; empty when the window is hidden.
    static QString Shown()
    {
        TfrmSysPopBox* box = SysPopBox();
        if (!box || !box->isVisible())
            return {};
        return box->windowTitle() + "|" + box->lblMain->Caption();
    }
};

TEST_F(NoticesTest, SystemNoticesFollowOneAnotherThenTheWindowHides)
{
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "first", 5000);
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "second", 8000);
    ShowSysPopup(kPopBottomRight, "Card", "title", "third", 8000);
    TfrmSysPopBox* box = SysPopBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(Shown(), "Kelvo|first");
    EXPECT_EQ(box->QueueCount(), 2u);
    EXPECT_EQ(box->timCheck->interval(), 5000);
    EXPECT_TRUE(box->timCheck->isActive());
    SaveShot(*box, "sys-popup.png");

    box->Expire(); // the first one's time is up
    EXPECT_EQ(Shown(), "Kelvo|second");
    EXPECT_EQ(box->timCheck->interval(), 8000);
    box->Expire();
    EXPECT_EQ(Shown(), "Card|third");
    EXPECT_EQ(box->lblTitle->text(), "title");
    box->Expire();
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(box->CurrentItem());

    // Hidden: the next notice shows at once.
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "again", 5000);
    EXPECT_EQ(Shown(), "Kelvo|again");
    EXPECT_EQ(box->QueueCount(), 0u);
}

// A notice's caption, title and text often come from a contact: the window
// shows a heading of each (the text's tooltip a box), turned by no control.
TEST_F(NoticesTest, OutsideTextShowsAsAHeadingTurnedByNothing)
{
    const QString huge = QStringLiteral("\u202Egpj.exe <b>") + QString(1 << 20, u'x');
    ShowSysPopup(kPopBottomRight, huge, huge, huge, 5000);
    TfrmSysPopBox* box = SysPopBox();
    ASSERT_TRUE(box);
    struct Case {
        const char* name;
        QString shown;
        qsizetype limit;
    };
    const Case cases[] = {
        {"caption", box->windowTitle(), kOutsideHeadingLimit},
        {"title", box->lblTitle->text(), kOutsideHeadingLimit},
        {"text", box->lblMain->Caption(), kOutsideHeadingLimit},
        {"text's tooltip", vxtest::ShownToolTip(box->lblMain->toolTip()), kOutsideBoxLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.shown.startsWith(QStringLiteral("[U+202E]gpj.exe <b>xxx"))) << c.shown.left(40).toStdString();
        EXPECT_LE(c.shown.size(), c.limit + 1);
        EXPECT_TRUE(c.shown.endsWith(QChar(0x2026)));
    }
    EXPECT_EQ(box->lblTitle->textFormat(), Qt::PlainText);
}

// A notice shows all of its text (what was done with a file that could not
// be read, a path without spaces, its own line breaks): the window grows to
// its lines, each inside the window, and shrinks again for a short one. A
// text taller than three quarters of the screen scrolls: every line of it
// can be brought into the window.
TEST_F(NoticesTest, EveryLineOfALongNoticeIsInsideTheBox)
{
    QStringList many;
    for (int i = 1; i <= 70; ++i)
        many << QStringLiteral("line %1").arg(i);
    QString words;
    while (words.size() < 950)
        words += QStringLiteral("words ");
    struct Case {
        QString text;
        bool scrolls;
    };
    const Case cases[] = {
        {"Settings could not be opened: /home/somebody/.local/share/kelvo/ConfigData/sam@kelvo.test/LastLogin.ini "
         "(it cannot be read: Permission denied). Default settings are used for now; the file is left as it is.",
         false},
        {"The file /home/somebody/.local/share/applications/mimeapps.list cannot be read (Permission denied): the "
         "program does not register its xmpp: links, and the file is left as it is.",
         false},
        {QString(300, u'w') + "\nlast line", false},
        {many.join(u'\n'), true},
        {words + "the end", true},
    };
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        ShowSysPopup(kPopBottomRight, "Kelvo", "", c.text, 5000);
        TfrmSysPopBox* box = SysPopBox();
        ASSERT_TRUE(box && box->isVisible());
        const TVxClickLabel& label = *box->lblMain;
        const QStringList lines = label.text().split(u'\n');
        const int spacing = label.fontMetrics().lineSpacing();
        // All of it: the lines hold the text but for the spaces they broke at.
        EXPECT_EQ(lines.join("").remove(u' '), QString(c.text).remove(u'\n').remove(u' '));
        EXPECT_LE(box->height(), std::max(97, screen->availableGeometry().height() * 3 / 4));
        // What of the text shows: the text area's view, inside the window.
        const QWidget& viewport = *box->scrMain->viewport();
        const QRect view(viewport.mapTo(box, QPoint(0, 0)), viewport.size());
        EXPECT_TRUE(box->rect().contains(view)) << view.height() << " in " << box->height();
        EXPECT_LE(label.width(), view.width());
        for (const QString& line : lines)
            EXPECT_LE(label.fontMetrics().horizontalAdvance(line), label.width()) << line.toStdString();
        // The lines as the label draws them, centred when they fit.
        const int block = static_cast<int>(lines.size()) * spacing;
        EXPECT_LE(block, label.height());
        const int top = label.alignment() & Qt::AlignTop ? 0 : (label.height() - block) / 2;
        QScrollBar& bar = *box->scrMain->verticalScrollBar();
        EXPECT_EQ(bar.maximum() > 0, c.scrolls);
        EXPECT_EQ(bar.isVisible(), c.scrolls);
        // From the first line at the start to the last at the end of the scroll.
        const auto lineIsShown = [&](qsizetype i) {
            const QRect line(label.mapTo(box, QPoint(0, top + static_cast<int>(i) * spacing)),
                             QSize(label.width(), spacing));
            return view.contains(line);
        };
        EXPECT_EQ(bar.value(), 0);
        EXPECT_TRUE(lineIsShown(0));
        bar.setValue(bar.maximum());
        EXPECT_TRUE(lineIsShown(lines.size() - 1)) << label.mapTo(box, QPoint(0, 0)).y() << " " << block;
        SaveShot(*box, c.scrolls ? "sys-popup-scrolled.png" : "sys-popup-long.png");
        box->Expire();
    }
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "short", 5000);
    EXPECT_EQ(SysPopBox()->height(), 97);
    EXPECT_FALSE(SysPopBox()->scrMain->verticalScrollBar()->isVisible());
}

TEST_F(NoticesTest, TheTimerEndsTheNoticeAndFocusHoldsIt)
{
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "short", 1);
    TfrmSysPopBox* box = SysPopBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isVisible(); }, 10000));

    // A click into the notice stops its time; when the focus leaves, a full
    // interval starts again. Being activated by showing holds nothing.
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "held", 60000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(box->timCheck->isActive());
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(box->timCheck->isActive());
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(box, &deactivate);
    EXPECT_TRUE(box->timCheck->isActive());
}

// A long notice is read by scrolling it: each scroll gives it a full
// interval again, and a click on its scroll bar holds it as a click into it.
TEST_F(NoticesTest, ScrollingANoticeStartsItsTimeAgainAndItsBarHoldsIt)
{
    // A clock that counts its starts.
    class CountingClock final : public TVxPopClock {
    public:
        explicit CountingClock(int& starts) : FStarts(starts) {}
        void setInterval(int milliseconds) override { FInterval = milliseconds; }
        int interval() const override { return FInterval; }
        void start() override { ++FStarts, FActive = true; }
        void stop() override { FActive = false; }
        bool isActive() const override { return FActive; }

    private:
        int& FStarts;
        int FInterval = 0;
        bool FActive = false;
    };
    int starts = 0;
    SetPopClockFactory([&] { return std::make_unique<CountingClock>(starts); });
    QStringList many;
    for (int i = 1; i <= 70; ++i)
        many << QStringLiteral("line %1").arg(i);
    ShowSysPopup(kPopBottomRight, "Kelvo", "", many.join(u'\n'), 8000);
    SetPopClockFactory(nullptr);
    TfrmSysPopBox* box = SysPopBox();
    ASSERT_TRUE(box && box->timCheck->isActive());
    QScrollBar& bar = *box->scrMain->verticalScrollBar();
    ASSERT_TRUE(bar.isVisible());

    // The wheel over the text scrolls it (the text passes it on to its
    // area's view, which a wheel sent by hand does not reach on its own).
    const int before = starts;
    QWidget* view = box->scrMain->viewport();
    const QPointF at(view->width() / 2.0, 10.0);
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_GT(bar.value(), 0);
    EXPECT_EQ(starts, before + 1);
    EXPECT_TRUE(box->timCheck->isActive());

    // A click on the bar's track pages down and holds the notice until the
    // focus leaves it.
    const int value = bar.value();
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() / 2, bar.height() - 20));
    EXPECT_GT(bar.value(), value);
    EXPECT_FALSE(box->timCheck->isActive());
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_FALSE(box->timCheck->isActive());
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(box, &deactivate);
    EXPECT_TRUE(box->timCheck->isActive());
}

TEST_F(NoticesTest, AClickEndsTheNoticeAndTheNextFollows)
{
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "one", 8000);
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "two", 8000);
    TfrmSysPopBox* box = SysPopBox();
    ASSERT_TRUE(box);
    int clicks = 0;
    box->OnTextClick = [&](QObject* sender) {
        EXPECT_EQ(sender, box->lblMain);
        ++clicks;
    };
    QTest::mouseClick(box->lblMain, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(Shown(), "Kelvo|two");
    QTest::mouseClick(box->lblMain, Qt::LeftButton);
    EXPECT_EQ(Shown(), "");
}

TEST_F(NoticesTest, NoticesGoToTheCornerOfTheirKind)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect full = screen->geometry();
    const QRect work = screen->availableGeometry();
    struct Case {
        std::uint8_t kind;
        bool right;
        bool bottom;
    };
    for (const Case c : {Case{kPopTopRight, true, false}, Case{kPopBottomLeft, false, true},
                         Case{kPopBottomRight, true, true}, Case{0, false, false}, Case{9, false, false}}) {
        SCOPED_TRACE(int(c.kind));
        FreePopupWindows();
        ShowSysPopup(c.kind, "Kelvo", "", "placed", 8000);
        const auto expectPlaced = [&] {
            const QRect frame = SysPopBox()->frameGeometry();
            EXPECT_EQ(frame.x(), c.right ? full.x() + full.width() - frame.width() : 0);
            EXPECT_EQ(frame.y(), c.bottom ? work.y() + work.height() - frame.height() : 0);
        };
        expectPlaced();
        // The frame grows after the window showed (a window manager adds its
        // title bar late): the notice is placed again, its edge on the screen's.
        SysPopBox()->resize(SysPopBox()->width() + 20, SysPopBox()->height() + 20);
        QCoreApplication::processEvents();
        expectPlaced();
        EXPECT_TRUE(SysPopBox()->windowFlags() & Qt::Tool); // no taskbar button
        EXPECT_TRUE(SysPopBox()->windowFlags() & Qt::WindowStaysOnTopHint);
    }
    // Freed with whatever it still queued.
    ShowSysPopup(kPopBottomRight, "Kelvo", "", "queued", 8000);
    FreePopupWindows();
    EXPECT_EQ(SysPopBox(), nullptr);
}

TEST_F(NoticesTest, TheWaitingFrameCentresItsControlsAndCancels)
{
    TmodSkin skin(std::make_unique<vxtest::FakeRoster>());
    TfrmWaiting frame;
    frame.resize(300, 400);
    frame.show();
    ASSERT_FALSE(frame.imgWait->pixmap().isNull() && !frame.imgWait->movie()); // the skin's picture
    frame.SetText("Logging in as alice@kelvo.local ...");
    const auto centred = [&](QWidget* w) { return w->x() == (frame.width() - w->width()) / 2; };
    EXPECT_TRUE(centred(frame.imgWait));
    EXPECT_TRUE(centred(frame.lblWaiting));
    EXPECT_TRUE(centred(frame.lblCancel));
    EXPECT_EQ(frame.lblWaiting->text(), "Logging in as alice@kelvo.local ...");
    EXPECT_EQ(frame.lblCancel->Caption(), "Cancel");
    EXPECT_LT(frame.imgWait->y(), frame.lblWaiting->y());
    EXPECT_LT(frame.lblWaiting->y(), frame.lblCancel->y());
    SaveShot(frame, "waiting.png");

    frame.resize(531, 200); // odd widths round toward zero
    EXPECT_TRUE(centred(frame.lblWaiting));
    EXPECT_TRUE(centred(frame.lblCancel));

    int cancels = 0;
    frame.OnCancel = [&] { ++cancels; };
    QTest::mouseClick(frame.lblCancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

} // namespace
