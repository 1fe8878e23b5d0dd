// The smiley picker on a real X display (the xvfb fixture's, no window
// manager): its size from the pack's grid, no pictures while pictures are
// off, picking from the composer: Ctrl held (read from the keyboard) keeps it
// open, a click elsewhere closes it once its timer has looked; and the chat
// views' loader serving received smileys from the picker's pack.
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/faces/SmileyLookup.h"
#include "kelvo/facesloader/NamespaceLoader.h"
#include "kelvo/smiley/SmileyAddForm.h"
#include "support/XTestClient.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <X11/keysym.h>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

std::string Pack(int width, int height, int row, int column, int smileys)
{
    std::string index = "<smileyadd><images width=\"" + std::to_string(width) + "\" height=\"" +
                        std::to_string(height) + "\" row=\"" + std::to_string(row) + "\" column=\"" +
                        std::to_string(column) + "\">";
    for (int i = 0; i < smileys; ++i)
        index += "<s><file>s" + std::to_string(i) + ".png</file><explain>Smiley " + std::to_string(i) +
                 "</explain><texts/></s>";
    return index + "</images></smileyadd>";
}

bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class SmileyAddFormTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
        CreateGlobalConfigData();
        GlobalConfigData()->OpenUserConfig(u"tester");
    }
    void TearDown() override
    {
        composer.reset();
        FreeSmileyAddForm();
        SetComposerServices({});
        SetSmileyFileLookup({});
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }
    void WritePack(const std::string& index, int pictures)
    {
        const fs::path folder = programFolder / "Images" / "Smiley" / "Default";
        fs::remove_all(folder);
        if (index.empty())
            return;
        WriteFile(folder / "Smiley.xml", index);
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::yellow);
        for (int i = 0; i < pictures; ++i)
            picture.save(QString::fromStdString((folder / ("s" + std::to_string(i) + ".png")).string()));
    }
    TfrmSend& MakeComposer()
    {
        InstallSmileyPicker();
        // The mouse in the middle of the screen: room above and to the right.
        QCursor::setPos(640, 512);
        EXPECT_TRUE(WaitFor([] { return QCursor::pos() == QPoint(640, 512); }));
        composer = std::make_unique<TfrmSend>(nullptr, TVxComposerSession{});
        composer->FromJID = u"me@kelvo.test/Kelvo";
        composer->setGeometry(200, 400, 400, 200);
        composer->show();
        composer->activateWindow(); // as the user's window, before the picker comes
        EXPECT_TRUE(QTest::qWaitForWindowActive(composer.get()));
        return *composer;
    }
    // The centre of a picture on the screen.
    static QPoint OnScreen(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

    std::unique_ptr<TfrmSend> composer;
    vxtest::XTestClient x;
};

TEST_F(SmileyAddFormTest, ThePickerIsAsLargeAsThePacksGrid)
{
    struct Case {
        const char* rule;
        std::string index;
        int pictures;
        QSize size;
    } cases[] = {
        {"column 10, width 24: 10 x 24 + 11 lines wide", Pack(24, 20, 3, 10, 12), 12, {10 * 24 + 11, 3 * 20 + 4}},
        {"the shipped grid", Pack(30, 30, 2, 8, 16), 16, {8 * 30 + 9, 2 * 30 + 3}},
        {"no index: no pictures, the picker's own grid", "", 0, {8 * 30 + 9, 6 * 25 + 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        WritePack(c.index, c.pictures);
        TfrmSmileyAdd* picker = GetSmileyAddForm();
        picker->Reload();
        EXPECT_EQ(picker->size(), c.size);
        ASSERT_EQ(static_cast<int>(picker->Pictures().size()), c.pictures);
        if (c.pictures > 11) {
            // Smiley 11 sits in column 11 mod columns of row 11 div columns.
            const int columns = picker->grdSmileyAdd->ColCount();
            EXPECT_EQ(picker->Pictures()[11]->geometry(), picker->grdSmileyAdd->CellRect(11 % columns, 11 / columns));
            EXPECT_EQ(picker->Pictures()[11]->toolTip(), QStringLiteral("Smiley 11"));
        }
    }
}

TEST_F(SmileyAddFormTest, WithPicturesOffThePickerIsEmptyAndTheComposerOffersNone)
{
    WritePack(Pack(30, 30, 2, 8, 3), 3);
    TfrmSend& send = MakeComposer();
    TfrmSmileyAdd* picker = GetSmileyAddForm();
    ASSERT_EQ(picker->Pictures().size(), 3u);
    EXPECT_TRUE(send.btnSmileyAdd->isEnabled());

    GlobalConfigData()->SetUserConfigBool(Con_User_ShowPicture.Key, false);
    EXPECT_TRUE(picker->Pictures().empty()); // at once
    EXPECT_FALSE(send.btnSmileyAdd->isEnabled());
    send.btnSmileyAdd->click(); // a disabled button does nothing
    QApplication::processEvents();
    EXPECT_FALSE(picker->isVisible());
    // The list still holds the pack: received smileys are still found.
    EXPECT_FALSE(FindSmileyFile(u"s1.png").empty());

    GlobalConfigData()->SetUserConfigBool(Con_User_ShowPicture.Key, true);
    EXPECT_EQ(picker->Pictures().size(), 3u);
    EXPECT_TRUE(send.btnSmileyAdd->isEnabled());

    // message\smileyaddpath is only watched: a change reloads the pack "Default".
    WritePack(Pack(30, 30, 2, 8, 5), 5);
    GlobalConfigData()->SetUserConfigString(Con_User_SmileyAddPath, u"Other");
    EXPECT_EQ(picker->Pictures().size(), 5u);
}

TEST_F(SmileyAddFormTest, ThePickerStandsAboveItsButtonOrBelowWhenTheMouseLeavesNoRoom)
{
    WritePack(Pack(30, 30, 2, 8, 3), 3);
    TfrmSend& send = MakeComposer();
    TfrmSmileyAdd* picker = GetSmileyAddForm();
    const QPoint button = send.btnSmileyAdd->mapToGlobal(QPoint(0, 0));
    const QSize size = picker->size();
    const int screenWidth = send.screen()->geometry().width();
    struct Case {
        const char* rule;
        QPoint mouse;
        QPoint at;
    } cases[] = {
        {"room above the mouse: above, from the button's left edge", {640, 512},
         {button.x(), button.y() - size.height()}},
        {"no room above the mouse: below the button", {640, size.height() - 1},
         {button.x(), button.y() + send.btnSmileyAdd->height()}},
        {"no room right of the mouse: ending at the button's left edge", {screenWidth - size.width() + 1, 512},
         {button.x() - size.width(), button.y() - size.height()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        QCursor::setPos(c.mouse);
        ASSERT_TRUE(WaitFor([&] { return QCursor::pos() == c.mouse; }));
        send.btnSmileyAdd->setChecked(true);
        EXPECT_TRUE(picker->isVisible());
        EXPECT_EQ(picker->pos(), c.at);
        send.btnSmileyAdd->setChecked(false);
        EXPECT_FALSE(picker->isVisible());
    }
}

// What a chat view hears from its loader.
class Sink : public VxImplementsUnknown<TVxInterfacedObject, IVxProtocolSink> {
public:
    HRESULT ReportData(std::uint32_t, std::uint64_t, std::uint64_t) override { return S_OK; }
    HRESULT ReportResult(HRESULT, std::uint32_t, const WideString&) override { return S_OK; }
};

TEST_F(SmileyAddFormTest, TheChatViewsLoaderServesSmileysOfThePickersPack)
{
    WritePack(Pack(30, 30, 2, 8, 2), 2);
    InstallSmileyPicker();
    GetSmileyAddForm();
    const std::string bytes = ReadFile(programFolder / "Images" / "Smiley" / "Default" / "s1.png");
    for (const char16_t* name : {u"s1.png", u"S1.png", u"s9.png"}) {
        SCOPED_TRACE(WideToUtf8(name));
        const bool inPack = WideString(name) == u"s1.png";
        auto loader = MakeCom<TVxNamespaceLoader>();
        WordBool coming = VARIANT_FALSE;
        ASSERT_EQ(loader->Start(u"xmpp:ann@kelvo.test/home?recvfile;sid=" + WideString(name) + u"|protocol=smiley",
                                MakeCom<Sink>().Get(), &coming),
                  S_OK);
        // Not in the pack, and no session to ask: nothing comes.
        EXPECT_EQ(coming != VARIANT_FALSE, inPack);
        std::string served(bytes.size() + 10, '\0');
        std::uint32_t read = 0;
        (void)loader->Read(served.data(), static_cast<std::uint32_t>(served.size()), &read);
        served.resize(read);
        EXPECT_EQ(served, inPack ? bytes : "");
    }
}

TEST_F(SmileyAddFormTest, CtrlKeepsThePickerOpenAndAClickElsewhereClosesIt)
{
    ASSERT_TRUE(x.Ok());
    WritePack(Pack(30, 30, 2, 8, 3), 3);
    TfrmSend& send = MakeComposer();
    QWidget elsewhere;
    elsewhere.setGeometry(700, 100, 200, 100);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));

    send.btnSmileyAdd->click();
    TfrmSmileyAdd* picker = GetSmileyAddForm();
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker));
    EXPECT_TRUE(send.btnSmileyAdd->isChecked());
    // Above the button, from its left edge.
    EXPECT_EQ(picker->geometry().bottom() + 1, send.btnSmileyAdd->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_EQ(picker->x(), send.btnSmileyAdd->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_TRUE(picker->timCheckAcitveForm.isActive());

    // Two smileys with Ctrl held: both inserted, the picker stays (on top while Ctrl is down).
    x.Press(XK_Control_L);
    EXPECT_TRUE(WaitFor([&] { return picker->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); }));
    for (int i : {0, 2}) {
        const QPoint at = OnScreen(picker->Pictures()[static_cast<std::size_t>(i)]);
        x.Click(at.x(), at.y());
        const std::string id = "sid=s" + std::to_string(i) + ".png|protocol=smiley";
        EXPECT_TRUE(WaitFor([&] { return WideToUtf8(send.Editor().GetBodyHtml()).find(id) != std::string::npos; }))
            << id;
    }
    // Elsewhere while Ctrl is held: the ticks keep it.
    x.Click(800, 150);
    x.Focus(static_cast<xcb_window_t>(elsewhere.winId()));
    ASSERT_TRUE(WaitFor([&] { return !picker->isActiveWindow(); }));
    QTest::qWait(300);
    EXPECT_TRUE(picker->isVisible());

    // Ctrl released: the next tick closes it and the button comes up.
    x.Release(XK_Control_L);
    EXPECT_TRUE(WaitFor([&] { return !picker->isVisible(); }, 2000));
    EXPECT_FALSE(picker->timCheckAcitveForm.isActive());
    EXPECT_FALSE(send.btnSmileyAdd->isChecked());
    EXPECT_FALSE(picker->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    // Without Ctrl a click inserts and closes at once; Escape closes too.
    send.btnSmileyAdd->click();
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker));
    const QPoint at = OnScreen(picker->Pictures()[1]);
    x.Click(at.x(), at.y());
    EXPECT_TRUE(WaitFor([&] { return !picker->isVisible(); }));
    EXPECT_NE(WideToUtf8(send.Editor().GetBodyHtml()).find("sid=s1.png|protocol=smiley"), std::string::npos);
    EXPECT_FALSE(send.btnSmileyAdd->isChecked());
    send.btnSmileyAdd->click();
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker));
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_FALSE(send.btnSmileyAdd->isChecked());
}

} // namespace
