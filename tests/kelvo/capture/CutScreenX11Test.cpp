// The capture on a real X server: another client's window grabbed from the
// screen and cut exactly, and the JPEG handed to the picture store.
#include "kelvo/capture/CutScreen.h"

#include "kelvo/GuiTestApp.h"
#include "kelvo/capture/MouseSupport.h"
#include "kelvo/capture/ScreenImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace vx::host {
namespace {

constexpr int kX = 200, kY = 120;

QColor Cell(int row, int column) { return QColor(row * 60, column * 60, 255 - row * 30 - column * 10); }

QImage Expected()
{
    QImage image(160, 160, QImage::Format_RGB32);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            image.setPixelColor(x, y, Cell(y / 40, x / 40));
    return image;
}

struct PatternClient {
    PatternClient()
    {
        process.start(KELVO_PATTERN_CLIENT, {QString::number(kX), QString::number(kY)});
        EXPECT_TRUE(process.waitForStarted());
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        EXPECT_EQ(process.readLine().trimmed(), "ready");
    }
    ~PatternClient()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    QProcess process;
};

TEST(CutScreenX11, AnotherClientsWindowIsGrabbedAndCutExactly)
{
    vxtest::GuiApp();
    ASSERT_TRUE(ScreenCaptureAvailable());
    PatternClient client;

    QImage screen;
    TfrmCutScreen::CaptureWindow(screen, nullptr);
    ASSERT_GE(screen.width(), kX + 160);
    EXPECT_EQ(screen.copy(kX, kY, 160, 160), Expected());

    QByteArray stored;
    SetCaptureStore([&](const QByteArray& jpeg) {
        stored = jpeg;
        return WideString(u"0123456789abcdef0123456789abcdef.jpg");
    });
    QImage cut;
    bool second = true;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(CutScreenForm, nullptr);
        // A second capture while one is open answers at once.
        second = ShowCutScreen(nullptr).empty();
        vxtest::Drag(CutScreenForm->ScreenImage, {kX, kY}, {kX + 160, kY + 160});
        CutScreenForm->CutScreen();
        cut = CutScreenForm->Picture();
    });
    EXPECT_EQ(ShowCutScreen(nullptr), u"0123456789abcdef0123456789abcdef.jpg");
    EXPECT_TRUE(second);
    EXPECT_EQ(CutScreenForm, nullptr);
    EXPECT_EQ(cut, Expected());

    QBuffer buffer(&stored);
    QImageReader reader(&buffer, "jpeg");
    const QImage jpeg = reader.read();
    ASSERT_FALSE(jpeg.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(jpeg.size(), QSize(160, 160));
    // Lossy, but each cell's centre keeps its colour.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const QColor got = jpeg.pixelColor(column * 40 + 20, row * 40 + 20), want = Cell(row, column);
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                          std::abs(got.blue() - want.blue()),
                      24)
                << row << "," << column;
        }
    SetCaptureStore({});
}

TEST(CutScreenX11, CancelledCaptureStoresNothing)
{
    vxtest::GuiApp();
    int stores = 0;
    SetCaptureStore([&](const QByteArray&) {
        ++stores;
        return WideString(u"x.jpg");
    });
    QTimer::singleShot(0, [] { CloseCutScreen(); });
    EXPECT_TRUE(ShowCutScreen(nullptr).empty());
    EXPECT_EQ(stores, 0);
    SetCaptureStore({});
}

} // namespace
} // namespace vx::host
