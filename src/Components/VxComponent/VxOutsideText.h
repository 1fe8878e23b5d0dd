// Shows text that came from outside (a server, a peer, a file, a page, a plugin)
// as the literal text it is, never as markup. Main thread only.
#pragma once

#include <QString>

#include <string>

class QLabel;
class QMessageBox;
class QWidget;

namespace vx {

// Outside text that heads or names something (a subject, a caption) as it is
// shown: at most `limit` characters, the rest standing as an ellipsis. What a
// view shows costs it memory and layout time in proportion (a chat view about
// 40 MB of the web engine's memory per MB of text), and a heading is read at
// a glance; the full text stays where it is kept (the message, the room).
inline constexpr qsizetype kOutsideHeadingLimit = 1000;
// The same for a small read-only box that shows such a text (a room's
// subject box): room for any sane subject, while a text box lays out a
// megabyte without a place to break for minutes on the main thread.
inline constexpr qsizetype kOutsideBoxLimit = 10000;
QString OutsideHeading(const QString& text, qsizetype limit = kOutsideHeadingLimit);
std::u16string OutsideHeading(const std::u16string& text, qsizetype limit = kOutsideHeadingLimit);

// The one place where outside text is prepared for a widget; every function
// below goes through it, so a rule for all such text is added here alone.
// The direction controls show as marks ("[U+202E]", as in the chat view), so
// no text turns itself or its neighbours around, and the text is cut as a
// heading is, marks counted, to `limit` characters and an ellipsis: a box by
// default, kOutsideHeadingLimit for one line (a row of a list, a caption).
QString OutsideText(const QString& text, qsizetype limit = kOutsideBoxLimit);
QString OutsideText(const std::u16string& text, qsizetype limit = kOutsideBoxLimit);

// A label that shows the text as text, whatever it looks like (a box of it,
// or a heading for a one-line label).
void ShowOutsideText(QLabel& label, const QString& text, qsizetype limit = kOutsideBoxLimit);
void ShowOutsideText(QLabel& label, const std::u16string& text, qsizetype limit = kOutsideBoxLimit);

// A tooltip (a box) that shows the text as text: Qt guesses the format of tooltips
// (Qt::mightBeRichText), so text that looks like markup is handed over escaped.
// Also what a model answers for Qt::ToolTipRole.
QString OutsideToolTip(const QString& text);
inline QString OutsideToolTip(const std::u16string& text) { return OutsideToolTip(QString::fromStdU16String(text)); }
void SetOutsideToolTip(QWidget& widget, const QString& text);

// A window title holding outside text, as a heading (its "[*]" stays text, not the modified mark).
QString OutsideWindowTitle(const QString& text);
void SetOutsideWindowTitle(QWidget& widget, const QString& text);

// A message box whose text holds outside text (a box of it).
void ShowOutsideText(QMessageBox& box, const QString& text);

} // namespace vx
