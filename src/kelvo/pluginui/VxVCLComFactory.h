// The factory: which wrapper class serves a Qt object, exactly one wrapper
// per object, and orphaning the wrapper when its object is destroyed while
// plugins still hold it. Main thread only.
#pragma once

#include "kelvo/pluginui/VxVCLComObject.h"

#include <QMetaObject>

#include <memory>
#include <unordered_map>
#include <vector>

namespace vx::host {

using TVxWrapperMaker = ComPtr<TVxVCLComObject> (*)(QObject* control);

template <class W>
ComPtr<TVxVCLComObject> MakeWrapper(QObject* control)
{
    return MakeCom<W>(control);
}

// One row of the class table.
struct TVxVCLClassEntry {
    const QMetaObject* VCLClass;
    TVxWrapperMaker WrapperClass;
    GUID IID;
    // Objects of the row have a native window of their own (a windowless
    // control, a menu or an image list has none).
    bool Windowed;
};

class TVxVCLComObjectFactory {
public:
    TVxVCLComObjectFactory() = default;
    TVxVCLComObjectFactory(const TVxVCLComObjectFactory&) = delete;
    TVxVCLComObjectFactory& operator=(const TVxVCLComObjectFactory&) = delete;
    // Releases its reference of every wrapper; a wrapper nobody else holds
    // goes now and undoes its connections to its (living) object.
    ~TVxVCLComObjectFactory();

    // Appends a row unless the class has one already (the first row wins).
    void RegisterVCLClass(const QMetaObject* vclClass, TVxWrapperMaker wrapperClass, const GUID& iid, bool windowed);
    // W names its interface (W::WrapperInterface) and whether it is windowed (W::Windowed).
    template <class W>
    void RegisterVCLClass(const QMetaObject* vclClass)
    {
        RegisterVCLClass(vclClass, &MakeWrapper<W>, W::WrapperInterface::iid, W::Windowed);
    }

    // The row of exactly this class, or none.
    const TVxVCLClassEntry* FindClassEntry(const QMetaObject* vclClass) const;
    // The row of the nearest registered class of the object, walking up the
    // class chain; QObject itself never counts.
    const TVxVCLClassEntry* ResolveClass(const QObject* component) const;
    // The object's wrapper, or none.
    TVxVCLComObject* FindObjectItem(const QObject* component) const;
    // Whether the object's row is windowed; false without a row.
    bool IsWindowed(const QObject* component) const;

    // The object's one wrapper, made on the first request; none when no row
    // applies (no error). explicitClass picks the row of exactly that class.
    ComPtr<IVxVCLBaseObject> GetVCLComObject(QObject* component, const QMetaObject* explicitClass = nullptr);
    template <class I>
    ComPtr<I> GetWrapper(QObject* component)
    {
        return GetVCLComObject(component).template As<I>();
    }

    int ItemCount() const { return static_cast<int>(FItems.size()); }

private:
    struct TVxVCLObjectItem {
        ComPtr<IVxVCLBaseObject> Intf;
        TVxVCLComObject* Wrapper;
        QMetaObject::Connection Destroyed;
    };

    // The object is being destroyed: its wrapper becomes an orphan.
    void Notification(QObject* component);

    std::vector<TVxVCLClassEntry> FEntries;
    std::unordered_map<const QObject*, TVxVCLObjectItem> FItems;
};

// The program's one factory, with the standard rows registered; made on first use.
TVxVCLComObjectFactory& VCLComObjectFactory();
// Frees it (the next use makes a new one).
void FreeVCLComObjectFactory();

// The wrapper of an object as the interface I (none without a row, or when
// the wrapper is no I).
template <class I>
ComPtr<I> WrapperOf(QObject* component)
{
    return component ? VCLComObjectFactory().GetWrapper<I>(component) : ComPtr<I>();
}

} // namespace vx::host
