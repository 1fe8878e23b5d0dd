// Main thread only. Actions are reached as children of their owners, so
// each is translated once.
#include "kelvo/base/Translate.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include <libintl.h>

namespace vx::host {

namespace {

// Walks an object and its children depth first, replacing their shown texts with the gettext
// translation. TranslateComponent picks the handler by type, and the handlers pass each text
// through Tr, which takes its domain from gDomain. A property marks visited objects; at a marked
// one the walk stops, children included.
constexpr const char* kTranslatedMark = "kelvoTranslated";

// The domain of the walk under way.
const char* gDomain = kDefaultTextDomain;

QString Tr(const QString& text)
{
    // gettext answers an empty id with the catalogue's header entry, which would otherwise appear
    // as text.
    if (text.isEmpty())
        return text;
    const QByteArray id = text.toUtf8();
    const char* translated = dgettext(gDomain, id.constData());
    // Without a translation dgettext hands back the very pointer it was given, so comparing
    // addresses is enough; `id` must outlive `translated`.
    return translated == id.constData() ? text : QString::fromUtf8(translated);
}

void TranslateAction(QAction* action)
{
    action->setText(Tr(action->text()));
    action->setToolTip(Tr(action->toolTip()));
}

void TranslateWidget(QWidget* w)
{
    if (w->isWindow())
        w->setWindowTitle(Tr(w->windowTitle()));
    w->setToolTip(Tr(w->toolTip()));
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(Tr(label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(Tr(button->text()));
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setPlaceholderText(Tr(edit->placeholderText()));
    else if (auto* text = qobject_cast<QTextEdit*>(w))
        text->setPlaceholderText(Tr(text->placeholderText()));
    else if (auto* box = qobject_cast<QGroupBox*>(w))
        box->setTitle(Tr(box->title()));
    else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            tabs->setTabText(i, Tr(tabs->tabText(i)));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setPlaceholderText(Tr(combo->placeholderText()));
    }
}

} // namespace

void TranslateComponent(QObject* root, const char* textDomain)
{
    if (!root)
        return;
    // Sets the domain and enters again, where the pointers agree and the walk proper runs.
    // Pointers are compared, not letters, so an equal name at another address just takes this
    // detour once. The outer domain returns even when the walk throws.
    if (textDomain != gDomain) {
        const char* outer = gDomain;
        gDomain = textDomain;
        try {
            TranslateComponent(root, textDomain);
        } catch (...) {
            gDomain = outer;
            throw;
        }
        gDomain = outer;
        return;
    }
    // A frame translated on its own before it joined a form keeps its texts.
    if (root->property(kTranslatedMark).toBool())
        return;
    root->setProperty(kTranslatedMark, true);
    if (auto* w = qobject_cast<QWidget*>(root))
        TranslateWidget(w);
    else if (auto* action = qobject_cast<QAction*>(root))
        TranslateAction(action);
    for (QObject* child : root->children())
        TranslateComponent(child, textDomain);
}

} // namespace vx::host
