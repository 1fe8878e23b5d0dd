// A component on the harness's ejabberd (its ejabberd_service listener,
// XEP-0114) that plays one of the organisation's services, "workgroup." or
// "apps." + the domain. It runs on a thread of its own, so that the program
// may wait on the main thread for its answers; a handler answers each stanza,
// and the main thread's loop is woken for each.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"

#include "platform/loop/MessageLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class RawConnection;

class ServiceComponent {
public:
    // Runs on the component's thread; answers through Send.
    using Handler = std::function<void(const vx::TXMLTag& stanza, ServiceComponent& self)>;

    // Connects as `host` (e.g. "workgroup.kelvo.test") to the listener whose
    // port ports.env names under `portKey`, and completes the handshake;
    // throws when the server refuses it. Main thread.
    ServiceComponent(const std::string& host, Handler handler, const std::string& portKey = "XMPP_PORT_COMPONENT");
    ~ServiceComponent();
    ServiceComponent(const ServiceComponent&) = delete;
    ServiceComponent& operator=(const ServiceComponent&) = delete;

    const std::string& Host() const { return host_; }
    // Any thread.
    void Send(const std::string& xml);
    // Every stanza received so far, as XML text (as the server wrote it).
    std::vector<std::string> Received() const;

private:
    void Run();

    std::string host_;
    Handler handler_;
    std::unique_ptr<RawConnection> connection_;
    vx::MessageLoop* loop_ = vx::MessageLoop::Current();
    mutable std::mutex mutex_;
    // Sends apart from the received list: a long send waits for the server,
    // which may wait for the reader to take what it writes first.
    std::mutex sendMutex_;
    std::vector<std::string> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The top-level elements complete in `buffer` (the stream header skipped),
// removed from it.
std::vector<std::string> TakeStanzas(std::string& buffer);

} // namespace vxtest
