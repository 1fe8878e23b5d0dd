// The service registry: interface pointers published under a type string.
#pragma once

#include "VxCommon/VxComObj.h"

#include <string>
#include <vector>

namespace vx {

// Position outside a list or set.
inline constexpr HRESULT VX_E_INDEX_OUT_OF_BOUND = MakeHResult(0x800427D9);

// The services registered under one type, in order of registration.
class TVxServiceSet : public VxImplements<TVxDispatchObject, IVxServiceSet> {
public:
    explicit TVxServiceSet(std::string serviceType = {}) : FServiceType(std::move(serviceType)) {}

    HRESULT GetServiceByID(const WideString& ServiceID, IVxService** result) override;
    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Items(std::int32_t Index, IVxService** result) override;
    HRESULT Get_DefaultService(IVxService** result) override;

    struct TVxService {
        std::int32_t FHandle;
        ComPtr<IVxService> FService;
    };
    const std::string& ServiceType() const { return FServiceType; }
    std::vector<TVxService>& List() { return FList; }

private:
    std::vector<TVxService> FList;
    std::string FServiceType;
};

class TVxServiceManager : public VxImplements<TVxDispatchObject, IVxServiceManager> {
public:
    ~TVxServiceManager() override;

    HRESULT RegisterService(const WideString& ServiceType, IVxService* Service, std::int32_t* result) override;
    HRESULT RemoveService(std::int32_t ServiceHandle) override;
    HRESULT EnumServices(const WideString& ServiceType, IVxServiceSet** result) override;
    HRESULT Get_DefaultService(const WideString& ServiceType, IVxService** result) override;

    // Empties every set (releasing the services) but keeps the sets.
    void Clear();

private:
    ComPtr<TVxServiceSet> FindSet(const std::string& type) const;

    std::vector<ComPtr<TVxServiceSet>> FList;
    std::int32_t FNextHandle = 0;
};

// The module's registry, made on first use and kept until the module goes.
IVxServiceManager* ServiceManagerObject();

} // namespace vx
