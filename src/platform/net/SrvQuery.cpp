/*
 * Sends one SRV query through c-ares and drives it on the calling thread until the callback marks
 * the answer done. Each round asks c-ares for its sockets, polls them together with the
 * cancellation descriptor, and hands the ready ones back. The callback parses the message into the
 * shared Answer, and the final status is turned into records or an ENetError after the loop.
 */
#include "platform/net/SrvQuery.h"

#include "platform/net/AresChannel.h"
#include "platform/net/NetError.h"

#include <poll.h>

#include <vector>

namespace vx {

namespace {

struct Answer {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<SrvRecord> records;
};

void OnAnswer(void* arg, int status, int, unsigned char* buffer, int length)
{
    auto* answer = static_cast<Answer*>(arg);
    answer->done = true;
    answer->status = status;
    if (status != ARES_SUCCESS)
        return;
    // The parse status replaces the query's, so a malformed message ends up as a failed query.
    answer->status = ParseSrvAnswer(buffer, length, answer->records);
}

} // namespace

int ParseSrvAnswer(const unsigned char* buffer, int length, std::vector<SrvRecord>& records)
{
    ares_srv_reply* list = nullptr;
    const int status = ares_parse_srv_reply(buffer, length, &list);
    // The rows are copied because the c-ares list is freed just below.
    for (auto* r = list; r; r = r->next)
        records.push_back({r->priority, r->weight, r->port, r->host ? r->host : ""});
    if (list)
        ares_free_data(list);
    return status;
}

std::vector<SrvRecord> QuerySrv(const std::string& server, const std::string& name,
                                std::chrono::milliseconds timeout, const Cancellation* cancel)
{
    AresChannel channel(timeout);
    if (ares_set_servers_ports_csv(channel.Get(), server.c_str()) != ARES_SUCCESS)
        throw ENetError("Not a DNS server address: " + server);

    Answer answer;
    constexpr int kClassIn = 1;
    constexpr int kTypeSrv = 33;
    // c-ares may call OnAnswer before this returns, for example for a name it cannot encode, so
    // the loop tests `done` before it waits.
    ares_query(channel.Get(), name.c_str(), kClassIn, kTypeSrv, &OnAnswer, &answer);
    while (!answer.done) {
        if (cancel)
            cancel->Check();
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel.Get(), socks, ARES_GETSOCK_MAXNUM);
        std::vector<pollfd> fds;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            // A slot without events holds no socket, and its entry in `socks` is not to be read.
            if (events)
                fds.push_back({socks[i], events, 0});
        }
        timeval tv{};
        timeval max{1, 0};
        ares_timeout(channel.Get(), &max, &tv);
        // Waits until the next c-ares time-out, at most one second. The extra millisecond makes up
        // for the division: 250400 microseconds become 251 ms, where 250 would wake too early.
        const int ms = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000) + 1;
        const std::size_t count = fds.size();
        // Added after `count` was taken, so it wakes the poll but is not passed to c-ares below.
        if (cancel)
            fds.push_back({cancel->Fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), ms);
        if (cancel)
            cancel->Check();
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            const pollfd& f = fds[i];
            if (f.revents == 0)
                continue;
            any = true;
            // Errors and hang-ups count as readable: c-ares then meets the failure in its own
            // read.
            const bool readable = f.revents & (POLLIN | POLLERR | POLLHUP);
            ares_process_fd(channel.Get(), readable ? f.fd : ARES_SOCKET_BAD,
                            (f.revents & POLLOUT) ? f.fd : ARES_SOCKET_BAD);
        }
        // With no socket ready, this call lets c-ares handle expired time-outs; without it a
        // silent server would keep the loop running.
        if (!any)
            ares_process_fd(channel.Get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    if (answer.status == ARES_ENODATA || (answer.status == ARES_SUCCESS && answer.records.empty()))
        throw ENetError("No SRV records");
    if (answer.status != ARES_SUCCESS)
        throw ENetError("SRV query to " + server + " failed: " + ares_strerror(answer.status),
                        answer.status == ARES_ETIMEOUT ? ENetError::Kind::TimedOut : ENetError::Kind::Failure);
    return answer.records;
}

} // namespace vx
