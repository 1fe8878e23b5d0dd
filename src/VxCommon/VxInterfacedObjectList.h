// A plain list of framework objects that holds references only where its
// callers ask it to.
#pragma once

#include "VxCommon/VxComObj.h"

#include <cstdint>
#include <vector>

namespace vx {

class TVxInterfacedObjectList {
public:
    TVxInterfacedObjectList() = default;
    TVxInterfacedObjectList(const TVxInterfacedObjectList&) = delete;
    TVxInterfacedObjectList& operator=(const TVxInterfacedObjectList&) = delete;

    // Appends; takes one reference when asked. Returns the position.
    std::int32_t Add(TVxInterfacedObject* object, bool takeReference);
    void Insert(std::int32_t index, TVxInterfacedObject* object, bool takeReference);
    // Removes the position, then releases its object when asked.
    void Delete(std::int32_t index, bool release);
    // Removes the object's first position; releases it once when asked, and
    // only when it was in the list.
    void Delete(TVxInterfacedObject* object, bool release);
    void Clear(bool release);
    std::int32_t GetCount() const noexcept { return static_cast<std::int32_t>(FList.size()); }
    TVxInterfacedObject* GetItems(std::int32_t index) const;
    std::int32_t IndexOf(const TVxInterfacedObject* object) const;

private:
    std::vector<TVxInterfacedObject*> FList;
};

} // namespace vx
