// The local sockets through which the instances of the program reach one
// another: one listening socket per instance ("<pid>-<n>.sock") in the user's
// private runtime folder, one request and one answer per connection, the
// peer's user id checked on both ends. The listener's thread takes the
// connections; the answers come from a handler called on that thread.
#pragma once

#include "platform/loop/Message.h"
#include "platform/sys/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vx::host {

// What travels.
enum class TInstanceRequest : std::uint8_t {
    Query = 0,    // asks for the handle of the instance's main window
    HandOver = 2, // a new process's whole command line
    CopyData = 3, // a URI for the window whose handle leads the payload
    SignedIn = 4, // whether the instance holds the account the payload names (its bare JID)
};

// The folders where the instances answer, in the order a new start asks
// them: the session's, $XDG_RUNTIME_DIR/kelvo/instances when that folder
// exists; then the profile's own, $XDG_DATA_HOME/kelvo/instances, so that two
// starts on one profile meet also when only one of them was given a runtime
// folder. Not created.
std::vector<std::filesystem::path> InstanceFolders();
// The first of them.
std::filesystem::path InstanceFolder();

// Creates `folder` (and its parent) with rights 0700 where missing, and the
// folders above them as any folder of the user; raises
// vx::Exception unless both are real folders of this user that nobody else
// may enter.
void EnsureInstanceFolder(const std::filesystem::path& folder);

// One instance's listening socket. Any thread.
class TInstanceListener {
public:
    // Answers one request: the request's payload in, the answer out. Called on
    // the listener's thread; `stillAsked` tells whether the asking process
    // still waits for the answer.
    using Handler = std::function<LRESULT(TInstanceRequest kind, const std::string& payload,
                                          const std::function<bool()>& stillAsked)>;

    // Binds a new socket in the folder (a file of the same name can only be
    // left by a process gone, and is replaced) and starts answering. Raises
    // vx::Exception when the socket cannot be made.
    // `name` is the socket's file name; empty: a new one. One instance
    // answering in several folders uses one name in all of them.
    TInstanceListener(const std::filesystem::path& folder, Handler handler, const std::string& name = {});
    // Stops answering and removes the socket file.
    ~TInstanceListener();
    TInstanceListener(const TInstanceListener&) = delete;
    TInstanceListener& operator=(const TInstanceListener&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    void Serve();
    void Answer(int connection);

    std::filesystem::path path_;
    Handler handler_;
    FileDescriptor socket_;
    FileDescriptor stop_;
    std::uint64_t boundInode_ = 0;
    std::thread thread_;
};

// The outcome of one request to one instance.
struct TInstanceAnswer {
    enum Kind {
        Answered,    // `value` holds the answer
        Stale,       // nobody listens on the socket: its process is gone (the file was removed)
        Unreachable, // refused, another user's, no answer in time, or broken
    } kind = Unreachable;
    LRESULT value = 0;
    std::string error; // why it was unreachable
};

// Sends one request to the instance listening on `socket` and waits at most
// `timeout` for its answer.
TInstanceAnswer AskInstance(const std::filesystem::path& socket, TInstanceRequest kind, const std::string& payload,
                            std::chrono::milliseconds timeout);

// The sockets in the folder other than `own`, the oldest first.
std::vector<std::filesystem::path> InstanceSockets(const std::filesystem::path& folder,
                                                   const std::filesystem::path& own = {});

} // namespace vx::host
