// The other party of the library's tests: a core session of a harness
// account logged in to the harness's ejabberd, keeping every message it
// receives. It lives in the test program, apart from the library's own core.
// Main thread only.
#pragma once

#include "REZAVoz/oxel/session/JabberSession.h"

#include <memory>
#include <string>
#include <vector>

namespace vxtest {

class CorePeer {
public:
    // Logs in as that account with that resource and sends its presence;
    // throws when the login fails.
    CorePeer(std::string_view user, const std::string& resource, bool online = true);
    ~CorePeer();

    vx::TJabberSession js;
    std::vector<std::unique_ptr<vx::TXMLTag>> messages;
    // Sends the XML text as it is.
    void Send(const vx::WideString& xml);
    // Waits until a received message holds the text; that message, or none.
    const vx::TXMLTag* WaitForMessage(vx::WideStringView text);
    vx::WideString FullJid() const { return js.GetFullJid(); }
};

} // namespace vxtest
