// The identity part of every registered service: ID, name and description,
// filled by the subclass.
#pragma once

#include "VxCommon/VxComObj.h"

namespace vx {

class TVxInterfaceBaseService : public VxImplements<TVxDispatchObject, IVxService> {
public:
    TVxInterfaceBaseService() = default;
    TVxInterfaceBaseService(WideString id, WideString name, WideString description)
        : FID(std::move(id)), FName(std::move(name)), FDescription(std::move(description)) {}

    // IVxService
    HRESULT Get_ID(WideString* result) override;
    HRESULT Get_Name(WideString* result) override;
    HRESULT Get_Description(WideString* result) override;

protected:
    WideString FID;
    WideString FName;
    WideString FDescription;
};

} // namespace vx
