// The composer's editor on Qt's offscreen platform: the message HTML it
// writes for what was typed and inserted (a table), the plain text, the font,
// readiness, insertion rules, that no picture is ever loaded from a file, and
// saving a picture from the context menu.
#include "kelvo/GuiTestApp.h"
#include "kelvo/chat/ComposerEditor.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

#include "support/QStringPrint.h"

#include <gtest/gtest.h>

#include "support/FileDialogAnswer.h"
#include "support/TempDir.h"
#include "support/WhenShown.h"

#include <functional>
#include <optional>
#include <ostream>

using namespace vx;
using namespace vx::host;


namespace {

QString Q(const WideString& t) { return QString::fromStdU16String(t); }

// Sends one key press per UTF-16 unit, with no key code and just the text. A character outside the
// basic plane would arrive as two halves, so the emoji test uses InsertText.
void Type(TVxComposerEditor& editor, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&editor, &press);
    }
}

// The counterpart of Type for keys that act by their code, such as Return; the event carries no
// text.
void Key(TVxComposerEditor& editor, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&editor, &press);
}

// The colour has red in its lowest byte: 0x0000FF is expected in the HTML as #ff0000. The default
// of 0 is black.
TVxFontData Font(const char16_t* name, int size, std::int32_t color = 0, bool bold = false, bool italic = false,
                 bool underline = false)
{
    TVxFontData font;
    font.Name = name, font.Size = size, font.Color = color;
    font.Bold = bold, font.Italic = italic, font.Underline = underline;
    return font;
}

// The opening tag for the font the fixture sets. The size is the points less 11, so 13 points give
// size 2.
const QString kArial13 = QStringLiteral(R"(<font face="Arial" color="#000000" size="2">)");

struct SerializerCase {
    const char* rule;
    std::function<void(TVxComposerEditor&)> write;
    QString html;
};

class ComposerEditorTest : public testing::Test {
protected:
    void SetUp() override { editor.SetEditorFont(Font(u"Arial", 13)); }
    // Declared before the editor because members are built in order, and a widget needs the
    // application to exist first.
    QApplication& app = vxtest::GuiApp();
    TVxComposerEditor editor;
};

TEST_F(ComposerEditorTest, BodyHtmlIsDivsOfFontRunsStylesLinksAndPictures)
{
    // Each row writes into a fresh editor through the calls or keys the composer really uses, and
    // the whole body is compared, so an extra tag or a changed attribute order fails too.
    const SerializerCase cases[] = {
        {"a text run carries face, colour and points - 11 as size",
         [](TVxComposerEditor& e) { Type(e, QStringLiteral("hello")); },
         "<body><div>" + kArial13 + "hello</font></div></body>"},
        {"markup characters are escaped",
         [](TVxComposerEditor& e) { e.InsertText(u"a<b & \"c\">"); },
         "<body><div>" + kArial13 + "a&lt;b &amp; &quot;c&quot;&gt;</font></div></body>"},
        {"a second space in a row and a leading space stay visible",
         [](TVxComposerEditor& e) { e.InsertText(u" a  b"); },
         "<body><div>" + kArial13 + "&nbsp;a &nbsp;b</font></div></body>"},
        {"bold, italic and underline nest inside the font; colour from the stored value",
         [](TVxComposerEditor& e) {
             // 14 - 11 gives size 3. The styles nest in a fixed order, bold outside italic outside
             // underline.
             e.SetEditorFont(Font(u"Liberation Serif", 14, 0x0000FF, true, true, true));
             e.InsertText(u"x");
         },
         R"(<body><div><font face="Liberation Serif" color="#ff0000" size="3"><b><i><u>x</u></i></b></font></div></body>)"},
        {"small sizes keep the smallest HTML size",
         [](TVxComposerEditor& e) {
             // 9 - 11 would be -2, which is held at 1.
             e.SetEditorFont(Font(u"Arial", 9));
             e.InsertText(u"s");
         },
         R"(<body><div><font face="Arial" color="#000000" size="1">s</font></div></body>)"},
        {"large sizes keep the largest HTML size",
         [](TVxComposerEditor& e) {
             // 30 - 11 would be 19, which is held at 7.
             e.SetEditorFont(Font(u"Arial", 30));
             e.InsertText(u"L");
         },
         R"(<body><div><font face="Arial" color="#000000" size="7">L</font></div></body>)"},
        {"Enter makes a paragraph, an empty one keeps its height",
         [](TVxComposerEditor& e) {
             // The second Return leaves an empty paragraph between the two words, written as a div
             // holding a br so that it does not collapse when shown.
             Type(e, QStringLiteral("one"));
             Key(e, Qt::Key_Return);
             Key(e, Qt::Key_Return);
             Type(e, QStringLiteral("two"));
         },
         "<body><div>" + kArial13 + "one</font></div><div><br></div><div>" + kArial13 + "two</font></div></body>"},
        {"Shift+Enter breaks the line inside the paragraph",
         [](TVxComposerEditor& e) {
             // The break stays within one paragraph and one font run, so a single div and a single
             // font tag enclose both letters.
             Type(e, QStringLiteral("a"));
             Key(e, Qt::Key_Return, Qt::ShiftModifier);
             Type(e, QStringLiteral("b"));
         },
         "<body><div>" + kArial13 + "a<br>b</font></div></body>"},
        {"InsertLineBreak starts a new paragraph",
         [](TVxComposerEditor& e) {
             e.InsertText(u"a");
             e.InsertLineBreak();
             e.InsertText(u"b");
         },
         "<body><div>" + kArial13 + "a</font></div><div>" + kArial13 + "b</font></div></body>"},
        {"a picture URL is written as a vximg picture, quotes escaped",
         [](TVxComposerEditor& e) {
             // The font run closes before the picture, and the quote in the address becomes &quot;
             // so that it cannot end the src attribute.
             e.InsertText(u"see ");
             e.InsertImageUrl(u"xmpp:me@kelvo.local/Kelvo?recvfile;sid=ab\"c.png|protocol=jingle");
         },
         "<body><div>" + kArial13 +
             R"(see </font><img class="vximg" src="xmpp:me@kelvo.local/Kelvo?recvfile;sid=ab&quot;c.png|protocol=jingle"></div></body>)"},
        {"text typed after a picture is text in the editor font",
         [](TVxComposerEditor& e) {
             // The caret stands behind the picture here; the typed letters must take the editor
             // font and not carry on the picture's format.
             e.InsertImageUrl(u"xmpp:a@b/c?recvfile;sid=1|protocol=smiley");
             Type(e, QStringLiteral("ok"));
         },
         R"(<body><div><img class="vximg" src="xmpp:a@b/c?recvfile;sid=1|protocol=smiley">)" + kArial13 +
             "ok</font></div></body>"},
        {"a link made from the selection keeps its text and escapes its address",
         [](TVxComposerEditor& e) {
             // With this hook set, the address comes from it and no input box opens. It is given
             // the preset text the user would start from.
             e.OnAskLink = [](QWidget*, const QString& preset) -> std::optional<QString> {
                 EXPECT_EQ(preset, "http://");
                 return QStringLiteral("http://kelvo.test/?a=1&b=2");
             };
             e.InsertText(u"site");
             e.selectAll();
             e.InsertLink();
             // Typed right behind the link, this must fall outside it and return to the editor
             // font, without the link's colour and underline.
             e.InsertText(u"!");
         },
         R"(<body><div><a href="http://kelvo.test/?a=1&amp;b=2"><font face="Arial" color=")" +
             editor.palette().link().color().name() + R"(" size="2"><u>site</u></font></a>)" + kArial13 +
             "!</font></div></body>"},
        {"an old editor's upper-case HTML is read and written in our form",
         [](TVxComposerEditor& e) {
             // Unquoted attributes and upper-case tags go in; quoted, lower-case ones come out,
             // with face, colour and size unchanged.
             e.AppendHtml(u"<BODY><DIV><FONT face=Verdana color=#008000 size=2><B>old</B></FONT></DIV></BODY>");
         },
         R"(<body><div><font face="Verdana" color="#008000" size="2"><b>old</b></font></div></body>)"},
    };
    for (const SerializerCase& c : cases) {
        SCOPED_TRACE(c.rule);
        // A new editor for each row keeps the text and font of one row out of the next.
        TVxComposerEditor e;
        e.SetEditorFont(Font(u"Arial", 13));
        c.write(e);
        EXPECT_EQ(Q(e.GetBodyHtml()), c.html);
    }
}

TEST_F(ComposerEditorTest, PlainTextDropsPicturePlaceholdersAndAPictureAloneIsAnImage)
{
    EXPECT_TRUE(editor.IsEmpty());
    EXPECT_EQ(editor.GetPlainText(), u"");

    // A picture has no text of its own but still counts as content, so the editor is not empty and
    // the plain text names it as "[image]".
    editor.InsertImageUrl(u"xmpp:me@kelvo.local/Kelvo?recvfile;sid=1.png|protocol=jingle");
    EXPECT_FALSE(editor.IsEmpty());
    EXPECT_EQ(editor.GetPlainText(), u"[image]");

    // As soon as there is real text the picture adds nothing to it. The emoji is a surrogate pair,
    // and both halves must survive the removal of the placeholder.
    editor.InsertText(u"a\U0001F600b");
    EXPECT_EQ(editor.GetPlainText(), u"a\U0001F600b");

    editor.ClearContent();
    EXPECT_TRUE(editor.IsEmpty());
    EXPECT_EQ(editor.EditorFont().Size, 13); // the font outlives the clearing
    editor.InsertText(u"x");
    EXPECT_EQ(Q(editor.GetBodyHtml()), "<body><div>" + kArial13 + "x</font></div></body>");
}

TEST_F(ComposerEditorTest, TheEditorKeepsTheExactFontAndTogglesStyles)
{
    // The three colour bytes differ, so a mix-up of red and blue would read back as 0x563412 and
    // fail.
    editor.SetEditorFont(Font(u"Arial", 14, 0x123456));
    editor.InsertText(u"x");
    TVxFontData read = editor.GetFont();
    EXPECT_EQ(read.Size, 14);
    EXPECT_EQ(read.Color, 0x123456);
    EXPECT_EQ(Q(read.Name), "Arial");
    EXPECT_FALSE(read.Bold);

    editor.ToggleBold();
    EXPECT_TRUE(editor.GetFont().Bold);
    editor.ToggleItalic();
    editor.ToggleUnderline();
    EXPECT_TRUE(editor.GetFont().Italic);
    EXPECT_TRUE(editor.GetFont().Underline);
    // The second toggle takes bold away again, and the size checked below shows that toggling
    // styles leaves the exact font size alone.
    editor.ToggleBold();
    EXPECT_FALSE(editor.GetFont().Bold);
    EXPECT_EQ(editor.GetFont().Size, 14);
}

TEST_F(ComposerEditorTest, ReadyFiresOnceQueuedAfterConstruction)
{
    TVxComposerEditor e;
    int ready = 0;
    // The handler can be set after construction because the ready event is queued and has not run
    // yet.
    e.OnDocumentReady = [&] { ++ready; };
    EXPECT_FALSE(e.IsLoaded());
    EXPECT_EQ(ready, 0);
    QApplication::processEvents();
    // A second pass over the queue, so that a repeated ready call would be counted.
    QApplication::processEvents();
    EXPECT_TRUE(e.IsLoaded());
    EXPECT_EQ(ready, 1);
}

TEST_F(ComposerEditorTest, InsertionKeepsSelectedTextAndReplacesASelectedPicture)
{
    editor.InsertText(u"tail");
    editor.selectAll();
    // Selected text is not replaced: the new text goes in front of it, giving "head tail".
    editor.InsertText(u"head ");
    EXPECT_EQ(editor.GetPlainText(), u"head tail");

    editor.ClearContent();
    editor.InsertImageUrl(u"xmpp:a@b/c?recvfile;sid=1|protocol=smiley");
    editor.selectAll();
    // A selected picture, unlike selected text, gives way to what is inserted; the body holds
    // nothing but the text.
    editor.InsertText(u"text");
    EXPECT_EQ(Q(editor.GetBodyHtml()), "<body><div>" + kArial13 + "text</font></div></body>");

    editor.ClearContent();
    editor.InsertText(u"keep");
    editor.selectAll();
    // ReplaceSelection is the call that does overwrite selected text, and it takes HTML.
    editor.ReplaceSelection(u"<b>new</b>");
    EXPECT_EQ(editor.GetPlainText(), u"new");
}

TEST_F(ComposerEditorTest, AZeroedKeyNeverReachesTheEditor)
{
    // The hook gets the key by reference, and setting it to 0 swallows the press. Only A is
    // zeroed, so the B that follows shows that other keys still pass.
    editor.OnKeyDown = [](int& key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_A)
            key = 0;
    };
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&editor, &a);
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(&editor, &b);
    EXPECT_EQ(editor.GetPlainText(), u"b");
}

TEST_F(ComposerEditorTest, PicturesAreNeverLoadedFromFilesOrTheNetwork)
{
    vxtest::TempDir dir;
    // The size differs from the 8 by 8 picture the hook supplies, so the source of a shown picture
    // can be told from its size.
    QImage big(64, 48, QImage::Format_RGB32);
    big.fill(Qt::red);
    const QString file = QString::fromStdString((dir.Path() / "big.png").string());
    ASSERT_TRUE(big.save(file));
    const QString fileUrl = QUrl::fromLocalFile(file).toString();

    int asked = 0;
    // The editor asks this hook for picture data. It returns a null image for the file address,
    // though the file exists and could be read.
    editor.OnLoadPicture = [&](const QUrl& url) {
        ++asked;
        return url.scheme() == "xmpp" ? QImage(8, 8, QImage::Format_RGB32) : QImage();
    };
    editor.AppendHtml(u"<img src=\"" + fileUrl.toStdU16String() + u"\">");
    editor.InsertImageUrl(u"xmpp:a@b/c?recvfile;sid=1|protocol=smiley");
    editor.resize(300, 200);
    editor.grab(); // lays out and draws, which loads the pictures

    // Compared by size and not expected to be null, so the editor is free to show some other
    // picture in its place.
    const QImage shownFile =
        editor.document()->resource(QTextDocument::ImageResource, QUrl(fileUrl)).value<QImage>();
    EXPECT_NE(shownFile.size(), big.size());
    const QImage shownPicture =
        editor.document()->resource(QTextDocument::ImageResource, QUrl("xmpp:a@b/c?recvfile;sid=1|protocol=smiley"))
            .value<QImage>();
    EXPECT_EQ(shownPicture.size(), QSize(8, 8));
    // At least one request for each of the two pictures; a repeated request is allowed.
    EXPECT_GE(asked, 2);
}

// "Save as" on a picture: offered only there, the picture's own name (its
// id, with the extension of its type) in the file dialog, and its file copied
// byte for byte to the name the user types.
TEST_F(ComposerEditorTest, SaveAsCopiesAPicturesFileUnderTheNameTyped)
{
    // Text on the clipboard makes Paste available, which the menu lists below rely on.
    QApplication::clipboard()->setText(QStringLiteral("on the clipboard"));
    vxtest::TempDir dir;
    const QDir folder(QString::fromStdString(dir.Path().string()));
    // The stored file has no extension, so the format must be named when it is saved, and the
    // offered name cannot take its extension from the path.
    const QString source = folder.filePath(QStringLiteral("store-0a1b2c"));
    QImage red(30, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(source, "PNG"));
    QFile stored(source);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    const QString kept = QStringLiteral("xmpp:me@kelvo.test/home?recvfile;sid=0a1b2c|protocol=jingle");
    const QString gone = QStringLiteral("xmpp:me@kelvo.test/home?recvfile;sid=gone.png|protocol=jingle");
    // The pictures are shown at 40 by 30 while the stored file is 30 by 20, so saving the shown
    // picture instead of the file would not match its bytes.
    editor.OnLoadPicture = [](const QUrl&) { return QImage(40, 30, QImage::Format_RGB32); };
    // The second picture has no stored file: the empty path is what turns its "Save as" off.
    editor.OnPictureFile = [&](const QUrl& url) {
        return url == QUrl(kept) ? source : QString();
    };
    editor.InsertText(u"some text ");
    editor.InsertImageUrl(kept.toStdU16String());
    editor.InsertImageUrl(gone.toStdU16String());
    editor.resize(400, 200);
    editor.show();
    editor.grab(); // lays out
    // The caret rectangle gives the top left corner of the character at this position; 5 pixels
    // right and down lands inside it, in viewport coordinates.
    const auto pictureAt = [&](int position) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(position);
        return editor.cursorRect(cursor).topLeft() + QPoint(5, 5);
    };
    const QString text = editor.toPlainText();
    // Each picture is one placeholder character in the text, so its index is also its cursor
    // position. "some text " has 10 characters, which puts the pictures at 10 and 11.
    const int first = static_cast<int>(text.indexOf(QChar::ObjectReplacementCharacter));
    ASSERT_GT(first, 0);
    // Checks the computed points themselves, so that a wrong menu later cannot be blamed on a
    // missed click position.
    ASSERT_EQ(editor.PictureAt(pictureAt(first)), kept);
    ASSERT_EQ(editor.PictureAt(pictureAt(first + 1)), gone);

    // The menus and dialogs run their own loops: a poll reads and answers
    // them. Any other window, or one still open after the limit, is closed so
    // the test fails instead of hanging.
    const QString saved = folder.filePath(QStringLiteral("saved/red picture.png"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral("saved")));
    QStringList shown;
    QString choose;
    vxtest::FileDialogAnswer answer(saved);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Menus are popups and not modal widgets, so they are looked for first; when none is open,
        // the tick goes to the file dialog.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown.clear();
            QAction* pick = nullptr;
            for (QAction* action : menu->actions()) {
                // Writes a separator as "-" and marks a disabled action with " (off)", so that a
                // whole menu can be compared as one list of strings.
                shown << (action->isSeparator() ? QStringLiteral("-")
                                                : action->text() + (action->isEnabled() ? "" : " (off)"));
                if (action->text() == choose)
                    pick = action;
            }
            if (!pick || answer.Expired()) {
                menu->close();
                return;
            }
            const QPointF at = menu->actionGeometry(pick).center();
            // A real press and release on the action, so the menu closes and triggers it by
            // itself. The release reports no button held, as Qt does once the last one is up.
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent click(type, at, menu->mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(menu, &click);
            }
            return;
        }
        answer.Poll();
    });
    poll.start(20);
    // The send returns after the menu has closed, and for "Save as" after the file dialog too, so
    // the list is complete by then.
    const auto menuAt = [&](const QPoint& at, const QString& action) {
        choose = action;
        shown.clear();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor.viewport()->mapToGlobal(at));
        QApplication::sendEvent(editor.viewport(), &event);
        return shown;
    };

    // Nothing is selected, so Cut and Copy are off.
    const QStringList edit{"&Cut (off)", "C&opy (off)", "&Paste"};
    EXPECT_EQ(menuAt(pictureAt(2), {}), edit);
    EXPECT_EQ(menuAt(pictureAt(first + 1), {}), edit + QStringList({"-", "Save &as... (off)"}));
    // This one call goes all the way: the menu, the click, the file dialog and the copy are done
    // when it returns.
    EXPECT_EQ(menuAt(pictureAt(first), QStringLiteral("Save &as...")), edit + QStringList({"-", "Save &as..."}));
    poll.stop();

    EXPECT_EQ(answer.Offered(), "0a1b2c.png");
    // The copy is compared with the bytes read before the editor was involved, so decoding and
    // saving the picture again would be noticed.
    QFile copy(saved);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << folder.entryList().join(", ").toStdString();
    EXPECT_EQ(copy.readAll(), bytes);
    EXPECT_EQ(answer.Unexpected(), "");
    EXPECT_EQ(editor.toPlainText(), text); // nothing in the editor changed
}

// Without the host's own question the editor asks for a link's address in
// its own input box; a picture whose stored file went before the copy is
// reported, and nothing is written.
TEST_F(ComposerEditorTest, OwnDialogsAskForALinkAndReportAPictureThatCannotBeSaved)
{
    vxtest::TempDir dir;
    const QDir folder(QString::fromStdString(dir.Path().string()));
    const QString saved = folder.filePath(QStringLiteral("copy.png"));
    vxtest::FileDialogAnswer answer(saved);
    std::optional<QString> address; // what the link box gets typed, none for Cancel
    QStringList asked, boxes;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            asked << input->windowTitle() + QStringLiteral(": ") + input->labelText() + QStringLiteral(" ") +
                         input->textValue();
            if (address) {
                input->setTextValue(*address);
                input->accept();
            } else {
                input->reject();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            box->accept();
        } else {
            // Whatever is neither an input box nor a message box goes to the helper that answers
            // the file dialog.
            answer.Poll();
        }
    });
    poll.start(20);

    // Cancel and a typed address differ just in the link: the box is shown once and the text stays
    // "site" in both.
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "cancelled");
        TVxComposerEditor e;
        e.SetEditorFont(Font(u"Arial", 13));
        e.InsertText(u"site");
        e.selectAll();
        address = typed ? std::optional<QString>(QStringLiteral("http://kelvo.test/x")) : std::nullopt;
        asked.clear();
        // OnAskLink is not set on this editor, which is what brings up its own box.
        e.InsertLink();
        EXPECT_EQ(asked, QStringList{QStringLiteral("Hyperlink: URL: http://")});
        EXPECT_EQ(Q(e.GetBodyHtml()).contains(QStringLiteral(R"(<a href="http://kelvo.test/x">)")), typed);
        EXPECT_EQ(e.GetPlainText(), u"site");
    }

    // A path is given but no such file was created, so the dialog still opens and the failure
    // comes at the copy.
    editor.OnPictureFile = [&](const QUrl&) { return folder.filePath(QStringLiteral("store-gone")); };
    // Called directly, without the menu, and returns after the dialog and the error box have been
    // answered.
    editor.SavePicture(QUrl(QStringLiteral("xmpp:me@kelvo.test/home?recvfile;sid=gone.png|protocol=jingle")));
    poll.stop();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("can't write file ") + saved});
    EXPECT_FALSE(QFile::exists(saved));
    EXPECT_EQ(answer.Unexpected(), "");
}

// The chat window, and the composer in it, freed while the file dialog is
// open (a lost connection closes the chat windows): nothing is saved, and
// nothing is freed twice.
TEST_F(ComposerEditorTest, SaveAsSurvivesTheWindowGoingWhileTheDialogIsOpen)
{
    vxtest::TempDir dir;
    const QDir folder(QString::fromStdString(dir.Path().string()));
    const QString source = folder.filePath(QStringLiteral("store-0a1b2c"));
    QFile file(source);
    // The write must report 7, the length of "picture", so a short write stops the test here.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("picture") == 7);
    file.close();
    // Both pointers turn null when their objects are destroyed. The window is the composer's
    // parent, so deleting the window is enough to free both.
    QPointer<QWidget> window = new QWidget;
    QPointer<TVxComposerEditor> composer = new TVxComposerEditor(window);
    composer->OnPictureFile = [&](const QUrl&) { return source; };
    window->show();
    bool dialogSeen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialogSeen = true;
            // Points the dialog at the watched folder, so a file saved by mistake would show up in
            // the listing at the end.
            dialog->setDirectory(folder.path());
            // The composer is destroyed while its own SavePicture is still running further up the
            // stack, so that call must not touch its members once the dialog returns.
            delete window.data();
        }
    });
    poll.start(20);
    composer->SavePicture(QUrl(QStringLiteral("xmpp:me@kelvo.test/home?recvfile;sid=0a1b2c|protocol=jingle")));
    poll.stop();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(composer.isNull());
    // The source is the one file left, so no copy was made.
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{QStringLiteral("store-0a1b2c")});
}

// The same while the context menu is open: the menu goes with the window,
// and nothing is freed twice.
TEST_F(ComposerEditorTest, ContextMenuSurvivesTheWindowGoingWhileItIsOpen)
{
    QPointer<QWidget> window = new QWidget;
    QPointer<TVxComposerEditor> composer = new TVxComposerEditor(window);
    window->show();
    // Deletes the window from inside the menu's own loop, as soon as the menu is shown.
    vxtest::TWhenShown<QMenu> menu([&] { delete window.data(); });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), composer->viewport()->mapToGlobal(QPoint(5, 5)));
    // Returns after the composer that handled the event is gone, so its menu code must not use the
    // editor again or delete a menu that went with it.
    QApplication::sendEvent(composer->viewport(), &event);
    EXPECT_TRUE(menu.Seen());
    // The composer is a child of the window, so its null pointer shows that the window's deletion
    // reached it.
    EXPECT_TRUE(composer.isNull());
}

} // namespace
