// Ellipsis searches over an injected width function; the label recomputes its
// shown text whenever caption, size or font change.
#include "Components/VxComponent/VxClickLabel.h"

#include "Components/VxComponent/VxUrlOpen.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QStringList>

namespace vx {

namespace {

// Shows a caption as an underlined link, shortened or wrapped to fit the label. The static
// functions do the text work through a width function, so they need no widget; the members of the
// same name feed them the label's font and size. Caption, mode, size and font changes all pass
// through UpdateText, which sets what DisplayText picks. The mouse handlers only change the
// colour, until a left release inside the label calls OnClick and opens the address.
const QString kEllipsis = QStringLiteral("...");

} // namespace

// Finds by bisection the longest part that fits beside the ellipsis. With 10 pixels a character,
// an ellipsis of 30 and a maximum of 70, "abcdefgh" has room for four: "abcd...", or "...efgh"
// with fromStart. An ellipsis width of 0 means measure it; when the ellipsis alone fills the
// maximum, the result is empty.
QString TVxClickLabel::EllipsisText(const TextWidthFn& width, const QString& text, int ellipsisWidth, bool fromStart,
                                    int maxWidth)
{
    if (text.isEmpty() || maxWidth <= 0)
        return {};
    if (ellipsisWidth == 0)
        ellipsisWidth = width(kEllipsis);
    if (ellipsisWidth >= maxWidth)
        return {};
    const qsizetype length = text.size();

    if (fromStart) {
        qsizetype lo = 0;
        qsizetype hi = length - 1;
        while (lo < hi) {
            // Rounds down because hi moves to mid itself; lo ends at the first start that fits.
            const qsizetype mid = (lo + hi) / 2;
            if (ellipsisWidth + width(text.mid(mid)) > maxWidth)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Never start inside a surrogate pair.
        if (lo > 0 && lo < length && text[lo].isLowSurrogate())
            ++lo;
        return kEllipsis + text.mid(lo);
    }

    // The ellipsis is added even to a text that fits whole; WrapWithEllipsis uses this to mark
    // that further lines were dropped.
    if (ellipsisWidth + width(text) <= maxWidth)
        return text + kEllipsis;
    qsizetype b = 0;
    qsizetype hi = length - 1;
    while (b < hi) {
        // Rounds up because b moves to c itself; rounding down would loop forever once hi is b +
        // 1.
        const qsizetype c = (hi + b + 1) / 2;
        if (ellipsisWidth + width(text.left(c)) > maxWidth)
            hi = c - 1;
        else
            b = c;
    }
    // A cut between the halves of a surrogate pair moves back, dropping the whole character.
    if (b > 0 && b < length && text[b].isLowSurrogate())
        --b;
    return text.left(b) + kEllipsis;
}

QString TVxClickLabel::FitLine(const TextWidthFn& width, const QString& caption, int labelWidth)
{
    if (caption.isEmpty())
        return {};
    // A caption exactly as wide as the label already counts as too long.
    if (width(caption) < labelWidth)
        return caption;
    return EllipsisText(width, caption, 0, false, labelWidth);
}

// Shortens the caption to the lines that fit in the height and leaves the breaking of long lines
// to the label's word wrap. A height of 50 with lines of 20 gives two lines; a height below one
// line gives an empty text.
QString TVxClickLabel::WrapWithEllipsis(const TextWidthFn& width, const QString& caption, int labelWidth,
                                        int labelHeight, int lineHeight)
{
    if (caption.isEmpty())
        return {};
    // Also keeps the division by labelWidth below from dividing by zero.
    if (labelWidth == 0)
        return caption;
    int available = lineHeight == 0 ? 1 : labelHeight / lineHeight;

    QString normalised = caption;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList lines = normalised.split(u'\n');
    if (lines.size() == 1 && width(lines[0]) <= labelWidth)
        return caption;

    QStringList result;
    for (qsizetype i = 0; i < lines.size() && available > 0; ++i) {
        QString line = lines[i];
        const bool more = i + 1 < lines.size();
        const int lineWidth = width(line);
        if (lineWidth <= labelWidth) {
            --available;
            // This line fits, but it is the last one with room while more follow, so it gets the
            // ellipsis.
            if (available == 0 && more)
                line = EllipsisText(width, line, 0, false, labelWidth);
        } else {
            // Rounded up: a line of 250 in a label of 100 needs 3 rows. With only 2 left it is
            // shortened to a total of 200 and the rest of the caption is dropped.
            const int needed = (lineWidth + labelWidth - 1) / labelWidth;
            if (needed > available) {
                result << EllipsisText(width, line, 0, false, labelWidth * available);
                break;
            }
            available -= needed;
            if (available == 0 && more)
                line = EllipsisText(width, line, 0, false, labelWidth * needed);
        }
        result << line;
    }
    return result.join(u'\n');
}

// Breaks the caption into lines without dropping words. With 10 pixels a character and a width of
// 80, "hello world" fits eight characters, the last space up to there is at 5, and the lines are
// "hello" and "world".
QStringList TVxClickLabel::WrapLines(const TextWidthFn& width, const QString& caption, int labelWidth)
{
    QString normalised = caption;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList result;
    for (QString rest : normalised.split(u'\n')) {
        // The inner loop adds nothing for an empty string, so blank lines are kept here.
        if (rest.isEmpty()) {
            result << rest;
            continue;
        }
        while (!rest.isEmpty()) {
            // Without a usable width the line is taken whole.
            if (labelWidth <= 0 || width(rest) <= labelWidth) {
                result << rest;
                break;
            }
            // The longest start that fits, at least one character.
            qsizetype lo = 1;
            qsizetype hi = rest.size();
            while (lo < hi) {
                const qsizetype mid = (lo + hi + 1) / 2;
                if (width(rest.left(mid)) <= labelWidth)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            qsizetype cut = lo;
            // A cut inside a surrogate pair moves back by one. At 1 it moves forward instead,
            // since a cut of 0 would never shorten the rest and the loop would not end.
            if (cut < rest.size() && rest[cut].isLowSurrogate())
                cut = cut > 1 ? cut - 1 : cut + 1;
            // At the last space within it, when there is one.
            const qsizetype space = rest.lastIndexOf(u' ', cut);
            // The search includes the position of the cut, so a word that just fits before a space
            // stays whole. A space at 0 does not count, as it would give an empty line.
            if (space > 0) {
                result << rest.left(space);
                rest = rest.mid(space + 1);
            } else {
                result << rest.left(cut);
                rest = rest.mid(cut);
            }
        }
    }
    return result;
}

TVxClickLabel::TVxClickLabel(QWidget* parent) : QLabel(parent)
{
    // Plain text keeps markup in a caption from being interpreted.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    SetColour(Qt::blue);
}

void TVxClickLabel::SetCaption(const QString& caption)
{
    FCaption = caption;
    UpdateText();
}

void TVxClickLabel::SetAutoSize(bool value)
{
    FAutoSize = value;
    UpdateText();
}

void TVxClickLabel::SetWrapWhole(bool value)
{
    FWrapWhole = value;
    // The lines are made here: the label draws them as they are.
    setWordWrap(!value && FWordWrap);
    UpdateText();
}

void TVxClickLabel::SetWordWrap(bool value)
{
    FWordWrap = value;
    setWordWrap(value && !FWrapWhole);
    UpdateText();
}

TextWidthFn TVxClickLabel::Measure() const
{
    // The metrics are captured by value, so the function keeps measuring with the font of this
    // moment; get a new one after a font change.
    return [metrics = fontMetrics()](const QString& s) { return metrics.horizontalAdvance(s); };
}

QString TVxClickLabel::DisplayText() const
{
    // The modes have a fixed precedence: auto size, then whole wrapping, then word wrap with
    // ellipsis, then a single line.
    if (FAutoSize)
        return FCaption;
    if (FWrapWhole)
        return WrapLines(Measure(), FCaption, width()).join(u'\n');
    if (FWordWrap)
        return WrapWithEllipsis();
    return FitLine();
}

QString TVxClickLabel::FitLine() const
{
    return FitLine(Measure(), FCaption, width());
}

QString TVxClickLabel::WrapWithEllipsis() const
{
    return WrapWithEllipsis(Measure(), FCaption, width(), height(), fontMetrics().lineSpacing());
}

// The label draws plain text without mnemonics, so an "&" shows as itself.
void TVxClickLabel::UpdateText()
{
    // setText and adjustSize can resize the label, and resizeEvent calls back here; the flag ends
    // that recursion.
    if (FUpdating)
        return;
    FUpdating = true;
    setText(DisplayText());
    if (FAutoSize)
        adjustSize();
    FUpdating = false;
}

void TVxClickLabel::SetColour(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void TVxClickLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    UpdateText();
}

void TVxClickLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Another font changes the measured widths, and with them where the caption is cut.
    if (event->type() == QEvent::FontChange)
        UpdateText();
}

void TVxClickLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    SetColour(Qt::red);
}

void TVxClickLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    SetColour(Qt::blue);
}

void TVxClickLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    SetColour(Qt::red);
}

void TVxClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    SetColour(Qt::blue);
    // Releasing outside the label cancels the click, and other buttons only reset the colour.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The handler runs before the address is tested and opened.
    if (OnClick)
        OnClick(this);
    if (!FURL.isEmpty())
        OpenUrlChecked(FURL);
}

} // namespace vx
