// The capture on a real X server: another client's window grabbed from the
// screen and cut exactly, and the JPEG in the custom-face store.
#include "kelvo/capture/CutScreen.h"

#include "kelvo/GuiTestApp.h"
#include "kelvo/capture/MouseSupport.h"
#include "kelvo/capture/ScreenImage.h"
#include "kelvo/faces/CustomFaceDatabase.h"

#include <QDir>
#include <QScreen>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vx::host {
namespace {

// Where the client puts its window on the screen, and so also the origin of the cut below.
constexpr int kX = 200, kY = 120;

// Must give the same colours as Cell in PatternClient.c, or every comparison fails. Row 2, column
// 3 is (120, 180, 165).
QColor Cell(int row, int column) { return QColor(row * 60, column * 60, 255 - row * 30 - column * 10); }

// The client's window as it should look on the screen, in cells of 40 pixels: pixel (95, 50) is in
// column 2, row 1, so (60, 120, 205).
QImage Expected()
{
    QImage image(160, 160, QImage::Format_RGB32);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            image.setPixelColor(x, y, Cell(y / 40, x / 40));
    return image;
}

// Once constructed, the client's window has been drawn by the server, so a grab may follow
// directly. The client lives as long as this object.
struct PatternClient {
    PatternClient()
    {
        process.start(KELVO_PATTERN_CLIENT, {QString::number(kX), QString::number(kY)});
        EXPECT_TRUE(process.waitForStarted());
        // Ends with a whole line, or when nothing more comes within 10 seconds; then the check
        // below fails instead of the test hanging.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        EXPECT_EQ(process.readLine().trimmed(), "ready");
    }
    ~PatternClient()
    {
        // The client reads its input until the end, so closing it lets the client leave by itself;
        // it is killed only after 5 seconds.
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    QProcess process;
};

// The program's custom-face store over a folder of the test.
struct FaceStore {
    FaceStore() { SetCustomFaceDatabase(database.Get()); }
    // Runs before the members are destroyed, so the program does not keep a database that is going
    // away.
    ~FaceStore() { SetCustomFaceDatabase(nullptr); }
    // Declared before the database, whose path is built from it.
    QTemporaryDir dir;
    ComPtr<TVxCustomFaceDatabase> database = MakeCom<TVxCustomFaceDatabase>(dir.path().toStdString() + "/");
};

TEST(CutScreenX11, AnotherClientsWindowIsGrabbedAndCutExactly)
{
    vxtest::GuiApp();
    ASSERT_TRUE(ScreenCaptureAvailable());
    PatternClient client;

    QImage screen;
    // Checks the grab alone first, apart from the window and its mouse handling.
    TfrmCutScreen::CaptureWindow(screen, nullptr);
    ASSERT_GE(screen.width(), kX + 160);
    EXPECT_EQ(screen.copy(kX, kY, 160, 160), Expected());

    FaceStore store;
    QImage cut;
    bool second = true;
    // Queued beforehand, because ShowCutScreen blocks until the capture ends; this runs inside its
    // loop.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(CutScreenForm, nullptr);
        // A second capture while one is open answers at once.
        second = ShowCutScreen(nullptr).empty();
        vxtest::Drag(CutScreenForm->ScreenImage, {kX, kY}, {kX + 160, kY + 160});
        if (const char* shots = std::getenv("KELVO_SCREENSHOTS")) {
            CutScreenForm->repaint();
            QApplication::processEvents();
            CutScreenForm->screen()->grabWindow(0).save(QString::fromLocal8Bit(shots) + "/capture-x11.png");
        }
        CutScreenForm->CutScreen();
        // Taken here, since the form no longer exists once ShowCutScreen has returned.
        cut = CutScreenForm->Picture();
    });
    const WideString name = ShowCutScreen(nullptr);
    // A name of 32 characters and the 4 of the extension.
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(name.substr(32), u".jpg");
    EXPECT_TRUE(second);
    EXPECT_EQ(CutScreenForm, nullptr);
    // Compares the cut as it was before the JPEG compression, so it must match exactly.
    EXPECT_EQ(cut, Expected());

    const std::string stored = store.database->FindFace(name);
    ASSERT_FALSE(stored.empty());
    QImageReader reader(QString::fromStdString(stored), "jpeg");
    const QImage jpeg = reader.read();
    ASSERT_FALSE(jpeg.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(jpeg.size(), QSize(160, 160));
    // Lossy, but each cell's centre keeps its colour.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            // Samples 20 pixels in from the cell's edges, away from where JPEG mixes neighbouring
            // colours. Row 1, column 2 is read at (100, 60).
            const QColor got = jpeg.pixelColor(column * 40 + 20, row * 40 + 20), want = Cell(row, column);
            // The differences of the three channels are summed, so 24 allows about 8 for each.
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                          std::abs(got.blue() - want.blue()),
                      24)
                << row << "," << column;
        }
}

TEST(CutScreenX11, CancelledCaptureStoresNothing)
{
    vxtest::GuiApp();
    FaceStore store;
    // Fires inside ShowCutScreen's loop and ends it with no cut made, so neither a name nor a file
    // may result.
    QTimer::singleShot(0, [] { CloseCutScreen(); });
    EXPECT_TRUE(ShowCutScreen(nullptr).empty());
    EXPECT_TRUE(QDir(store.dir.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace vx::host
