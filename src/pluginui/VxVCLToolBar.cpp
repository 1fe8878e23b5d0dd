// Main thread only.
#include "pluginui/VxVCLToolBar.h"

#include "pluginui/VxVCLComFactory.h"
#include "pluginui/VxVCLEvents.h"

#include <QAction>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace vx::host {

namespace {

constexpr const char* kStyleKey = "vcl.Style";

} // namespace

// The link is a dynamic property that is cleared when the linked object dies, so a reader gets
// null instead of a dangling pointer. The key is captured as a bare pointer and must outlive both
// objects, as a string literal does.
void LinkToolObject(QObject& target, const char* key, QObject* linked)
{
    target.setProperty(key, QVariant::fromValue<QObject*>(linked));
    // Passing the target as context drops the connection when the target dies first, so the lambda
    // does not run with a dead target.
    if (linked)
        QObject::connect(linked, &QObject::destroyed, &target,
                         [t = &target, key, linked] {
                             // The key may have been linked to another object since. The death of
                             // the old one must not clear the newer link.
                             if (t->property(key).value<QObject*>() == linked)
                                 t->setProperty(key, QVariant());
                         });
}

QObject* LinkedToolObject(const QObject& target, const char* key) { return target.property(key).value<QObject*>(); }

// The style kept by SetToolButtonStyle wins, because Qt's own state can tell only three styles
// apart. A button that never went through there is judged by its state, checkable before popup
// mode.
EVxVCLToolButtonStyle ToolButtonStyleOf(const QToolButton& button)
{
    const QVariant kept = button.property(kStyleKey);
    if (kept.isValid())
        return static_cast<EVxVCLToolButtonStyle>(kept.toInt());
    if (button.isCheckable())
        return ToolButtonStyletbsCheck;
    if (button.popupMode() == QToolButton::MenuButtonPopup)
        return ToolButtonStyletbsDropDown;
    return ToolButtonStyletbsButton;
}

void SetToolButtonStyle(QToolButton& button, EVxVCLToolButtonStyle style)
{
    button.setCheckable(style == ToolButtonStyletbsCheck);
    button.setPopupMode(style == ToolButtonStyletbsDropDown ? QToolButton::MenuButtonPopup
                                                             : QToolButton::DelayedPopup);
    // Styles without a Qt counterpart leave the button uncheckable with a delayed popup, which
    // would read back as a plain button. The property preserves which one was set.
    button.setProperty(kStyleKey, static_cast<int>(style));
}

void SetToolButtonDown(QToolButton& button, bool down)
{
    // setChecked has no effect on a button that is not checkable, so such a button is only shown
    // pressed.
    if (button.isCheckable())
        button.setChecked(down);
    else
        button.setDown(down);
}

// Follows the order of the bar's actions and skips separators and other widgets. An index into the
// result therefore counts buttons, not actions.
QList<QToolButton*> ToolButtonsOf(const QToolBar& bar)
{
    QList<QToolButton*> buttons;
    for (QAction* action : bar.actions())
        if (auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(action)))
            buttons.append(button);
    return buttons;
}

// The Qt style depends on two flags, and a flag that was never stored is read from the bar's
// current style. On an icon-only bar, storing true for vcl.ShowCaptions finds no vcl.List and no
// text beside the icons, so the text goes under them.
void SetToolBarCaptions(QToolBar& bar, const char* key, bool value)
{
    // Stored before the flags are read, so that the new value takes part in the choice below.
    bar.setProperty(key, value);
    const QVariant captions = bar.property("vcl.ShowCaptions");
    const bool showCaptions = captions.isValid() ? captions.toBool() : bar.toolButtonStyle() != Qt::ToolButtonIconOnly;
    const QVariant list = bar.property("vcl.List");
    const bool listStyle = list.isValid() ? list.toBool() : bar.toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
    bar.setToolButtonStyle(!showCaptions ? Qt::ToolButtonIconOnly
                                         : listStyle ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon);
}

// --- tool button ------------------------------------------------------------

TVxVCLToolButton::TVxVCLToolButton(QObject* control) : IVxVCLToolButtonAuto(control)
{
    QToolButton& button = GetControl();
    // Taken from the button's signal rather than from mouse events, so a click made with the
    // keyboard fires as well.
    Listen(&button, &QAbstractButton::clicked, [this] { Fire(&IVxVCLEVENTToolButton::OnClick, Sender()); });
    WatchEvents();
}

void TVxVCLToolButton::AfterEvent(QEvent* event)
{
    ForwardControlEvent<IVxVCLEVENTToolButton>(*this, Sender(), event);
}

// --- tool bar ---------------------------------------------------------------

TVxVCLToolBar::TVxVCLToolBar(QObject* control) : IVxVCLToolBarAuto(control) { WatchEvents(); }

// The index counts tool buttons as ToolButtonsOf lists them. On success the caller owns the
// returned reference; for an index out of range the result stays null.
HRESULT TVxVCLToolBar::Get_Buttons(std::int32_t valIndex, IVxVCLToolButton** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](QToolBar& bar) {
        const QList<QToolButton*> buttons = ToolButtonsOf(bar);
        if (valIndex < 0 || valIndex >= buttons.size())
            throw EOleSysError("List index out of bounds (" + std::to_string(valIndex) + ")", E_INVALIDARG);
        *result = WrapperOf<IVxVCLToolButton>(buttons[valIndex]).Detach();
    });
}

void SetToolBarLook(QToolBar& bar, const char* key, std::int32_t value)
{
    bar.setProperty(key, value);
    ApplyToolBarLook(bar);
}

// Rebuilds the whole look from the stored properties, so it can run again after a value changes or
// a button is added. Flatness, size and background are left alone until a value for them has been
// stored.
void ApplyToolBarLook(QToolBar& bar)
{
    const bool flat = StoredInt(bar, "vcl.Flat", VARIANT_FALSE) != 0;
    // One stored dimension fixes both, and the other takes its default: a width of 30 alone gives
    // buttons of 30 by 22.
    const bool sized = bar.property("vcl.ButtonWidth").isValid() || bar.property("vcl.ButtonHeight").isValid();
    const QSize size(std::max(0, StoredInt(bar, "vcl.ButtonWidth", 23)), std::max(0, StoredInt(bar, "vcl.ButtonHeight", 22)));
    for (QToolButton* button : ToolButtonsOf(bar)) {
        if (bar.property("vcl.Flat").isValid())
            button->setAutoRaise(flat);
        if (sized)
            button->setFixedSize(size);
    }
    const int border = std::max(0, StoredInt(bar, "vcl.BorderWidth", 0));
    const int indent = std::max(0, StoredInt(bar, "vcl.Indent", 0));
    // The indent widens the left margin only: border 2 and indent 4 give 6 on the left and 2 on
    // the other sides. With nothing stored all margins become 0.
    bar.setContentsMargins(border + indent, border, border, border);
    if (bar.property("vcl.Transparent").isValid())
        bar.setAutoFillBackground(StoredInt(bar, "vcl.Transparent", VARIANT_FALSE) == 0);
}

// A negative index on a bar without buttons adds the button as the only one.
HRESULT TVxVCLToolBar::NewToolButton(std::int32_t valIndex, IVxVCLToolButton** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](QToolBar& bar) {
        const QList<QToolButton*> buttons = ToolButtonsOf(bar);
        QAction* before = nullptr;
        // An index at or past the end leaves no button to insert before, so the new one is
        // appended. With 3 buttons, index 1 inserts before the second and index 3 appends.
        if (!buttons.isEmpty() && valIndex < buttons.size()) {
            QToolButton* at = buttons[valIndex < 0 ? 0 : valIndex];
            // insertWidget takes an action, not a widget, so the action behind the chosen button
            // is looked up. The index itself would be off on a bar with separators.
            for (QAction* action : bar.actions())
                if (bar.widgetForAction(action) == at)
                    before = action;
        }
        auto* button = new QToolButton(&bar);
        if (before)
            bar.insertWidget(before, button);
        else
            bar.addWidget(button);
        button->setVisible(true);
        ApplyToolBarLook(bar); // the new button takes the bar's size and flatness
        *result = WrapperOf<IVxVCLToolButton>(button).Detach();
    });
}

void TVxVCLToolBar::AfterEvent(QEvent* event)
{
    // The sinks of OnMouseUp may free the bar: whether the release clicked
    // the bar itself (its buttons click as buttons) is read before them.
    bool clicked = false;
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        if (const auto* bar = qobject_cast<QWidget*>(Control())) {
            // Position and rectangle are both in the bar's own coordinates. A press dragged off
            // the bar and released outside is no click.
            const TVxPoint p = MousePosition(event);
            clicked = bar->rect().contains(p.x, p.y);
        }
    ForwardControlEvent<IVxVCLEVENTToolBar>(*this, Sender(), event);
    switch (event->type()) {
    case QEvent::Resize:
        Fire(&IVxVCLEVENTToolBar::OnResize, Sender());
        break;
    case QEvent::MouseButtonDblClick:
        Fire(&IVxVCLEVENTToolBar::OnDblClick, Sender());
        break;
    case QEvent::MouseButtonRelease:
        if (clicked)
            Fire(&IVxVCLEVENTToolBar::OnClick, Sender());
        break;
    default:
        break;
    }
}

} // namespace vx::host
