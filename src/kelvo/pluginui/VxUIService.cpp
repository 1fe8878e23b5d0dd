// The UI service's directory of objects. Main thread only.
#include "kelvo/pluginui/VxUIService.h"

#include "kelvo/base/Form.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/pluginui/VxVCLComFactory.h"

#include <QWidget>

#include <algorithm>
#include <memory>

namespace vx::host {

// Keeps a list of objects for plugins and finds them by the ID each reports at that moment;
// registering, querying and removing share the same linear search. It also makes forms and tracks
// them through QPointer, so a form deleted elsewhere reads as null here.
TVxUIService::TVxUIService() { InstallMainTypeLibrary(); }

TVxUIService::~TVxUIService()
{
    // A form that is already gone gives a null pointer, and deleting null does nothing.
    for (const QPointer<QWidget>& form : FForms)
        delete form.data();
}

ComPtr<IVxVCLBaseObject> TVxUIService::Find(const WideString& id) const
{
    // Get_ID may be a plugin's own, which may file or remove objects meanwhile.
    const std::vector<ComPtr<IVxVCLBaseObject>> objects = FObjects;
    for (const auto& object : objects) {
        WideString current;
        // A failing Get_ID raises and ends the search.
        OleCheck(object->Get_ID(&current));
        if (current == id)
            return object;
    }
    return nullptr;
}

HRESULT TVxUIService::QueryUIObject(const WideString& valID, IVxVCLBaseObject** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return SafeCall([&] { *result = Find(valID).Detach(); });
}

HRESULT TVxUIService::RegisterUIObject(IVxVCLBaseObject* pvalObject)
{
    return SafeCall([&] {
        if (!pvalObject)
            RaiseHResult(E_POINTER);
        WideString id;
        OleCheck(pvalObject->Get_ID(&id));
        if (id.empty())
            throw EOleSysError("the object's id can not be null", VX_E_UIOBJECT_NOID);
        if (Find(id))
            throw EOleSysError("there is a object with same jid has exist", VX_E_UIOBJECT_EXISTS);
        // Uniqueness is checked only at this moment. If an object later changes its ID to one
        // already in use, Find returns the one registered earlier.
        FObjects.emplace_back(pvalObject);
    });
}

HRESULT TVxUIService::RemoveUIObject(const WideString& valID)
{
    return SafeCall([&] {
        // The local reference keeps the object alive until the erase is complete, so its
        // destructor cannot run while the list is being shifted.
        if (const ComPtr<IVxVCLBaseObject> found = Find(valID))
            std::erase(FObjects, found);
    });
}

HRESULT TVxUIService::NewForm(IVxVCLForm** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return SafeCall([&] {
        auto form = std::make_unique<TVxForm>();
        // The unique_ptr still owns the form here, so a missing wrapper frees it on the way out.
        const ComPtr<IVxVCLForm> wrapper = WrapperOf<IVxVCLForm>(form.get());
        if (!wrapper)
            RaiseHResult(E_NOINTERFACE);
        FForms.emplace_back(form.release());
        // Drops entries of forms deleted since the last call, which keeps the list from growing
        // with dead ones.
        std::erase_if(FForms, [](const QPointer<QWidget>& f) { return f.isNull(); });
        *result = ComPtr<IVxVCLForm>(wrapper).Detach();
    });
}

HRESULT TVxUIService::Skin(std::int64_t valHwnd)
{
    return SafeCall([&] {
        TmodSkin* skin = modSkin();
        // QWidget::find knows only widgets of this process; for other handles the call succeeds
        // without doing anything.
        if (skin && QWidget::find(static_cast<WId>(valHwnd)))
            skin->SkinWindow(static_cast<WId>(valHwnd));
    });
}

} // namespace vx::host
