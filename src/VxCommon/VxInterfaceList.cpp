/*
 * Keeps counted interface references in a vector behind one lock. The COM methods run the raising
 * forms inside SafeCall, and only the raising forms touch the lock and the vector.
 */
#include "VxCommon/VxInterfaceList.h"

#include <mutex>

namespace vx {

std::int32_t TVxInterfaceList::AddItem(IUnknown* item)
{
    std::lock_guard lock(FLock);
    FList.emplace_back(item);
    // Computed under the same lock as the append, so it is this item's position; a later insert or
    // delete can shift it.
    return static_cast<std::int32_t>(FList.size()) - 1;
}

void TVxInterfaceList::InsertItem(std::int32_t index, IUnknown* item)
{
    std::lock_guard lock(FLock);
    // The position after the last entry is valid here: with three entries, 3 appends and 4 raises.
    if (index < 0 || static_cast<size_t>(index) > FList.size())
        RaiseListIndexError(index);
    FList.emplace(FList.begin() + index, item);
}

void TVxInterfaceList::DeleteItem(std::int32_t index)
{
    ComPtr<IUnknown> gone;
    {
        std::lock_guard lock(FLock);
        if (index < 0 || static_cast<size_t>(index) >= FList.size())
            RaiseListIndexError(index);
        gone = std::move(FList[static_cast<size_t>(index)]);
        FList.erase(FList.begin() + index);
    }
    // Released outside the lock: the entry's destructor may use the list.
}

void TVxInterfaceList::ClearItems()
{
    std::vector<ComPtr<IUnknown>> gone;
    {
        std::lock_guard lock(FLock);
        // The swap empties the list under the lock; the old entries are released when gone is
        // destroyed, after the lock is free.
        gone.swap(FList);
    }
}

std::int32_t TVxInterfaceList::Count() const
{
    std::lock_guard lock(FLock);
    return static_cast<std::int32_t>(FList.size());
}

ComPtr<IUnknown> TVxInterfaceList::Items(std::int32_t index) const
{
    std::lock_guard lock(FLock);
    if (index < 0 || static_cast<size_t>(index) >= FList.size())
        RaiseListIndexError(index);
    // The reference is copied under the lock, so the object outlives a concurrent DeleteItem.
    return FList[static_cast<size_t>(index)];
}

HRESULT TVxInterfaceList::Add(IUnknown* newVal, std::int32_t* result)
{
    return SafeCall([&] { *result = AddItem(newVal); });
}

HRESULT TVxInterfaceList::Insert(std::int32_t Index, IUnknown* newVal)
{
    return SafeCall([&] { InsertItem(Index, newVal); });
}

HRESULT TVxInterfaceList::Delete(std::int32_t Index)
{
    return SafeCall([&] { DeleteItem(Index); });
}

HRESULT TVxInterfaceList::Clear()
{
    return SafeCall([&] { ClearItems(); });
}

HRESULT TVxInterfaceList::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = Count(); });
}

HRESULT TVxInterfaceList::Get_Items(std::int32_t Index, IUnknown** result)
{
    // Detach passes the reference to the caller, who must release it.
    return SafeCall([&] { *result = Items(Index).Detach(); });
}

} // namespace vx
