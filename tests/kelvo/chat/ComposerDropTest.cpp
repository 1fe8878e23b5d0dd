// Drops and pastes into the composer on Qt's offscreen platform, as a table of
// offered data: outside HTML through the allowlist, a dropped picture stored
// from the drop itself, URLs as escaped links, files by kind and by frame, and
// one real paste and one real drop through the editor.
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/chat/TestFrames.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "support/QStringPrint.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <ostream>

using namespace vx;
using namespace vx::host;


namespace {

QString QDropText(const WideString& t) { return QString::fromStdU16String(t); }

// The account and resource here equal the FromJID and OwnFullJID that Make gives the composer,
// which marks the picture as the user's own.
const char* const kOwnPicture = "xmpp:me@kelvo.local/Kelvo?recvfile;sid=1.png|protocol=jingle";

// Answers the next box (OK or Cancel) while it lives and keeps its text.
struct BoxAnswer {
    // Must be built before the call that opens the box: that call does not return until the box
    // closes, so the answer has to come from a timer running in the box's own event loop.
    explicit BoxAnswer(bool ok)
    {
        // An interval of zero fires whenever the event loop is idle, so the box is answered as
        // soon as it is active.
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [this, ok] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The text is read before the click, because the click ends the box's loop and the
                // box may be gone afterwards.
                text = box->text();
                poll.stop();
                // The box must have the button asked for, since button() gives null otherwise. One
                // box is answered per object, as the timer has stopped by now.
                box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
            }
        });
        poll.start();
    }
    QTimer poll;
    // Stays empty when no box came up, so comparing it with an expected text then fails.
    std::optional<QString> text;
};

struct Recorded {
    std::vector<QSize> pictures;   // stored from drops
    std::vector<QString> faces;    // picture files stored
    std::vector<QString> sentFiles; // files handed to the chat frame
};

// Runs a real composer against services that write down what they are asked to store or send.
// SetUp installs them, Make builds the composer for one case, and the tests compare the record
// with the composer's body.
class ComposerDropTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
        CreateGlobalConfigData();
        TVxComposerServices services;
        // A picture 13 pixels wide, or a file named "broken.png", the store refuses.
        services.InsertFacePicture = [this](const QImage& picture) {
            // The throw comes before the record is written, so a refused picture leaves the count
            // at zero.
            if (picture.width() == 13)
                throw std::runtime_error("the picture cannot be stored");
            record.pictures.push_back(picture.size());
            // The name returned here becomes the sid of the inserted picture, which the tests look
            // for as "sid=dropped.png".
            return WideString(u"dropped.png");
        };
        services.InsertFaceFile = [this](const WideString& path) {
            if (QDropText(path).endsWith(QStringLiteral("/broken.png")))
                throw std::runtime_error("the picture file cannot be stored");
            record.faces.push_back(QDropText(path));
            return WideString(u"face.png");
        };
        services.SendFile = [this](TVxPeerChatFrame&, const WideString& path) {
            record.sentFiles.push_back(QDropText(path));
            return true;
        };
        SetComposerServices(services);
    }
    void TearDown() override
    {
        // The composer goes before the frame, because it holds a plain pointer to it. Both go
        // before the services and the global configuration they were built with are taken away.
        composer.reset();
        frame.reset();
        // The installed services capture this fixture, so they must not outlive it.
        SetComposerServices({});
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }
    // Replaces the composer of the previous row. With inChat false no frame is attached, which is
    // how a room's composer is set up here.
    TfrmSend& Make(bool inChat)
    {
        TVxComposerSession session;
        // An empty chat pointer: the composer works without a connection in these tests.
        session.Chat = [] { return ComPtr<IVxXMPPChat>(); };
        session.OwnFullJID = [] { return WideString(u"me@kelvo.local/Kelvo"); };
        composer = std::make_unique<TfrmSend>(nullptr, session);
        composer->FromJID = u"me@kelvo.local/Kelvo";
        if (inChat) {
            // The earlier composer is already destroyed at this point, so replacing the frame
            // leaves no composer pointing at the old one.
            frame = std::make_unique<vxtest::TestChatFrame>(nullptr);
            composer->ChatFrame = frame.get();
        }
        // The editor reports readiness through a queued event, so the queue is run before a test
        // touches the content.
        QApplication::processEvents();
        return *composer;
    }
    // Files(10, "txt") gives /drops/f0.txt to /drops/f9.txt. Nothing creates these files; the
    // services just record the paths.
    static QList<QUrl> Files(int count, const char* suffix)
    {
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i)
            urls.push_back(QUrl::fromLocalFile(QStringLiteral("/drops/f%1.%2").arg(i).arg(QLatin1String(suffix))));
        return urls;
    }

    Recorded record;
    std::unique_ptr<vxtest::TestChatFrame> frame;
    std::unique_ptr<TfrmSend> composer;
};

TEST_F(ComposerDropTest, DroppedDataIsTakenByItsFirstKnownFormat)
{
    struct Case {
        const char* rule;
        bool inChat;
        std::function<void(QMimeData&)> offer;
        // Without a value no BoxAnswer is made, so a row that opens a box must set this.
        std::optional<bool> answer; // the question box's answer, when one is expected
        QString plain;              // the editor's text afterwards
        std::vector<QString> bodyHas;
        std::vector<QString> bodyLacks;
        // Exact numbers of calls that succeeded, compared with the sizes of the three lists in the
        // record.
        std::size_t pictures, faces, sentFiles;
        const char* boxText = "You need to transfer multiple files at once?"; // when a box is answered
    };
    // The rows also fix which format wins when several are offered, and the limit for the
    // question: 10 files go straight through, 11 ask first.
    const Case cases[] = {
        {"HTML: the fragment between the markers, cleaned, over the selection", true,
         [](QMimeData& d) {
             // The script must vanish together with its text, and the upper-case B comes out as a
             // lower-case tag.
             d.setHtml("<html><body><!--StartFragment--><B>new</B><SCRIPT>alert(1)</SCRIPT>"
                       "<!--EndFragment--></body></html>");
             // Offered next to the HTML to show that HTML wins: the result is "new", not "plain
             // new".
             d.setText("plain new");
         },
         std::nullopt, "new", {"<b>new</b>"}, {"alert", "old"}, 0, 0, 0},
        {"HTML: a foreign picture goes, the user's own stays", true,
         [](QMimeData& d) {
             d.setHtml(QStringLiteral(R"(<img src="http://evil.test/x.png"><img class="vximg" src="%1">)")
                           .arg(QLatin1String(kOwnPicture)));
         },
         std::nullopt, "[image]", {QStringLiteral(R"(<img class="vximg" src="%1">)").arg(QLatin1String(kOwnPicture))},
         {"evil"}, 0, 0, 0},
        {"a dropped picture is stored from the drop", true,
         [](QMimeData& d) { d.setImageData(QImage(4, 3, QImage::Format_RGB32)); },
         std::nullopt, "old", {"sid=dropped.png|protocol=jingle"}, {}, 1, 0, 0},
        {"a picture offered with HTML that cleans to nothing is stored from its data", true,
         [](QMimeData& d) {
             // Cleaning leaves nothing of this HTML, so the picture data is used in its place and
             // "old" stays.
             d.setHtml(R"(<img src="http://evil.test/x.png">)");
             d.setImageData(QImage(4, 3, QImage::Format_RGB32));
         },
         std::nullopt, "old", {"sid=dropped.png|protocol=jingle"}, {"evil"}, 1, 0, 0},
        {"a dropped web address becomes an escaped link", true,
         [](QMimeData& d) { d.setUrls({QUrl("http://kelvo.test/?a=1&b=2")}); },
         std::nullopt, "oldhttp://kelvo.test/?a=1&b=2",
         {R"(<a href="http://kelvo.test/?a=1&amp;b=2">)", "http://kelvo.test/?a=1&amp;b=2"}, {}, 0, 0, 0},
        {"an address of another kind stays text", true,
         [](QMimeData& d) { d.setUrls({QUrl("javascript:alert(1)")}); },
         std::nullopt, "oldjavascript:alert(1)", {}, {"<a "}, 0, 0, 0},
        {"plain text is text, markup and all", true, [](QMimeData& d) { d.setText("<b>x</b>"); },
         std::nullopt, "old<b>x</b>", {"&lt;b&gt;x&lt;/b&gt;"}, {}, 0, 0, 0},
        {"picture files become pictures, other files go to the chat frame", true,
         [](QMimeData& d) {
             // The upper-case suffix still counts as a picture: a.PNG and c.gif make two stored
             // faces, b.txt one sent file.
             d.setUrls({QUrl::fromLocalFile("/drops/a.PNG"), QUrl::fromLocalFile("/drops/b.txt"),
                        QUrl::fromLocalFile("/drops/c.gif")});
         },
         std::nullopt, "old", {"sid=face.png|protocol=jingle"}, {}, 0, 2, 1},
        {"a room's composer takes no files", false,
         [](QMimeData& d) { d.setUrls({QUrl::fromLocalFile("/drops/a.png")}); }, std::nullopt, "old", {}, {"<img"},
         0, 0, 0},
        {"ten files go without a question", true, [](QMimeData& d) { d.setUrls(Files(10, "txt")); }, std::nullopt,
         "old", {}, {}, 0, 0, 10},
        {"eleven files ask first; Cancel keeps them", true, [](QMimeData& d) { d.setUrls(Files(11, "txt")); },
         false, "old", {}, {}, 0, 0, 0},
        {"eleven files ask first; OK sends them", true, [](QMimeData& d) { d.setUrls(Files(11, "txt")); }, true,
         "old", {}, {}, 0, 0, 11},
        {"a dropped picture the store refuses is reported and not inserted", true,
         [](QMimeData& d) { d.setImageData(QImage(13, 3, QImage::Format_RGB32)); }, true, "old", {}, {"<img"}, 0, 0,
         0, "the picture cannot be stored"},
        {"a picture file the store refuses is reported; the files after it still go", true,
         [](QMimeData& d) {
             // The first file throws and its message is shown in a box; then b.txt is sent and
             // c.gif stored, one of each.
             d.setUrls({QUrl::fromLocalFile("/drops/broken.png"), QUrl::fromLocalFile("/drops/b.txt"),
                        QUrl::fromLocalFile("/drops/c.gif")});
         },
         true, "old", {"sid=face.png|protocol=jingle"}, {}, 0, 1, 1, "the picture file cannot be stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        record = {};
        TfrmSend& send = Make(c.inChat);
        send.InsertText(u"old");
        send.memSend->selectAll();
        // The row's rule text decides the caret here: a rule beginning with "HTML" keeps "old"
        // selected, and for the others the move to the end drops the selection. Rewording a rule
        // can therefore change its row.
        if (!QString::fromLatin1(c.rule).startsWith("HTML")) { // only HTML replaces the selection
            QTextCursor caret = send.memSend->textCursor();
            caret.movePosition(QTextCursor::End);
            send.memSend->setTextCursor(caret);
        }
        QMimeData data;
        c.offer(data);
        std::unique_ptr<BoxAnswer> box = c.answer ? std::make_unique<BoxAnswer>(*c.answer) : nullptr;
        // True is expected even where nothing is inserted, as for files in a room or after Cancel:
        // the data counts as handled.
        EXPECT_TRUE(send.InsertData(&data));
        if (box) {
            EXPECT_EQ(box->text, QString::fromUtf8(c.boxText));
        }
        const QString body = QDropText(send.Editor().GetBodyHtml());
        EXPECT_EQ(QDropText(send.Editor().GetPlainText()), c.plain) << body.toStdString();
        for (const QString& has : c.bodyHas)
            EXPECT_TRUE(body.contains(has)) << has.toStdString() << " in " << body.toStdString();
        for (const QString& lacks : c.bodyLacks)
            EXPECT_FALSE(body.contains(lacks)) << lacks.toStdString() << " in " << body.toStdString();
        EXPECT_EQ(record.pictures.size(), c.pictures);
        EXPECT_EQ(record.faces.size(), c.faces);
        EXPECT_EQ(record.sentFiles.size(), c.sentFiles);
    }
}

TEST_F(ComposerDropTest, PasteAndDropTakeTheSameRoad)
{
    TfrmSend& send = Make(true);
    // The clipboard takes ownership in setMimeData, so this object is not deleted here.
    auto* data = new QMimeData;
    data->setHtml("<I>pasted</I><IFRAME src=http://evil.test/></IFRAME>");
    QApplication::clipboard()->setMimeData(data);
    send.memSend->paste();
    EXPECT_EQ(send.Editor().GetPlainText(), u"pasted");
    EXPECT_TRUE(QDropText(send.Editor().GetBodyHtml()).contains("<i>pasted</i>"));

    send.resize(400, 200);
    send.show();
    // The drag events just point at this data, so it has to live until both have been delivered.
    QMimeData dropped;
    dropped.setImageData(QImage(5, 5, QImage::Format_RGB32));
    // Qt delivers drag events for a scroll area to its viewport, so they are sent there and not to
    // the editor itself.
    QWidget* target = send.memSend->viewport();
    const QPointF at(10, 10);
    // The enter event comes first, as in a real drag, and must be accepted for a drop to follow.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // An assertion that stops the test, because the next line reads the first element. The picture
    // is 5 pixels wide, so the store does not refuse it.
    ASSERT_EQ(record.pictures.size(), 1u);
    EXPECT_EQ(record.pictures[0], QSize(5, 5));
    EXPECT_TRUE(QDropText(send.Editor().GetBodyHtml()).contains("sid=dropped.png"));
}

} // namespace
