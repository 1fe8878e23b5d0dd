// STUN message codec: big-endian fields, attributes walked in order.
#include "REZAVoz/jingle2/net/DSMessage.h"

#include "REZAVoz/oxel/xml/Random.h"

#include <cstdio>

namespace vx {
namespace {

// High byte first, the network order that Get16 reads back: 0x0101 goes out as 1, 1 and 300 as 1,
// 44.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The caller makes sure that at + 1 lies inside the span; nothing is checked here.
std::uint16_t Get16(std::span<const std::uint8_t> d, std::size_t at)
{
    return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

// Writes only the four-byte attribute header. The caller must append exactly length bytes after
// it, or a reader loses its place for all later attributes.
void PutAttr(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint16_t length)
{
    Put16(out, type);
    Put16(out, length);
}

void PutAddress(std::vector<std::uint8_t>& out, std::uint16_t type, const TDSIPAddress& a)
{
    PutAttr(out, type, 8);
    out.insert(out.end(), {a.UnUsed, a.Family, a.Port_hi, a.Port_lo});
    out.insert(out.end(), a.IP.begin(), a.IP.end());
}

void PutText(std::vector<std::uint8_t>& out, std::uint16_t type, const std::string& text)
{
    // The length counts the closing NUL, so "abc" is announced as 4 bytes. No padding follows, so
    // the next attribute may start at an odd offset.
    PutAttr(out, type, static_cast<std::uint16_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Needs at least 8 bytes; Walk checks the length before calling.
TDSIPAddress ReadAddress(std::span<const std::uint8_t> v)
{
    TDSIPAddress a;
    a.UnUsed = v[0];
    a.Family = v[1];
    a.Port_hi = v[2];
    a.Port_lo = v[3];
    for (int i = 0; i < 4; ++i)
        a.IP[i] = v[4 + i];
    return a;
}

// The text before the first NUL within the value.
std::string ReadText(std::span<const std::uint8_t> v)
{
    std::size_t n = 0;
    // The bound comes first, so a value without a NUL is taken whole and an empty one gives an
    // empty string.
    while (n < v.size() && v[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(v.data()), n);
}

} // namespace

std::string IPAddressToString(const TDSIPAddress& a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a.IP[0], a.IP[1], a.IP[2], a.IP[3]);
    return text;
}

std::int32_t IPAdressToPort(const TDSIPAddress& a)
{
    // The port is held as two bytes, high one first: 13 and 150 give 13 * 256 + 150 = 3478.
    return a.Port_hi * 256 + a.Port_lo;
}

TDSMessage::TDSMessage()
{
    // Each new message starts with a random identifier; Parser replaces it once a full header is
    // there.
    TRandom::GenRandom(FTransactionID.size(), FTransactionID.data());
}

std::uint16_t TDSMessage::GetMessageLength() const
{
    // Builds the whole message to measure it, so the result matches the length field Build writes,
    // at the cost of a full encoding.
    return static_cast<std::uint16_t>(Build().size() - kHeadLength);
}

std::vector<std::uint8_t> TDSMessage::Build() const
{
    std::vector<std::uint8_t> out;
    Put16(out, FMessageType);
    // Holds the place of the length, which is known only after the last attribute and is patched
    // in at bytes 2 and 3.
    Put16(out, 0);
    out.insert(out.end(), FTransactionID.begin(), FTransactionID.end());
    if (FUserName)
        PutText(out, stun::kUserName, *FUserName);
    if (FPassword)
        PutText(out, stun::kPassword, *FPassword);
    if (FReflectedFrom)
        PutAddress(out, stun::kReflectedFrom, *FReflectedFrom);
    if (FServerName)
        PutText(out, stun::kServer, *FServerName);
    if (FXorMappedAddress)
        PutAddress(out, stun::kXorMappedAddress, *FXorMappedAddress);
    if (FXorOnly)
        PutText(out, stun::kXorOnly, *FXorOnly);
    if (FResponseAddress)
        PutAddress(out, stun::kResponseAddress, *FResponseAddress);
    if (FSourceAddress)
        PutAddress(out, stun::kSourceAddress, *FSourceAddress);
    if (FChangedAddress)
        PutAddress(out, stun::kChangedAddress, *FChangedAddress);
    if (FChangeRequestAttribute) {
        PutAttr(out, stun::kChangeRequest, 4);
        const std::uint8_t flags = static_cast<std::uint8_t>((FChangeRequestAttribute->ChangeIP ? 0x04 : 0) |
                                                             (FChangeRequestAttribute->ChangePort ? 0x02 : 0));
        out.insert(out.end(), {0, 0, 0, flags});
    }
    if (FErrorAttribute) {
        // The 4 extra bytes are the class, the two-byte number and the closing NUL: a reason of 3
        // characters gives length 7.
        PutAttr(out, stun::kErrorCode, static_cast<std::uint16_t>(FErrorAttribute->Reason.size() + 4));
        out.push_back(FErrorAttribute->Classes);
        Put16(out, FErrorAttribute->Number);
        out.insert(out.end(), FErrorAttribute->Reason.begin(), FErrorAttribute->Reason.end());
        out.push_back(0);
    }
    if (FMappedAddress)
        PutAddress(out, stun::kMappedAddress, *FMappedAddress);
    // The length leaves out the header, and Parser adds it back to find the end.
    const std::size_t length = out.size() - kHeadLength;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    return out;
}

// Type and transaction identifier stay. Parser does not clear earlier attributes, so an object
// reused for another message needs this call first.
void TDSMessage::ClearAttributes()
{
    FMappedAddress.reset();
    FResponseAddress.reset();
    FChangeRequestAttribute.reset();
    FSourceAddress.reset();
    FChangedAddress.reset();
    FUserName.reset();
    FPassword.reset();
    FErrorAttribute.reset();
    FReflectedFrom.reset();
    FXorOnly.reset();
    FXorMappedAddress.reset();
    FServerName.reset();
}

// Reads attributes from behind the header up to end and stores them as it goes, so a false result
// can leave some fields already set. The caller has to restore them.
bool TDSMessage::Walk(std::span<const std::uint8_t> d, std::size_t end, bool padded)
{
    std::size_t at = kHeadLength;
    while (at < end) {
        if (at + 4 > d.size())
            return false;
        const std::uint16_t type = Get16(d, at);
        const std::uint16_t length = Get16(d, at + 2);
        const std::size_t value = at + 4;
        // Must come before subspan, which requires the range to lie within the data.
        if (value + length > d.size())
            return false;
        const auto v = d.subspan(value, length);
        switch (type) {
        case stun::kMappedAddress:
        case stun::kResponseAddress:
        case stun::kSourceAddress:
        case stun::kChangedAddress:
        case stun::kReflectedFrom:
        case stun::kXorMappedAddress: {
            if (length < 8)
                return false;
            const TDSIPAddress a = ReadAddress(v);
            // The last branch stands for the one remaining case label, so a new address type needs
            // both a label and a branch. A repeated attribute overwrites the earlier one.
            auto& slot = type == stun::kMappedAddress       ? FMappedAddress
                         : type == stun::kResponseAddress   ? FResponseAddress
                         : type == stun::kSourceAddress     ? FSourceAddress
                         : type == stun::kChangedAddress    ? FChangedAddress
                         : type == stun::kReflectedFrom     ? FReflectedFrom
                                                            : FXorMappedAddress;
            slot = a;
            break;
        }
        case stun::kChangeRequest:
            if (length < 4)
                return false;
            FChangeRequestAttribute = TDSChangeRequest{(v[3] & 0x04) != 0, (v[3] & 0x02) != 0};
            break;
        case stun::kUserName:
            FUserName = ReadText(v);
            break;
        case stun::kPassword:
            FPassword = ReadText(v);
            break;
        case stun::kXorOnly:
            FXorOnly = ReadText(v);
            break;
        case stun::kServer:
            FServerName = ReadText(v);
            break;
        case stun::kErrorCode:
            if (length < 3)
                return false;
            FErrorAttribute = TDSError{v[0], Get16(v, 1), ReadText(v.subspan(3))};
            break;
        default:
            break;
        }
        // With padding the step is rounded up to a multiple of four: length 6 moves on by 8,
        // length 8 by 8.
        at = value + (padded ? (length + 3u) / 4u * 4u : length);
    }
    // Landing exactly on end shows that the assumed padding fits; a step beyond it means the wrong
    // guess or a broken message.
    return at == end;
}

void TDSMessage::Parser(std::span<const std::uint8_t> d)
{
    if (d.empty())
        return;
    if (d.size() < kHeadLength) {
        // Not even a header: what there is of type and length, no identifier.
        if (d.size() >= 2)
            FMessageType = Get16(d, 0);
        return;
    }
    FMessageType = Get16(d, 0);
    const std::size_t end = kHeadLength + Get16(d, 2);
    std::copy(d.begin() + 4, d.begin() + 20, FTransactionID.begin());

    // Taken after the header is stored, so going back to it undoes only the attributes of the
    // first walk.
    const TDSMessage before = *this;
    // Senders differ in whether they pad values, and the message does not say which. Unpadded, the
    // form Build writes, is tried first; if all lengths are multiples of four, both readings
    // agree.
    if (Walk(d, end, false))
        return;
    // Keeps what the unpadded walk gathered: if the padded one fails too, this partial result is
    // what remains.
    TDSMessage plain = *this;
    *this = before;
    if (Walk(d, end, true))
        return;
    *this = plain;
}

} // namespace vx
