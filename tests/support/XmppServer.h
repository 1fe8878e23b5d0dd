// The throw-away ejabberd that integration tests run against, as described by the
// ports.env file that tests/harness/ejabberd.sh writes into the harness folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vxtest {

class XmppServer {
public:
    struct Account {
        std::string name;
        std::string password;
        std::string jid; // bare address, name@domain
    };

    // The server of this test run, read once from $KELVO_XMPP_HARNESS/ports.env.
    // Throws std::runtime_error saying what is missing when the variable is unset
    // or the file is absent or incomplete, so the test fails rather than skips.
    static const XmppServer& Get();

    // Reads a ports.env file; throws std::runtime_error naming the file and the fault.
    explicit XmppServer(const std::filesystem::path& portsFile);

    const std::string& Domain() const { return domain_; }
    const std::string& Host() const { return host_; }
    std::uint16_t StartTlsPort() const { return startTlsPort_; }             // STARTTLS offered
    std::uint16_t TlsPort() const { return tlsPort_; }                       // TLS from the first byte
    std::uint16_t StartTlsRequiredPort() const { return startTlsRequiredPort_; }
    std::uint16_t PlainPort() const { return plainPort_; }                   // no TLS at all
    std::uint16_t Proxy65Port() const { return proxy65Port_; }
    std::uint16_t StunPort() const { return stunPort_; }                     // UDP, STUN and TURN
    std::uint16_t TurnMinPort() const { return turnMinPort_; }
    std::uint16_t TurnMaxPort() const { return turnMaxPort_; }
    const std::string& MucHost() const { return mucHost_; }
    const std::string& Proxy65Host() const { return proxy65Host_; }
    const std::string& PubSubHost() const { return pubSubHost_; }
    const std::string& VjudHost() const { return vjudHost_; }
    // The authority that signed the server's certificate for the domain and *.domain.
    const std::filesystem::path& CaFile() const { return caFile_; }
    const std::filesystem::path& LogFile() const { return logFile_; }

    // Every account made at start, in the harness's order (alice, bob, carol, spares).
    const std::vector<Account>& Accounts() const { return accounts_; }
    // The account with this name; throws std::out_of_range when there is none.
    const Account& User(std::string_view name) const;
    // Any value of the file by key; throws std::out_of_range when absent.
    const std::string& Value(std::string_view key) const;

private:
    std::filesystem::path file_;
    std::map<std::string, std::string, std::less<>> values_;
    std::string domain_;
    std::string host_;
    std::uint16_t startTlsPort_ = 0;
    std::uint16_t tlsPort_ = 0;
    std::uint16_t startTlsRequiredPort_ = 0;
    std::uint16_t plainPort_ = 0;
    std::uint16_t proxy65Port_ = 0;
    std::uint16_t stunPort_ = 0;
    std::uint16_t turnMinPort_ = 0;
    std::uint16_t turnMaxPort_ = 0;
    std::string mucHost_;
    std::string proxy65Host_;
    std::string pubSubHost_;
    std::string vjudHost_;
    std::filesystem::path caFile_;
    std::filesystem::path logFile_;
    std::vector<Account> accounts_;

    const std::string& Required(std::string_view key) const;
    std::uint16_t Port(std::string_view key) const;
};

} // namespace vxtest
