/*
 * Finds the hosts and ports that serve a domain by asking name servers for SRV records.
 * GetSRVRecord does the blocking work: it passes over servers that fail or give nothing usable,
 * and orders the first usable answer. StartSrvLookup runs that on a thread of its own and hands
 * the result over through Synchronize, unless a replacement starter is set, which then takes over
 * the whole request.
 */
#include "platform/net/SrvLookup.h"

#include "platform/net/NameServers.h"
#include "platform/net/NetError.h"
#include "platform/net/SrvQuery.h"
#include "platform/sys/Thread.h"

#include <algorithm>
#include <cctype>

namespace vx {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The DNS root may arrive as "." or as an empty text; both mean that there is no host.
bool IsRoot(const std::string& target) { return target.empty() || target == "."; }

// Keeps its own copies of the arguments, because StartSrvLookup returns while the look-up is still
// running.
class SrvLookupThread final : public Thread {
public:
    SrvLookupThread(std::string srvName, std::string hostName, SrvResultHandler onResult, SrvLookupOptions options)
        : srvName_(std::move(srvName)), hostName_(std::move(hostName)), onResult_(std::move(onResult)),
          options_(std::move(options))
    {
    }

protected:
    void Execute() override
    {
        const SrvLookupResult result = GetSRVRecord(srvName_, hostName_, options_);
        // The lambda refers to a local result, so Synchronize must not return before the call has
        // run.
        Synchronize([&] { onResult_(result); });
    }

private:
    std::string srvName_;
    std::string hostName_;
    SrvResultHandler onResult_;
    SrvLookupOptions options_;
};

} // namespace

SrvLookupResult GetSRVRecord(const std::string& srvName, const std::string& hostName,
                             const SrvLookupOptions& options, const Cancellation* cancel)
{
    SrvLookupResult result;
    result.host = hostName;
    const std::vector<std::string> servers = options.servers.empty() ? NameServerList() : options.servers;
    const std::string name = Lower(srvName);
    for (const auto& server : servers) {
        std::vector<SrvRecord> records;
        try {
            // The time-out applies to each server anew: with the default of 3000 ms, three silent
            // servers take about 9 seconds.
            records = QuerySrv(server, name, options.timeout, cancel);
        } catch (const ENetError& e) {
            // A cancel ends the whole look-up; any other network error only moves on to the next
            // server.
            if (e.Cancelled())
                throw;
            continue;
        }
        // Must come before the filter below, which would remove this lone record and make a clear
        // refusal look like an empty answer.
        if (records.size() == 1 && IsRoot(records.front().target)) {
            result.noService = true;
            return result;
        }
        // Among several records a root target is merely unusable and is dropped; if nothing
        // remains, the next server is asked.
        std::erase_if(records, [](const SrvRecord& r) { return IsRoot(r.target); });
        if (records.empty())
            continue;
        result.targets = OrderSrvRecords(std::move(records), options.random ? options.random : DefaultRandomPick());
        result.found = true;
        // The ordered list is not empty here, so its first entry can stand as the choice.
        result.host = result.targets.front().target;
        result.port = result.targets.front().port;
        return result;
    }
    return result;
}

namespace {

SrvLookupStarter& Starter()
{
    // Built on first use, so it is ready even if a static initialiser elsewhere calls in early.
    // There is no lock around it.
    static SrvLookupStarter starter;
    return starter;
}

} // namespace

void SetSrvLookupStarter(SrvLookupStarter starter) { Starter() = std::move(starter); }

void StartSrvLookup(const std::string& srvName, const std::string& hostName, SrvResultHandler onResult,
                    SrvLookupOptions options)
{
    if (Starter()) {
        // The replacement also gets the name in lower case, as the real query would, but not the
        // options.
        Starter()(Lower(srvName), hostName, std::move(onResult));
        return;
    }
    auto thread = Thread::Create<SrvLookupThread>(Lower(srvName), hostName, std::move(onResult), std::move(options));
    // Set before Start, because the thread may finish before this function goes on.
    thread->SetFreeOnTerminate(true);
    thread->Start();
}

} // namespace vx
