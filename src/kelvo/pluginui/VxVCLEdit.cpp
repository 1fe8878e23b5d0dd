// Main thread only.
#include "kelvo/pluginui/VxVCLEdit.h"

#include <QFocusEvent>

#include "kelvo/pluginui/VxVCLEvents.h"

namespace vx::host {

namespace {

// Carries out the edit and check box members whose values Qt keeps in another form, and sends both
// controls' events to plugin sinks. The converters hold no state of their own: what Qt cannot
// store, such as the mask character, sits in a property on the widget. Each wrapper connects its
// signals in its constructor and gets the delivered events in AfterEvent.
constexpr int kQtDefaultLimit = 32767; // what a new QLineEdit holds at most

} // namespace

void LiftDefaultLimit(QLineEdit& edit)
{
    // Only a limit of exactly 32767 is lifted; one of 100 stays and reads back as 100.
    if (edit.maxLength() == kQtDefaultLimit)
        edit.setMaxLength(kNoTextLimit);
}

WideString PasswordCharOf(const QLineEdit& edit)
{
    if (edit.echoMode() == QLineEdit::Normal)
        return WideString(1, u'\0');
    // An edit masked without SetPasswordChar has no kept character, so it answers '*'.
    const QString kept = edit.property("vcl.PasswordChar").toString();
    return kept.isEmpty() ? WideString(1, u'*') : FromQt(kept);
}

void SetPasswordChar(QLineEdit& edit, const WideString& value)
{
    if (value.empty())
        return;
    if (value[0] == u'\0') {
        edit.setEchoMode(QLineEdit::Normal);
        // An invalid QVariant removes the property, so a later masking does not bring back the old
        // character.
        edit.setProperty("vcl.PasswordChar", QVariant());
        return;
    }
    // One character, a surrogate pair whole.
    const std::size_t n = value.size() > 1 && QChar::isHighSurrogate(value[0]) && QChar::isLowSurrogate(value[1]) ? 2 : 1;
    edit.setProperty("vcl.PasswordChar", ToQt(value.substr(0, n)));
    edit.setEchoMode(QLineEdit::Password);
}

std::int32_t MaxLengthOf(const QLineEdit& edit) { return edit.maxLength() == kNoTextLimit ? 0 : edit.maxLength(); }

void SetMaxLength(QLineEdit& edit, std::int32_t length) { edit.setMaxLength(length <= 0 ? kNoTextLimit : length); }

EVxVCLCheckBoxState CheckBoxStateOf(Qt::CheckState state)
{
    switch (state) {
    case Qt::Checked:
        return CheckBoxStatecbChecked;
    case Qt::PartiallyChecked:
        return CheckBoxStatecbGrayed;
    default:
        return CheckBoxStatecbUnchecked;
    }
}

Qt::CheckState QtCheckState(EVxVCLCheckBoxState state)
{
    switch (state) {
    case CheckBoxStatecbChecked:
        return Qt::Checked;
    case CheckBoxStatecbGrayed:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}

TVxVCLEdit::TVxVCLEdit(QObject* control) : IVxVCLEditAuto(control)
{
    TVxEdit& edit = GetControl();
    LiftDefaultLimit(edit);
    FKeys = std::make_unique<TVxKeyHold>(&edit);
    // FKeys has to exist before this connection, because the slot goes through it. While a key
    // press is being delivered the change is held, so typing "a" gives OnKeyDown, OnKeyPress, then
    // OnChange.
    Listen(&edit, &QLineEdit::textChanged, [this] { FKeys->Run([this] { Fire(&IVxVCLEVENTEdit::OnChange, Sender()); }); });
    WatchEvents();
}

TVxVCLEdit::~TVxVCLEdit() = default;

void TVxVCLEdit::AfterEvent(QEvent* event)
{
    // The edit selected its text on entering by the keyboard; without
    // AutoSelect the caret stays where it was.
    if (event->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
        if (auto* edit = qobject_cast<QLineEdit*>(Control()); edit && !StoredInt(*edit, "vcl.AutoSelect", VARIANT_TRUE))
            edit->deselect();
    // Forwarding comes before FKeys->AfterEvent, which releases the held OnChange; swapped, sinks
    // would hear the change before its key.
    ForwardClicks<IVxVCLEVENTEdit>(*this, Sender(), event);
    FKeys->AfterEvent(event);
}

TVxVCLCheckBox::TVxVCLCheckBox(QObject* control) : IVxVCLCheckBoxAuto(control)
{
    TVxCheckBox& box = GetControl();
    // Qt emits clicked for the user's clicks but not for setCheckState, so a put of Checked or
    // State fires no OnClick.
    Listen(&box, &QAbstractButton::clicked, [this] { Fire(&IVxVCLEVENTCheckBox::OnClick, Sender()); });
    WatchEvents();
}

void TVxVCLCheckBox::AfterEvent(QEvent* event) { ForwardControlEvent<IVxVCLEVENTCheckBox>(*this, Sender(), event); }

} // namespace vx::host
