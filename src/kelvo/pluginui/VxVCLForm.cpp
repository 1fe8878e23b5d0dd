// Main thread only.
#include "kelvo/pluginui/VxVCLForm.h"

#include "VxCommon/VxPicture.h"
#include "kelvo/pluginui/VxVCLEvents.h"
#include "kelvo/pluginui/VxVCLMenus.h"

#include <QChildEvent>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QWheelEvent>

#include <utility>

namespace vx::host {

namespace {

// Applies a form's border, position, state, opacity, icon, help and scrolling to a plain QWidget,
// and reports the form's events to plugin sinks. Settings that Qt has no place for are kept as
// "vcl." properties on the form, and the help handler and the scroller are its child objects, so
// they live as long as the form and not as long as a wrapper. The scroller gathers layout changes
// into one queued Update, which sets up the bars and then lets Follow move the controls.
constexpr Qt::WindowFlags kDecorationHints = Qt::FramelessWindowHint | Qt::CustomizeWindowHint |
                                             Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                             Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

// New window flags take effect on a hidden window: a shown one is shown again.
void ApplyWindowFlags(QWidget& form, Qt::WindowFlags flags)
{
    // setWindowFlags hides the window, so unchanged flags leave early, and the visibility has to
    // be read before the call.
    if (flags == form.windowFlags())
        return;
    const bool shown = form.isVisible();
    form.setWindowFlags(flags);
    if (shown)
        form.show();
}

// The size limits the program gave the form, kept while a border style fixes its size.
void FixSize(QWidget& form, bool fixed)
{
    // The saved minimum doubles as the mark that the size is fixed. Going from one fixed style to
    // another saves nothing again; otherwise the fixed size would replace the program's own
    // limits.
    const bool wasFixed = form.property("vcl.FreeMinimum").isValid();
    if (fixed && !wasFixed) {
        form.setProperty("vcl.FreeMinimum", form.minimumSize());
        form.setProperty("vcl.FreeMaximum", form.maximumSize());
        form.setFixedSize(form.size());
    } else if (!fixed && wasFixed) {
        form.setMinimumSize(form.property("vcl.FreeMinimum").toSize());
        form.setMaximumSize(form.property("vcl.FreeMaximum").toSize());
        form.setProperty("vcl.FreeMinimum", QVariant());
        form.setProperty("vcl.FreeMaximum", QVariant());
    }
}

// The help handler a form keeps as a child object.
class TFormHelp final : public QObject {
public:
    using QObject::QObject;
    TVxFormHelpHandler Handler;
};

// The search uses dynamic_cast because TFormHelp has no Q_OBJECT macro, which qobject_cast would
// need.
TFormHelp* FormHelpOf(const QWidget& form)
{
    for (QObject* child : form.children())
        if (auto* help = dynamic_cast<TFormHelp*>(child))
            return help;
    return nullptr;
}

// Qt's "no limit" is no constraint (0) in the type library.
std::int32_t Constraint(int value) { return value >= QWIDGETSIZE_MAX ? 0 : value; }

} // namespace

void SetFormBorderStyle(QWidget& form, EVxVCLFormBorderStyle style)
{
    // The window type is remembered once, before a style can change it. A Qt::Dialog form made a
    // tool window thus becomes a Qt::Dialog again under the next ordinary style.
    if (!form.property("vcl.WindowType").isValid())
        form.setProperty("vcl.WindowType", static_cast<int>(form.windowFlags() & Qt::WindowType_Mask));
    const auto own = static_cast<Qt::WindowType>(form.property("vcl.WindowType").toInt());
    form.setProperty("vcl.BorderStyle", static_cast<int>(style));
    // Only the type and the decoration hints are cleared; other flags, such as the stay-on-top
    // hint of SetFormStyle, survive a change of border.
    Qt::WindowFlags flags = form.windowFlags() & ~(Qt::WindowType_Mask | kDecorationHints);
    switch (style) {
    case FormBorderStylebsNone:
        flags |= own | Qt::FramelessWindowHint;
        break;
    case FormBorderStylebsDialog:
        flags |= own | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint;
        break;
    case FormBorderStylebsToolWindow:
    case FormBorderStylebsSizeToolWin:
        flags |= Qt::Tool;
        break;
    default:
        flags |= own;
        break;
    }
    ApplyWindowFlags(form, flags);
    // The two tool window styles share their flags and differ only here: bsToolWindow fixes the
    // size, bsSizeToolWin leaves it free.
    FixSize(form, style == FormBorderStylebsSingle || style == FormBorderStylebsDialog ||
                      style == FormBorderStylebsToolWindow);
}

void SetFormStyle(QWidget& form, EVxVCLFormStyle style)
{
    form.setProperty("vcl.FormStyle", static_cast<int>(style));
    ApplyWindowFlags(form, form.windowFlags().setFlag(Qt::WindowStaysOnTopHint, style == FormStylefsStayOnTop));
}

void SetFormPosition(QWidget& form, EVxVCLPosition position)
{
    form.setProperty("vcl.Position", static_cast<int>(position));
    // A default QRect is invalid, so a position without a case, or an owner position on a form
    // without a parent, is stored but moves nothing.
    QRect area;
    switch (position) {
    case PositionpoScreenCenter:
    case PositionpoDesktopCenter:
        if (const QScreen* screen = form.screen())
            area = screen->availableGeometry();
        break;
    case PositionpoMainFormCenter:
    case PositionpoOwnerFormCenter:
        if (const QWidget* owner = form.parentWidget())
            area = owner->window()->frameGeometry();
        break;
    default:
        break;
    }
    // With an area of 1920 x 1040 at 0,0 and a form of 400 x 300, the centres are 959,519 and
    // 199,149, so the form goes to 760,370.
    if (area.isValid())
        form.move(area.center() - form.rect().center());
}

EVxVCLWindowState FormWindowState(const QWidget& form)
{
    const Qt::WindowStates state = form.windowState();
    // Minimized is tested first because a window minimized from the maximized state carries both
    // flags.
    if (state & Qt::WindowMinimized)
        return WindowStatewsMinimized;
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return WindowStatewsMaximized;
    return WindowStatewsNormal;
}

void SetFormWindowState(QWidget& form, EVxVCLWindowState state)
{
    // Other bits, such as the active state, are kept. Full screen is always cleared, so putting
    // wsMaximized on a full-screen form, which already reads as maximized, takes it out of full
    // screen.
    Qt::WindowStates states = form.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (state == WindowStatewsMinimized)
        states |= Qt::WindowMinimized;
    else if (state == WindowStatewsMaximized)
        states |= Qt::WindowMaximized;
    form.setWindowState(states);
}

void SetFormAlphaBlend(QWidget& form, const char* key, std::int32_t value)
{
    form.setProperty(key, value);
    // Both values are read back after the store, so they may be put in either order: 128 stored
    // while blending is off leaves the opacity at 1.0, and switching blending on then gives 128 /
    // 255, about 0.5.
    const bool blend = StoredInt(form, "vcl.AlphaBlend", VARIANT_FALSE) != 0;
    form.setWindowOpacity(blend ? StoredInt(form, "vcl.AlphaBlendValue", 255) / 255.0 : 1.0);
}

ComPtr<IVxPicture> FormIcon(const QWidget& form)
{
    QImage image;
    // Without an icon of its own a widget answers an inherited one; the attribute tells them
    // apart, and the image then stays null.
    if (form.testAttribute(Qt::WA_SetWindowIcon)) {
        const QIcon icon = form.windowIcon();
        // 32 x 32 is the floor, also for an icon that lists no sizes. Sizes of 16, 48 and 512 pick
        // 512, which is then cut to 256.
        QSize largest(32, 32);
        for (const QSize& size : icon.availableSizes())
            if (size.width() * size.height() > largest.width() * largest.height())
                largest = size;
        image = icon.pixmap(largest.boundedTo(QSize(256, 256))).toImage();
    }
    const ComPtr<TVxPicture> picture = MakeCom<TVxPicture>();
    picture->LoadFromGraphic(image, VxptICO);
    return ComPtr<IVxPicture>(static_cast<IVxPicture*>(picture.Get()));
}

void SetFormIcon(QWidget& form, IVxPicture* picture)
{
    form.setWindowIcon(QIcon(QPixmap::fromImage(PictureImage(picture))));
}

ComPtr<IVxVCLWinControl> ActiveControlOf(QWidget& form)
{
    QWidget* focused = form.focusWidget();
    if (!focused || focused == &form)
        return {};
    if (ComPtr<IVxVCLWinControl> wrapper = WrapperOf<IVxVCLWinControl>(focused))
        return wrapper;
    // A focused widget without such a wrapper from WrapperOf gets a general one, made anew on each
    // call.
    const ComPtr<TVxVCLWinControl> direct = MakeCom<TVxVCLWinControl>(focused);
    return ComPtr<IVxVCLWinControl>(static_cast<IVxVCLWinControl*>(direct.Get()));
}

void SetFormHelpHandler(QWidget& form, TVxFormHelpHandler handler)
{
    TFormHelp* help = FormHelpOf(form);
    if (!help)
        help = new TFormHelp(&form);
    help->Handler = std::move(handler);
}

bool FormHelp(QWidget& form, std::int32_t command, std::int32_t data, bool& callHelp)
{
    bool result = false;
    // The handler runs before the sinks and may change callHelp, so OnHelp carries the changed
    // value. Sinks have no say in the result, which is false without a handler.
    if (const TFormHelp* help = FormHelpOf(form); help && help->Handler)
        result = help->Handler(command, data, callHelp);
    // The command goes out as an unsigned 16-bit number: -1 arrives as 65535.
    if (auto* wrapper = dynamic_cast<TVxVCLForm*>(VCLComObjectFactory().FindObjectItem(&form)))
        wrapper->Fire(&IVxVCLEVENTForm::OnHelp, wrapper->Sender(),
                      static_cast<std::int32_t>(static_cast<std::uint16_t>(command)), data, ToBOOL(callHelp));
    return result;
}

// --- the wrapper ------------------------------------------------------------

TVxFormScroll::TVxFormScroll(QWidget& form) : QObject(&form), FForm(form)
{
    // The name is how SetFormAutoScroll and the TVxVCLForm constructor find the scroller among the
    // form's children.
    setObjectName(kName);
    form.installEventFilter(this);
    for (QWidget* child : ChildControls(form))
        child->installEventFilter(this);
    UpdateLater();
}

void TVxFormScroll::UpdateLater()
{
    // A burst of events queues a single Update, which runs from the event loop after the layout
    // changes that caused it.
    if (std::exchange(FPending, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before Update, so that a change made during it can queue another.
            FPending = false;
            Update();
        },
        Qt::QueuedConnection);
}

QScrollBar& TVxFormScroll::Bar(Qt::Orientation orientation)
{
    QPointer<QScrollBar>& bar = orientation == Qt::Horizontal ? FHorizontal : FVertical;
    if (!bar) {
        bar = new QScrollBar(orientation);
        // The mark must be set before setParent, which sends ChildAdded at once: the filter and
        // ChildControls would otherwise take the bar for one of the form's controls.
        bar->setProperty(kFormPartKey, true);
        bar->setParent(&FForm); // the form's from now on
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (!FBusy)
                Follow();
        });
    }
    return *bar;
}

void TVxFormScroll::Follow()
{
    // A missing or hidden bar counts as 0, which brings the controls back to their unscrolled
    // places.
    const QPoint target(FHorizontal && FHorizontal->isVisible() ? FHorizontal->value() : 0,
                        FVertical && FVertical->isVisible() ? FVertical->value() : 0);
    // Only the difference is moved. With the offset at 10 and the bar at 30, a control at y 90
    // goes to 70, and 70 plus the new offset 30 is still its unscrolled 100.
    const QPoint delta = target - FOffset;
    if (delta.isNull())
        return;
    // FBusy makes the filter ignore the moves below; the earlier value is put back afterwards.
    const bool busy = std::exchange(FBusy, true);
    FOffset = target;
    for (QWidget* child : ChildControls(FForm))
        child->move(child->pos() - delta);
    FBusy = busy;
}

void TVxFormScroll::Update()
{
    if (FBusy)
        return;
    FBusy = true;
    const bool on = StoredInt(FForm, "vcl.AutoScroll", VARIANT_TRUE) != 0;
    // Where the controls lie with nothing scrolled.
    QRect content;
    // isVisibleTo also counts controls of a form not shown yet, while explicitly hidden ones take
    // no room. Adding FOffset undoes the current scrolling.
    for (QWidget* child : ChildControls(FForm))
        if (child->isVisibleTo(&FForm))
            content |= child->geometry().translated(FOffset);
    // QRect::right() is the last column inside, hence the + 1; an empty rectangle has -1 there and
    // gives 0.
    const int right = std::max(0, content.right() + 1);
    const int bottom = std::max(0, content.bottom() + 1);
    // The style's own extent: asking with the form would have a style sheet
    // keep rules for it.
    const int thickness = FForm.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Each bar takes room from the other, so the horizontal one is decided twice. With a form of
    // 200 x 100, bars 16 thick and content of 190 x 110, the width fits at first, the height does
    // not, and the 184 left beside the vertical bar then need a horizontal one too.
    bool across = on && right > FForm.width();
    const bool down = on && bottom > FForm.height() - (across ? thickness : 0);
    across = on && right > FForm.width() - (down ? thickness : 0);
    const int viewWidth = std::max(0, FForm.width() - (down ? thickness : 0));
    const int viewHeight = std::max(0, FForm.height() - (across ? thickness : 0));
    const auto place = [&](Qt::Orientation o, bool needed, int extent, int view, QRect where) {
        QPointer<QScrollBar>& kept = o == Qt::Horizontal ? FHorizontal : FVertical;
        if (!needed) {
            if (kept) {
                // Resetting the value lets the final Follow scroll this direction back to 0.
                kept->setValue(0);
                kept->hide();
            }
            return;
        }
        QScrollBar& bar = Bar(o);
        // The range ends where the last of the content meets the view's edge: 190 wide in a view
        // of 184 scrolls from 0 to 6. A value beyond a shrunken range is pulled in by Qt.
        bar.setRange(0, extent - view);
        bar.setPageStep(std::max(1, view));
        bar.setSingleStep(std::max(1, view / 10));
        bar.setGeometry(where);
        bar.show();
        // Controls added after the bar would otherwise cover it.
        bar.raise();
    };
    place(Qt::Horizontal, across, right, viewWidth, QRect(0, viewHeight, viewWidth, thickness));
    place(Qt::Vertical, down, bottom, viewHeight, QRect(viewWidth, 0, thickness, viewHeight));
    // Value changes were ignored while FBusy was set, so Follow now applies the outcome for both
    // bars in one move.
    FBusy = false;
    Follow();
}

bool TVxFormScroll::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // Controls added later get the filter here, as the constructor only reached those already
        // present. The bars are left out, so placing them does not queue another update.
        if (watched == &FForm)
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
                child && !child->property(kFormPartKey).toBool())
                child->installEventFilter(this);
        UpdateLater();
        break;
    case QEvent::ChildRemoved:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        // A control moved by the bars is where it should be already.
        if (watched == &FForm || event->type() != QEvent::Move || !FBusy)
            UpdateLater();
        break;
    default:
        break;
    }
    return false;
}

void SetFormAutoScroll(QWidget& form, bool on)
{
    // The value is stored first because Update reads it from the form.
    form.setProperty("vcl.AutoScroll", static_cast<std::int32_t>(ToBOOL(on)));
    QObject* found = form.findChild<QObject*>(TVxFormScroll::kName, Qt::FindDirectChildrenOnly);
    if (auto* scroll = dynamic_cast<TVxFormScroll*>(found))
        scroll->Update();
}

TVxVCLForm::TVxVCLForm(QObject* control) : IVxVCLFormAuto(control)
{
    // One scroller serves the form however many wrappers are made over it in turn; a second would
    // move the controls twice.
    if (auto* form = qobject_cast<QWidget*>(control);
        form && !form->findChild<QObject*>(TVxFormScroll::kName, Qt::FindDirectChildrenOnly))
        new TVxFormScroll(*form); // the form's child

    // Connected before the factory's own: sinks hear it while the wrapper still has its form.
    Listen(control, &QObject::destroyed, [this] { Fire(&IVxVCLEVENTForm::OnDestroy, Sender()); });
    WatchEvents();
}

void TVxVCLForm::AfterEvent(QEvent* event)
{
    // The control may be gone or be no widget, and then nothing is fired.
    auto* form = qobject_cast<QWidget*>(Control());
    if (!form)
        return;
    switch (event->type()) {
    case QEvent::WindowActivate:
        Fire(&IVxVCLEVENTForm::OnActivate, Sender());
        break;
    case QEvent::WindowDeactivate:
        Fire(&IVxVCLEVENTForm::OnDeactivate, Sender());
        break;
    case QEvent::Close: {
        // The program's closeEvent decided; the sinks hear its answer.
        const bool canClose = event->isAccepted();
        Fire(&IVxVCLEVENTForm::OnCloseQuery, Sender(), ToBOOL(canClose));
        if (canClose)
            Fire(&IVxVCLEVENTForm::OnClose, Sender());
        break;
    }
    case QEvent::Resize: {
        // A sink may free the form: its sizes are read before any sink runs.
        const std::int32_t width = form->width(), height = form->height();
        const std::int32_t minWidth = Constraint(form->minimumWidth()), minHeight = Constraint(form->minimumHeight());
        const std::int32_t maxWidth = Constraint(form->maximumWidth()), maxHeight = Constraint(form->maximumHeight());
        // Qt has resized the form already, so OnCanResize reports the new size, always with true,
        // and OnResize comes last.
        Fire(&IVxVCLEVENTForm::OnCanResize, Sender(), width, height, VARIANT_TRUE);
        Fire(&IVxVCLEVENTForm::OnConstrainedResize, Sender(), minWidth, minHeight, maxWidth, maxHeight);
        Fire(&IVxVCLEVENTForm::OnResize, Sender());
        break;
    }
    case QEvent::Show:
        Fire(&IVxVCLEVENTForm::OnShow, Sender());
        break;
    case QEvent::Hide:
        Fire(&IVxVCLEVENTForm::OnHide, Sender());
        break;
    case QEvent::Paint:
        Fire(&IVxVCLEVENTForm::OnPaint, Sender());
        break;
    case QEvent::ShortcutOverride:
        Fire(&IVxVCLEVENTForm::OnShortCut, Sender(), ToBOOL(event->isAccepted()));
        break;
    case QEvent::Wheel: {
        // A wheel turned only sideways has a y of 0 and fires OnMouseWheel alone; -120 fires
        // OnMouseWheel and then OnMouseWheelDown.
        const std::int32_t delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        const WordBool handled = ToBOOL(event->isAccepted());
        Fire(&IVxVCLEVENTForm::OnMouseWheel, Sender(), delta, handled);
        if (delta < 0)
            Fire(&IVxVCLEVENTForm::OnMouseWheelDown, Sender(), handled);
        else if (delta > 0)
            Fire(&IVxVCLEVENTForm::OnMouseWheelUp, Sender(), handled);
        break;
    }
    default:
        ForwardClicks<IVxVCLEVENTForm>(*this, Sender(), event);
        break;
    }
}

} // namespace vx::host
