// The table-of-methods slot a pointer to a virtual member names, for the tests
// that pin the interfaces between separately built deliverables.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace vxtest {

// A pointer to a virtual member holds 1 + the byte offset of its slot in the
// table of methods (the C++ ABI of the compilers we build with).
template <class M>
std::ptrdiff_t SlotOf(M member)
{
    static_assert(sizeof(M) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    EXPECT_EQ(raw[0] % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
    EXPECT_EQ(raw[1], 0) << "not at the start of the object";
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

} // namespace vxtest
