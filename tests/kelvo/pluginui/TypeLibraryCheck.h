// The program's type library as plugins read it: interfaces found by GUID
// with their number of members, and members' dispatch ids found by name.
#pragma once

#include "kelvo/com/VxMainLibrary.h"
#include "platform/disp/TypeLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace vxtest {

// Compares the program's type library with two tables given by a test: the member count of an
// interface found by GUID, and the dispatch id that GetIDsOfNames answers for a name.
struct TypeLibraryMembers {
    vx::GUID iid;
    std::uint32_t members;
};

struct TypeLibraryId {
    vx::GUID iid;
    const char16_t* name;
    vx::DISPID dispid;
};

// A GUID that isn't found ends this function through ASSERT_EQ, though not the calling test; a
// wrong count or id is reported and the remaining rows still run.
inline void ExpectTypeLibrary(std::initializer_list<TypeLibraryMembers> counts,
                              std::initializer_list<TypeLibraryId> ids)
{
    vx::ITypeLib* lib = vx::VxMainLibraryTypeLibrary();
    for (const TypeLibraryMembers& row : counts) {
        vx::ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(row.iid, &info), vx::S_OK) << row.iid.ToString();
        vx::TypeAttr attr{};
        vx::OleCheck(info->GetTypeAttr(&attr));
        EXPECT_EQ(attr.memberCount, row.members) << vx::WideToUtf8(attr.name);
    }
    for (const TypeLibraryId& id : ids) {
        vx::ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(id.iid, &info), vx::S_OK) << id.iid.ToString();
        const vx::WideString name = id.name;
        // Set beforehand, so the comparison below has a defined value even when the lookup fails.
        vx::DISPID found = 0;
        EXPECT_EQ(info->GetIDsOfNames(&name, 1, &found), vx::S_OK) << vx::WideToUtf8(name);
        EXPECT_EQ(found, id.dispid) << vx::WideToUtf8(name);
    }
}

} // namespace vxtest
