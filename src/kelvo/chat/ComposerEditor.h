// The composer's rich-text editor: HTML, text, pictures and links inserted at
// the caret, the composer's font, the plain text and the message HTML that a
// send takes from it. Main thread only.
#pragma once

#include "kelvo/core/ConfigData.h"

#include <QTextCharFormat>
#include <QTextEdit>

#include <functional>
#include <optional>

class QImage;
class QMimeData;
class QTextDocument;

namespace vx::host {

// The message HTML of a document: "<body>" of one "<div>" per paragraph,
// text runs as <font face color size> (size = points - 11, kept in 1..7)
// around <b>, <i>, <u>, links as <a href>, pictures as
// <img class="vximg" src="...">, line breaks as <br>.
WideString BodyHtmlOf(const QTextDocument& document);

// The text of a document without its pictures' U+FFFC placeholders.
WideString PlainTextOf(const QTextDocument& document);
bool HasPicture(const QTextDocument& document);

// The font of a stored colour value (0x00BBGGRR) and back.
QColor ColorOfValue(std::int32_t value);
std::int32_t ValueOfColor(const QColor& color);

class TVxComposerEditor : public QTextEdit {
public:
    explicit TVxComposerEditor(QWidget* owner = nullptr);

    // Fires once, queued after construction: the editor needs no page, so it
    // is ready as soon as the owner has set its handlers.
    std::function<void()> OnDocumentReady;
    // Key down with the modifiers; zeroing the key keeps it from the editor.
    std::function<void(int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    // Pastes and drops, one road: true when the handler took the data.
    // Without a handler, or when it declines, only plain text is inserted.
    std::function<bool(const QMimeData* data)> OnInsertData;
    // Asks for the address of a new link (preset "http://"); none cancels.
    std::function<std::optional<QString>(QWidget* parent, const QString& preset)> OnAskLink;
    // The picture shown for a picture URL; none shows a small placeholder.
    // Nothing else is ever loaded: no file, no network.
    std::function<QImage(const QUrl& url)> OnLoadPicture;
    // The file that holds a picture URL's picture, for "Save as"; none, or an
    // empty name, offers nothing to save.
    std::function<QString(const QUrl& url)> OnPictureFile;

    // OnDocumentReady has fired.
    bool IsLoaded() const { return FLoaded; }

    void AppendHtml(const WideString& html);
    void AppendText(const WideString& text);
    // Empties the editor; the editor font stays the font of what is typed next.
    void ClearContent();
    // Wraps long words anywhere (true) or only at word boundaries (false).
    void SetWordWrap(bool on);

    // At the caret: a selected picture is replaced, a selected text is kept
    // and the HTML goes before it.
    void InsertHtml(const WideString& html);
    // As InsertHtml, also before a selected picture.
    void PasteHtml(const WideString& html);
    // Over the selection.
    void ReplaceSelection(const WideString& html);
    void InsertText(const WideString& text);
    void InsertImageUrl(const WideString& url);
    // Asks for an address (OnAskLink) and makes the selection, or the address
    // itself, a link to it.
    void InsertLink();
    // A new paragraph at the caret.
    void InsertLineBreak();
    // Removes blank lines (and blanks) after the last text or picture: they
    // are not part of a message.
    void TrimTrailingBlankLines();

    // No text and no picture.
    bool IsEmpty() const;
    // The text without picture placeholders; "[image]" for pictures alone.
    WideString GetPlainText() const;
    WideString GetBodyHtml() const { return BodyHtmlOf(*document()); }

    // The font at the caret, which becomes the editor font.
    const TVxFontData& GetFont();
    // Sets the editor font and applies it to the selection and what is typed next.
    void SetEditorFont(const TVxFontData& font);
    const TVxFontData& EditorFont() const { return FFont; }
    void ToggleBold();
    void ToggleItalic();
    void ToggleUnderline();
    void SetFontColor(std::int32_t color);
    // Focuses the editor and shows the caret.
    void FocusCaret();
    // The picture URL shown at a point of the viewport, empty when none.
    QString PictureAt(const QPoint& pos) const;
    // Asks for a file name (the picture's own offered) and copies the
    // picture's file there; a failure is told in a message box. The editor
    // may be freed while it asks (then nothing is saved).
    void SavePicture(const QUrl& url);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void ApplyFont();
    // The editor font as a text format.
    QTextCharFormat FontFormat() const;
    // The caret's format for new text: never a picture's or a link's.
    QTextCharFormat TextFormat() const;
    // Collapses a text selection to its start; a selected picture is removed
    // when `dropPicture` is set.
    void CollapseSelection(bool dropPicture);

    TVxFontData FFont;
    bool FLoaded = false;
};

} // namespace vx::host
