// A DNS server on UDP loopback that answers SRV questions from a script.
#pragma once

#include "platform/net/SrvRecord.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class FakeDns {
public:
    enum class Mode { Answer, ServerFailure, NoSuchName, Silent };

    explicit FakeDns(Mode mode, std::vector<vx::SrvRecord> records = {});
    ~FakeDns();
    FakeDns(const FakeDns&) = delete;
    FakeDns& operator=(const FakeDns&) = delete;

    // "127.0.0.1:port", as a name-server entry.
    std::string Address() const;
    // The names asked so far.
    std::vector<std::string> Questions();

private:
    void Serve();

    Mode mode_;
    std::vector<vx::SrvRecord> records_;
    int fd_ = -1;
    int stopFd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> questions_;
    std::thread thread_;
};

} // namespace vxtest
