// Main thread only.
#include "kelvo/chat/ComposerEditor.h"

#include "Components/VxComponent/VxHtmlCleaner.h"
#include "Components/VxComponent/VxPictureName.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vx::host {

namespace {

// Qt keeps each inline picture in the text as this one character. It is removed wherever plain
// text is taken, and a selection equal to it alone may be a single selected picture.
constexpr QChar kPicturePlaceholder = QChar::ObjectReplacementCharacter;

// The user's own text, for element content and attribute values (double
// quotes): sent as written, direction controls and all.
constexpr TVxHtmlEscaping kOwnText{.Quote = true, .MarkDirection = false};

// Escapes the half-open range from..to. The view points into the string's own buffer, so the text
// must outlive the call and both bounds must lie inside it.
QString EscapedRun(const QString& text, qsizetype from, qsizetype to)
{
    return QString::fromStdU16String(
        HtmlEscape(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()) + from,
                                       static_cast<std::size_t>(to - from)),
                   kOwnText));
}

// Text for element content and attribute values (double quotes). A space
// after a space, or at the start of a paragraph, becomes a non-breaking space
// so that the receiver keeps the user's spacing.
void AppendEscaped(QString& out, const QString& text, bool& lastWasSpace)
{
    // `run` is where the text not yet written begins: ordinary characters are escaped in one piece
    // when a space or the end is met. With the flag clear at the start, "a", two spaces and "b"
    // give a, a plain space, &nbsp; and b.
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool space = c == u' ' || c == QChar(0x2028) || c == QChar(0x00A0);
        if (space) {
            out += EscapedRun(text, run, i);
            run = i + 1;
            // The line separator is tested first because it becomes a tag, not a space. It still
            // sets the flag below, so a space that opens the new line is written as &nbsp;.
            if (c == QChar(0x2028))
                out += u"<br>"; // Shift+Enter inside a paragraph
            else if (c == QChar(0x00A0) || lastWasSpace)
                out += u"&nbsp;";
            else
                out += u' ';
        }
        // The flag belongs to the caller and outlives this call, so two spaces split between runs
        // of different formats still count as neighbours.
        lastWasSpace = space;
    }
    out += EscapedRun(text, run, text.size());
}

QString AttributeText(const QString& text) { return EscapedRun(text, 0, text.size()); }

// The first family the run names, else the document's default, which is what an unformatted run is
// drawn with.
QString FamilyOf(const QTextCharFormat& format, const QTextDocument& document)
{
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.front().isEmpty())
        return families.front();
    return document.defaultFont().family();
}

// The HTML size (1..7) of a run: its points - 11, or an imported <font size>.
int HtmlSizeOf(const QTextCharFormat& format, const QTextDocument& document)
{
    // A point size wins over an imported adjustment. 14 points give 3, 24 points give 13 and are
    // clamped to 7, 9 points give -2 and are clamped to 1; an adjustment of +2 gives 5.
    int size = 0;
    if (format.hasProperty(QTextFormat::FontPointSize))
        size = static_cast<int>(std::lround(format.fontPointSize())) - 11;
    else if (format.hasProperty(QTextFormat::FontSizeAdjustment))
        size = 3 + format.intProperty(QTextFormat::FontSizeAdjustment);
    else {
        // A font set in pixels reports no positive point size; 12 points stand in for it, giving
        // size 1.
        const qreal points = document.defaultFont().pointSizeF();
        size = static_cast<int>(std::lround(points > 0 ? points : 12)) - 11;
    }
    return std::clamp(size, 1, 7);
}

// A run without a brush of its own is written as black, so every run carries an explicit #rrggbb
// colour.
QString ColorNameOf(const QTextCharFormat& format)
{
    const QBrush brush = format.foreground();
    return (brush.style() == Qt::NoBrush ? QColor(Qt::black) : brush.color()).name(QColor::HexRgb);
}

void AppendRun(QString& out, const QTextCharFormat& format, const QString& text, const QTextDocument& document,
               bool& lastWasSpace)
{
    out += QStringLiteral("<font face=\"%1\" color=\"%2\" size=\"%3\">")
               .arg(AttributeText(FamilyOf(format, document)), ColorNameOf(format))
               .arg(HtmlSizeOf(format, document));
    // Semi-bold and heavier count as bold, the same threshold GetFont uses. The tags must close in
    // the reverse of the order they open in.
    const bool bold = format.fontWeight() > QFont::Medium;
    const bool italic = format.fontItalic();
    const bool underline = format.fontUnderline();
    if (bold)
        out += u"<b>";
    if (italic)
        out += u"<i>";
    if (underline)
        out += u"<u>";
    AppendEscaped(out, text, lastWasSpace);
    if (underline)
        out += u"</u>";
    if (italic)
        out += u"</i>";
    if (bold)
        out += u"</b>";
    out += u"</font>";
}

QImage PlaceholderPicture()
{
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(QColor(0xF0, 0xF0, 0xF0));
    QPainter painter(&image);
    painter.setPen(QColor(0xA0, 0xA0, 0xA0));
    // A one-pixel outline reaches one pixel past the width and height given, so 19 puts the frame
    // on the last row and column of the 20-pixel picture.
    painter.drawRect(0, 0, 19, 19);
    return image;
}

} // namespace

// Walks paragraphs and, inside each, the stretches of equal format: a paragraph becomes a div, a
// stretch of text a font run, a picture an img. The formats are written out for each run, so the
// result does not lean on the receiver's defaults.
WideString BodyHtmlOf(const QTextDocument& document)
{
    QString out = QStringLiteral("<body>");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        out += u"<div>";
        // Kept per paragraph, so a link that runs over a paragraph's end is closed before the div
        // and opened again in the next one.
        QString openLink;
        bool any = false;
        bool lastWasSpace = true; // a paragraph's leading space is kept too
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const QString link = format.isAnchor() ? format.anchorHref() : QString();
            // Tags are written only when the address changes: a link whose caption is partly bold
            // is several fragments but stays one anchor.
            if (link != openLink) {
                if (!openLink.isEmpty())
                    out += u"</a>";
                if (!link.isEmpty())
                    out += QStringLiteral("<a href=\"%1\">").arg(AttributeText(link));
                openLink = link;
            }
            any = true;
            if (format.isImageFormat()) {
                const QString source = AttributeText(format.toImageFormat().name());
                // Equal pictures side by side share one format and so one fragment; its length is
                // their number, and each needs its own img.
                for (qsizetype i = 0; i < fragment.length(); ++i)
                    out += QStringLiteral("<img class=\"vximg\" src=\"%1\">").arg(source);
                // A picture counts as a visible character, so a single space after it stays an
                // ordinary space.
                lastWasSpace = false;
                continue;
            }
            QString text = fragment.text();
            text.remove(kPicturePlaceholder);
            AppendRun(out, format, text, document, lastWasSpace);
        }
        if (!openLink.isEmpty())
            out += u"</a>";
        // A div without content would collapse to no height, and the blank line the user left
        // would be lost.
        if (!any)
            out += u"<br>";
        out += u"</div>";
    }
    out += u"</body>";
    return W(out);
}

// Paragraph ends come out as newlines and pictures leave no trace. A document holding just a
// picture therefore gives an empty string, which is why IsEmpty and GetPlainText also ask
// HasPicture.
WideString PlainTextOf(const QTextDocument& document)
{
    QString text = document.toPlainText();
    text.remove(kPicturePlaceholder);
    return W(text);
}

bool HasPicture(const QTextDocument& document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return true;
    return false;
}

// Red is the lowest byte, then green, then blue: 0x563412 is red 0x12, green 0x34, blue 0x56. The
// top byte is ignored.
QColor ColorOfValue(std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

// The inverse of ColorOfValue for the three colour bytes; transparency is dropped and the top byte
// is zero.
std::int32_t ValueOfColor(const QColor& color)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(color.red()) |
                                     (static_cast<std::uint32_t>(color.green()) << 8) |
                                     (static_cast<std::uint32_t>(color.blue()) << 16));
}

// --- TVxComposerEditor ------------------------------------------------------

TVxComposerEditor::TVxComposerEditor(QWidget* owner) : QTextEdit(owner)
{
    setObjectName(QStringLiteral("memSend"));
    setAcceptRichText(true);
    setAcceptDrops(true);
    FFont.Name = W(font().family());
    // The point size is -1 when the widget's font was set in pixels.
    FFont.Size = font().pointSize() > 0 ? font().pointSize() : 12;
    // Runs from the event loop, after the constructor's caller has had its chance to set the
    // callbacks. With `this` as context the call is dropped if the editor is destroyed first.
    // FLoaded is set before the callback so that the callback finds it true.
    QTimer::singleShot(0, this, [this] {
        FLoaded = true;
        FocusCaret();
        if (OnDocumentReady)
            OnDocumentReady();
    });
}

// Works through a cursor of its own, so a selection the user has made is not replaced.
void TVxComposerEditor::AppendHtml(const WideString& html)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertHtml(Q(html));
}

// Like AppendHtml, but the string goes in literally: a "<b>" in it shows as those three
// characters.
void TVxComposerEditor::AppendText(const WideString& text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(Q(text));
}

void TVxComposerEditor::ClearContent()
{
    clear();
    // Clearing may also reset the caret's format; the chosen font has to be set again for the next
    // message.
    ApplyFont();
}

void TVxComposerEditor::SetWordWrap(bool on)
{
    // Lines wrap at the widget's width in both modes. The switch decides only whether a word
    // longer than a line may be broken inside; without it such a word runs past the edge.
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(on ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
}

// Called before an insertion, which would otherwise replace the selected text. The caret goes to
// the selection's start, so what is inserted lands in front of that text; with `dropPicture`, a
// picture selected alone is removed and so replaced.
void TVxComposerEditor::CollapseSelection(bool dropPicture)
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    const bool pictureOnly = cursor.selectedText() == QString(kPicturePlaceholder) &&
                             cursor.charFormat().isImageFormat();
    if (dropPicture && pictureOnly) {
        cursor.removeSelectedText();
    } else {
        cursor.setPosition(cursor.selectionStart());
    }
    // textCursor() hands out a copy, so a changed caret or selection takes effect only once it is
    // set back.
    setTextCursor(cursor);
}

void TVxComposerEditor::InsertHtml(const WideString& html)
{
    CollapseSelection(true);
    textCursor().insertHtml(Q(html));
}

// Unlike InsertHtml, keeps a picture that is selected alone: the pasted content goes in before it.
void TVxComposerEditor::PasteHtml(const WideString& html)
{
    CollapseSelection(false);
    textCursor().insertHtml(Q(html));
}

// The selection is deliberately not collapsed: inserting through a cursor that has one replaces
// it.
void TVxComposerEditor::ReplaceSelection(const WideString& html) { textCursor().insertHtml(Q(html)); }

void TVxComposerEditor::InsertText(const WideString& text)
{
    // Inserted as text in the current font: an HTML round trip would lose it.
    CollapseSelection(true);
    QTextCursor cursor = textCursor();
    cursor.insertText(Q(text), TextFormat());
    setTextCursor(cursor);
}

void TVxComposerEditor::InsertImageUrl(const WideString& url)
{
    CollapseSelection(true);
    QTextImageFormat picture;
    // The address serves as the picture's name: loadResource is asked for it when the picture is
    // drawn, and BodyHtmlOf writes it as the img's source.
    picture.setName(Q(url));
    QTextCursor cursor = textCursor();
    cursor.insertImage(picture);
    setTextCursor(cursor);
}

// Asks for an address, through OnAskLink when that is set and by an input dialog otherwise, then
// makes the selected text the link's caption. Without a selection the address itself is the
// caption.
void TVxComposerEditor::InsertLink()
{
    const QString preset = QStringLiteral("http://");
    std::optional<QString> url;
    if (OnAskLink) {
        url = OnAskLink(this, preset);
    } else {
        bool ok = false;
        const QString text = QInputDialog::getText(this, Q(TranslateText(u"Hyperlink")), Q(TranslateText(u"URL:")),
                                                   QLineEdit::Normal, preset, &ok);
        if (ok)
            url = text;
    }
    // Cancelled, blank, or the preset left as it was: the document stays unchanged.
    if (!url || url->trimmed().isEmpty() || url->trimmed() == preset)
        return;
    const QString address = url->trimmed();
    QTextCursor cursor = textCursor();
    const QString caption = cursor.hasSelection() ? cursor.selectedText() : address;
    QTextCharFormat link = TextFormat();
    link.setAnchor(true);
    link.setAnchorHref(address);
    link.setFontUnderline(true);
    link.setForeground(palette().link());
    cursor.insertText(caption, link);
    // What is typed after the link is no part of it.
    QTextCharFormat after = link;
    after.setAnchor(false);
    after.setAnchorHref(QString());
    // Underline and colour return to the stored font's values, since the link replaced both;
    // family and size were never changed.
    after.setFontUnderline(FFont.Underline);
    after.setForeground(ColorOfValue(FFont.Color));
    cursor.setCharFormat(after);
    setTextCursor(cursor);
}

// Starts a new paragraph, which is sent as a div of its own; a line separator inside a paragraph
// is sent as a br instead.
void TVxComposerEditor::InsertLineBreak()
{
    QTextCursor cursor = textCursor();
    cursor.insertBlock();
    setTextCursor(cursor);
}

void TVxComposerEditor::TrimTrailingBlankLines()
{
    // Blanks, and the line separators a paragraph may hold, from the end back
    // to the last character that shows (a picture's placeholder shows).
    QTextDocument& doc = *document();
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    int keep = end.position();
    // Positions lie between characters, so the one before `keep` is at keep - 1. "Hi", a paragraph
    // end and a space end at 4; the loop stops at 2 and those last two characters are cut. When
    // nothing visible is left it reaches 0 and all goes.
    while (keep > 0) {
        const QChar c = doc.characterAt(keep - 1);
        if (!c.isSpace() && c != QChar::ParagraphSeparator && c != QChar::LineSeparator)
            break;
        --keep;
    }
    // Nothing to cut: returning here leaves the document unedited.
    if (keep == end.position())
        return;
    QTextCursor cut(&doc);
    cut.setPosition(keep);
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
}

// Blanks and empty extra paragraphs count as content here; call TrimTrailingBlankLines first where
// they should not.
bool TVxComposerEditor::IsEmpty() const
{
    return PlainTextOf(*document()).empty() && !HasPicture(*document());
}

WideString TVxComposerEditor::GetPlainText() const
{
    WideString text = PlainTextOf(*document());
    if (text.empty() && HasPicture(*document()))
        return TranslateText(u"[image]");
    return text;
}

// Refreshes the stored font from the caret's format and returns a reference to it, so the values
// change with later calls. Family, size and colour keep their stored value where the format names
// none; strike-out is not read back.
const TVxFontData& TVxComposerEditor::GetFont()
{
    const QTextCharFormat format = currentCharFormat();
    const QString family = FamilyOf(format, *document());
    if (!family.isEmpty())
        FFont.Name = W(family);
    if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0)
        FFont.Size = static_cast<std::int32_t>(std::lround(format.fontPointSize()));
    if (format.foreground().style() != Qt::NoBrush)
        FFont.Color = ValueOfColor(format.foreground().color());
    FFont.Bold = format.fontWeight() > QFont::Medium;
    FFont.Italic = format.fontItalic();
    FFont.Underline = format.fontUnderline();
    return FFont;
}

void TVxComposerEditor::SetEditorFont(const TVxFontData& font)
{
    FFont = font;
    ApplyFont();
}

// The format for text inserted at the caret. After a picture the caret carries the picture's
// format, and BodyHtmlOf would take text in it for a picture, so the stored font is used. The link
// is cleared so that text inserted beside one does not join it.
QTextCharFormat TVxComposerEditor::TextFormat() const
{
    QTextCharFormat format = currentCharFormat();
    if (format.isImageFormat())
        format = FontFormat();
    format.setAnchor(false);
    format.setAnchorHref(QString());
    return format;
}

QTextCharFormat TVxComposerEditor::FontFormat() const
{
    QTextCharFormat format;
    format.setFontFamilies(QStringList{Q(FFont.Name)});
    // Without a positive size the property stays unset, and merging this format leaves the present
    // size alone.
    if (FFont.Size > 0)
        format.setFontPointSize(FFont.Size);
    format.setForeground(ColorOfValue(FFont.Color));
    format.setFontWeight(FFont.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(FFont.Italic);
    format.setFontUnderline(FFont.Underline);
    format.setFontStrikeOut(FFont.StrikeOut);
    return format;
}

// Gives the stored font to the selection, or to what is typed next. Merging leaves properties
// FontFormat does not set, such as a link's address, as they are.
void TVxComposerEditor::ApplyFont()
{
    // The caret's format after a picture is the picture's: start afresh there.
    if (currentCharFormat().isImageFormat() && !textCursor().hasSelection())
        setCurrentCharFormat(FontFormat());
    else
        mergeCurrentCharFormat(FontFormat());
    // An empty editor forgets the caret's format at the first key otherwise.
    if (document()->isEmpty()) {
        // FamilyOf and HtmlSizeOf fall back on this default font, so text without a format of its
        // own is also sent in the chosen font.
        QFont base = document()->defaultFont();
        base.setFamily(Q(FFont.Name));
        if (FFont.Size > 0)
            base.setPointSize(FFont.Size);
        document()->setDefaultFont(base);
    }
}

void TVxComposerEditor::ToggleBold()
{
    // Reads the caret's format first: the toggle must flip what is in force there, not what was
    // stored last.
    GetFont();
    FFont.Bold = !FFont.Bold;
    ApplyFont();
}

void TVxComposerEditor::ToggleItalic()
{
    GetFont();
    FFont.Italic = !FFont.Italic;
    ApplyFont();
}

void TVxComposerEditor::ToggleUnderline()
{
    GetFont();
    FFont.Underline = !FFont.Underline;
    ApplyFont();
}

void TVxComposerEditor::SetFontColor(std::int32_t color)
{
    FFont.Color = color;
    ApplyFont();
}

void TVxComposerEditor::FocusCaret()
{
    setFocus(Qt::OtherFocusReason);
    ensureCursorVisible();
}

void TVxComposerEditor::keyPressEvent(QKeyEvent* e)
{
    int key = e->key();
    // The handler may set `key` to 0 to swallow the key.
    if (OnKeyDown && key != 0)
        OnKeyDown(key, e->modifiers());
    // An event that arrived with key 0, such as composed text, was not swallowed by the handler
    // and goes on to the editor. A swallowed one is accepted, so that it does not pass on to the
    // parent widget.
    if (key == 0 && e->key() != 0) {
        e->accept();
        return;
    }
    QTextEdit::keyPressEvent(e);
}

QString TVxComposerEditor::PictureAt(const QPoint& pos) const
{
    // The mouse position is relative to the visible part, the layout's to the whole document: at y
    // 10, scrolled down by 200, the picture is looked up at 210.
    const QPointF at(pos.x() + horizontalScrollBar()->value(), pos.y() + verticalScrollBar()->value());
    return document()->documentLayout()->imageAt(at);
}

void TVxComposerEditor::SavePicture(const QUrl& url)
{
    // Only a picture with a local file can be saved; an empty path ends it before any dialog
    // opens.
    const QString source = OnPictureFile ? OnPictureFile(url) : QString();
    if (source.isEmpty())
        return;
    const QString name = PictureFileName(url, QString(), QMimeDatabase().mimeTypeForFile(source).name());
    // A lost connection may free the chat window, and the dialog with it,
    // while the dialog is open: then nothing is saved.
    THeapDialog<QFileDialog> dialog(this);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(name);
    // The result is tested before the dialog is touched again, since it may have been freed while
    // open.
    if (dialog.Exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString path = dialog->selectedFiles().constFirst();
    QFile in(source);
    // Written to a temporary file that replaces the target only at commit, so a failed copy leaves
    // a file already there as it was.
    QSaveFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || out.write(in.readAll()) != in.size() ||
        !out.commit())
        ShowMessageBox(AppName, TranslateText(u"can't write file") + u" " + W(path), 1);
}

void TVxComposerEditor::contextMenuEvent(QContextMenuEvent* e)
{
    // On the heap: a lost connection may free the chat window, and the menu
    // with it, while the menu is open; then nothing is done.
    THeapDialog<QMenu> menu(this);
    QAction* cut = menu->addAction(Q(TranslateText(u"&Cut")));
    QAction* copyAction = menu->addAction(Q(TranslateText(u"C&opy")));
    QAction* paste = menu->addAction(Q(TranslateText(u"&Paste")));
    const bool selected = textCursor().hasSelection();
    cut->setEnabled(selected && !isReadOnly());
    copyAction->setEnabled(selected);
    paste->setEnabled(canPaste());
    QAction* save = nullptr;
    // The picture clicked, or from the keyboard a picture selected alone.
    QString picture;
    if (e->reason() == QContextMenuEvent::Mouse)
        picture = PictureAt(e->pos());
    else if (textCursor().selectedText() == QString(kPicturePlaceholder)) {
        // A cursor's format is that of the character before it, so it is placed at the selection's
        // end, whichever way the selection was made.
        QTextCursor end(document());
        end.setPosition(textCursor().selectionEnd());
        if (end.charFormat().isImageFormat())
            picture = end.charFormat().toImageFormat().name();
    }
    if (!picture.isEmpty()) {
        menu->addSeparator();
        save = menu->addAction(Q(TranslateText(u"Save &as...")));
        // The entry shows for every picture but is enabled only when SavePicture would find a
        // file.
        save->setEnabled(OnPictureFile && !OnPictureFile(QUrl(picture)).isEmpty());
    }
    QAction* chosen = menu->exec(e->globalPos());
    // The menu is tested before anything of the editor is used. A null choice also ends here, so
    // it cannot match `save`, which is null when no picture was found.
    if (!menu || !chosen)
        return;
    if (chosen == cut)
        this->cut();
    else if (chosen == copyAction)
        copy();
    else if (chosen == paste)
        this->paste();
    else if (chosen == save)
        SavePicture(QUrl(picture));
}

// Wider than the base class's answer, because OnInsertData is offered pictures and files too. It
// also decides whether Paste is enabled.
bool TVxComposerEditor::canInsertFromMimeData(const QMimeData* source) const
{
    return source && (source->hasText() || source->hasHtml() || source->hasImage() || source->hasUrls() ||
                      QTextEdit::canInsertFromMimeData(source));
}

void TVxComposerEditor::insertFromMimeData(const QMimeData* source)
{
    if (!source)
        return;
    // The handler has first choice and returns true when it has dealt with the data. What it
    // declines is inserted as plain text in the current font, so formatting from elsewhere does
    // not come in; data without text is ignored.
    if (OnInsertData && OnInsertData(source))
        return;
    if (source->hasText())
        InsertText(W(source->text()));
}

QVariant TVxComposerEditor::loadResource(int type, const QUrl& name)
{
    // Other resources, such as style sheets named by inserted HTML, get an empty answer and are
    // not loaded.
    if (type != QTextDocument::ImageResource)
        return {};
    if (OnLoadPicture) {
        QImage picture = OnLoadPicture(name);
        if (!picture.isNull())
            return picture;
    }
    // Drawn once, at the first picture that cannot be had, and shared by all editors.
    static const QImage placeholder = PlaceholderPicture();
    return placeholder;
}

} // namespace vx::host
