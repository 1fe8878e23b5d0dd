// Click labels, labelled controls and the picture control, offscreen.
#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "VxCommon/VxPicture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

namespace {

using namespace vx;

// Receives what QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Holds addresses in the order they arrive. Click empties it before each press, so afterwards
    // it shows what that one click produced.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Stands in for the desktop: the schemes used here are routed to the catcher, so a click is judged
// by which addresses come out and nothing is really opened.
class ClickLabelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The custom scheme is caught as well, so an address of that kind let through by mistake
        // would show up in the list. Qt calls the handler by its slot name, which is why the
        // catcher needs Q_OBJECT and a slot called open.
        for (const char* scheme : {"http", "https", "mailto", "file", "kelvo"})
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        // The program's file opener is tested with it; here file addresses
        // that pass the check are handed over as they are.
        SetFileOpener([](const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
    }
    void TearDown() override
    {
        // URL handlers are process-wide in Qt, so they are taken back here and do not stay in
        // force for the tests that run later in the same program.
        SetFileOpener({});
        for (const char* scheme : {"http", "https", "mailto", "file", "kelvo"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // Clicks a label with the address and tells what reached the desktop.
    QList<QUrl> Click(const QString& url)
    {
        // Each click gets a fresh label that is never shown, since QTest sends the mouse events
        // straight to the widget. The click counter lives in the fixture and adds up over all
        // calls in a test, while the list of opened addresses starts empty each time.
        TVxClickLabel label;
        label.SetCaption("link");
        label.SetURL(url);
        label.OnClick = [&](TVxClickLabel*) { ++clicks; };
        catcher.opened.clear();
        QTest::mouseClick(&label, Qt::LeftButton);
        return catcher.opened;
    }

    UrlCatcher catcher;
    int clicks = 0;
};

TEST_F(ClickLabelTest, OnlyWebMailAndOwnFilesReachTheDesktop)
{
    // The program's own data folder: a file inside it may be opened from a link, while a file in
    // the temporary folder may not unless it was registered.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/kelvo";
    ASSERT_TRUE(QDir().mkpath(data));
    QFile own(data + "/received.txt");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    const QString elsewhere = QDir::temp().filePath("kelvo-clicklabel-foreign.txt");
    QFile foreign(elsewhere);
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    const QString registered = QDir::temp().filePath("kelvo-clicklabel-export.html");
    QFile exported(registered);
    ASSERT_TRUE(exported.open(QIODevice::WriteOnly));
    exported.close();
    // The export lies in the same temporary folder as the foreign file, so this registration is
    // the one thing that sets them apart in the checks below.
    AddOwnPath(registered);

    EXPECT_EQ(Click("http://example.com/a?b=c"), QList<QUrl>{QUrl("http://example.com/a?b=c")});
    EXPECT_EQ(Click("https://example.com/").size(), 1);
    EXPECT_EQ(Click("mailto:alice@example.com").size(), 1);
    EXPECT_EQ(Click(QUrl::fromLocalFile(own.fileName()).toString()).size(), 1);
    EXPECT_EQ(Click(QUrl::fromLocalFile(registered).toString()).size(), 1);
    EXPECT_TRUE(Click(QUrl::fromLocalFile(elsewhere).toString()).isEmpty());
    // Links are resolved before the path is compared.
    QFile::remove(data + "/link.txt");
    // The link sits in the accepted folder but points at the foreign file, so comparing the
    // unresolved path would let it through. QFile::link does not overwrite, hence the removal of a
    // link left by an earlier run.
    ASSERT_TRUE(QFile::link(elsewhere, data + "/link.txt"));
    EXPECT_TRUE(Click(QUrl::fromLocalFile(data + "/link.txt").toString()).isEmpty());
    EXPECT_TRUE(Click("kelvo:alice@example.com?add").isEmpty());
    EXPECT_TRUE(Click("file:///etc/passwd").isEmpty());
    // Five accepted and four refused addresses make nine clicks: OnClick runs whether or not the
    // address is handed over.
    EXPECT_EQ(clicks, 9);
    QFile::remove(elsewhere);
    QFile::remove(registered);
}

TEST_F(ClickLabelTest, WithoutAddressOnlyTheClickEventRuns)
{
    EXPECT_TRUE(Click("").isEmpty());
    EXPECT_EQ(clicks, 1);
}

TEST(ClickLabel, ShowsCaptionAsPlainTextAndFitsOneLine)
{
    TVxClickLabel label;
    label.SetCaption("Tom & Jerry");
    EXPECT_EQ(label.text(), "Tom & Jerry");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.buddy(), nullptr); // no mnemonic: the "&" is drawn

    const QString caption = "a caption far wider than the label it stands in";
    // With automatic sizing off the label keeps the 80 pixels given next, and the long caption has
    // to be shortened instead of widening it.
    label.SetAutoSize(false);
    label.resize(80, 20);
    label.SetCaption(caption);
    const QString shown = label.text();
    ASSERT_TRUE(shown.endsWith("..."));
    EXPECT_TRUE(caption.startsWith(shown.chopped(3)));
    // The shortened text is the longest that fits. It keeps shown.size() - 3 characters before the
    // dots, so the check after this one takes shown.size() - 2, one more, and expects that to be
    // too wide.
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), 80);
    // One character more would not fit.
    EXPECT_GT(label.fontMetrics().horizontalAdvance(caption.left(shown.size() - 2) + "..."), 80);
}

// A form with a labelled edit at (100, 100), 120 x 24.
class LabeledTest : public testing::Test {
protected:
    void SetUp() override
    {
        form.resize(400, 300);
        edit = new TVxLabeledEdit(&form);
        edit->EditLabel()->SetCaption("Name:");
        edit->setGeometry(100, 100, 120, 24);
        // Shown because isVisible() is true only when the parent window is visible too.
        form.show();
    }

    QWidget form;
    // Owned by the form as its child, so it is not deleted here.
    TVxLabeledEdit* edit = nullptr;
};

TEST_F(LabeledTest, LabelStandsWherePositionAndSpacingSay)
{
    TVxBoundLabel* label = edit->EditLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parentWidget(), &form);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->buddy(), edit);
    EXPECT_EQ(edit->LabelPosition(), lpAbove);
    EXPECT_EQ(edit->LabelSpacing(), 3);
    // Measured once, as the label's size depends on the font. The expected places are worked out
    // from it, and it must come out unchanged in each case.
    const int w = label->width();
    const int h = label->height();
    // The edit covers x 100 to 220 and y 100 to 124. Below therefore starts at 124 plus the
    // spacing, and right with no spacing starts at 220. Beside the edit the label is centred: a
    // height of 16 would give y = 100 + (24 - 16) / 2 = 104.
    struct Case {
        TLabelPosition position;
        int spacing;
        QPoint at;
    } const cases[] = {
        {lpAbove, 3, {100, 100 - h - 3}},
        {lpBelow, 3, {100, 124 + 3}},
        {lpLeft, 5, {100 - w - 5, 100 + (24 - h) / 2}},
        {lpRight, 0, {220, 100 + (24 - h) / 2}},
    };
    for (const Case& c : cases) {
        edit->SetLabelPosition(c.position);
        edit->SetLabelSpacing(c.spacing);
        EXPECT_EQ(label->pos(), c.at) << c.position;
        EXPECT_EQ(label->size(), QSize(w, h)); // the label keeps its own size
    }
}

TEST(LabelPlace, HalvingRoundsTowardZero)
{
    // The label is taller than the control here: 20 - 25 is -5, half of it is -2 and not -3, so y
    // is 10 - 2 = 8. For x, 10 - 30 - 3 = -23. In the second case (21 - 18) / 2 is 1, giving y =
    // 11, and x is 10 + 50 + 3 = 63.
    EXPECT_EQ(LabelPlace(QRect(10, 10, 50, 20), QSize(30, 25), lpLeft, 3), QPoint(-23, 8));
    EXPECT_EQ(LabelPlace(QRect(10, 10, 50, 21), QSize(30, 18), lpRight, 3), QPoint(63, 11));
}

TEST_F(LabeledTest, LabelFollowsMovesStateAndCaption)
{
    TVxBoundLabel* label = edit->EditLabel();
    edit->SetLabelPosition(lpLeft);
    const QPoint before = label->pos();
    edit->move(110, 100);
    EXPECT_EQ(label->pos(), before + QPoint(10, 0));

    // The label is a child of the form and a sibling of the edit, so Qt does not carry these
    // states over by itself; the edit has to pass on each change.
    edit->setEnabled(false);
    EXPECT_FALSE(label->isEnabled());
    edit->hide();
    EXPECT_FALSE(label->isVisible());
    edit->show();
    EXPECT_TRUE(label->isVisible());
    edit->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(label->layoutDirection(), Qt::RightToLeft);

    // The label can be deleted before its control. The control must then forget it, or the move
    // below would reach a dead object.
    delete label;
    EXPECT_EQ(edit->EditLabel(), nullptr);
    edit->move(0, 0); // nothing to place any more
}

TEST_F(LabeledTest, LongerCaptionOfListBoxLabelStaysBeside)
{
    auto* list = new TVxLabeledListBox(&form);
    list->setGeometry(150, 150, 100, 80);
    list->SetLabelPosition(lpLeft);
    list->show();
    TVxBoundLabel* label = list->EditLabel();
    label->SetCaption("A much longer caption:");
    // The right edge stays 3 pixels, the default spacing, from the list box at x = 150, so a
    // longer caption has to grow to the left.
    EXPECT_EQ(label->pos().x() + label->width() + 3, 150);

    // A control given a parent later takes its label along.
    TVxLabeledComboBox combo;
    // The combo box is a local, destroyed at the end of the test and before the fixture's form, so
    // the form never deletes it as a child.
    combo.setParent(&form);
    EXPECT_EQ(combo.EditLabel()->parentWidget(), &form);
    TVxLabeledMemo memo(&form);
    EXPECT_EQ(memo.EditLabel()->parentWidget(), &form);
}

TEST(PictureImage, ShowsPicturesOfKnownKindsOnly)
{
    // Width and height differ, so swapping them would be noticed.
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    auto picture = MakeCom<TVxPicture>();
    picture->LoadFromData(std::string_view(png.constData(), static_cast<size_t>(png.size())));
    TVxPictureImage control;
    ASSERT_TRUE(control.LoadPicture(picture.Get()));
    EXPECT_EQ(control.pixmap().size(), QSize(6, 4));
    EXPECT_TRUE(control.hasScaledContents());

    ComPtr<IVxPicture> copy = control.GetPicture();
    // Starting values that differ from the expected ones, so a getter that writes nothing fails
    // the checks. The test never names the kind: PNG has to come from the loaded bytes.
    TVxPictureType kind = VxptUnknown;
    std::int32_t width = 0;
    copy->Get_PictureType(&kind);
    copy->Get_Width(&width);
    EXPECT_EQ(kind, VxptPNG);
    EXPECT_EQ(width, 6);

    // Kind 0 leaves it empty, as do bytes that are not of the kind named.
    picture->Set_PictureType(VxptUnknown);
    // The control still holds the red picture at this point, so a refused load must also clear
    // what was shown before.
    EXPECT_FALSE(control.LoadPicture(picture.Get()));
    EXPECT_TRUE(control.pixmap().isNull());
    EXPECT_TRUE(control.IsEmpty());
    // The bytes are still the same valid PNG; only the named kind has changed, and that mismatch
    // alone makes the load fail.
    picture->Set_PictureType(VxptJPG);
    EXPECT_FALSE(control.LoadPicture(picture.Get()));
    EXPECT_TRUE(control.pixmap().isNull());
}

} // namespace

#include "LabelsTest.moc"
