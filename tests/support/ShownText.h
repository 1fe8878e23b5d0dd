// What a tooltip, a label or a model's tooltip role puts on screen as text,
// the way Qt decides it (markup when the text looks like markup). Main thread.
#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace vxtest {

// The text a tooltip shows: Qt guesses the format (Qt::mightBeRichText).
inline QString ShownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The text a label shows in its format.
inline QString ShownLabel(const QLabel& label)
{
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich)
        return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

// Hostile texts that must show as written.
inline const QString kHostileTexts[] = {
    QStringLiteral("<img src=/dev/zero>"),
    QStringLiteral("<b>x</b>"),
    QStringLiteral("a &amp; b <i>c</i>"),
    QStringLiteral("<qt>two\nlines</qt>"),
};

} // namespace vxtest
