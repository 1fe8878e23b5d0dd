/*
 * Keeps services grouped by a type string and finds them by type, position, ID or handle. The
 * manager holds one set per type, made by the first registration and dropped when RemoveService
 * takes out its last entry. Handles come from one counter across all sets, so a handle alone
 * identifies an entry. The interface methods do their work inside SafeCall, which turns raised
 * errors into the returned HRESULT.
 */
#include "VxCommon/VxServiceManager.h"

#include <algorithm>

namespace vx {

// --- TVxServiceSet --------------------------------------------------------

HRESULT TVxServiceSet::GetServiceByID(const WideString& ServiceID, IVxService** result)
{
    return SafeCall([&] {
        *result = nullptr;
        for (const auto& entry : FList) {
            WideString id;
            // A service that fails to report its ID ends the whole search with that error; it is
            // not skipped.
            OleCheck(entry.FService->Get_ID(&id));
            if (WideSameText(id, ServiceID)) {
                entry.FService.CopyTo(result);
                return;
            }
        }
    });
}

HRESULT TVxServiceSet::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(FList.size()); });
}

HRESULT TVxServiceSet::Get_Items(std::int32_t Index, IVxService** result)
{
    return SafeCall([&] {
        // With two services, 0 and 1 are accepted while -1 and 2 raise.
        if (Index < 0 || static_cast<size_t>(Index) >= FList.size())
            RaiseHResult(VX_E_INDEX_OUT_OF_BOUND);
        FList[static_cast<size_t>(Index)].FService.CopyTo(result);
    });
}

HRESULT TVxServiceSet::Get_DefaultService(IVxService** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (!FList.empty())
            FList.front().FService.CopyTo(result);
    });
}

// --- TVxServiceManager ----------------------------------------------------

TVxServiceManager::~TVxServiceManager()
{
    // A client may still hold a set from EnumServices, so the sets are emptied before the manager
    // drops its own references to them.
    Clear();
    FList.clear();
}

void TVxServiceManager::Clear()
{
    for (const auto& set : FList) {
        // Taken out first, so a service's release sees the set already empty.
        auto entries = std::move(set->List());
        set->List().clear();
        entries.clear();
    }
}

ComPtr<TVxServiceSet> TVxServiceManager::FindSet(const std::string& type) const
{
    for (const auto& set : FList)
        if (SameTextAscii(set->ServiceType(), type))
            return set;
    return nullptr;
}

HRESULT TVxServiceManager::RegisterService(const WideString& ServiceType, IVxService* Service, std::int32_t* result)
{
    return SafeCall([&] {
        if (!Service)
            RaiseHResult(E_POINTER); // a registered service is always a live object
        const std::string type = WideToAnsi(ServiceType);
        ComPtr<TVxServiceSet> set = FindSet(type);
        if (set) {
            for (const auto& entry : set->List()) {
                // Registering the same pointer again under one type returns its existing handle;
                // under another type it gets a new entry and handle.
                if (entry.FService.Get() == Service) {
                    *result = entry.FHandle;
                    return;
                }
            }
        }
        // The counter is raised before use, so the first handle is 1, and removal does not turn it
        // back.
        TVxServiceSet::TVxService entry{++FNextHandle, ComPtr<IVxService>(Service)};
        if (!set) {
            set = MakeCom<TVxServiceSet>(type);
            FList.push_back(set);
        }
        set->List().push_back(std::move(entry));
        *result = FNextHandle;
    });
}

HRESULT TVxServiceManager::RemoveService(std::int32_t ServiceHandle)
{
    return SafeCall([&] {
        for (auto setIt = FList.begin(); setIt != FList.end(); ++setIt) {
            auto& list = (*setIt)->List();
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const TVxServiceSet::TVxService& e) { return e.FHandle == ServiceHandle; });
            if (it == list.end())
                continue;
            ComPtr<IVxService> released = std::move(it->FService);
            list.erase(it);
            if (list.empty())
                FList.erase(setIt);
            // Returning here is also required because erasing the set invalidates setIt, which the
            // loop would otherwise advance.
            return; // the service is released with `released`, after the lists are consistent
        }
    });
}

HRESULT TVxServiceManager::EnumServices(const WideString& ServiceType, IVxServiceSet** result)
{
    return SafeCall([&] {
        ComPtr<TVxServiceSet> set = FindSet(WideToAnsi(ServiceType));
        // An unknown type yields an empty set, not null. A known type yields the live set, so
        // later changes show in it.
        if (!set)
            set = MakeCom<TVxServiceSet>(); // not kept
        *result = static_cast<IVxServiceSet*>(set.Detach());
    });
}

HRESULT TVxServiceManager::Get_DefaultService(const WideString& ServiceType, IVxService** result)
{
    return SafeCall([&] {
        ComPtr<IVxServiceSet> set;
        OleCheck(EnumServices(ServiceType, set.ReleaseAndGetAddressOf()));
        // A type without services raises the index error here, whereas the set's own
        // Get_DefaultService gives null.
        OleCheck(set->Get_Items(0, result));
    });
}

IVxServiceManager* ServiceManagerObject()
{
    static const ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();
    // The static pointer keeps its reference; the caller receives a plain pointer with none added.
    return registry.Get();
}

} // namespace vx
