// The single-instance guard: a start with arguments hands its whole command
// line to the instances already running and ends when one of them ran the
// command; any other start becomes a further instance. The shared block
// "Kelvo" counts the processes; each instance answers the others over its
// own local socket (InstanceChannel.h). Set up on the main thread at the top
// of main(); its answers run on the main thread through the message loop.
#pragma once

#include "kelvo/instance/InstanceChannel.h"
#include "platform/loop/Message.h"
#include "platform/loop/MessageTarget.h"
#include "platform/sys/SharedMemory.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx {
class MessageLoop;
}

namespace vx::host {

// The shared block, 520 bytes.
struct TInstanceBlock {
    std::uint16_t InstanceCount; // every process that opens the block adds 1; never decremented
    std::uint8_t Reserved[262];
    char CommandLine[256]; // the newest command line handed over, cut to 255 bytes, NUL-terminated
};
static_assert(sizeof(TInstanceBlock) == 520);

// The platform's answer that denies a broadcast query: a running instance took the command.
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;
inline constexpr UINT WM_COPYDATA = 0x004A;

// What a WM_COPYDATA carries; lParam of the message points at it.
struct COPYDATASTRUCT {
    std::uint64_t dwData;
    std::uint32_t cbData;
    const void* lpData;
};

// What the main window offers the guard (main thread). Every member may be empty.
struct TInstanceMainWindow {
    // The window's handle, as other instances address it.
    HWND Handle = 0;
    // A running instance took a handed-over command: clear `UriReplayDone`
    // and bring the window to the top without activating it.
    std::function<void()> CommandTaken;
    // Brings the window to the foreground and activates it.
    std::function<void()> Activate;
    // The window procedure's WM_COPYDATA: lParam points at a COPYDATASTRUCT.
    std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)> WindowProc;
    // Whether this instance is signed in, or signing in, with the account
    // (its bare JID, UTF-8). When it is, the guard brings the window to the
    // front for the start that asked.
    std::function<bool(const std::string& account)> HoldsAccount;
};

// What a hand-over message carries.
struct TInstanceHandOver {
    std::string CommandLine;
    // Whether the new process still waits for the answer.
    std::function<bool()> StillAsked;
};

struct TInstanceOptions {
    // Where the sockets live; empty: InstanceFolders().
    std::filesystem::path Folder;
    // Name of the shared block (per user).
    std::string BlockName = "Kelvo";
    // How long a new process waits for each running instance's answer.
    std::chrono::milliseconds AnswerTimeout{10000};
};

class TSingleInstanceGuard {
public:
    // The unit initialisation: opens the block (adding 1 to its count) and
    // takes the registered message "Kelvo". `args` are the process's
    // arguments, the program's path first. The first guard made is the
    // program's (InstanceGuard()).
    explicit TSingleInstanceGuard(std::vector<std::string> args, TInstanceOptions options = {});
    // The unit finalisation: stops answering; the block goes when this
    // process was its only user.
    ~TSingleInstanceGuard();
    TSingleInstanceGuard(const TSingleInstanceGuard&) = delete;
    TSingleInstanceGuard& operator=(const TSingleInstanceGuard&) = delete;

    // Called once before anything else starts: true when a running instance
    // took the command line and this process ends now. A start with
    // arguments clears AutoLoginAllowed.
    bool HandOverCommandLine();

    // Main thread, with its message loop running (the loop outlives the
    // answering): starts answering the other instances. Raises vx::Exception
    // when the socket cannot be made. Does nothing when already answering.
    void Listen();
    void StopListening();
    bool Listening() const { return listener_ != nullptr; }
    // The socket this instance answers on in its first folder; empty while it does not.
    std::filesystem::path SocketPath() const { return listener_ ? listener_->Path() : std::filesystem::path(); }

    // The main window comes (answers now name it) or goes (an empty one).
    // A main window that comes starts the answering when it has not begun.
    void SetMainWindow(TInstanceMainWindow window);

    // The command processor for command lines handed over: answers true when
    // it ran the command. Until one is set the answer is false.
    void SetCommandLineProcessor(std::function<bool(const std::string& commandLine)> processor);

    // The window procedure of the guard's hidden application window: the
    // registered message "Kelvo" with wParam 0 (query) or 2 (hand-over; lParam
    // points at a TInstanceHandOver), and WM_COPYDATA for the main window.
    LRESULT SingleInstanceWndProc(UINT msg, WPARAM wParam, LPARAM lParam);

    // Main thread: whether another instance of this profile holds the account
    // (its bare JID, UTF-8); that instance comes to the front. When none
    // does, this instance claims the account: a lock file of the account in
    // the profile's folder, held until ReleaseAccounts, so that of two starts
    // at the same moment one alone signs in. Every login asks this first,
    // since a second session of the account would end the first. An instance
    // holding a claim answers the others from its listening thread, whatever
    // its main thread is doing.
    bool AccountHeldElsewhere(const std::string& account);
    // Main thread: gives up this instance's claims (its session ended).
    void ReleaseAccounts();

    // Asks the instance on `socket` for its main window. Its answer (the
    // message's wParam 1) sends a "/URI" start's URI to that window; false
    // when the instance did not answer.
    bool QueryInstance(const std::filesystem::path& socket);

    bool AutoLoginAllowed() const { return autoLoginAllowed_; }
    TInstanceBlock* InstanceBlock() const;
    UINT InstanceMessage() const { return instanceMessage_; }
    HWND ApplicationHandle() const { return appWindow_.Handle(); }
    // Where this instance answers and asks: the first, and every one.
    const std::filesystem::path& Folder() const { return folders_.front(); }
    const std::vector<std::filesystem::path>& Folders() const { return folders_; }
    // This process's command line as one text (JoinCommandLine).
    const std::string& CommandLine() const { return commandLine_; }
    // For the user (English, empty when all is well): the shared block could
    // not be used, and where the instances meet instead, or that they do not.
    const std::string& Notice() const { return notice_; }
    // The file that holds the block in its stead; empty while the shared block serves.
    const std::filesystem::path& BlockFile() const { return blockFile_; }

private:
    // Asks the other instances whether one holds the account (it comes to the front).
    bool AskWhetherHeld(const std::string& account);
    LRESULT AnswerRequest(TInstanceRequest kind, const std::string& payload, const std::function<bool()>& stillAsked);

    std::vector<std::string> args_;
    std::string commandLine_;
    TInstanceOptions options_;
    std::vector<std::filesystem::path> folders_;
    std::optional<SharedMemory> block_;
    std::filesystem::path blockFile_;
    std::string notice_;
    UINT instanceMessage_ = 0;
    bool autoLoginAllowed_ = true;
    MessageTarget appWindow_;
    TInstanceMainWindow mainWindow_;
    std::function<bool(const std::string&)> processor_;
    std::unique_ptr<TInstanceListener> listener_;
    // The sockets in the further folders.
    std::vector<std::unique_ptr<TInstanceListener>> moreListeners_;
    MessageLoop* loop_ = nullptr;
    bool stopping_ = false;
    // The accounts this instance claimed (lower case) with their locked files;
    // read by the listening threads under the mutex.
    struct TAccountLock;
    std::map<std::string, std::unique_ptr<TAccountLock>> claims_;
    mutable std::mutex claimsLock_;
    // Gone with the guard: a front request posted to the main thread checks it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The program's guard, none before it is made.
TSingleInstanceGuard* InstanceGuard();
// False when the process was started with arguments; true without a guard.
bool AutoLoginAllowed();

// The command line of `args` as one text, as the command processor splits it:
// arguments holding characters up to the blank, and empty ones, in double quotes.
std::string JoinCommandLine(const std::vector<std::string>& args);

// `args` with every "pass" parameter left out of a "/URI" start's URI (plain
// or "/URICODE BASE64"): the form the shared block keeps, which every process
// of the user can read for as long as an instance runs.
std::vector<std::string> ArgsWithoutPassword(std::vector<std::string> args);

} // namespace vx::host
