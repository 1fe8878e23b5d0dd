// Classic STUN messages (binding requests and their answers): building and
// parsing the header and the attributes this client knows. Any thread; one
// message belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx {

// The 8-byte address value: unused byte, family, port high and low, four octets.
struct TDSIPAddress {
    std::uint8_t UnUsed = 0;
    std::uint8_t Family = 0;
    std::uint8_t Port_hi = 0;
    std::uint8_t Port_lo = 0;
    std::array<std::uint8_t, 4> IP{};

    bool operator==(const TDSIPAddress&) const = default;
};
std::string IPAddressToString(const TDSIPAddress& address);
std::int32_t IPAdressToPort(const TDSIPAddress& address);

struct TDSChangeRequest {
    bool ChangeIP = false;
    bool ChangePort = false;
};

struct TDSError {
    std::uint8_t Classes = 0;
    std::uint16_t Number = 0;
    std::string Reason;
};

using TDSTransactionID = std::array<std::uint8_t, 16>;

namespace stun {
inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kMappedAddress = 0x0001;
inline constexpr std::uint16_t kResponseAddress = 0x0002;
inline constexpr std::uint16_t kChangeRequest = 0x0003;
inline constexpr std::uint16_t kSourceAddress = 0x0004;
inline constexpr std::uint16_t kChangedAddress = 0x0005;
inline constexpr std::uint16_t kUserName = 0x0006;
inline constexpr std::uint16_t kPassword = 0x0007;
inline constexpr std::uint16_t kErrorCode = 0x0009;
inline constexpr std::uint16_t kReflectedFrom = 0x000B;
inline constexpr std::uint16_t kXorOnly = 0x0021;
inline constexpr std::uint16_t kXorMappedAddress = 0x8020;
inline constexpr std::uint16_t kServer = 0x8022;
} // namespace stun

class TDSMessage {
public:
    static constexpr std::size_t kHeadLength = 20;

    // A message of type 0 with a new random transaction identifier.
    TDSMessage();

    // The header with the message length, then the set attributes (texts end
    // with one NUL and are not padded).
    std::vector<std::uint8_t> Build() const;
    // Reads a message: an empty buffer changes nothing; the attribute walk
    // stops at the first attribute that runs past the data. A later attribute
    // replaces an earlier one of its type. Values are taken unpadded; when that
    // walk does not end exactly at the declared length but one skipping the
    // 4-byte padding does, the padded reading is the one kept.
    void Parser(std::span<const std::uint8_t> data);

    std::uint16_t GetMessageType() const { return FMessageType; }
    void SetMessageType(std::uint16_t value) { FMessageType = value; }
    // The length written by Build (attributes only).
    std::uint16_t GetMessageLength() const;
    const TDSTransactionID& GetTransactionID() const { return FTransactionID; }

    std::optional<TDSIPAddress> FMappedAddress;
    std::optional<TDSIPAddress> FResponseAddress;
    std::optional<TDSChangeRequest> FChangeRequestAttribute;
    std::optional<TDSIPAddress> FSourceAddress;
    std::optional<TDSIPAddress> FChangedAddress;
    std::optional<std::string> FUserName;
    std::optional<std::string> FPassword;
    std::optional<TDSError> FErrorAttribute;
    std::optional<TDSIPAddress> FReflectedFrom;
    std::optional<std::string> FXorOnly;
    std::optional<TDSIPAddress> FXorMappedAddress; // as on the wire, not un-XORed
    std::optional<std::string> FServerName;

private:
    // One walk; true when it ended exactly at the declared end.
    bool Walk(std::span<const std::uint8_t> data, std::size_t end, bool padded);
    void ClearAttributes();

    std::uint16_t FMessageType = 0;
    TDSTransactionID FTransactionID{};
};

inline bool SameGUID(const TDSTransactionID& a, const TDSTransactionID& b) { return a == b; }

} // namespace vx
