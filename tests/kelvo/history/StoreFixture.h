// A login's store in a temporary data folder, for the store's tests.
#pragma once

#include "kelvo/history/FakeMessage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vxtest {

class StoreTest : public testing::Test {
public:
    std::string Folder() const { return (dir_.Path() / "MessageLog").string(); }
    std::string File() const { return Folder() + "/Messages.db"; }
    vx::ComPtr<vx::history::TVxDataBaseMessageLogCenter> Open(int busy = 15000)
    {
        return OpenCenter(login_, Folder(), busy);
    }
    static vx::ComPtr<vx::IVxMessageLog> Log(vx::history::TVxMessageLogCenter& center, const vx::WideString& jid)
    {
        return LogOf(center, jid);
    }
    // The log's count, -1 when it answers an error.
    static std::int32_t CountOf(vx::IVxMessageLog* log)
    {
        std::int32_t n = -1;
        return vx::Succeeded(log->Count(&n)) ? n : -1;
    }

    TempDir dir_;
    FakeLogin login_;
};

} // namespace vxtest
