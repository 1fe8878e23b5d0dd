// The media network switches under the test programs' environment switch.
#include "REZAVoz/jingle2/net/NetSwitches.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(NetSwitches, TestEnvironmentKeepsEverythingOnLoopback)
{
    NetSwitches::Reset();
    ASSERT_TRUE(NetSwitches::LoopbackOnly());
    EXPECT_EQ(NetSwitches::LocalAddresses(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(NetSwitches::FirstLocalAddress(), "127.0.0.1");
    EXPECT_FALSE(NetSwitches::UPnPEnabled());
    EXPECT_FALSE(NetSwitches::StunAllowed());
    EXPECT_EQ(NetSwitches::SsdpTarget().host, "239.255.255.250");
    EXPECT_EQ(NetSwitches::SsdpTarget().port, 1900);
}

TEST(NetSwitches, TestsSetAndResetThem)
{
    NetSwitches::SetLocalAddresses(std::vector<std::string>{"10.0.0.5", "192.168.56.1"});
    NetSwitches::SetUPnP(true, {"127.0.0.1", 4321});
    NetSwitches::SetStunAllowed(true);
    EXPECT_EQ(NetSwitches::FirstLocalAddress(), "10.0.0.5");
    EXPECT_EQ(NetSwitches::LocalAddresses().size(), 2u);
    EXPECT_TRUE(NetSwitches::UPnPEnabled());
    EXPECT_EQ(NetSwitches::SsdpTarget().port, 4321);
    EXPECT_TRUE(NetSwitches::StunAllowed());
    NetSwitches::SetLocalAddresses(std::vector<std::string>{});
    EXPECT_EQ(NetSwitches::FirstLocalAddress(), "");
    NetSwitches::Reset();
    EXPECT_EQ(NetSwitches::FirstLocalAddress(), "127.0.0.1");
    EXPECT_FALSE(NetSwitches::UPnPEnabled());
}

TEST(NetSwitches, SystemListHoldsNoLoopbackAndNoRepeats)
{
    const auto list = NetSwitches::SystemAddresses();
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_NE(list[i].rfind("127.", 0), 0u) << list[i];
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(list[i], list[j]);
    }
    EXPECT_EQ(NetSwitches::SystemAddresses(), list); // stable order
}

} // namespace
} // namespace vx
