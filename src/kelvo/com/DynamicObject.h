// An automation object whose method names are added at run time, each with a
// handler; web pages reach it as their "external" object. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx::host {

class TVxDynamicObject;

// (Sender, DispID, Params, VarResult, ExcepInfo): the call's result code.
// VarResult and ExcepInfo may be null.
using TVxDynamicMethod =
    std::function<HRESULT(TVxDynamicObject* Sender, DISPID DispID, DISPPARAMS* Params, Variant* VarResult,
                          EXCEPINFO* ExcepInfo)>;

class TVxDynamicObject : public TVxDispatchObject {
public:
    TVxDynamicObject();
    ~TVxDynamicObject() override;

    // Appends the name with its handler; the answer, the name's position, is
    // its dispatch id. A name added twice keeps its first id for lookups.
    DISPID AddMethod(std::string name, TVxDynamicMethod handler);

    // The first name only, at most 255 characters, found in any letter case;
    // E_NOTIMPL for an unknown name or no name.
    HRESULT GetIDsOfNames(const IID& riid, const WideString* names, std::uint32_t count, LCID lcid,
                          DISPID* dispids) override;
    // Passes straight to InvokeByDispID.
    HRESULT Invoke(DISPID dispid, const IID& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                   Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) override;
    // E_NOTIMPL for an id outside the list or without handler; else the handler's answer.
    virtual HRESULT InvokeByDispID(DISPID DispID, DISPPARAMS* Params, Variant* VarResult, EXCEPINFO* ExcepInfo,
                                   std::uint32_t* ArgErr);

private:
    std::vector<std::pair<std::string, std::unique_ptr<TVxDynamicMethod>>> FList;
};

} // namespace vx::host
