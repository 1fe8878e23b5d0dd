// Main thread only.
#include "kelvo/base/Form.h"

#include "kelvo/base/Translate.h"

#include <QEvent>
#include <QPointer>
#include <QShortcut>

#include <algorithm>

namespace vx::host {

namespace {

std::vector<TVxForm*>& Forms()
{
    static std::vector<TVxForm*> forms;
    return forms;
}

QPointer<QWidget>& Main()
{
    // The pointer clears itself when the main form is destroyed, so MainForm() then returns null
    // rather than a dangling address.
    static QPointer<QWidget> form;
    return form;
}

} // namespace

const std::vector<TVxForm*>& FormList() { return Forms(); }

void RejectModalForms(const QWidget* except)
{
    // Works on a copy of guarded pointers: reject() can run code that creates or deletes forms,
    // which would invalidate iterators into the live list, and a form deleted meanwhile reads as
    // null here.
    const std::vector<QPointer<TVxForm>> forms(Forms().begin(), Forms().end());
    for (const QPointer<TVxForm>& form : forms)
        if (form && form != except && form->isModal() && form->isVisible())
            form->reject();
}

void SetMainForm(QWidget* form) { Main() = form; }

QWidget* MainForm() { return Main().data(); }

TVxForm::TVxForm(QWidget* owner) : TVxForm(owner, false) {}

// A stand-alone form ignores the owner and gets no parent; otherwise a null owner falls back to
// the main form, which may itself be null.
TVxForm::TVxForm(QWidget* owner, bool standAlone)
    : QDialog(standAlone ? nullptr : (owner ? owner : MainForm()), standAlone ? Qt::Window : Qt::Dialog),
      FStandAlone(standAlone)
{
    Forms().push_back(this);
}

TVxForm::~TVxForm() { std::erase(Forms(), this); }

bool TVxForm::event(QEvent* e)
{
    // Polish comes once the derived constructors have built the form's
    // controls and before it is first shown.
    if (e->type() == QEvent::Polish)
        TranslateComponent(this);
    return QDialog::event(e);
}

void TVxForm::CloseOnEscape()
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
}

} // namespace vx::host
