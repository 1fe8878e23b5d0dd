// Reading the harness's ports.env: every value the tests rely on, and a clear
// failure (never a skip) when the harness is absent or its file is incomplete.
#include "support/TempDir.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vxtest {
namespace {

const std::string kComplete =
    "# written by tests/harness/ejabberd.sh\n"
    "XMPP_DOMAIN=kelvo.test\n"
    "XMPP_HOST=127.0.0.1\n"
    "XMPP_PORT_STARTTLS=15001\n"
    "XMPP_PORT_TLS=15002\n"
    "XMPP_PORT_STARTTLS_REQUIRED=15003\n"
    "\n"
    "XMPP_PORT_PLAIN=15004\n"
    "XMPP_PORT_PROXY65=15005\n"
    "XMPP_PORT_STUN=15006\n"
    "XMPP_TURN_MIN_PORT=16000\n"
    "XMPP_TURN_MAX_PORT=16007\n"
    "XMPP_MUC_HOST=conference.kelvo.test\n"
    "XMPP_PROXY65_HOST=proxy.kelvo.test\n"
    "XMPP_PUBSUB_HOST=pubsub.kelvo.test\n"
    "XMPP_VJUD_HOST=vjud.kelvo.test\n"
    "XMPP_CA_FILE='/tmp/run dir/ca.pem'\n"
    "XMPP_LOG_FILE=\"/tmp/run dir/log/ejabberd.log\"\r\n"
    "XMPP_PID=4242\n"
    "XMPP_PASSWORD_alice=alice-pw\n"
    "XMPP_PASSWORD_bob=bob=pw\n"
    "XMPP_ACCOUNTS=alice,bob\n";

// Gives each test a directory of its own to put a ports.env in, either complete or with one line
// changed.
class XmppServerFileTest : public testing::Test {
protected:
    std::filesystem::path Write(const std::string& text)
    {
        const auto path = dir_.Path() / "ports.env";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the path is returned. Binary mode keeps the CRLF as written, and truncation lets
        // a loop write case after case to the same path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    // kComplete with the line starting with `key=` replaced by `line` (dropped when empty).
    static std::string With(const std::string& key, const std::string& line)
    {
        std::string text = kComplete;
        // The key must be in kComplete. The equals sign keeps XMPP_PORT_STARTTLS from matching
        // XMPP_PORT_STARTTLS_REQUIRED.
        const auto at = text.find("\n" + key + "=");
        const auto end = text.find('\n', at + 1);
        text.replace(at + 1, end - at, line.empty() ? "" : line + "\n");
        return text;
    }

    TempDir dir_;
};

TEST_F(XmppServerFileTest, ReadsEveryValue)
{
    const XmppServer server(Write(kComplete));
    EXPECT_EQ(server.Domain(), "kelvo.test");
    EXPECT_EQ(server.Host(), "127.0.0.1");
    EXPECT_EQ(server.StartTlsPort(), 15001);
    EXPECT_EQ(server.TlsPort(), 15002);
    EXPECT_EQ(server.StartTlsRequiredPort(), 15003);
    EXPECT_EQ(server.PlainPort(), 15004);
    EXPECT_EQ(server.Proxy65Port(), 15005);
    EXPECT_EQ(server.StunPort(), 15006);
    EXPECT_EQ(server.TurnMinPort(), 16000);
    EXPECT_EQ(server.TurnMaxPort(), 16007);
    EXPECT_EQ(server.MucHost(), "conference.kelvo.test");
    EXPECT_EQ(server.Proxy65Host(), "proxy.kelvo.test");
    EXPECT_EQ(server.PubSubHost(), "pubsub.kelvo.test");
    EXPECT_EQ(server.VjudHost(), "vjud.kelvo.test");
    EXPECT_EQ(server.CaFile(), "/tmp/run dir/ca.pem");
    EXPECT_EQ(server.LogFile(), "/tmp/run dir/log/ejabberd.log");
    // Value() reaches keys by name and gives their text, here a number still as a string.
    EXPECT_EQ(server.Value("XMPP_PID"), "4242");
    EXPECT_THROW(server.Value("XMPP_NOTHING"), std::out_of_range);

    // Fatal on a wrong count, because the next lines index into the list.
    ASSERT_EQ(server.Accounts().size(), 2u);
    EXPECT_EQ(server.Accounts()[0].name, "alice");
    EXPECT_EQ(server.Accounts()[0].jid, "alice@kelvo.test");
    // Only the first equals sign splits the line bob=bob=pw after its prefix; the second belongs
    // to the password.
    EXPECT_EQ(server.User("bob").password, "bob=pw");
    EXPECT_THROW(server.User("mallory"), std::out_of_range);
}

// Breaks one line of the good file at a time, so the message can only come from that line.
TEST_F(XmppServerFileTest, IncompleteFileFailsNamingTheFault)
{
    struct Case {
        const char* key;
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"XMPP_DOMAIN", "", "XMPP_DOMAIN is missing"},
        {"XMPP_HOST", "XMPP_HOST=", "XMPP_HOST is missing"},
        {"XMPP_PORT_TLS", "XMPP_PORT_TLS=70000", "XMPP_PORT_TLS is not a port"},
        {"XMPP_PORT_PLAIN", "XMPP_PORT_PLAIN=12a", "XMPP_PORT_PLAIN is not a port"},
        {"XMPP_PORT_STUN", "XMPP_PORT_STUN=0", "XMPP_PORT_STUN is not a port"},
        {"XMPP_TURN_MAX_PORT", "XMPP_TURN_MAX_PORT=15999", "XMPP_TURN_MIN_PORT is above"},
        {"XMPP_CA_FILE", "", "XMPP_CA_FILE is missing"},
        {"XMPP_PASSWORD_bob", "", "XMPP_PASSWORD_bob is missing"},
        {"XMPP_ACCOUNTS", "XMPP_ACCOUNTS=alice,,bob", "empty name"},
        {"XMPP_ACCOUNTS", "XMPP_ACCOUNTS=", "XMPP_ACCOUNTS is missing"},
        {"XMPP_PID", "just some words", ":19: not a KEY=VALUE line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto path = Write(With(c.key, c.line));
        try {
            XmppServer server(path);
            // Does not leave the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            // Looks for a part of the message only, since the path and other wording may surround
            // it.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST_F(XmppServerFileTest, MissingFileSaysTheHarnessIsNotRunning)
{
    try {
        // Nothing has written the file: the fixture, and with it the directory, is new for each
        // test.
        XmppServer server(dir_.Path() / "ports.env");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("harness is not running"), std::string::npos) << error.what();
    }
}

TEST(XmppServerGetTest, FailsClearlyWithoutTheHarnessVariable)
{
    // Removed first, so that the result does not depend on the environment the tests were started
    // in.
    unsetenv("KELVO_XMPP_HARNESS");
    try {
        XmppServer::Get();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("KELVO_XMPP_HARNESS is not set"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace vxtest
