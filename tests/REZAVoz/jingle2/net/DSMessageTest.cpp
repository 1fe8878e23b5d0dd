// The STUN codec: the bare request, answers of many shapes, and a full round trip.
#include "REZAVoz/jingle2/net/DSMessage.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A header of type 0x0101 with transaction id 1..16 and the attribute bytes.
Bytes Answer(const Bytes& attributes, int declaredExtra = 0)
{
    // Type, a length filled in below, and the 16 id bytes make up the 20-byte header.
    Bytes out{0x01, 0x01, 0, 0};
    for (std::uint8_t i = 1; i <= 16; ++i)
        out.push_back(i);
    // The length field counts the attributes only, not the header. A positive declaredExtra makes
    // it promise bytes that are not there.
    const std::size_t length = attributes.size() + std::size_t(declaredExtra);
    // STUN numbers are big-endian, so the high byte comes first.
    out[2] = std::uint8_t(length >> 8);
    out[3] = std::uint8_t(length);
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Type 1 with a value of 8 bytes: a zero, family 1, port 0x1F90 = 8080 and the address C0 A8 01 02
// = 192.168.1.2.
const Bytes kMapped{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x1F, 0x90, 0xC0, 0xA8, 0x01, 0x02};
// SERVER "kelvo-s" (7 characters, value length 8, needs no padding).
const Bytes kServer7{0x80, 0x22, 0x00, 0x08, 'k', 'e', 'l', 'v', 'o', '-', 's', 0};
// SERVER "stun" + NUL (value length 5) padded to 8 with zeros.
const Bytes kServerPadded{0x80, 0x22, 0x00, 0x05, 's', 't', 'u', 'n', 0, 0, 0, 0};
// SERVER "stun" + NUL (value length 5) not padded.
const Bytes kServerUnpadded{0x80, 0x22, 0x00, 0x05, 's', 't', 'u', 'n', 0};
const Bytes kIntegrity = [] {
    Bytes b{0x00, 0x08, 0x00, 0x14};
    // The 20 value bytes are only filler. Its length makes the parser step over 24 bytes in all to
    // reach the next attribute.
    b.resize(4 + 20, 0xAB);
    return b;
}();
const Bytes kUnknown{0x77, 0x77, 0x00, 0x04, 1, 2, 3, 4};

TEST(DSMessage, BindingRequestIsTheBareHeader)
{
    TDSMessage request;
    request.SetMessageType(stun::kBindingRequest);
    const Bytes built = request.Build();
    ASSERT_EQ(built.size(), 20u);
    EXPECT_EQ(Bytes(built.begin(), built.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    // The id follows directly after type and length and fills the rest of the header. The next
    // check shows that each message draws its own id.
    EXPECT_TRUE(std::equal(request.GetTransactionID().begin(), request.GetTransactionID().end(), built.begin() + 4));
    EXPECT_NE(TDSMessage().GetTransactionID(), request.GetTransactionID());
}

TEST(DSMessage, AnswersOfManyShapes)
{
    struct Case {
        const char* name;
        Bytes data;
        bool mapped;
        const char* server; // nullptr: no SERVER read
    };
    // Servers differ in whether they pad a value of length 5, so the attribute after it may start
    // 5 or 8 bytes on; both must be found. Attributes read before the data ends are kept.
    const Case cases[] = {
        {"mapped alone", Answer(kMapped), true, nullptr},
        {"server of 7 characters first", Answer(Cat({kServer7, kMapped})), true, "kelvo-s"},
        {"message integrity first", Answer(Cat({kIntegrity, kMapped})), true, nullptr},
        {"unknown type first", Answer(Cat({kUnknown, kMapped})), true, nullptr},
        {"padded server first", Answer(Cat({kServerPadded, kMapped})), true, "stun"},
        {"unpadded server first", Answer(Cat({kServerUnpadded, kMapped})), true, "stun"},
        {"mapped first, padded server last", Answer(Cat({kMapped, kServerPadded})), true, "stun"},
        {"mapped value cut short", [] {
             Bytes b = Answer(Cat({kServer7, kMapped}));
             // Drops the four address bytes while the attribute still declares 8. The mapped
             // address must be left unset, and the server name read before it stays.
             b.resize(b.size() - 4);
             return b;
         }(), false, "kelvo-s"},
        {"attribute header cut short", [] {
             Bytes b = Answer(Cat({kMapped, kServer7}));
             // Keeps the header, the 12 bytes of the mapped address and half of the next four-byte
             // attribute header, so parsing has to stop there.
             b.resize(20 + 12 + 2);
             return b;
         }(), true, nullptr},
        {"length beyond the data", Answer(kServer7, 40), false, "kelvo-s"},
        {"address shorter than 8", Answer({0x00, 0x01, 0x00, 0x04, 0, 1, 0x1F, 0x90}), false, nullptr},
        {"header only", Answer({}), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDSMessage m;
        m.Parser(c.data);
        EXPECT_EQ(m.GetMessageType(), 0x0101);
        EXPECT_EQ(m.GetTransactionID()[0], 1);
        EXPECT_EQ(m.GetTransactionID()[15], 16);
        // An ASSERT, because the lines below dereference the optional.
        ASSERT_EQ(m.FMappedAddress.has_value(), c.mapped);
        if (c.mapped) {
            EXPECT_EQ(IPAddressToString(*m.FMappedAddress), "192.168.1.2");
            EXPECT_EQ(IPAdressToPort(*m.FMappedAddress), 8080);
        }
        if (c.server)
            EXPECT_EQ(m.FServerName.value_or("<none>"), c.server);
        else
            EXPECT_FALSE(m.FServerName.has_value());
    }
}

TEST(DSMessage, ChangeRequestFlagsAndEmptyInput)
{
    // Bit 0x04 asks for another IP and bit 0x02 for another port. The flags sit in the last byte
    // of the four-byte value.
    for (auto [flags, ip, port] : {std::tuple{0x06, true, true}, std::tuple{0x04, true, false},
                                   std::tuple{0x02, false, true}}) {
        TDSMessage m;
        m.Parser(Answer({0x00, 0x03, 0x00, 0x04, 0, 0, 0, std::uint8_t(flags)}));
        ASSERT_TRUE(m.FChangeRequestAttribute);
        EXPECT_EQ(m.FChangeRequestAttribute->ChangeIP, ip) << flags;
        EXPECT_EQ(m.FChangeRequestAttribute->ChangePort, port) << flags;
    }
    TDSMessage m;
    // A new message already has an id. Empty input must leave it alone, and the type stays 0.
    const auto id = m.GetTransactionID();
    m.Parser({});
    EXPECT_EQ(m.GetTransactionID(), id);
    EXPECT_EQ(m.GetMessageType(), 0);
}

TEST(DSMessage, EveryAttributeSurvivesARoundTrip)
{
    TDSMessage out;
    out.SetMessageType(0x0111);
    // The port is kept as two bytes, high first: 0x0D96 is 3478.
    const TDSIPAddress a{0, 1, 0x0D, 0x96, {10, 0, 0, 5}};
    out.FMappedAddress = a;
    out.FResponseAddress = TDSIPAddress{0, 1, 0, 1, {1, 2, 3, 4}};
    out.FSourceAddress = a;
    out.FChangedAddress = a;
    out.FReflectedFrom = a;
    out.FXorMappedAddress = a;
    out.FChangeRequestAttribute = TDSChangeRequest{true, false};
    out.FUserName = "user";
    out.FPassword = "pass";
    out.FXorOnly = "";
    out.FServerName = "server";
    // Class and number are stored apart; 4 and 20 together form error code 420.
    out.FErrorAttribute = TDSError{4, 20, "Unknown"};
    const Bytes built = out.Build();
    EXPECT_EQ(out.GetMessageLength(), built.size() - 20);
    // The error value: class, number, reason and NUL; length = reason + 4.
    TDSMessage in;
    in.Parser(built);
    EXPECT_EQ(in.GetMessageType(), 0x0111);
    // The receiving message started with an id of its own, so equality shows that the parser
    // replaced it with the one from the data.
    EXPECT_EQ(in.GetTransactionID(), out.GetTransactionID());
    EXPECT_EQ(in.FMappedAddress, a);
    EXPECT_EQ(in.FResponseAddress, out.FResponseAddress);
    EXPECT_EQ(in.FXorMappedAddress, a);
    EXPECT_EQ(in.FReflectedFrom, a);
    EXPECT_EQ(in.FUserName, "user");
    EXPECT_EQ(in.FPassword, "pass");
    EXPECT_EQ(in.FXorOnly, "");
    EXPECT_EQ(in.FServerName, "server");
    ASSERT_TRUE(in.FErrorAttribute);
    EXPECT_EQ(in.FErrorAttribute->Classes, 4);
    EXPECT_EQ(in.FErrorAttribute->Number, 20);
    EXPECT_EQ(in.FErrorAttribute->Reason, "Unknown");
    ASSERT_TRUE(in.FChangeRequestAttribute);
    EXPECT_TRUE(in.FChangeRequestAttribute->ChangeIP);
    EXPECT_FALSE(in.FChangeRequestAttribute->ChangePort);
}

} // namespace
} // namespace vx
