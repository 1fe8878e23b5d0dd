/*
 * Stores raw pointers without a lock and does not record which entries hold a reference. The
 * caller must therefore pass a release flag that matches the takeReference flag of the add;
 * destroying the list releases nothing.
 */
#include "VxCommon/VxInterfacedObjectList.h"

#include <algorithm>

namespace vx {

std::int32_t TVxInterfacedObjectList::Add(TVxInterfacedObject* object, bool takeReference)
{
    // Stored before AddRef, so a failed allocation leaves the reference count unchanged.
    FList.push_back(object);
    if (takeReference && object)
        object->AddRef();
    return GetCount() - 1;
}

void TVxInterfacedObjectList::Insert(std::int32_t index, TVxInterfacedObject* object, bool takeReference)
{
    if (index < 0 || index > GetCount())
        RaiseListIndexError(index);
    FList.insert(FList.begin() + index, object);
    if (takeReference && object)
        object->AddRef();
}

void TVxInterfacedObjectList::Delete(std::int32_t index, bool release)
{
    if (index < 0 || index >= GetCount())
        RaiseListIndexError(index);
    TVxInterfacedObject* object = FList[static_cast<size_t>(index)];
    // Removed first, so code run by the release never sees the stale entry.
    FList.erase(FList.begin() + index);
    if (release && object)
        object->Release();
}

void TVxInterfacedObjectList::Delete(TVxInterfacedObject* object, bool release)
{
    const auto it = std::find(FList.begin(), FList.end(), object);
    if (it == FList.end())
        return; // not ours: releasing it would take a reference we never held
    FList.erase(it);
    if (release && object)
        object->Release();
}

void TVxInterfacedObjectList::Clear(bool release)
{
    // Deletes from the front one at a time, so code run by a release sees a consistent list. The
    // emptiness test is repeated, so entries added meanwhile are removed too.
    while (!FList.empty())
        Delete(0, release);
}

TVxInterfacedObject* TVxInterfacedObjectList::GetItems(std::int32_t index) const
{
    if (index < 0 || index >= GetCount())
        RaiseListIndexError(index);
    return FList[static_cast<size_t>(index)];
}

std::int32_t TVxInterfacedObjectList::IndexOf(const TVxInterfacedObject* object) const
{
    const auto it = std::find(FList.begin(), FList.end(), object);
    // Compares pointers, so a null entry can be found as well; -1 means absent.
    return it == FList.end() ? -1 : static_cast<std::int32_t>(it - FList.begin());
}

} // namespace vx
