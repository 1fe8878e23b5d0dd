// The sound editor tree on the offscreen platform (rows of the logged-in
// user's table, check boxes, clicks, changing a file, saving), and the real
// player where no sound server answers: nothing played, nothing waited for.
#include "kelvo/GuiTestApp.h"
#include "kelvo/sounds/SoundDoubles.h"
#include "kelvo/sounds/SoundPlayer.h"
#include "kelvo/sounds/Voice.h"
#include "kelvo/sounds/VoiceTree.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace vx;
using namespace vx::host;

namespace {

// The panel owns the tree through Qt's parent link, so the bare tree pointer dangles once the
// panel is reset. Each test keeps its table as a local, which is gone before TearDown runs.
class VoiceTreeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made.
        vxtest::GuiApp();
        folder = (dir.Path() / "Sounds").string() + "/";
        panel = std::make_unique<QWidget>();
        panel->resize(600, 300);
        tree = new TVxVoiceTree(panel.get());
        tree->OnClickNode = [this](TVxVoiceTree* sender) {
            EXPECT_EQ(sender, tree);
            ++clicks;
        };
        // Shown so that the layout sizes the tree; the simulated clicks are aimed at the
        // rectangles of laid-out rows.
        panel->show();
    }
    void TearDown() override
    {
        panel.reset();
        // The global pointer outlives a test; clearing it lets the next one start with nobody
        // logged in, as the first test expects.
        SetGlobalVoice(nullptr);
    }
    std::unique_ptr<TVxVoice> Table()
    {
        // Each call gives a new table over the same store and the same list of plays. The folder
        // is only named here, not created, which is enough for tests that compare paths.
        return std::make_unique<TVxVoice>(store.Store(), std::make_unique<vxtest::TRecordingSoundPlayer>(plays),
                                          folder);
    }
    QModelIndex Node(int row, int column = 0) const { return tree->model()->index(row, column); }
    QString Text(int row, int column) const { return Node(row, column).data().toString(); }
    // Aims at the middle of the box as the style lays it out in column 0: with a focus margin of 2
    // and a box 14 wide, the click lands 3 + 7 = 10 pixels right of the cell's left edge.
    void ClickCheckBox(int row)
    {
        const QRect cell = tree->visualRect(Node(row));
        const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
        const int box = tree->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, tree);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + margin + box / 2, cell.center().y()));
    }
    // Hits the text rather than the box, so the row is selected and its check state stays as it
    // was.
    void ClickText(int row) { QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(Node(row)).center()); }

    vxtest::TempDir dir;
    std::string folder;
    vxtest::TMemoryVoiceStore store;
    std::shared_ptr<std::vector<std::string>> plays = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<QWidget> panel;
    TVxVoiceTree* tree = nullptr;
    int clicks = 0;
};

TEST_F(VoiceTreeTest, WithoutALoggedInUserTheTreeStaysEmptyAndSavesNothing)
{
    // No global table is set, so each call below has to cope with null.
    tree->LoadVoices();
    EXPECT_EQ(tree->NodeCount(), 0);
    tree->SaveVoices();
    EXPECT_EQ(store.Writes, 0);
    EXPECT_EQ(tree->SelectedVoice(), nullptr);
    EXPECT_FALSE(tree->ChangeSelectedFile(u"/x.wav"));
}

TEST_F(VoiceTreeTest, OneRowPerSoundWithItsTypeStateAndFile)
{
    const auto voice = Table();
    // Switched off before loading, so one row differs from the rest. Kinds count from 1 and rows
    // from 0, which puts kind 3 in row 2.
    voice->SetOpen(kVoiceHeadLine, false);
    SetGlobalVoice(voice.get());
    tree->LoadVoices();
    ASSERT_EQ(tree->NodeCount(), 4);
    // indexOf gives -1 for a widget outside the layout, so 0 also shows that the tree put itself
    // into one.
    EXPECT_EQ(panel->layout()->indexOf(tree), 0) << "the tree fills its panel";
    const QString headers[] = {"Voice Type", "Voice state", "Voice FileName"};
    const int widths[] = {150, 80, 280};
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(tree->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        EXPECT_EQ(tree->header()->sectionSize(column), widths[column]);
    }
    EXPECT_FALSE(tree->isHeaderHidden());
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(tree->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(tree->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(tree->selectionBehavior(), QAbstractItemView::SelectRows);
    const QString types[] = {"Chat Voice", "GroupChat Voice", "HeadLine Voice", "Normal Voice"};
    const char* files[] = {"chat.wav", "groupchat.wav", "headline.wav", "global.wav"};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(Text(row, 0), types[row]);
        EXPECT_EQ(Text(row, 1), row == 2 ? "Close" : "Open");
        EXPECT_EQ(Text(row, 2), QString::fromStdString(folder + files[row]));
        EXPECT_EQ(Node(row).data(Qt::CheckStateRole).toInt(), row == 2 ? Qt::Unchecked : Qt::Checked);
        // Compares pointers: a row leads to the table's own entry, not to a copy, so changes
        // through the tree reach the table.
        EXPECT_EQ(tree->VoiceOf(Node(row)), voice->GetItem(row));
    }
    // Runs only when the variable is set; the picture is for people to look at and its saving is
    // not checked.
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        panel->grab().save(QString::fromUtf8(shots) + "/voice-tree.png");
}

TEST_F(VoiceTreeTest, ACheckBoxSwitchesItsSoundAtOnceAndEveryClickIsReported)
{
    const auto voice = Table();
    SetGlobalVoice(voice.get());
    tree->LoadVoices();
    ClickCheckBox(1);
    EXPECT_FALSE(voice->FindKind(kVoiceGroupChat)->Open);
    // The text follows the click without another LoadVoices.
    EXPECT_EQ(Text(1, 1), "Close");
    EXPECT_EQ(clicks, 1);
    ClickCheckBox(1);
    EXPECT_TRUE(voice->FindKind(kVoiceGroupChat)->Open);
    EXPECT_EQ(Text(1, 1), "Open");
    // Beside the text too.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(tree->viewport()->width() - 5, 2));
    // Two clicks on the box and one near the right edge of the top row: a click counts wherever in
    // the row it lands.
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(store.Writes, 0) << "nothing is stored before saving";
}

TEST_F(VoiceTreeTest, TheSelectedRowsFileChangesAndIsSaved)
{
    const auto voice = Table();
    SetGlobalVoice(voice.get());
    tree->LoadVoices();
    // Loading selects no row by itself, so there is nothing to change until the user clicks.
    EXPECT_EQ(tree->SelectedVoice(), nullptr);
    // Row 3 is the normal sound, kind 4, which is why its path is stored under Voice\\4 below.
    ClickText(3);
    ASSERT_EQ(tree->SelectedVoice(), voice->FindKind(kVoiceNormal));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(tree->ChangeSelectedFile(u"/home/u/bell.wav"));
    EXPECT_EQ(voice->FindKind(kVoiceNormal)->FileName, u"/home/u/bell.wav");
    EXPECT_EQ(Text(3, 2), "/home/u/bell.wav");
    tree->SaveVoices();
    EXPECT_EQ(store.Values[u"user\\Voice\\4\\FileName"], u"/home/u/bell.wav");
    // The program's own sound by its full path too.
    EXPECT_EQ(store.Values[u"user\\Voice\\1\\FileName"], Utf8ToWide(folder + "chat.wav"));
}

TEST_F(VoiceTreeTest, RowsOfATableThatWentShowNothing)
{
    auto voice = Table();
    SetGlobalVoice(voice.get());
    tree->LoadVoices();
    // Destroying the table also clears the global pointer. The tree still has its four rows, and
    // from here on they must find no entry instead of following a pointer into freed memory.
    voice.reset();
    EXPECT_EQ(tree->NodeCount(), 4);
    EXPECT_TRUE(Text(0, 0).isEmpty());
    EXPECT_EQ(tree->VoiceOf(Node(0)), nullptr);
    // With no table left this has nothing to save and must simply return.
    tree->SaveVoices();
    tree->grab(); // paints without touching the freed entries
}

// PULSE_SERVER names a socket nobody listens on (see CMakeLists.txt): the
// player's thread finds no sound output at once and drops what it was asked.
TEST(SinkSoundPlayerTest, WithoutASoundServerNothingPlaysAndNothingWaits)
{
    // The application is also needed for qWaitFor, which runs the event loop while it polls the
    // count.
    vxtest::GuiApp();
    TVxSinkSoundPlayer player;
    QElapsedTimer timer;
    timer.start();
    const std::string sound = (vxtest::BinDir() / "Sounds" / "TestSnd.wav").string();
    // True means the file was accepted, not that it was heard: the missing sound output only shows
    // later, on the player's thread.
    EXPECT_TRUE(player.PlayFile(sound));
    EXPECT_TRUE(player.PlayFile(sound));
    // A generous bound: a wait for a server would take many seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.ActiveCount() == 0; }, 3000));
    // The timer started before both PlayFile calls, so a call that blocked would break this bound
    // as well.
    EXPECT_LT(timer.elapsed(), 3000);
    // A missing file is refused in the call itself and never adds to the active count.
    EXPECT_FALSE(player.PlayFile((vxtest::BinDir() / "no-such.wav").string()));
    EXPECT_EQ(player.ActiveCount(), 0);

    // The table through the real player: its sound is dropped the same way.
    vxtest::TMemoryVoiceStore store;
    // Points at the sounds made by the build, so the default chat.wav and the bare name
    // TestSnd.wav both resolve to real files.
    TVxVoice voice(store.Store(), std::make_unique<TVxSinkSoundPlayer>(), (vxtest::BinDir() / "Sounds").string() + "/");
    voice.Play(kVoiceChat);
    EXPECT_TRUE(voice.PlayFile(u"TestSnd.wav"));
    // The table gives its player back as the base type; the cast holds because this table was
    // built with a TVxSinkSoundPlayer.
    auto& played = static_cast<TVxSinkSoundPlayer&>(voice.Player());
    EXPECT_TRUE(QTest::qWaitFor([&] { return played.ActiveCount() == 0; }, 3000));
}

} // namespace
