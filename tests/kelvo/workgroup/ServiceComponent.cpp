/*
 * Logs in to the server as an external component and then serves stanzas on a thread of its own.
 * The constructor does the whole handshake on the caller's thread and starts the reader last, so a
 * refused login throws with no thread running. The reader collects bytes in a buffer, TakeStanzas
 * cuts the complete elements out of it, and each is recorded, passed to the handler and followed
 * by a wake of the creator's loop.
 */
#include "kelvo/workgroup/ServiceComponent.h"

#include "harness/RawConnection.h"
#include "support/XmppServer.h"

#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <stdexcept>

namespace vxtest {

// Tracks the nesting depth tag by tag and cuts wherever it returns to zero. From "<a><b/></a><c>"
// it returns "<a><b/></a>" and leaves "<c>", which is scanned again from its start once more bytes
// have come.
std::vector<std::string> TakeStanzas(std::string& buffer)
{
    std::vector<std::string> out;
    size_t pos = 0, start = std::string::npos, consumed = 0;
    int depth = 0;
    while ((pos = buffer.find('<', pos)) != std::string::npos) {
        const size_t close = buffer.find('>', pos);
        if (close == std::string::npos)
            break;
        const std::string_view tag(buffer.data() + pos, close - pos + 1);
        // The stream header stays open for the whole connection, so counting it would keep the
        // depth from ever reaching zero.
        if (tag.starts_with("<?") || tag.starts_with("<stream:stream")) {
            consumed = close + 1;
        } else if (tag.starts_with("</stream:stream")) {
            consumed = close + 1;
        } else if (tag.starts_with("</")) {
            if (--depth == 0) {
                out.push_back(buffer.substr(start, close + 1 - start));
                consumed = close + 1;
            }
        } else {
            if (depth == 0)
                start = pos;
            if (!tag.ends_with("/>"))
                ++depth;
            else if (depth == 0) {
                out.push_back(std::string(tag));
                consumed = close + 1;
            }
        }
        pos = close + 1;
    }
    buffer.erase(0, consumed);
    return out;
}

ServiceComponent::ServiceComponent(const std::string& host, Handler handler, const std::string& portKey)
    : host_(host), handler_(std::move(handler))
{
    const XmppServer& server = XmppServer::Get();
    connection_ = std::make_unique<RawConnection>(server.Host(),
                                                  static_cast<std::uint16_t>(std::stoi(server.Value(portKey))));
    connection_->Send("<?xml version='1.0'?><stream:stream xmlns='jabber:component:accept' "
                      "xmlns:stream='http://etherx.jabber.org/streams' to='" + host + "'>");
    const std::string header = connection_->ReadUntil(">");
    const size_t at = header.find("id='") != std::string::npos ? header.find("id='") : header.find("id=\"");
    if (at == std::string::npos)
        throw std::runtime_error("component stream without id: " + header);
    // Both quote styles make the prefix four characters long, so the same offset serves either.
    const std::string id = header.substr(at + 4, header.find_first_of("'\"", at + 4) - at - 4);
    const std::string proof = id + server.Value("XMPP_COMPONENT_SECRET");
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(proof.data()), proof.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    connection_->Send("<handshake>" + hex + "</handshake>");
    const std::string answer = connection_->ReadUntil("<handshake/>");
    if (answer.find("<handshake/>") == std::string::npos)
        throw std::runtime_error("component handshake refused: " + answer);
    thread_ = std::thread([this] { Run(); });
}

ServiceComponent::~ServiceComponent()
{
    stop_ = true;
    // The reader sees the flag after at most one 50 ms poll, or once its current handler returns.
    // Joining first means it no longer uses the connection when the stream is closed.
    thread_.join();
    try {
        connection_->Send("</stream:stream>");
    } catch (const std::exception&) {
    }
}

void ServiceComponent::Send(const std::string& xml)
{
    std::lock_guard lock(sendMutex_);
    connection_->Send(xml);
}

std::vector<std::string> ServiceComponent::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void ServiceComponent::Run()
{
    std::string buffer;
    while (!stop_) {
        pollfd p{connection_->Fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = recv(connection_->Fd(), chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, static_cast<size_t>(n));
        for (const std::string& text : TakeStanzas(buffer)) {
            {
                // Released before the handler runs, so a handler may call Received without locking
                // itself out.
                std::lock_guard lock(mutex_);
                received_.push_back(text);
            }
            // Text that does not parse is still recorded and still wakes the loop, but never
            // reaches the handler.
            if (auto tag = vx::CreateTagFromXML(vx::Utf8ToWide(text)); tag && handler_)
                handler_(*tag, *this);
            if (loop_)
                loop_->Wake();
        }
    }
}

} // namespace vxtest
