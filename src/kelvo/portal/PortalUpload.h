// Sending files through the organisation's web portal: for each file, sign on
// with the current login at the "OAInfo" section's LoginUrl, post the file
// (streamed from disk) to the upload address the portal answers, and report
// the download address and stored name. Files go one after the other; the
// window never waits on the network. Main thread only.
#pragma once

#include "kelvo/portal/PortalConfig.h"
#include "kelvo/portal/PortalHttp.h"
#include "platform/text/WideString.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

class QObject;

namespace vx::host {

class TVxPortalUpload {
public:
    // A request with no byte moved for this long ends.
    static constexpr int kStallMs = 30000;

    struct TEvents {
        // A line for the user in the conversation (never sent): the file is on
        // its way, it arrived, or it did not go.
        std::function<void(const WideString& text)> Notice;
        // A warning box captioned "提示".
        std::function<void(const WideString& text)> Warning;
        // The portal keeps the file: tell the peer.
        std::function<void(const std::string& downloadUrl, const std::string& fileName)> Uploaded;
    };
    // The login's user name and password, asked for each file (defaults: the current login).
    struct TLogin {
        std::function<std::string()> UserName;
        std::function<std::string()> Password;
    };

    explicit TVxPortalUpload(TEvents events, TLogin login = {});
    // Ends the running request; nothing more is reported or sent.
    ~TVxPortalUpload();
    TVxPortalUpload(const TVxPortalUpload&) = delete;
    TVxPortalUpload& operator=(const TVxPortalUpload&) = delete;

    // Queues the file; it goes when those before it are done.
    void Add(const std::string& path);
    bool Busy() const { return FRunning || !FQueue.empty(); }
    void SetStallLimit(int milliseconds) { FStallMs = milliseconds; }

private:
    void Next();
    void LoggedIn(const TVxOAInfo& info, const std::string& path, const TVxHttpResult& result);
    void Posted(const std::string& downloadUrl, const TVxHttpResult& result);
    // Warns (when the portal said why) and tells the conversation the file did not go.
    void Fail(const WideString& why);
    void Done();

    TEvents FEvents;
    TLogin FLogin;
    std::unique_ptr<TVxPortalHttp> FHttp;
    std::unique_ptr<QObject> FContext; // the steps queued on the loop go with it
    std::deque<std::string> FQueue;
    bool FRunning = false;
    std::string FPath; // the file on its way
    int FStallMs = kStallMs;
};

} // namespace vx::host
