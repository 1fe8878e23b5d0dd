// Main thread only.
#include "kelvo/pluginui/VxVCLMenus.h"

#include "Components/VxComponent/VxShortCut.h"
#include "VxCommon/VxPicture.h"
#include "kelvo/com/GraphicFromPicture.h"
#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLEvents.h"

#include <QActionEvent>

#include <stdexcept>

namespace vx::host {

namespace {

// Backs the menu, menu item and image list wrappers with Qt's own objects: an item is a QAction,
// and its sub-items are the actions of its QMenu or, for a menu bar's root, of the bar itself. The
// links Qt has no place for (a menu's image list, a bar and its root item) are kept as dynamic
// properties under these keys. The wrapper methods do their work inside With and hand sub-items
// out through WrapperOf, while Qt signals and action events are passed on to the sinks with Fire.
constexpr const char* kImagesKey = "vcl.Images";
constexpr const char* kRootItemKey = "vcl.RootItem";
constexpr const char* kRootOfKey = "vcl.RootOf";

// A property that was never set, or was cleared, gives null here, so callers test the result
// instead of asking whether the key exists.
QObject* ObjectProperty(const QObject& object, const char* key) { return object.property(key).value<QObject*>(); }

// Where the sub-items of an item live: a bar for a bar's root, else its menu.
QWidget* SubContainerOf(QAction& item)
{
    // The bar is tried first because a root item has no menu of its own; its sub-items are the
    // bar's top-level actions.
    if (auto* bar = qobject_cast<QMenuBar*>(ObjectProperty(item, kRootOfKey)))
        return bar;
    return item.menu();
}

TVxGraphicClass GraphicClassOf(TVxPictureType type)
{
    switch (type) {
    case VxptBmp: return TVxGraphicClass::Bitmap;
    case VxptJPG: return TVxGraphicClass::JPEGImage;
    case VxptGIF: return TVxGraphicClass::GifImage;
    case VxptPNG: return TVxGraphicClass::PNGObject;
    case VxptICO: return TVxGraphicClass::Icon;
    default: throw EOleSysError("The picture is of no known kind", E_INVALIDARG);
    }
}

// With a count of 3 the indexes 0 to 2 pass; with a count of 0 every index throws.
void CheckIndex(std::int32_t index, qsizetype count)
{
    if (index < 0 || index >= count)
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

QImage PictureImage(IVxPicture* picture)
{
    if (!picture)
        RaiseHResult(E_POINTER);
    TVxPictureType type = VxptUnknown;
    OleCheck(picture->Get_PictureType(&type));
    // The graphic's class has to be settled before loading, so a picture of an unlisted type
    // throws here and nothing is loaded.
    TVxGraphic graphic{GraphicClassOf(type), {}};
    LoadGraphicFromPicture(picture, graphic);
    if (graphic.Image.isNull())
        throw EOleSysError("The picture holds no image", E_INVALIDARG);
    return graphic.Image;
}

void SetMenuImages(QObject& menuOrItem, TVxPngImageList* images)
{
    menuOrItem.setProperty(kImagesKey, QVariant::fromValue<QObject*>(images));
    if (images)
        QObject::connect(images, &QObject::destroyed, &menuOrItem,
                         [target = &menuOrItem] { target->setProperty(kImagesKey, QVariant()); });
}

ComPtr<IVxVCLImageList> MenuImagesOf(QObject& menuOrItem)
{
    return WrapperOf<IVxVCLImageList>(ObjectProperty(menuOrItem, kImagesKey));
}

// The root is made on the first call and found again through the bar's property afterwards, so a
// bar keeps one root. The bar owns it but does not list it among its actions, and the property
// pointing back to the bar is what lets SubContainerOf treat it as the root.
QAction& RootItemOf(QMenuBar& bar)
{
    if (auto* root = qobject_cast<QAction*>(ObjectProperty(bar, kRootItemKey)))
        return *root;
    auto* root = new QAction(&bar);
    root->setVisible(false);
    root->setProperty(kRootOfKey, QVariant::fromValue<QObject*>(&bar));
    bar.setProperty(kRootItemKey, QVariant::fromValue<QObject*>(root));
    return *root;
}

QList<QAction*> SubItemsOf(QAction& item)
{
    if (QWidget* container = SubContainerOf(item))
        return container->actions();
    return {};
}

std::int32_t CheckImageSide(std::int32_t side)
{
    if (side < 1 || side > kVxPictureMaxSide)
        throw EOleSysError("An image side of " + std::to_string(side) + " pixels", E_INVALIDARG);
    return side;
}

void SetItemCaption(QAction& item, const WideString& caption)
{
    // A caption of "-" turns the item into a separator and leaves its old text in place; any other
    // caption turns it back into a normal item first.
    if (caption == u"-") {
        item.setSeparator(true);
        return;
    }
    item.setSeparator(false);
    item.setText(ToQt(caption));
}

void SetItemDefault(QAction& item, bool isDefault)
{
    item.setProperty("vcl.Default", static_cast<int>(ToBOOL(isDefault)));
    for (QObject* shown : item.associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(shown);
        // The item's own sub-menu is passed over: the default belongs in the menus that show the
        // item, not in the one it opens.
        if (!menu || menu->menuAction() == &item)
            continue;
        if (isDefault)
            menu->setDefaultAction(&item);
        else if (menu->defaultAction() == &item)
            menu->setDefaultAction(nullptr);
    }
}

std::int32_t ItemShortCut(QAction& item)
{
    const QKeySequence keys = item.shortcut();
    if (keys.isEmpty())
        return 0;
    // Only the first key combination of a sequence is reported.
    return KeyCombinationToShortCut(keys[0]);
}

void SetItemShortCut(QAction& item, std::int32_t shortcut)
{
    // Only the low 16 bits count: 65536 becomes 0 and so clears the shortcut.
    const auto code = static_cast<std::uint16_t>(shortcut);
    if (code == 0) {
        item.setShortcut(QKeySequence());
        return;
    }
    const QKeyCombination keys = ShortCutToKeyCombination(code);
    if (keys.key() == Qt::Key_unknown)
        throw EOleSysError("Unknown shortcut " + std::to_string(code), E_INVALIDARG);
    item.setShortcut(QKeySequence(keys));
}

// --- image list -------------------------------------------------------------

TVxVCLImageList::TVxVCLImageList(QObject* control) : IVxVCLImageListAuto(control)
{
    Listen(&GetControl(), &TVxPngImageList::Changed, [this] { Fire(&IVxVCLEVENTImageList::OnChange, Sender()); });
}

HRESULT TVxVCLImageList::InsertImage(std::int32_t valIndex, IVxPicture* ppValImage)
{
    return With([&](TVxPngImageList& list) {
        // The picture is converted before the index is looked at, so a bad picture fails with the
        // list unchanged.
        const QImage image = PictureImage(ppValImage);
        // With 3 images, index 3 or above appends, 0 to 2 insert before that image, and -1 throws.
        // On an empty list 0 appends.
        if (valIndex > list.Count() - 1)
            list.Add(image);
        else if (valIndex < 0)
            throw Exception("Image index out of bounds (" + std::to_string(valIndex) + ")");
        else
            list.Insert(valIndex, image);
    });
}

HRESULT TVxVCLImageList::Get_Images(std::int32_t valIndex, IVxPicture** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](TVxPngImageList& list) {
        CheckIndex(valIndex, list.Count());
        // The local pointer lets go of its reference at the end of the block, so the caller's
        // result needs the one added below.
        const ComPtr<TVxPicture> picture = MakeCom<TVxPicture>(list.Get(valIndex), VxptBmp);
        *result = static_cast<IVxPicture*>(picture.Get());
        (*result)->AddRef();
    });
}

// --- menu item --------------------------------------------------------------

TVxVCLMenuItem::TVxVCLMenuItem(QObject* control) : IVxVCLMenuItemAuto(control)
{
    Listen(&GetControl(), &QAction::triggered, [this] { Fire(&IVxVCLEVENTMenuItem::OnClick, Sender()); });
}

HRESULT TVxVCLMenuItem::Get_Items(std::int32_t valIndex, IVxVCLMenuItem** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](QAction& item) {
        const QList<QAction*> items = SubItemsOf(item);
        CheckIndex(valIndex, items.size());
        *result = WrapperOf<IVxVCLMenuItem>(items[valIndex]).Detach();
    });
}

HRESULT TVxVCLMenuItem::NewMenuItem(std::int32_t valIndex, IVxVCLMenuItem** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](QAction& item) {
        QWidget* container = SubContainerOf(item);
        if (!container) {
            // The item becomes a sub-menu, owned by a widget that shows the item.
            QWidget* owner = nullptr;
            for (QObject* shown : item.associatedObjects())
                if ((owner = qobject_cast<QWidget*>(shown)))
                    break;
            auto* menu = new QMenu(owner);
            // An action does not own the menu set on it, so a menu without a parent widget is tied
            // to the item's lifetime here.
            if (!owner)
                QObject::connect(&item, &QObject::destroyed, menu, &QObject::deleteLater);
            item.setMenu(menu);
            container = menu;
        }
        const QList<QAction*> items = container->actions();
        auto* created = new QAction(container);
        // value() gives null past the end, and inserting before null appends. With two sub-items,
        // 1 goes before the second, 5 goes last and -1 goes first.
        QAction* before = valIndex < 0 ? items.value(0) : items.value(valIndex);
        container->insertAction(before, created);
        *result = WrapperOf<IVxVCLMenuItem>(created).Detach();
    });
}

// --- popup menu -------------------------------------------------------------

TVxVCLPopupMenu::TVxVCLPopupMenu(QObject* control) : IVxVCLPopupMenuAuto(control)
{
    Listen(&GetControl(), &QMenu::aboutToShow, [this] { Fire(&IVxVCLEVENTPopupMenu::OnPopup, Sender()); });
    WatchEvents();
}

void TVxVCLPopupMenu::AfterEvent(QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::ActionAdded && type != QEvent::ActionChanged && type != QEvent::ActionRemoved)
        return;
    // The item's wrapper is made only when someone listens.
    if (EventHookCount() == 0)
        return;
    QAction* action = static_cast<QActionEvent*>(event)->action();
    // An action also sends its removal while it is being destroyed, so no wrapper is made for it
    // and the sinks get a null source.
    const ComPtr<IVxVCLMenuItem> source =
        type == QEvent::ActionRemoved ? nullptr : WrapperOf<IVxVCLMenuItem>(action);
    // The last argument is false when an existing item merely changed, and true when one was added
    // or removed.
    Fire(&IVxVCLEVENTPopupMenu::OnChange, Sender(), source.Get(),
         type == QEvent::ActionChanged ? VARIANT_FALSE : VARIANT_TRUE);
}

} // namespace vx::host
