/*
 * Turns the running harness's ports.env into one read-only object that the whole test process
 * shares. Get finds the file through the environment, and the constructor first parses every line
 * into a key-value map, then fills the typed fields from it through Required and Port. A missing
 * or malformed setting therefore throws at the first Get, not halfway through a test. User and
 * Value only look things up afterwards, and the references they return last as long as the object.
 */
#include "support/XmppServer.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vxtest {

namespace {

constexpr const char* kHarnessVariable = "KELVO_XMPP_HARNESS";

// Accepts ASCII names of the shell-variable kind: "XMPP_HOST" passes, while "2ND", "A-B" and an
// empty key fail.
bool IsKey(std::string_view key)
{
    if (key.empty() || (key[0] >= '0' && key[0] <= '9'))
        return false;
    for (char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Shell-style value: one pair of enclosing single or double quotes is removed.
std::string Unquote(std::string_view value)
{
    // The size check stops a lone quote from counting as both ends. '' becomes an empty value, an
    // unmatched quote stays in the text, and backslashes are not interpreted.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        return std::string(value.substr(1, value.size() - 2));
    return std::string(value);
}

} // namespace

const XmppServer& XmppServer::Get()
{
    // Built on the first call only. If the initialiser throws, the static stays unset, so the next
    // call tries again and throws its own error.
    static const XmppServer server = [] {
        const char* dir = std::getenv(kHarnessVariable);
        if (!dir || !*dir)
            throw std::runtime_error(std::string(kHarnessVariable) +
                " is not set: integration tests need the ejabberd harness; run them through ctest "
                "(the ejabberd_start fixture), or start one as it does with "
                "KELVO_XMPP_REGISTRATION=1 tests/harness/ejabberd.sh start <dir> "
                "and set " + kHarnessVariable + "=<dir>");
        return XmppServer(std::filesystem::path(dir) / "ports.env");
    }();
    return server;
}

XmppServer::XmppServer(const std::filesystem::path& portsFile)
    : file_(portsFile)
{
    std::ifstream in(portsFile);
    if (!in)
        throw std::runtime_error("cannot read " + portsFile.string() +
            ": the ejabberd harness is not running (did the ejabberd_start fixture fail?)");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // getline leaves the carriage return of a CRLF line in place; it would hide a closing
        // quote and make a port number fail to parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto eq = line.find('=', first);
        // Blanks before the key are skipped, but one between key and '=' becomes part of the key
        // and is refused.
        const std::string_view key = std::string_view(line).substr(first, eq == std::string::npos ? 0 : eq - first);
        if (eq == std::string::npos || !IsKey(key))
            throw std::runtime_error(portsFile.string() + ":" + std::to_string(number) + ": not a KEY=VALUE line");
        // A key given twice keeps its last value. Only the first '=' splits the line, so a value
        // may contain more of them.
        values_.insert_or_assign(std::string(key), Unquote(std::string_view(line).substr(eq + 1)));
    }

    // Needed before the accounts below, whose addresses are built from it.
    domain_ = Required("XMPP_DOMAIN");
    host_ = Required("XMPP_HOST");
    startTlsPort_ = Port("XMPP_PORT_STARTTLS");
    tlsPort_ = Port("XMPP_PORT_TLS");
    startTlsRequiredPort_ = Port("XMPP_PORT_STARTTLS_REQUIRED");
    plainPort_ = Port("XMPP_PORT_PLAIN");
    proxy65Port_ = Port("XMPP_PORT_PROXY65");
    stunPort_ = Port("XMPP_PORT_STUN");
    turnMinPort_ = Port("XMPP_TURN_MIN_PORT");
    turnMaxPort_ = Port("XMPP_TURN_MAX_PORT");
    if (turnMinPort_ > turnMaxPort_)
        throw std::runtime_error(portsFile.string() + ": XMPP_TURN_MIN_PORT is above XMPP_TURN_MAX_PORT");
    mucHost_ = Required("XMPP_MUC_HOST");
    proxy65Host_ = Required("XMPP_PROXY65_HOST");
    pubSubHost_ = Required("XMPP_PUBSUB_HOST");
    vjudHost_ = Required("XMPP_VJUD_HOST");
    caFile_ = Required("XMPP_CA_FILE");
    logFile_ = Required("XMPP_LOG_FILE");

    // A view into the string held by values_, which must not change while the loop cuts names off
    // its front.
    std::string_view names = Required("XMPP_ACCOUNTS");
    while (!names.empty()) {
        const auto comma = names.find(',');
        const std::string name(names.substr(0, comma));
        // "alice,bob" yields alice, then bob, then an empty view that ends the loop; "alice,,bob"
        // reaches the empty-name error.
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        if (name.empty())
            throw std::runtime_error(portsFile.string() + ": XMPP_ACCOUNTS has an empty name");
        // The password key contains the account name, so IsKey also limits names to letters,
        // digits and underscores.
        accounts_.push_back({name, Required("XMPP_PASSWORD_" + name), name + "@" + domain_});
    }
    if (accounts_.empty())
        throw std::runtime_error(portsFile.string() + ": XMPP_ACCOUNTS lists no account");
}

const XmppServer::Account& XmppServer::User(std::string_view name) const
{
    for (const auto& account : accounts_) {
        if (account.name == name)
            return account;
    }
    throw std::out_of_range("the ejabberd harness has no account \"" + std::string(name) + "\"");
}

// Unlike Required, this lets an empty value through and throws only when the key is absent.
const std::string& XmppServer::Value(std::string_view key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        throw std::out_of_range(file_.string() + " has no " + std::string(key));
    return it->second;
}

const std::string& XmppServer::Required(std::string_view key) const
{
    const auto it = values_.find(key);
    if (it == values_.end() || it->second.empty())
        throw std::runtime_error(file_.string() + ": " + std::string(key) + " is missing or empty");
    return it->second;
}

std::uint16_t XmppServer::Port(std::string_view key) const
{
    const std::string& text = Required(key);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "5222" passes, "52x" and "+5222" do not. Checking the range
    // in the wider type matters, since 70000 would otherwise narrow to 4464.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        throw std::runtime_error(file_.string() + ": " + std::string(key) + " is not a port: \"" + text + "\"");
    return static_cast<std::uint16_t>(value);
}

} // namespace vxtest
