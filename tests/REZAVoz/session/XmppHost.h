// A host of Plugins/VxREZAVoz.so for the library's tests, used the way the
// program uses it: the plugin loaded with a resource of the test's own bus,
// registry and configuration folder, the session found as the service
// "/service/protocol/xmpp", and hooks that journal every host event.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxServiceManager.h"
#include "platform/loop/MessageLoop.h"
#include "support/FiredEvent.h"
#include "support/TempDir.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

class XmppHost {
public:
    using Action = std::function<void(const vx::Variant& w, vx::Variant* result)>;

    // Loads the plugin on the caller's loop; hooks nothing yet.
    XmppHost();
    // Loads a copy of the plugin's file under the given name instead, so this
    // host's library keeps globals of its own beside another host's (two
    // logins in one process).
    explicit XmppHost(const std::filesystem::path& copyAs);
    // Disconnects, unloads and releases the plugin.
    ~XmppHost();
    XmppHost(const XmppHost&) = delete;
    XmppHost& operator=(const XmppHost&) = delete;

    vx::IVxXMPPSession* Session() const { return session_.Get(); }
    // Runs the call as the user's own act (the host's entry for the hand).
    void ByHand(const std::function<void()>& act) const
    {
        if (hand_)
            (void)hand_->Enter();
        act();
        if (hand_)
            (void)hand_->Leave();
    }
    vx::IVxEventDispatch* Bus() const;
    // The registry the plugin finds the host's services in.
    vx::IVxServiceManager* Registry() const;
    // The folder the host gives as its configuration folder (ending in "/").
    const std::filesystem::path& ConfigFolder() const { return config_.Path(); }

    // Journals every firing of the path; an action may set the result.
    void Hook(const char16_t* path, Action action = {});
    void HookSessionEvents(); // the eleven of the session
    std::vector<TFired> journal;
    // The firings of one path, in order.
    std::vector<TFired> Fired(std::u16string_view path) const;
    // Pumps until the path has fired `count` times in all; false on time-out.
    bool WaitFor(std::u16string_view path, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    static bool Pump(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // A profile of a harness account for the harness's ejabberd on that port.
    static vx::TVxXMPPProfile Profile(std::string_view user, std::uint16_t port,
                                      vx::TVxXMPPSSLType ssl = vx::XMPPstAuto);
    // Connects and waits for connectresult or disconnect; true when connected.
    bool Login(const vx::TVxXMPPProfile& profile);
    // Disconnects a connected or connecting session and waits for the state.
    void Logout();
    vx::TVxXMPPSessionState State() const;

private:
    class Resource;
    TempDir config_;
    vx::ComPtr<Resource> resource_;
    vx::ComPtr<vx::IVxPlugin> plugin_;
    vx::ComPtr<vx::IVxXMPPSession> session_;
    vx::ComPtr<vx::IVxXMPPHandEntry> hand_;

    void Start(vx::ComPtr<vx::IVxPlugin> plugin);
};

} // namespace vxtest
