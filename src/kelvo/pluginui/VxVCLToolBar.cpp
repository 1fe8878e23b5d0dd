// Main thread only.
#include "kelvo/pluginui/VxVCLToolBar.h"

#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLEvents.h"

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <utility>
#include <vector>

namespace vx::host {

namespace {

// Gives Qt tool bars and tool buttons the members that plugins see, such as gap styles, check
// groups, marks, edges and button sizes. The state is kept in dynamic properties on the widgets; a
// put writes its property and then calls a function that works out the look from the stored
// values. Whether a property exists at all matters, because several settings leave the widget's
// own look alone until they have been put. Gaps and edges are painted by event filters that are
// children of their widget and read the properties at paint time. The wrapper classes at the end
// add indexed access, button creation and event forwarding.
constexpr const char* kStyleKey = "vcl.Style";
// Holds the palette a button had before its first mark, and is present only while the button is
// marked or indeterminate.
constexpr const char* kPlainPaletteKey = "vcl.PlainPalette";

bool IsGap(EVxVCLToolButtonStyle style)
{
    return style == ToolButtonStyletbsSeparator || style == ToolButtonStyletbsDivider;
}

// Paints a separator or divider button instead of the button itself; owned
// by the button.
class TVxToolGapLook : public QObject {
public:
    // SetToolButtonStyle looks for a child of this name before making one, so a button never gets
    // a second filter from it.
    static constexpr const char* kName = "vcl.ToolGapLook";
    explicit TVxToolGapLook(QToolButton& button) : QObject(&button)
    {
        setObjectName(kName);
        button.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* button = qobject_cast<QToolButton*>(watched);
        // The style is asked at each paint, so the filter can stay installed after the button
        // turns from a gap into an ordinary button, which then paints itself.
        if (event->type() != QEvent::Paint || !button || !IsGap(ToolButtonStyleOf(*button)))
            return false;
        if (ToolButtonStyleOf(*button) == ToolButtonStyletbsDivider) {
            QPainter painter(button);
            QStyleOption option;
            option.initFrom(button);
            // The flag tells the style that the bar runs horizontally, so that the separator line
            // is drawn upright.
            option.state |= QStyle::State_Horizontal;
            button->style()->drawPrimitive(QStyle::PE_IndicatorToolBarSeparator, &option, &painter, button);
        }
        // Swallows the paint event, so the button's own face is not drawn; a separator thus stays
        // blank, while a divider shows its line.
        return true;
    }
};

// The edges along a bar's top, outer first: a raised line is light, a
// lowered one dark; none, no line.
std::vector<QPalette::ColorRole> EdgeLines(const QToolBar& bar)
{
    std::vector<QPalette::ColorRole> lines;
    // A bar on which neither edge was put has no lines. As soon as one is put, the other counts
    // with its fallback: putting only the inner edge adds a lowered, dark outer line.
    if (!bar.property("vcl.EdgeOuter").isValid() && !bar.property("vcl.EdgeInner").isValid())
        return lines;
    for (const auto& [key, fallback] : {std::pair{"vcl.EdgeOuter", EdgeStyleesLowered},
                                        std::pair{"vcl.EdgeInner", EdgeStyleesRaised}}) {
        const std::int32_t style = StoredInt(bar, key, fallback);
        if (style == EdgeStyleesRaised)
            lines.push_back(QPalette::Light);
        else if (style == EdgeStyleesLowered)
            lines.push_back(QPalette::Dark);
    }
    return lines;
}

// Draws a bar's edges over its own painting; owned by the bar.
class TVxToolBarEdges : public QObject {
public:
    static constexpr const char* kName = "vcl.ToolBarEdges";
    explicit TVxToolBarEdges(QToolBar& bar) : QObject(&bar)
    {
        setObjectName(kName);
        bar.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* bar = qobject_cast<QToolBar*>(watched);
        // While FPainting is set, the event comes from the sendEvent below and is let through to
        // the bar; without this check the filter would call itself without end.
        if (FPainting || event->type() != QEvent::Paint || !bar)
            return false;
        const std::vector<QPalette::ColorRole> lines = EdgeLines(*bar);
        if (lines.empty())
            return false;
        // The bar paints itself first, then the edges go over it.
        FPainting = true;
        QCoreApplication::sendEvent(bar, event);
        FPainting = false;
        // Opened only after the bar has finished painting, since a widget can have just one active
        // painter at a time.
        QPainter painter(bar);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            painter.setPen(bar->palette().color(lines[i]));
            painter.drawLine(0, static_cast<int>(i), bar->width() - 1, static_cast<int>(i));
        }
        // The bar has already painted through the nested event, so the event stops here; a second
        // painting would cover the edges.
        return true;
    }

private:
    bool FPainting = false;
};

int GapWidth(const QWidget& button)
{
    return std::max(1, button.style()->pixelMetric(QStyle::PM_ToolBarSeparatorExtent, nullptr, &button));
}

// A button's size on its bar: a gap the separator's width, an AutoSize
// button its own width, others the bar's button size once that was set.
void ApplyToolButtonSize(const QToolBar* bar, QToolButton& button)
{
    // One of the two sizes is enough; the other takes its default. A bar with only ButtonWidth put
    // to 40 gives buttons of 40 by 22.
    const bool sized =
        bar && (bar->property("vcl.ButtonWidth").isValid() || bar->property("vcl.ButtonHeight").isValid());
    const QSize size = bar ? QSize(std::max(0, StoredInt(*bar, "vcl.ButtonWidth", 23)),
                                   std::max(0, StoredInt(*bar, "vcl.ButtonHeight", 22)))
                           : QSize();
    // Lifts the limits of an earlier call first; otherwise a button switched to AutoSize would
    // keep its old fixed width.
    button.setMinimumSize(0, 0);
    button.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (sized)
        button.setFixedHeight(size.height());
    // The gap test comes first, so a separator keeps the separator width whatever the bar's button
    // width or its own AutoSize says. The height set above applies to it as well.
    if (IsGap(ToolButtonStyleOf(button)))
        button.setFixedWidth(GapWidth(button));
    else if (sized && StoredInt(button, "vcl.AutoSize", VARIANT_FALSE) == 0)
        button.setFixedWidth(size.width());
}

// The run of grouped check buttons next to the button on its bar.
QList<QToolButton*> ToolGroupOf(QToolButton& button)
{
    const auto grouped = [](const QToolButton& b) {
        return StoredInt(b, "vcl.Grouped", VARIANT_FALSE) != 0 && ToolButtonStyleOf(b) == ToolButtonStyletbsCheck;
    };
    const auto* bar = qobject_cast<QToolBar*>(button.parentWidget());
    // A button outside a bar, or one that is no grouped check button, forms a group of its own, so
    // callers always get at least the button itself.
    if (!bar || !grouped(button))
        return {&button};
    const QList<QToolButton*> all = ToolButtonsOf(*bar);
    qsizetype first = all.indexOf(&button);
    qsizetype last = first;
    // Widens the run in both directions until a neighbour is no grouped check button. With such
    // buttons at 1, 2 and 3 and a separator at 4, asking for 2 gives 1 to 3.
    while (first > 0 && grouped(*all[first - 1]))
        --first;
    while (last + 1 < all.size() && grouped(*all[last + 1]))
        ++last;
    return all.mid(first, last - first + 1);
}

void GroupToggled(QToolButton& button, bool down)
{
    if (ToolButtonStyleOf(button) != ToolButtonStyletbsCheck || StoredInt(button, "vcl.Grouped", VARIANT_FALSE) == 0)
        return;
    const QList<QToolButton*> group = ToolGroupOf(button);
    // Releasing the others can bring this function back for each of them with down false. This
    // button is checked by then, so the test for an empty group fails and nothing is pressed
    // again.
    if (down) {
        for (QToolButton* other : group)
            if (other != &button && other->isChecked())
                other->setChecked(false);
    } else if (StoredInt(button, "vcl.AllowAllUp", VARIANT_FALSE) == 0 &&
               std::none_of(group.begin(), group.end(), [](const QToolButton* b) { return b->isChecked(); })) {
        // The last button of a group was released though one has to stay down, so it is pressed
        // again. The toggle this causes finds no other checked button and ends there.
        button.setChecked(true);
    }
}

} // namespace

void LinkToolObject(QObject& target, const char* key, QObject* linked)
{
    // The property holds a plain pointer and owns nothing, which is why the link has to be cleared
    // when the linked object is destroyed.
    target.setProperty(key, QVariant::fromValue<QObject*>(linked));
    if (linked)
        QObject::connect(linked, &QObject::destroyed, &target,
                         [t = &target, key, linked] {
                             // Connections of earlier links stay in place, so the property is
                             // cleared only if it still names the object that goes; a newer link
                             // survives. The key is kept as a pointer, so its text must live as
                             // long as the target.
                             if (t->property(key).value<QObject*>() == linked)
                                 t->setProperty(key, QVariant());
                         });
}

QObject* LinkedToolObject(const QObject& target, const char* key) { return target.property(key).value<QObject*>(); }

EVxVCLToolButtonStyle ToolButtonStyleOf(const QToolButton& button)
{
    // A stored style wins, because Qt has no button setting for a separator or divider. A button
    // without one is judged by its check and popup settings.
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
    button.setProperty(kStyleKey, static_cast<int>(style));
    // The filter is made with the first gap style and is never removed here; it does nothing while
    // the style is no gap.
    if (IsGap(style) && !button.findChild<QObject*>(TVxToolGapLook::kName, Qt::FindDirectChildrenOnly))
        new TVxToolGapLook(button);
    // A gap takes neither mouse input nor focus; the mouse events over it go to the bar beneath.
    button.setAttribute(Qt::WA_TransparentForMouseEvents, IsGap(style));
    button.setFocusPolicy(IsGap(style) ? Qt::NoFocus : Qt::TabFocus);
    // Must follow the storing of the style, which decides whether the button gets the gap width.
    ApplyToolButtonSize(qobject_cast<QToolBar*>(button.parentWidget()), button);
    button.update();
}

void SetToolButtonGrouping(QToolButton& button, const char* key, bool value)
{
    // The property marks that the signal is connected already, so repeated puts do not make
    // GroupToggled run several times for one toggle.
    if (!button.property("vcl.GroupWatched").isValid()) {
        button.setProperty("vcl.GroupWatched", true);
        QObject::connect(&button, &QAbstractButton::toggled, &button,
                         [b = &button](bool down) { GroupToggled(*b, down); });
    }
    const std::int32_t v = ToBOOL(value);
    // Written to the whole group, because GroupToggled asks only the button that was released and
    // every member has to give the same answer.
    if (std::string_view(key) == "vcl.AllowAllUp") {
        for (QToolButton* b : ToolGroupOf(button))
            b->setProperty(key, v);
    }
    button.setProperty(key, v);
    // A button joining a group leaves at most one of it down.
    if (button.isChecked())
        GroupToggled(button, true);
}

void SetToolButtonMark(QToolButton& button, const char* key, bool value)
{
    button.setProperty(key, static_cast<std::int32_t>(ToBOOL(value)));
    const bool indeterminate = StoredInt(button, "vcl.Indeterminate", VARIANT_FALSE) != 0;
    const bool marked = StoredInt(button, "vcl.Marked", VARIANT_FALSE) != 0;
    // An indeterminate button is never left down; if it is checkable this goes through setChecked
    // and so through the group rules.
    if (indeterminate)
        SetToolButtonDown(button, false);
    // Saved only before the first mark. Each later call starts again from this plain palette, so
    // colours of an earlier mark do not pile up or remain.
    if (!button.property(kPlainPaletteKey).isValid())
        button.setProperty(kPlainPaletteKey, button.palette());
    QPalette palette = button.property(kPlainPaletteKey).value<QPalette>();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        if (marked) {
            palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
            palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
        }
        // Comes after the marked colours on purpose: a button with both marks has the highlight
        // background but the greyed text.
        if (indeterminate)
            palette.setColor(group, QPalette::ButtonText, palette.color(QPalette::Disabled, QPalette::ButtonText));
    }
    button.setPalette(palette);
    // With both marks gone the plain palette is back in place and the copy is dropped, so the next
    // mark starts from whatever palette the button has then.
    if (!indeterminate && !marked)
        button.setProperty(kPlainPaletteKey, QVariant());
}

void SetToolButtonAutoSize(QToolButton& button, bool value)
{
    button.setProperty("vcl.AutoSize", static_cast<std::int32_t>(ToBOOL(value)));
    ApplyToolButtonSize(qobject_cast<QToolBar*>(button.parentWidget()), button);
}

void SetToolButtonDown(QToolButton& button, bool down)
{
    // A checkable button changes its checked state, which emits toggled and lets the group react;
    // any other button only looks pressed.
    if (button.isCheckable())
        button.setChecked(down);
    else
        button.setDown(down);
}

QList<QToolButton*> ToolButtonsOf(const QToolBar& bar)
{
    QList<QToolButton*> buttons;
    // Follows the order of the bar's actions and skips those whose widget is no tool button. With
    // a button, a combo box and a button, index 1 is the third action.
    for (QAction* action : bar.actions())
        if (auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(action)))
            buttons.append(button);
    return buttons;
}

void SetToolBarCaptions(QToolBar& bar, const char* key, bool value)
{
    bar.setProperty(key, value);
    // A flag that was never put is taken from the bar's current style. Putting List to false on a
    // bar with text beside the icons thus keeps the captions and moves them under the icons.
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
    Listen(&button, &QAbstractButton::clicked, [this] { Fire(&IVxVCLEVENTToolButton::OnClick, Sender()); });
    WatchEvents();
}

void TVxVCLToolButton::AfterEvent(QEvent* event)
{
    ForwardControlEvent<IVxVCLEVENTToolButton>(*this, Sender(), event);
}

// --- tool bar ---------------------------------------------------------------

TVxVCLToolBar::TVxVCLToolBar(QObject* control) : IVxVCLToolBarAuto(control) { WatchEvents(); }

HRESULT TVxVCLToolBar::Get_Buttons(std::int32_t valIndex, IVxVCLToolButton** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](QToolBar& bar) {
        const QList<QToolButton*> buttons = ToolButtonsOf(bar);
        // The index counts tool buttons only, as ToolButtonsOf lists them, and not the bar's
        // actions.
        if (valIndex < 0 || valIndex >= buttons.size())
            throw Exception("List index out of bounds (" + std::to_string(valIndex) + ")");
        *result = WrapperOf<IVxVCLToolButton>(buttons[valIndex]).Detach();
    });
}

void SetToolBarLook(QToolBar& bar, const char* key, std::int32_t value)
{
    bar.setProperty(key, value);
    ApplyToolBarLook(bar);
}

// Applies all stored look values anew, so it can run after any put and after a button is added.
void ApplyToolBarLook(QToolBar& bar)
{
    const bool flat = StoredInt(bar, "vcl.Flat", VARIANT_FALSE) != 0;
    const bool sized = bar.property("vcl.ButtonWidth").isValid() || bar.property("vcl.ButtonHeight").isValid();
    for (QToolButton* button : ToolButtonsOf(bar)) {
        // Flatness is touched only once it was put; until then the buttons keep the raise setting
        // they have.
        if (bar.property("vcl.Flat").isValid())
            button->setAutoRaise(flat);
        if (sized || IsGap(ToolButtonStyleOf(*button)))
            ApplyToolButtonSize(&bar, *button);
    }
    const int border = std::max(0, StoredInt(bar, "vcl.BorderWidth", 0));
    const int indent = std::max(0, StoredInt(bar, "vcl.Indent", 0));
    // Between none and two lines; the top margin grows by this number so that the buttons do not
    // cover them.
    const int edges = static_cast<int>(EdgeLines(bar).size());
    if (edges > 0 && !bar.findChild<QObject*>(TVxToolBarEdges::kName, Qt::FindDirectChildrenOnly))
        new TVxToolBarEdges(bar); // the bar's child
    // The indent counts only on the left and the edges only at the top: border 2, indent 5 and two
    // edges give margins of 7, 4, 2 and 2.
    bar.setContentsMargins(border + indent, border + edges, border, border);
    bar.update();
    if (bar.property("vcl.Transparent").isValid())
        bar.setAutoFillBackground(StoredInt(bar, "vcl.Transparent", VARIANT_FALSE) == 0);
    // In a layout a horizontal bar is as high as its buttons already.
    if (StoredInt(bar, "vcl.AutoSize", VARIANT_FALSE) != 0)
        bar.resize(bar.width(), bar.sizeHint().height());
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
        // With three buttons, index 1 goes before the second, any negative index before the first,
        // and 3 or more leaves no action to insert before, so the button is appended.
        if (!buttons.isEmpty() && valIndex < buttons.size()) {
            QToolButton* at = buttons[valIndex < 0 ? 0 : valIndex];
            // Qt inserts before an action and not before a widget, so the action that holds the
            // button has to be found.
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
            // A release can come from outside when the mouse was dragged off: on a bar 200 wide,
            // one at x = 210 is no click.
            const TVxPoint p = MousePosition(event);
            clicked = bar->rect().contains(p.x, p.y);
        }
    // Forwarded first, so the sinks get the mouse release before OnClick.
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
