// The history export (the history window's Export) of one peer's log of
// 10,000 / 100,000 / 1,000,000 messages, as the archive and as the page:
// the time of each (wall and this process's CPU, the figure that waits for
// no one else on a shared machine) and the growth of the process's peak
// resident memory beside the output's size. Three runs each, the median with min-max.
// Usage: kelvo_history_export_bench [messages...]. Main thread only.
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/MessageLogPersistent.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char16_t* kPeer = u"alice@kelvo.local";

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The peak resident memory starts again from the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Print(const char* what, std::int64_t n, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-36s %8lld  median %10.3f  min %10.3f  max %10.3f  %s\n", what, static_cast<long long>(n),
                values[values.size() / 2], values.front(), values.back(), unit);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};
    const fs::path dir = fs::temp_directory_path() / ("kelvo-export-bench-" + std::to_string(getpid()));
    FakeLogin login;
    for (const std::int64_t n : sizes) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The store as a login opens it, filled in transactions of 10,000.
        auto state = std::make_shared<TVxMessageStore>();
        state->Host = login.Host();
        state->Database =
            std::make_unique<sqlite::TSQLiteDatabase>((dir / "Messages.db").string(), 15000, MessageStoreKey(login.Own));
        state->Counts.Open(state->Db());
        const auto log = MakeCom<TVxDataBaseMessageLog2>(state, kPeer);
        state->Search.Open(state->Db(), {log->TableName()}, {});
        auto m = Message(u"alice@kelvo.local/pc", login.OwnFull, u"");
        for (std::int64_t i = 0; i < n; ++i) {
            if (i % 10000 == 0) {
                state->Db().Commit();
                state->Db().Execute(u"BEGIN");
            }
            m->Body = u"message number " + Utf8ToWide(std::to_string(i)) + u" about <nothing> in particular";
            m->Stamp = 46000 + static_cast<double>(i) / 86400.0;
            if (Failed(log->Add(m.Get())))
                return 1;
        }
        state->Db().Commit();
        for (const char* ext : {"xml", "htm"}) {
            std::vector<double> seconds, cpu, peak, size;
            for (int r = 0; r < 3; ++r) {
                const fs::path file = dir / (std::string("export.") + ext);
                auto persistent = MakeCom<TVxXMLMessageLogPersistent>();
                ResetPeak();
                const long before = StatusKiB("VmRSS:");
                const auto start = Clock::now();
                const double cpuStart = CpuSeconds();
                if (Failed(persistent->Save(log.Get(), Utf8ToWide(file.string()), nullptr)))
                    return 1;
                seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                cpu.push_back(CpuSeconds() - cpuStart);
                peak.push_back(static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0);
                size.push_back(static_cast<double>(fs::file_size(file)) / 1048576.0);
            }
            const std::string what = std::string("export as .") + ext;
            Print((what + ", time").c_str(), n, seconds, "s");
            Print((what + ", CPU time").c_str(), n, cpu, "s");
            Print((what + ", peak memory growth").c_str(), n, peak, "MiB");
            Print((what + ", output").c_str(), n, size, "MiB");
        }
    }
    fs::remove_all(dir);
    return 0;
}
