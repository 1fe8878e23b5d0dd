// The STUN client against real servers on loopback: coturn (harness/coturn.sh)
// and the STUN listener of the harness's ejabberd. Both see the client as
// 127.0.0.1 and the port its socket was bound to.
#include "REZAVoz/jingle2/net/DStun.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace vx {
namespace {

std::uint16_t CoturnPort()
{
    const char* dir = std::getenv("KELVO_STUN_HARNESS");
    if (!dir)
        throw std::runtime_error("KELVO_STUN_HARNESS is not set");
    std::ifstream env(std::string(dir) + "/stun.env");
    std::string line;
    while (std::getline(env, line))
        if (line.rfind("STUN_PORT=", 0) == 0)
            return static_cast<std::uint16_t>(std::stoi(line.substr(10)));
    throw std::runtime_error(std::string("no STUN_PORT in ") + dir + "/stun.env");
}

void ExpectMapsToItself(std::uint16_t port)
{
    TDStunClient client;
    const TDSIPAddress mapped = client.BindRequest("127.0.0.1", port);
    EXPECT_EQ(IPAddressToString(mapped), "127.0.0.1");
    EXPECT_EQ(IPAdressToPort(mapped), client.LocalPort());
    EXPECT_NE(client.LocalPort(), 0);
}

TEST(StunServer, Coturn)
{
    ExpectMapsToItself(CoturnPort());
}

TEST(StunServer, EjabberdListener)
{
    ExpectMapsToItself(vxtest::XmppServer::Get().StunPort());
}

} // namespace
} // namespace vx
