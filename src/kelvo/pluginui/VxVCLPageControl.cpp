// Main thread only.
#include "kelvo/pluginui/VxVCLPageControl.h"

#include "kelvo/skin/PngImageList.h"
#include "kelvo/pluginui/VxVCLEvents.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QTabBar>
#include <QTransform>

#include <string>

namespace vx::host {

namespace {

// Carries out the members of page controls and tab sheets that take more than a single Qt call,
// and turns the signals and events of both into calls on the plugins' sinks. Values such as the
// image index, the tab size and the style are kept as dynamic properties on the widget, written
// first and then read back when they are applied or queried. The free functions serve the property
// rows of the two wrapper classes. The wrappers' constructors hook up the signals, and events
// arrive later through AfterEvent or AfterEventOf.
constexpr const char* kImageIndexKey = "vcl.ImageIndex";

[[noreturn]] void ListIndexError(std::int32_t index)
{
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

void ApplyPageImage(TVxTabSheet& sheet)
{
    // A sheet outside a page control has no tab to put a picture on; its index stays stored on the
    // sheet, so a later call can still apply it.
    TVxPageControl* pages = sheet.PageControl();
    if (!pages)
        return;
    const auto* images = qobject_cast<TVxPngImageList*>(LinkedToolObject(*pages, kToolImagesKey));
    const int index = StoredInt(sheet, kImageIndexKey, -1);
    QImage image = images ? images->Get(index) : QImage();
    // A tab bar on the left or right side paints its tabs turned a quarter
    // (left: counter-clockwise, right: clockwise); the picture is turned the
    // other way first, so that it stands upright on the tab.
    if (!image.isNull() && pages->tabPosition() == QTabWidget::West)
        image = image.transformed(QTransform().rotate(90));
    else if (!image.isNull() && pages->tabPosition() == QTabWidget::East)
        image = image.transformed(QTransform().rotate(-90));
    // A null image sets an empty icon, which also takes away a picture shown before.
    pages->setTabIcon(sheet.PageIndex(), image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
}

void SetPageImageIndex(TVxTabSheet& sheet, std::int32_t index)
{
    // The index has to be stored first, because ApplyPageImage takes it from the property and not
    // from an argument.
    sheet.setProperty(kImageIndexKey, index);
    ApplyPageImage(sheet);
}

void ShowPage(TVxTabSheet& sheet, bool visible)
{
    TVxPageControl* pages = sheet.PageControl();
    // Only showing goes through ChangePage, which may refuse; hiding, or showing a sheet without
    // page control, sets the widget's visibility directly.
    if (visible && pages)
        pages->ChangePage(sheet.PageIndex());
    else
        sheet.setVisible(visible);
}

void SetPageIndexOf(TVxTabSheet& sheet, std::int32_t index)
{
    // Without a page control the put is ignored; with one, an index that SetPageIndex refuses
    // raises the list error.
    if (sheet.PageControl() && !sheet.SetPageIndex(index))
        ListIndexError(index);
}

std::int32_t TabIndexOf(const TVxPageControl& pages)
{
    const int current = pages.currentIndex();
    if (current < 0 || !pages.isTabVisible(current) || pages.TabDeselected())
        return -1;
    // Counts the visible tabs before the current one. With tabs 0, 1 and 2, tab 1 hidden and tab 2
    // current, the result is 1, not 2.
    std::int32_t visible = 0;
    for (int i = 0; i < current; ++i)
        visible += pages.isTabVisible(i) ? 1 : 0;
    return visible;
}

void SetTabIndex(TVxPageControl& pages, std::int32_t index)
{
    if (index == -1) {
        pages.SetTabDeselected(true); // the page stays, no tab is selected
        return;
    }
    // Starts at -1 so that the first visible tab counts as 0; hidden tabs do not advance the
    // count. With tab 1 of three hidden, index 1 stops at i = 2.
    std::int32_t visible = -1;
    for (int i = 0; i < pages.count(); ++i)
        if (pages.isTabVisible(i) && ++visible == index) {
            // When the change is refused, the deselected state stays as it was and no error is
            // raised.
            if (pages.ChangePage(i))
                pages.SetTabDeselected(false);
            return;
        }
    // Reached when no visible tab has this place: an index below -1, or one at or past the number
    // of visible tabs.
    ListIndexError(index);
}

void SetTabExtent(TVxPageControl& pages, const char* key, std::int32_t value)
{
    // Keeps the low 16 bits as a signed value: 70000 becomes 4464, and 40000 becomes -25536, which
    // is stored like that but counts as 0 below.
    const std::int16_t cut = static_cast<std::int16_t>(value);
    pages.setProperty(key, static_cast<int>(cut));
    // Width and height are set together, so both are read back; the one that was not put keeps its
    // stored value.
    pages.SetTabSize(std::max(0, StoredInt(pages, "vcl.TabWidth", 0)), std::max(0, StoredInt(pages, "vcl.TabHeight", 0)));
}

void SetPageControlStyle(TVxPageControl& pages, EVxVCLTabStyle style)
{
    // The style itself is stored because document mode only tells tabs from everything else and
    // could not give the exact value back.
    pages.setProperty("vcl.Style", static_cast<int>(style));
    // Buttons are drawn without the page frame.
    pages.setDocumentMode(style != TabStyletsTabs);
}

// --- tab sheet --------------------------------------------------------------

TVxVCLTabSheet::TVxVCLTabSheet(QObject* control) : IVxVCLTabSheetAuto(control)
{
    TVxTabSheet& sheet = GetControl();
    Listen(&sheet, &TVxTabSheet::PageShown, [this] { Fire(&IVxVCLEVENTTabSheet::OnShow, Sender()); });
    Listen(&sheet, &TVxTabSheet::PageHidden, [this] { Fire(&IVxVCLEVENTTabSheet::OnHide, Sender()); });
    WatchEvents();
}

void TVxVCLTabSheet::AfterEvent(QEvent* event)
{
    ForwardControlEvent<IVxVCLEVENTTabSheet>(*this, Sender(), event);
    if (event->type() == QEvent::Resize)
        Fire(&IVxVCLEVENTTabSheet::OnResize, Sender());
}

// --- page control -----------------------------------------------------------

ComPtr<IVxVCLTabSheet> PageWrapper(QWidget* page)
{
    // No page is a normal answer, as for the active page of an empty page control; only a page
    // without a tab sheet wrapper raises.
    if (!page)
        return {};
    ComPtr<IVxVCLTabSheet> wrapper = WrapperOf<IVxVCLTabSheet>(page);
    if (!wrapper)
        throw EOleSysError("The page is no tab sheet", E_NOINTERFACE);
    return wrapper;
}

TVxVCLPageControl::TVxVCLPageControl(QObject* control) : IVxVCLPageControlAuto(control)
{
    TVxPageControl& pages = GetControl();
    // Not while the page control goes (its pages go with it).
    Listen(&pages, &QTabWidget::currentChanged, [this] {
        // Once destruction has passed the TVxPageControl part, the object no longer casts to that
        // class, so changes signalled while the pages are removed are dropped.
        if (qobject_cast<TVxPageControl*>(Control()))
            Fire(&IVxVCLEVENTPageControl::OnChange, Sender());
    });
    Listen(&pages, &TVxPageControl::Changing,
           [this](bool allowed) { Fire(&IVxVCLEVENTPageControl::OnChanging, Sender(), ToBOOL(allowed)); });
    Listen(&pages, &TVxPageControl::TabDrawn, [this](int index, bool active) {
        Fire(&IVxVCLEVENTPageControl::OnDrawTab, Sender(), static_cast<std::int32_t>(index), ToBOOL(active));
    });
    WatchEvents();
    // The tab bar is a widget of its own and gets its own input, so it is watched too; its events
    // reach AfterEventOf with the bar as receiver.
    WatchPart(pages.tabBar());
}

HRESULT TVxVCLPageControl::Get_TabSheets(std::int32_t valIndex, IVxVCLTabSheet** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](TVxPageControl& pages) {
        if (valIndex < 0 || valIndex >= pages.count())
            ListIndexError(valIndex);
        *result = PageWrapper(pages.widget(valIndex)).Detach();
    });
}

// The index is checked before the page is made: a refused index leaves
// nothing behind.
HRESULT TVxVCLPageControl::NewTabSheet(std::int32_t valIndex, IVxVCLTabSheet** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](TVxPageControl& pages) {
        // Unlike in Get_TabSheets, an index equal to the count is allowed and appends: with three
        // pages, 0 to 3 are valid.
        if (valIndex < 0 || valIndex > pages.count())
            ListIndexError(valIndex);
        auto* sheet = new TVxTabSheet(&pages);
        pages.insertTab(valIndex, sheet, QString());
        *result = WrapperOf<IVxVCLTabSheet>(sheet).Detach();
    });
}

// Input on the tab bar is input of the page control, at the place it has in it.
void TVxVCLPageControl::AfterEventOf(QObject* receiver, QEvent* event)
{
    auto* pages = qobject_cast<TVxPageControl*>(Control());
    if (!pages)
        return;
    if (receiver == pages) {
        ForwardControlEvent<IVxVCLEVENTPageControl>(*this, Sender(), event);
        if (event->type() == QEvent::Resize)
            Fire(&IVxVCLEVENTPageControl::OnResize, Sender());
        return;
    }
    // The bar's position in the page control turns bar coordinates into page control ones: with
    // the bar at (0, 200), a press at (10, 5) is reported at (10, 205).
    const QPoint offset = pages->tabBar()->pos();
    if (auto* mouse = dynamic_cast<QMouseEvent*>(event)) {
        QMouseEvent mapped(mouse->type(), mouse->position() + offset, mouse->scenePosition(),
                           mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers());
        // The copy has an accepted flag of its own, so the state the bar's handling left is
        // carried over before forwarding.
        mapped.setAccepted(mouse->isAccepted());
        ForwardControlEvent<IVxVCLEVENTPageControl>(*this, Sender(), &mapped);
    } else if (auto* context = dynamic_cast<QContextMenuEvent*>(event)) {
        QContextMenuEvent mapped(context->reason(), context->pos() + offset, context->globalPos(),
                                 context->modifiers());
        mapped.setAccepted(context->isAccepted());
        ForwardControlEvent<IVxVCLEVENTPageControl>(*this, Sender(), &mapped);
    } else if (event->type() != QEvent::Resize) {
        // Other events go on unchanged. A resize of the tab bar is left out, since OnResize stands
        // for the page control's own size.
        ForwardControlEvent<IVxVCLEVENTPageControl>(*this, Sender(), event);
    }
}

} // namespace vx::host
