// The UI service: the directory through which plugins find the program's
// windows (and each other's objects) by ID. One instance, owned by the
// main-frame service. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/com/VxMainLibrary.h"

#include <QPointer>

#include <vector>

class QWidget;

namespace vx::host {

// Registering an object whose ID is empty, or whose ID is already taken.
inline constexpr HRESULT VX_E_UIOBJECT_NOID = MakeHResult(0x8004EB2A);
inline constexpr HRESULT VX_E_UIOBJECT_EXISTS = MakeHResult(0x8004EB2B);

// The IDs under which the main window files its parts.
inline constexpr const char16_t* kUIObjectMainForm = u"/object/ui/mainform";
inline constexpr const char16_t* kUIObjectMainPageControl = u"/object/ui/mainform/pagecontrol";
inline constexpr const char16_t* kUIObjectMainToolBar = u"/object/ui/mainform/toolbar";
inline constexpr const char16_t* kUIObjectRosterPageControl = u"/object/ui/mainform/roster/pagecontrol";

class TVxUIService : public VxImplements<TVxDispatchObject, IVxUIService> {
public:
    TVxUIService();
    // Frees the forms it made for plugins that still exist.
    ~TVxUIService() override;

    // The first registered object whose current ID equals valID exactly
    // (case-sensitive); none with S_OK when there is none.
    HRESULT QueryUIObject(const WideString& valID, IVxVCLBaseObject** result) override;
    // Files the object under its current ID; IDs are read at each query.
    HRESULT RegisterUIObject(IVxVCLBaseObject* pvalObject) override;
    // S_OK also when nothing is registered under the ID.
    HRESULT RemoveUIObject(const WideString& valID) override;
    // A new empty form of the program's form base, hidden, and its wrapper;
    // the service frees it when it goes itself (after the plugins).
    HRESULT NewForm(IVxVCLForm** result) override;
    // Skins a plugin's window like the program's own; an unknown handle
    // changes nothing.
    HRESULT Skin(std::int64_t valHwnd) override;

    std::int32_t Count() const { return static_cast<std::int32_t>(FObjects.size()); }

private:
    ComPtr<IVxVCLBaseObject> Find(const WideString& id) const;

    std::vector<ComPtr<IVxVCLBaseObject>> FObjects;
    std::vector<QPointer<QWidget>> FForms;
};

} // namespace vx::host
