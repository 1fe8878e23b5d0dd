// Tables of property puts by name through the test plugin: each row the
// put's result, then what a get answers and the widget's state.
#pragma once

#include "PluginFixtureUI.h"

#include <gtest/gtest.h>

#include <functional>

namespace vxtest {

// A property put by name and what a get answers afterwards.
struct TPropertyRow {
    const char16_t* member;
    vx::Variant put;
    vx::HRESULT putResult = vx::S_OK;
    std::int32_t expected = 0;        // a get's number, or
    const char16_t* text = nullptr;    // a get's text
    std::function<bool()> state = {}; // the widget's state, where Qt has one
};

inline vx::Variant I4(std::int32_t v) { return vx::Variant(v); }

class PropertyTableFixture : public PluginUIFixture {
protected:
    // Each row: the put's result, then the get's value and the widget's state.
    void CheckRows(const char16_t* id, const std::vector<TPropertyRow>& rows)
    {
        for (const TPropertyRow& row : rows) {
            SCOPED_TRACE(vx::WideToUtf8(row.member) + " <- " + vx::WideToUtf8(row.put.ToString()));
            vx::Variant ignored;
            ASSERT_EQ(probe->CallByName(id, row.member, vx::DISPATCH_PROPERTYPUT, row.put, &ignored), row.putResult);
            const vx::Variant got = ByName(id, row.member, vx::DISPATCH_PROPERTYGET);
            if (row.text) {
                EXPECT_EQ(got.ToString(), row.text);
            } else {
                EXPECT_EQ(got.ToInt32(), row.expected);
            }
            if (row.state) {
                EXPECT_TRUE(row.state());
            }
        }
    }
};

} // namespace vxtest
