// A link label: blue and underlined, shortened with "..." to fit, opening its
// address when clicked. Main thread only.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QString>

#include <functional>

namespace vx {

// Width of a text in pixels (the label's font, or a stand-in in tests).
using TextWidthFn = std::function<int(const QString&)>;

class TVxClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TVxClickLabel(QWidget* parent = nullptr);

    // The full caption; what is shown follows from it (DisplayText).
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& caption);
    // The label takes the size of its caption (default on).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    // Several lines, the last shortened when the caption does not fit.
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);
    // Every line of the caption, wrapped to the label's width with nothing
    // left out (WrapLines); its owner gives the label the height they need.
    // Off by default; it takes precedence over WordWrap.
    bool WrapWhole() const { return FWrapWhole; }
    void SetWrapWhole(bool value);
    // Opened on click (OpenUrlChecked) when not empty.
    QString URL() const { return FURL; }
    void SetURL(const QString& url) { FURL = url; }

    // Called on a click, before the address is opened.
    std::function<void(TVxClickLabel*)> OnClick;

    // The text drawn: the caption as is with AutoSize, its lines with
    // WrapWhole, WrapWithEllipsis with WordWrap, FitLine otherwise. Shown as plain text, never as an accelerator.
    QString DisplayText() const;
    QString FitLine() const;
    QString WrapWithEllipsis() const;

    // The text cut to fit `maxWidth` with "..." at its start (fromStart) or at its
    // end; an ellipsisWidth of 0 is measured. Empty when nothing fits.
    static QString EllipsisText(const TextWidthFn& width, const QString& text, int ellipsisWidth, bool fromStart,
                                int maxWidth);
    // The caption for one line of `labelWidth`.
    static QString FitLine(const TextWidthFn& width, const QString& caption, int labelWidth);
    // The caption's lines for a label of that size, wrapped when drawn; the last
    // line that fits ends in "..." when more text follows.
    static QString WrapWithEllipsis(const TextWidthFn& width, const QString& caption, int labelWidth,
                                    int labelHeight, int lineHeight);
    // The caption's lines, each within `labelWidth`: its own line breaks
    // kept, a line broken at its last space that fits (the space dropped),
    // a word longer than the width broken where it must (never inside a
    // surrogate pair). All of the caption; at least one character a line.
    static QStringList WrapLines(const TextWidthFn& width, const QString& caption, int labelWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TextWidthFn Measure() const;
    void SetColour(const QColor& colour);
    void UpdateText();

    QString FCaption;
    QString FURL;
    bool FAutoSize = true;
    bool FWordWrap = false;
    bool FWrapWhole = false;
    bool FUpdating = false;
};

} // namespace vx
