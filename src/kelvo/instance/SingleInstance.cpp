#include "kelvo/instance/SingleInstance.h"

#include "Components/VxComponent/VxUri.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/RegisteredMessage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vx::host {

namespace fs = std::filesystem;

namespace {

TSingleInstanceGuard* programGuard = nullptr;

constexpr std::size_t kBlockCommandLine = sizeof(TInstanceBlock::CommandLine) - 1;

// The text cut to at most `limit` bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string HandleBytes(HWND handle)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[std::size_t(i)] = char(static_cast<unsigned char>(handle >> (8 * i)));
    return bytes;
}

HWND HandleOf(std::string_view bytes)
{
    HWND handle = 0;
    for (int i = 0; i < 8; ++i)
        handle |= HWND(static_cast<unsigned char>(bytes[std::size_t(i)])) << (8 * i);
    return handle;
}

bool SameAscii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool IsPassItem(WideStringView item)
{
    const WideStringView name = item.substr(0, item.find(u'='));
    return name.size() == 4 && std::equal(name.begin(), name.end(), u"pass", [](char16_t x, char16_t y) {
               return (x >= u'A' && x <= u'Z' ? char16_t(x + 32) : x) == y;
           });
}

// The "name=value" pairs joined by "&" without those named "pass"; whether one was.
bool WithoutPassItems(WideStringView params, WideString& kept)
{
    kept.clear();
    bool first = true;
    bool removed = false;
    while (true) {
        const std::size_t amp = params.find(u'&');
        const WideStringView item = params.substr(0, amp);
        if (IsPassItem(item)) {
            removed = true;
        } else {
            if (!first)
                kept += u'&';
            kept += item;
            first = false;
        }
        if (amp == WideStringView::npos)
            return removed;
        params.remove_prefix(amp + 1);
    }
}

// A command URI without its "pass" parameters: they follow the command's ";".
// They go where the command's own parser finds them (which need not be after
// the text's first "?"), and after the first "?;" too, for a text the parser
// does not read.
std::string UriWithoutPassword(std::string_view uri)
{
    WideString text = Utf8ToWide(uri);
    bool removed = false;
    WideString kept;
    std::size_t start = 0;
    std::size_t length = 0;
    if (FindVxUriParams(text, start, length) && WithoutPassItems(WideStringView(text).substr(start, length), kept)) {
        text.replace(start, length, kept);
        removed = true;
    }
    const std::size_t query = text.find(u'?');
    const std::size_t semicolon = query == WideString::npos ? query : text.find(u';', query);
    if (semicolon != WideString::npos && WithoutPassItems(WideStringView(text).substr(semicolon + 1), kept)) {
        text.replace(semicolon + 1, WideString::npos, kept);
        removed = true;
    }
    return removed ? WideToUtf8(text) : std::string(uri);
}

const char* AnswerText(const TInstanceAnswer& answer)
{
    return answer.kind == TInstanceAnswer::Stale ? "gone" : answer.error.c_str();
}

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return text;
}

// The account's lock file: its name in hexadecimal, so any address makes a file name.
fs::path AccountLockPath(const fs::path& folder, const std::string& account)
{
    static const char digits[] = "0123456789abcdef";
    std::string name = "account-";
    for (const unsigned char c : account) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return folder / (name + ".lock");
}

} // namespace

std::string JoinCommandLine(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        if (!text.empty())
            text += ' ';
        bool quote = arg.empty();
        for (const char c : arg)
            quote = quote || static_cast<unsigned char>(c) <= 32;
        text += quote ? '"' + arg + '"' : arg;
    }
    return text;
}

std::vector<std::string> ArgsWithoutPassword(std::vector<std::string> args)
{
    if (args.size() < 3 || !SameAscii(args[1], "/URI"))
        return args;
    std::string& uri = args[2];
    if (args.size() > 4 && SameAscii(args[3], "/URICODE") && SameAscii(args[4], "BASE64")) {
        // Only the part after the scheme is encoded.
        const std::size_t colon = uri.find(':');
        if (colon != std::string::npos) {
            // Read as the command reads it: the scheme, then the decoded rest.
            const std::string scheme = uri.substr(0, colon + 1);
            const std::string plain = UriWithoutPassword(
                scheme + Base64Decode(std::string_view(uri).substr(colon + 1), kBase64StandardTable));
            uri = scheme + Base64Encode(std::string_view(plain).substr(scheme.size()), kBase64StandardTable);
        }
    } else {
        uri = UriWithoutPassword(uri);
    }
    return args;
}

TSingleInstanceGuard::TSingleInstanceGuard(std::vector<std::string> args, TInstanceOptions options)
    : args_(std::move(args)), commandLine_(JoinCommandLine(args_)), options_(std::move(options)),
      folders_(options_.Folder.empty() ? InstanceFolders() : std::vector<fs::path>{options_.Folder})
{
    appWindow_.SetProcedure([this](UINT msg, WPARAM wParam, LPARAM lParam) {
        return SingleInstanceWndProc(msg, wParam, lParam);
    });
    // The block: opened, or made zero-filled; either way this process counts.
    // A name another account took first (or one that cannot be opened) does
    // not leave this start alone: the block then lies in the instances'
    // private folder, where every start of this user finds it too.
    try {
        block_.emplace(options_.BlockName, sizeof(TInstanceBlock));
    } catch (const Exception& e) {
        DebugMsg(kDebugError, "single instance: no shared block: %s", e.what());
        block_.reset();
        try {
            EnsureInstanceFolder(folders_.front());
            blockFile_ = folders_.front() / (options_.BlockName + ".block");
            block_.emplace(SharedMemory::OverFile(blockFile_, sizeof(TInstanceBlock)));
            notice_ = std::string("The shared block of kelvo's instances cannot be used (") + e.what() +
                      "); the instances meet in " + blockFile_.string() + " instead.";
        } catch (const Exception& again) {
            DebugMsg(kDebugError, "single instance: no block in %s either: %s", folders_.front().c_str(), again.what());
            block_.reset();
            blockFile_.clear();
            notice_ = std::string("The shared block of kelvo's instances cannot be used (") + e.what() +
                      "), nor a block in " + folders_.front().string() + " (" + again.what() +
                      "): a start with arguments is not handed to a running kelvo.";
        }
        DebugMsg(kDebugError, "single instance: %s", notice_.c_str());
    }
    if (block_)
        std::atomic_ref<std::uint16_t>(InstanceBlock()->InstanceCount).fetch_add(1);
    instanceMessage_ = RegisterWindowMessage(options_.BlockName);
    if (!programGuard)
        programGuard = this;
}

TSingleInstanceGuard::~TSingleInstanceGuard()
{
    StopListening();
    if (programGuard == this)
        programGuard = nullptr;
    // A block that no other process ever opened goes with its only user.
    if (block_ && std::atomic_ref<std::uint16_t>(InstanceBlock()->InstanceCount).load() == 1) {
        block_.reset();
        if (blockFile_.empty())
            SharedMemory::Unlink(options_.BlockName);
        else
            ::unlink(blockFile_.c_str());
    }
}

TInstanceBlock* TSingleInstanceGuard::InstanceBlock() const
{
    return block_ ? static_cast<TInstanceBlock*>(block_->Data()) : nullptr;
}

bool TSingleInstanceGuard::HandOverCommandLine()
{
    if (args_.size() < 2 || args_[1].empty())
        return false;
    autoLoginAllowed_ = false;
    TInstanceBlock* block = InstanceBlock();
    if (!block) {
        DebugMsg(kDebugError, "single instance: started with arguments, without automatic login; "
                              "the command line was not offered (no shared block)");
        return false;
    }
    // The block keeps the line without a password; the instance asked below
    // gets it whole, over its private socket.
    const std::string shown = JoinCommandLine(ArgsWithoutPassword(args_));
    const std::string_view kept = CutUtf8(shown, kBlockCommandLine);
    std::memcpy(block->CommandLine, kept.data(), kept.size());
    block->CommandLine[kept.size()] = '\0';

    // The whole command line goes to each running instance in turn; the first
    // that ran it ends this start. One that cannot be reached has not run it.
    // An instance answers in each folder it could, under one name: it is
    // asked once.
    std::set<fs::path> asked;
    if (listener_)
        asked.insert(listener_->Path().filename());
    std::vector<fs::path> sockets;
    for (const fs::path& folder : folders_)
        for (fs::path& socket : InstanceSockets(folder))
            if (asked.insert(socket.filename()).second)
                sockets.push_back(std::move(socket));
    for (const fs::path& socket : sockets) {
        const TInstanceAnswer answer =
            AskInstance(socket, TInstanceRequest::HandOver, commandLine_, options_.AnswerTimeout);
        if (answer.kind != TInstanceAnswer::Answered) {
            DebugMsg(kDebugError, "single instance: %s not asked: %s", socket.filename().c_str(), AnswerText(answer));
            continue;
        }
        if (answer.value == BROADCAST_QUERY_DENY)
            return true;
    }
    DebugMsg("single instance: started with arguments, without automatic login; "
             "no running instance took the command line");
    return false;
}

void TSingleInstanceGuard::Listen()
{
    if (listener_)
        return;
    MessageLoop* loop = MessageLoop::Current();
    if (!loop || !loop->IsMainThread())
        throw Exception("Single instance: answering needs the main thread's message loop");
    loop_ = loop;
    stopping_ = false;
    const auto handler = [this](TInstanceRequest kind, const std::string& payload,
                                const std::function<bool()>& stillAsked) {
        return AnswerRequest(kind, payload, stillAsked);
    };
    // The first folder must take the socket; a further one that cannot (a
    // profile on a file system without sockets, a path too long for one)
    // leaves this instance answering where it can.
    listener_ = std::make_unique<TInstanceListener>(folders_.front(), handler);
    for (std::size_t i = 1; i < folders_.size(); ++i) {
        try {
            moreListeners_.push_back(
                std::make_unique<TInstanceListener>(folders_[i], handler, listener_->Path().filename().string()));
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "single instance: not answering in %s: %s", folders_[i].c_str(), e.what());
        }
    }
}

void TSingleInstanceGuard::StopListening()
{
    if (!listener_)
        return;
    // The listener's thread may be waiting for the main thread to answer:
    // the main thread keeps answering (with nothing) while the thread ends.
    stopping_ = true;
    std::unique_ptr<TInstanceListener> listener = std::move(listener_);
    std::vector<std::unique_ptr<TInstanceListener>> more = std::move(moreListeners_);
    moreListeners_.clear();
    std::atomic<bool> gone{false};
    std::thread stopper([&] {
        listener.reset();
        more.clear();
        gone = true;
        loop_->NotifyWaiters();
    });
    loop_->WaitSynchronizing([&] { return gone.load(); });
    stopper.join();
    stopping_ = false;
}

void TSingleInstanceGuard::SetMainWindow(TInstanceMainWindow window)
{
    mainWindow_ = std::move(window);
    if (mainWindow_.Handle == 0) {
        StopListening();
        return;
    }
    try {
        Listen();
    } catch (const Exception& e) {
        DebugMsg(kDebugError, "single instance: not answering other starts: %s", e.what());
    }
}

void TSingleInstanceGuard::SetCommandLineProcessor(std::function<bool(const std::string&)> processor)
{
    processor_ = std::move(processor);
}

// Listener's thread: the request becomes a message to the hidden window on
// the main thread, as the other process's broadcast was.
LRESULT TSingleInstanceGuard::AnswerRequest(TInstanceRequest kind, const std::string& payload,
                                            const std::function<bool()>& stillAsked)
{
    LRESULT result = 0;
    try {
        switch (kind) {
        case TInstanceRequest::Query:
            loop_->Synchronize([&] {
                if (!stopping_)
                    result = SingleInstanceWndProc(instanceMessage_, 0, LPARAM(appWindow_.Handle()));
            });
            break;
        case TInstanceRequest::HandOver: {
            TInstanceHandOver handOver{payload, stillAsked};
            loop_->Synchronize([&] {
                if (!stopping_)
                    result = SingleInstanceWndProc(instanceMessage_, 2, reinterpret_cast<LPARAM>(&handOver));
            });
            break;
        }
        case TInstanceRequest::SignedIn: {
            // A claimed account is answered here, off the main thread (which
            // may itself be waiting for the asker); the window comes to the
            // front when the main thread is free.
            bool claimed = false;
            {
                const std::lock_guard<std::mutex> hold(claimsLock_);
                claimed = claims_.count(LowerAscii(payload)) > 0;
            }
            if (claimed) {
                DebugMsg("single instance: another start asked for the account this instance holds; "
                         "the window comes to the front");
                (void)PostCall([this, alive = std::weak_ptr<int>(alive_)] {
                    if (alive.lock() && !stopping_ && mainWindow_.Activate)
                        mainWindow_.Activate();
                });
                result = 1;
                break;
            }
            loop_->Synchronize([&] {
                if (stopping_ || !mainWindow_.HoldsAccount || !mainWindow_.HoldsAccount(payload))
                    return;
                DebugMsg("single instance: another start asked for the account this instance holds; "
                         "the window comes to the front");
                if (mainWindow_.Activate)
                    mainWindow_.Activate();
                result = 1;
            });
            break;
        }
        case TInstanceRequest::CopyData: {
            if (payload.size() < 8)
                break;
            COPYDATASTRUCT data{HandleOf(payload), std::uint32_t(payload.size() - 8), payload.data() + 8};
            loop_->Synchronize([&] {
                if (!stopping_)
                    result = SingleInstanceWndProc(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
            });
            break;
        }
        }
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "single instance: answering another start failed: %s", e.what());
        result = 0;
    }
    return result;
}

LRESULT TSingleInstanceGuard::SingleInstanceWndProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        // Meant for the main window; without one it has no effect.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (mainWindow_.Handle == 0 || !data)
            return 0;
        if (data->dwData == mainWindow_.Handle && mainWindow_.Activate)
            mainWindow_.Activate();
        return mainWindow_.WindowProc ? mainWindow_.WindowProc(msg, wParam, lParam) : 0;
    }
    if (msg != instanceMessage_)
        return 0;
    switch (wParam) {
    case 0:
        // A query: the answer names the main window, or this hidden window before it exists.
        return LRESULT(mainWindow_.Handle != 0 ? mainWindow_.Handle : appWindow_.Handle());
    case 2: {
        const auto* handOver = reinterpret_cast<const TInstanceHandOver*>(lParam);
        if (!handOver || (handOver->StillAsked && !handOver->StillAsked()))
            return 0;
        if (!processor_ || !processor_(handOver->CommandLine))
            return 0;
        if (mainWindow_.CommandTaken)
            mainWindow_.CommandTaken();
        return BROADCAST_QUERY_DENY;
    }
    default:
        // Answers (wParam 1) come back on the asking connection (QueryInstance).
        return 0;
    }
}

// An open lock file, closed (and its lock given up) when it goes.
struct TSingleInstanceGuard::TAccountLock {
    int fd = -1;
    explicit TAccountLock(int handle) : fd(handle) {}
    ~TAccountLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TAccountLock(const TAccountLock&) = delete;
    TAccountLock& operator=(const TAccountLock&) = delete;
};

bool TSingleInstanceGuard::AccountHeldElsewhere(const std::string& account)
{
    const std::string key = LowerAscii(account);
    {
        const std::lock_guard<std::mutex> hold(claimsLock_);
        if (claims_.count(key))
            return false;
    }
    // The claim: the lock is taken by one process alone, however many try at once.
    std::unique_ptr<TAccountLock> lock;
    bool lockedElsewhere = false;
    const fs::path path = AccountLockPath(folders_.back(), key);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        DebugMsg(kDebugError, "single instance: %s cannot be opened: %s", path.c_str(), std::strerror(errno));
    } else {
        lock = std::make_unique<TAccountLock>(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            lockedElsewhere = errno == EWOULDBLOCK;
            if (!lockedElsewhere)
                DebugMsg(kDebugError, "single instance: %s cannot be locked: %s", path.c_str(), std::strerror(errno));
            lock.reset();
        }
    }
    if (lock) {
        const std::lock_guard<std::mutex> hold(claimsLock_);
        claims_[key] = std::move(lock);
    }
    // The instances are asked all the same: the holder comes to the front,
    // and one that holds the account without a claim says so too.
    const bool answered = AskWhetherHeld(account);
    if (answered || lockedElsewhere) {
        const std::lock_guard<std::mutex> hold(claimsLock_);
        claims_.erase(key);
        return true;
    }
    return false;
}

void TSingleInstanceGuard::ReleaseAccounts()
{
    const std::lock_guard<std::mutex> hold(claimsLock_);
    claims_.clear();
}

bool TSingleInstanceGuard::AskWhetherHeld(const std::string& account)
{
    // Every instance of this profile answers in its own folder, the last.
    const fs::path own = listener_ ? folders_.back() / listener_->Path().filename() : fs::path();
    for (const fs::path& socket : InstanceSockets(folders_.back(), own)) {
        const TInstanceAnswer answer =
            AskInstance(socket, TInstanceRequest::SignedIn, account, options_.AnswerTimeout);
        if (answer.kind != TInstanceAnswer::Answered) {
            DebugMsg(kDebugError, "single instance: %s not asked: %s", socket.filename().c_str(), AnswerText(answer));
            continue;
        }
        if (answer.value == 1)
            return true;
    }
    return false;
}

bool TSingleInstanceGuard::QueryInstance(const fs::path& socket)
{
    const TInstanceAnswer answer = AskInstance(socket, TInstanceRequest::Query, {}, options_.AnswerTimeout);
    if (answer.kind != TInstanceAnswer::Answered) {
        DebugMsg(kDebugError, "single instance: %s not asked: %s", socket.filename().c_str(), AnswerText(answer));
        return false;
    }
    // Only the URI itself travels, never the "/URICODE" options.
    if (args_.size() > 2 && args_[1] == "/URI" && !args_[2].empty()) {
        std::string payload = HandleBytes(HWND(answer.value)) + args_[2];
        payload += '\0';
        const TInstanceAnswer sent = AskInstance(socket, TInstanceRequest::CopyData, payload, options_.AnswerTimeout);
        if (sent.kind != TInstanceAnswer::Answered)
            DebugMsg(kDebugError, "single instance: the URI did not reach %s: %s", socket.filename().c_str(),
                     AnswerText(sent));
    }
    return true;
}

TSingleInstanceGuard* InstanceGuard()
{
    return programGuard;
}

bool AutoLoginAllowed()
{
    return programGuard ? programGuard->AutoLoginAllowed() : true;
}

} // namespace vx::host
