// Outside text shown as text in labels, tooltips, titles and message boxes. Main thread only.
#include "VxOutsideText.h"

#include "VxHtmlCleaner.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace vx {

QString OutsideHeading(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // A character outside the basic plane is not cut in half.
    qsizetype keep = std::max<qsizetype>(limit, 0);
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

std::u16string OutsideHeading(const std::u16string& text, qsizetype limit)
{
    if (static_cast<qsizetype>(text.size()) <= limit)
        return text;
    return OutsideHeading(QString::fromStdU16String(text), limit).toStdU16String();
}

QString OutsideText(const QString& text, qsizetype limit)
{
    // The direction controls would turn the letters around (and reach into the
    // text beside it): each shows as a mark, as in the chat view (VxHtmlCleaner.h).
    limit = std::max<qsizetype>(limit, 0);
    QString shown;
    shown.reserve(std::min(text.size(), limit) + 1);
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (IsDirectionControl(c.unicode())) {
            const QString mark =
                QStringLiteral("[U+%1]").arg(static_cast<unsigned>(c.unicode()), 4, 16, QLatin1Char('0')).toUpper();
            if (shown.size() + mark.size() > limit)
                break;
            shown += mark;
            continue;
        }
        // A character outside the basic plane is not cut in half.
        const qsizetype width = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        if (shown.size() + width > limit)
            break;
        shown += text.mid(i, width);
        i += width - 1;
    }
    if (i < text.size())
        shown += QChar(0x2026);
    return shown;
}

QString OutsideText(const std::u16string& text, qsizetype limit)
{
    // Only what can be shown is converted: the rest of a megabyte stays where
    // it is. Two more than the limit are always cut, so the ellipsis stays.
    const std::size_t keep =
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max<qsizetype>(limit, 0)) + 2);
    return OutsideText(QString::fromUtf16(text.data(), static_cast<qsizetype>(keep)), limit);
}

void ShowOutsideText(QLabel& label, const QString& text, qsizetype limit)
{
    label.setTextFormat(Qt::PlainText);
    label.setText(OutsideText(text, limit));
}

void ShowOutsideText(QLabel& label, const std::u16string& text, qsizetype limit)
{
    label.setTextFormat(Qt::PlainText);
    label.setText(OutsideText(text, limit));
}

QString OutsideToolTip(const QString& text)
{
    const QString shown = OutsideText(text);
    // Text Qt takes for plain stays as it is (short tooltips keep their look);
    // anything it would render as markup goes over as escaped markup.
    return Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : shown;
}

void SetOutsideToolTip(QWidget& widget, const QString& text) { widget.setToolTip(OutsideToolTip(text)); }

QString OutsideWindowTitle(const QString& text)
{
    // Qt reads "[*]" in a title as the place of the modified mark; "[*][*]" shows it as text.
    QString shown = OutsideText(text, kOutsideHeadingLimit);
    shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return shown;
}

void SetOutsideWindowTitle(QWidget& widget, const QString& text) { widget.setWindowTitle(OutsideWindowTitle(text)); }

void ShowOutsideText(QMessageBox& box, const QString& text)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(OutsideText(text));
}

} // namespace vx
