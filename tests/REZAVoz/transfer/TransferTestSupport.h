// Helpers of the transfer tests: reading an operation, waiting for its end,
// a host stream that records or discards what a transfer writes, a listener
// that counts connections, and file comparison. Main thread, except the
// listener's own accepting thread.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/loop/MessageLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

namespace vxtest {

// Pumps the main thread until `done` holds, looking at least every 20 ms
// (for state that worker threads change); false at the limit.
inline bool PumpPolling(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        vx::MessageLoop::Current()->PumpUntil(done, std::chrono::milliseconds(20));
    }
    return true;
}

inline vx::TVxAsynchronousState StateOf(vx::IVxAsynchronous* operation)
{
    vx::TVxAsynchronousState state = vx::VxasUnknown;
    vx::OleCheck(operation->Get_State(&state));
    return state;
}

inline vx::WideString ErrorOf(vx::IVxAsynchronous* operation)
{
    vx::WideString text;
    vx::OleCheck(operation->Get_LastError(&text));
    return text;
}

inline vx::WideString StatusOf(vx::IVxAsynchronous* operation)
{
    vx::WideString text;
    vx::OleCheck(operation->Get_LastStatus(&text));
    return text;
}

inline std::int32_t ProgressOf(vx::IVxAsynchronous* operation)
{
    std::int32_t progress = 0;
    vx::OleCheck(operation->Get_Progress(&progress));
    return progress;
}

inline std::int64_t MaxOf(vx::IVxAsynchronous* operation)
{
    std::int64_t max = 0;
    vx::OleCheck(operation->Get_Max(&max));
    return max;
}

// Pumps the main thread until the operation is canceled, completed or failed.
// Workers change the state without waking the loop, so it looks every 20 ms.
inline bool WaitEnd(vx::IVxAsynchronous* operation, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return PumpPolling(
        [&] {
            const auto s = StateOf(operation);
            return s == vx::VxasCanced || s == vx::VxasCompleted || s == vx::VxasFaild;
        },
        limit);
}

inline bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
    const std::string right((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
    return x.good() == y.good() && left == right;
}

// A host stream that keeps (or only counts) the bytes written to it and
// where the first write began. Written on a transfer's thread.
class TRecordingStream : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxStream> {
public:
    bool keep = true;
    std::string bytes;
    std::atomic<std::int64_t> written{0};
    std::int64_t firstPosition = -1;

    vx::HRESULT Clear() override { return vx::S_OK; }
    vx::HRESULT Seek(std::int64_t offset, vx::TVxSeekOrigin) override
    {
        position_ = offset;
        return vx::S_OK;
    }
    vx::HRESULT Read(void*, std::int64_t, std::int64_t* result) override
    {
        *result = 0;
        return vx::S_OK;
    }
    vx::HRESULT Write(void* data, std::int64_t count, std::int64_t* result) override
    {
        if (firstPosition < 0)
            firstPosition = position_;
        if (keep)
            bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(count));
        position_ += count;
        written += count;
        *result = count;
        return vx::S_OK;
    }
    vx::HRESULT Clone(vx::IVxStream** result) override
    {
        *result = nullptr;
        return vx::E_NOTIMPL;
    }
    vx::HRESULT Copy(vx::IVxStream*, std::int64_t) override { return vx::E_NOTIMPL; }
    vx::HRESULT SaveToFile(const vx::WideString&) override { return vx::E_NOTIMPL; }
    vx::HRESULT LoadFromFile(const vx::WideString&) override { return vx::E_NOTIMPL; }
    vx::HRESULT Get_Size(std::int64_t* result) override
    {
        *result = position_;
        return vx::S_OK;
    }
    vx::HRESULT Set_Size(std::int64_t) override { return vx::S_OK; }
    vx::HRESULT Get_Position(std::int64_t* result) override
    {
        *result = position_;
        return vx::S_OK;
    }
    vx::HRESULT Set_Position(std::int64_t value) override
    {
        position_ = value;
        return vx::S_OK;
    }

private:
    std::int64_t position_ = 0;
};

// A TCP listener on 127.0.0.1 that accepts, counts and closes.
class TCountingListener {
public:
    TCountingListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 128);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(fd_, nullptr, nullptr);
                if (fd < 0)
                    return;
                ++accepted_;
                ::close(fd);
            }
        });
    }
    ~TCountingListener()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace vxtest
