// A COM list of interface references; every operation takes the list's lock,
// so it is the one value object that may be shared between threads.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/sys/CriticalSection.h"

#include <vector>

namespace vx {

class TVxInterfaceList : public VxImplements<TVxDispatchObject, IVxInterfaceSet> {
public:
    TVxInterfaceList() = default;

    // IVxInterfaceSet
    HRESULT Add(IUnknown* newVal, std::int32_t* result) override;
    HRESULT Insert(std::int32_t Index, IUnknown* newVal) override;
    HRESULT Delete(std::int32_t Index) override;
    HRESULT Clear() override;
    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Items(std::int32_t Index, IUnknown** result) override;

    // Raising forms for owners inside the module; a position outside the
    // list raises "List index out of bounds (n)".
    std::int32_t AddItem(IUnknown* item);
    void InsertItem(std::int32_t index, IUnknown* item);
    void DeleteItem(std::int32_t index);
    void ClearItems();
    std::int32_t Count() const;
    ComPtr<IUnknown> Items(std::int32_t index) const;

private:
    mutable CriticalSection FLock;
    std::vector<ComPtr<IUnknown>> FList;
};

} // namespace vx
