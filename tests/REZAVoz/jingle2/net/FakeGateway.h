// A scripted UPnP gateway on 127.0.0.1 for the tests: an SSDP responder on a
// port of its own, and an HTTP server giving the device description and
// answering the WAN IP connection actions from a table of mappings. Threads of
// its own; the test reads what it saw under its lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vxtest {

class FakeGateway {
public:
    struct Entry {
        std::string client;
        std::int32_t internalPort = 0;
        std::int32_t lease = 0;
        std::string description;
    };
    struct Request {
        std::string path;
        std::string soapAction;
        std::string body;
    };
    // How the envelope of answers is written.
    enum class Envelope { S, SoapEnv, Default };

    FakeGateway();
    ~FakeGateway();

    std::uint16_t SsdpPort() const { return ssdpPort_; }
    std::uint16_t HttpPort() const { return httpPort_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

    // What the SSDP answers say; by default one answer pointing at /desc.xml.
    std::vector<std::string> ssdpAnswers;
    // Path -> description text; by default /desc.xml with a WAN IP connection at /ctl.
    std::map<std::string, std::string> descriptions;
    Envelope envelope = Envelope::S;
    std::string externalIP = "203.0.113.9";
    // A fault code for every entry query (0: answer from the table).
    std::int32_t entryFault = 0;
    // Every entry query finds a foreign mapping.
    bool allForeign = false;
    // A fault code for every AddPortMapping (0: accept).
    std::int32_t addFault = 0;

    std::mutex lock;
    std::condition_variable changed; // a request came
    std::map<std::pair<std::string, std::int32_t>, Entry> table; // (protocol, external port)
    std::vector<Request> requests;

    // The SSDP answer text for a LOCATION.
    static std::string SsdpAnswer(const std::string& location);
    // A description whose WAN IP connection has the control URL; URLBase
    // written when `urlBase` is given.
    static std::string Description(const std::string& controlUrl, const std::string* urlBase = nullptr);
    // Requests of an action so far.
    std::vector<Request> Seen(const std::string& action);
    // Waits up to `limit` until `count` requests of the action came; whether
    // they did.
    bool WaitSeen(const std::string& action, std::size_t count, std::chrono::milliseconds limit);

private:
    void SsdpLoop();
    void HttpLoop();
    std::string Answer(const std::string& request);
    std::string Soap(const std::string& action, const std::string& body, int* status);

    int ssdp_ = -1;
    int http_ = -1;
    std::uint16_t ssdpPort_ = 0;
    std::uint16_t httpPort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread ssdpThread_;
    std::thread httpThread_;
};

// The text of the first element of that name in the XML text.
std::string ElementText(const std::string& xml, const std::string& name);

} // namespace vxtest
