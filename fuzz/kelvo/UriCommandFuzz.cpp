// The command processor on arbitrary command lines, over a host that records:
// never crashes, never logs in without asking, and the last URI that plugins
// read never holds a password.
#include "kelvo/uri/UriCommands.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vx;
using namespace vx::host;

namespace {

// Set only while the answer callback in AskLogin runs. Login and CancelLoginUI abort outside that
// window, so a login that skips the question is caught, and so is one that keeps the callback for
// later.
bool asked = false;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The low two bits pick the session and bit 2 the user's reply: 7 gives ready, connected and
// accepted; 1 gives ready, disconnected and refused; 4 gives not ready. The lambdas copy state
// because the host is used after this function returns.
TVxUriCommandHost FuzzHost(std::uint8_t state)
{
    TVxUriCommandHost host;
    host.Ready = [state] { return state % 4 != 0; };
    host.SessionState = [state] { return state % 4 == 3 ? XMPPssConnected : XMPPssDisconnect; };
    host.OwnBareJID = [] { return WideString(u"me@kelvo.test"); };
    host.IsURLProtocolRegistered = [](const std::string& scheme) { return scheme == "kelvo" || scheme == "xmpp"; };
    host.DefaultResource = [] { return WideString(u"Kelvo"); };
    host.SetLastURI = [](const TVxLastURI& uri) { Check(!TVxUriParams(uri.Params).Has(u"pass")); };
    host.Login = [](const WideString&, const WideString&, const WideString&) { Check(asked); };
    host.CancelLoginUI = [] { Check(asked); };
    host.ShowAddContactDialog = [](const WideString& jid, const WideString&, const WideString&) { Check(!jid.empty()); };
    host.OpenChat = [](const WideString& jid) { Check(!jid.empty()); };
    host.AskLogin = [state](const WideString&, const WideString&, std::function<void(bool)> answer) {
        asked = true;
        answer((state & 4) != 0);
        asked = false;
    };
    return host;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    SetUriCommandHost(FuzzHost(data[0]));
    // Byte 0 was spent on the host state, so the command line starts at byte 1 and may be empty.
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)ExecuteCommandLine(line);
    (void)ExecuteCommandLine("kelvo /URI " + line);
    // Runs under the same host, so its checks also cover a URI left pending; clearing afterwards
    // keeps one input from affecting the next.
    RunPendingURI();
    ClearPendingURI();
    return 0;
}
