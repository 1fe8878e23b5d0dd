// A polling server on loopback in the manner of XEP-0025, for the tests of the
// HTTP polling stream and of the session over it. Runs its own thread.
#pragma once

#include "platform/net/NetTestSupport.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {


// Base64 of SHA-1, computed apart from the client's own code.
inline std::string KeyHash(const std::string& key)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    // The 20 digest bytes encode to 28 characters plus a closing NUL, so 64 bytes are ample; the
    // returned count leaves the NUL out.
    unsigned char out[64] = {};
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// Empty parts are kept: "a;;b" gives three, and an empty text gives one empty part. Answer relies
// on this when it takes the first part without a test.
inline std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1)
        parts.push_back(text.substr(start, pos - start));
    parts.push_back(text.substr(start));
    return parts;
}

// One post as the server saw it: "id;key[;newkey],xml".
struct PollRequest {
    std::string id;
    std::vector<std::string> keys;
    std::string xml;
    // Only a record for the test or the hook: Answer replies in the same way whether the key
    // matched or not.
    bool keyOk = false;
};

struct PollReply {
    int status = 200;
    // The "ID" cookie; none leaves the cookie out.
    std::optional<std::string> id;
    std::string body;
};

// A polling server in the manner of XEP-0025, one connection at a time. It
// opens a session on id "0", checks every key against the one before, takes
// a new key when one is sent, and answers with what the test queued. The
// hook may change any answer.
class FakePollServer {
public:
    using Hook = std::function<void(const PollRequest&, PollReply&)>;

    explicit FakePollServer(Hook hook = {}) : hook_(std::move(hook)), thread_([this] { Serve(); }) {}
    // Serve and ReadSome wait at most 20 ms per poll, so they soon see the flag. The join must
    // come before the members the thread uses are destroyed.
    ~FakePollServer()
    {
        stop_ = true;
        thread_.join();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/poll"; }
    // Texts queued between two polls are joined and leave together in the next answer.
    void Queue(const std::string& xml)
    {
        std::lock_guard lock(mutex_);
        outgoing_ += xml;
    }
    std::vector<PollRequest> Requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string ReceivedXml() const
    {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const PollRequest& r : requests_)
            all += r.xml;
        return all;
    }

    static constexpr const char* kSession = "8e1a:42";

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{listener_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const int fd = ::accept(listener_.Fd(), nullptr, nullptr);
            if (fd < 0)
                continue;
            // Returns when the peer closes, a send fails or the server stops; until then a second
            // client waits to be accepted.
            ServeConnection(fd);
            ::close(fd);
        }
    }

    // False once the peer closed or the server stops.
    bool ReadSome(int fd, std::string& buffer)
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    void ServeConnection(int fd)
    {
        std::string buffer;
        // One turn per request on a kept-alive connection. Bytes past the current body stay in the
        // buffer and begin the next request.
        for (;;) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
                if (!ReadSome(fd, buffer))
                    return;
            std::string head = buffer.substr(0, end);
            // Header names may come in any case, so a lowered copy is searched; the body is cut
            // from the untouched buffer because keys and XML depend on case.
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            std::size_t length = 0;
            // 15 is the length of "content-length:"; stoul skips the blank after it and stops at
            // the line end. Without the header the body counts as empty.
            if (const std::size_t cl = head.find("content-length:"); cl != std::string::npos)
                length = std::stoul(head.substr(cl + 15));
            while (buffer.size() < end + 4 + length)
                if (!ReadSome(fd, buffer))
                    return;
            const std::string body = buffer.substr(end + 4, length);
            buffer.erase(0, end + 4 + length);
            const std::string answer = Answer(body);
            std::size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    std::string Answer(const std::string& body)
    {
        PollRequest request;
        // "0;k1,<a/>" gives id "0", keys {"k1"} and xml "<a/>". Without a comma the whole body is
        // the head and the xml stays empty.
        const std::size_t comma = body.find(',');
        const std::vector<std::string> head = Split(body.substr(0, comma), ';');
        request.id = head[0];
        request.keys.assign(head.begin() + 1, head.end());
        request.xml = comma == std::string::npos ? std::string() : body.substr(comma + 1);

        PollReply reply;
        {
            std::lock_guard lock(mutex_);
            if (request.id == "0") {
                request.keyOk = request.keys.size() == 1;
                session_ = kSession;
            } else {
                // Keys are spent backwards along a hash chain: after key K, the next post must
                // carry a key whose hash is K.
                request.keyOk = !request.keys.empty() && request.id == session_ && KeyHash(request.keys[0]) == lastKey_;
            }
            // With two keys the last one starts a new chain, so the next post is checked against
            // it and not against the key just used.
            if (!request.keys.empty())
                lastKey_ = request.keys.back();
            reply.id = session_;
            reply.body = std::move(outgoing_);
            // A moved-from string has no specified content, so it is emptied explicitly.
            outgoing_.clear();
            requests_.push_back(request);
        }
        // Called on the server thread with the mutex released, so the hook may call Queue or
        // Requests without a deadlock. The request is already stored, and text queued here goes
        // out with the next answer.
        if (hook_)
            hook_(request, reply);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: text/xml\r\n";
        if (reply.id)
            out += "Set-Cookie: ID=" + *reply.id + "; Path=/\r\n";
        // The length is taken after the hook ran, so it fits a body the hook replaced.
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        return out;
    }

    Hook hook_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    // Guards the four members that follow, which the server thread shares with the test.
    mutable std::mutex mutex_;
    std::string session_;
    std::string lastKey_;
    std::string outgoing_;
    std::vector<PollRequest> requests_;
    // Must stay the last member: members are initialised in order of declaration, and the thread
    // uses the others as soon as it starts.
    std::thread thread_;
};

} // namespace vxtest
