// Main thread only.
#include "kelvo/pluginui/VxVCLComFactory.h"

#include "kelvo/pluginui/VxVCLUnit.h"

namespace vx::host {

namespace {
// Maps Qt objects to their wrappers and keeps one reference to every wrapper in the map. A request
// finds the row for the object's class, then returns the mapped wrapper or makes one and connects
// to the object's destroyed signal. That signal leads to Notification, which drops the entry and
// orphans the wrapper. Because the map is keyed by address, an entry has to go with its object, or
// a new object at the same address would get the old wrapper.
std::unique_ptr<TVxVCLComObjectFactory>& Instance()
{
    static std::unique_ptr<TVxVCLComObjectFactory> factory;
    return factory;
}
} // namespace

TVxVCLComObjectFactory& VCLComObjectFactory()
{
    auto& factory = Instance();
    if (!factory) {
        factory = std::make_unique<TVxVCLComObjectFactory>();
        RegisterVCLClasses(*factory);
    }
    return *factory;
}

void FreeVCLComObjectFactory()
{
    // Emptied first: wrappers released by the destructor may ask for it.
    std::unique_ptr<TVxVCLComObjectFactory> factory = std::move(Instance());
}

TVxVCLComObjectFactory::~TVxVCLComObjectFactory()
{
    // Moved to a local so that calls back into the factory during the releases meet an empty map,
    // not one being torn down.
    auto items = std::move(FItems);
    FItems.clear();
    for (auto& [component, item] : items)
        QObject::disconnect(item.Destroyed);
    // Releasing the references may free wrappers, which put their objects back.
    items.clear();
}

void TVxVCLComObjectFactory::RegisterVCLClass(const QMetaObject* vclClass, TVxWrapperMaker wrapperClass,
                                              const GUID& iid, bool windowed)
{
    if (!vclClass || !wrapperClass || FindClassEntry(vclClass))
        return;
    FEntries.push_back(TVxVCLClassEntry{vclClass, wrapperClass, iid, windowed});
}

// The result points into FEntries, so a later registration may invalidate it.
const TVxVCLClassEntry* TVxVCLComObjectFactory::FindClassEntry(const QMetaObject* vclClass) const
{
    for (const TVxVCLClassEntry& entry : FEntries)
        if (entry.VCLClass == vclClass)
            return &entry;
    return nullptr;
}

const TVxVCLClassEntry* TVxVCLComObjectFactory::ResolveClass(const QObject* component) const
{
    if (!component)
        return nullptr;
    // An unregistered subclass of QPushButton misses first, then QPushButton itself is tried, then
    // its bases.
    for (const QMetaObject* m = component->metaObject(); m && m->superClass(); m = m->superClass())
        if (const TVxVCLClassEntry* entry = FindClassEntry(m))
            return entry;
    return nullptr;
}

TVxVCLComObject* TVxVCLComObjectFactory::FindObjectItem(const QObject* component) const
{
    const auto it = FItems.find(component);
    return it == FItems.end() ? nullptr : it->second.Wrapper;
}

bool TVxVCLComObjectFactory::IsWindowed(const QObject* component) const
{
    const TVxVCLClassEntry* entry = ResolveClass(component);
    return entry && entry->Windowed;
}

ComPtr<IVxVCLBaseObject> TVxVCLComObjectFactory::GetVCLComObject(QObject* component,
                                                                 const QMetaObject* explicitClass)
{
    if (!component)
        return nullptr;
    const TVxVCLClassEntry* entry = explicitClass ? FindClassEntry(explicitClass) : ResolveClass(component);
    if (!entry)
        return nullptr;
    // An existing wrapper is returned even when explicitClass names another row.
    if (const auto it = FItems.find(component); it != FItems.end())
        return it->second.Intf;
    const ComPtr<TVxVCLComObject> wrapper = entry->WrapperClass(component);
    TVxVCLObjectItem item{ComPtr<IVxVCLBaseObject>(static_cast<IVxVCLBaseObject*>(wrapper.Get())), wrapper.Get(), {}};
    item.Destroyed = QObject::connect(component, &QObject::destroyed, [this](QObject* gone) { Notification(gone); });
    auto& stored = FItems[component];
    stored = std::move(item);
    return stored.Intf;
}

void TVxVCLComObjectFactory::Notification(QObject* component)
{
    const auto it = FItems.find(component);
    if (it == FItems.end())
        return;
    // The entry leaves the map first, so code run by the release cannot find the dying object's
    // wrapper.
    TVxVCLObjectItem item = std::move(it->second);
    FItems.erase(it);
    item.Wrapper->Orphan();
    // Releasing the factory's reference last: the wrapper may go with it.
    item.Intf.Reset();
}

} // namespace vx::host
