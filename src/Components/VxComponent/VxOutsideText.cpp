// Outside text shown as text in labels, tooltips, titles and message boxes. Main thread only.
#include "VxOutsideText.h"

#include "VxHtmlCleaner.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace vx {

QString OutsideText(const QString& text)
{
    // The direction controls would turn the letters around (and reach into the
    // text beside it): each shows as a mark, as in the chat view (VxHtmlCleaner.h).
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (IsDirectionControl(c)) {
            if (shown.isEmpty())
                shown = text.left(i);
            shown += QStringLiteral("[U+%1]").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0')).toUpper();
        } else if (!shown.isNull()) {
            shown += text[i];
        }
    }
    return shown.isNull() ? text : shown;
}

QString OutsideText(const std::u16string& text) { return OutsideText(QString::fromStdU16String(text)); }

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

void ShowOutsideText(QLabel& label, const QString& text)
{
    label.setTextFormat(Qt::PlainText);
    label.setText(OutsideText(text));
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
    QString shown = OutsideText(text);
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
