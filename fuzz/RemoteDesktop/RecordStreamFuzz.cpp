// Fuzz target: a record stream as a peer sends it, read by the viewer (first
// byte even) or by the sharer (odd) until the stream ends or breaks.
#include "REZAVoz/RemoteDesktop/RDClient.h"
#include "REZAVoz/RemoteDesktop/RDDesktop.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

class NoScreen final : public rd::IRDScreenSource {
public:
    bool Open(const rd::TRDRect&) override { return false; }
    int BytesPerPixel() const override { return 4; }
    void Capture(const rd::TRDRect&, std::uint8_t*) override {}
    void WaitForChanges(rd::TRgnObject&) override {}
    void Wake() override {}
    void Close() override {}
};

class NoInput final : public rd::IRDInputSink {
public:
    void MoveTo(int, int) override {}
    void Button(int, bool) override {}
    void Wheel(bool) override {}
    void Key(std::uint32_t, bool) override {}
    void SetClipboardText(const std::string&) override {}
};

struct EndOfStream : std::runtime_error {
    EndOfStream() : std::runtime_error("end of stream") {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool viewer = (data[0] & 1) == 0;
    std::vector<std::uint8_t> stream(data + 1, data + size);
    // Screens of at most 255 x 255 keep the runs quick; the size bound has tests of its own.
    if (viewer && stream.size() >= 5)
        stream[2] = stream[4] = 0;
    const std::uint8_t* p = stream.data();
    std::size_t left = stream.size();
    auto recv = [&](void* buffer, std::size_t count) {
        if (count > left)
            throw EndOfStream();
        std::memcpy(buffer, p, count);
        p += count;
        left -= count;
    };
    auto send = [](const void*, std::size_t) {};
    try {
        if (viewer) {
            rd::TRDClient client;
            client.InitClient(0, recv, send);
            client.ReadServerInfo();
            while (client.ReadCommand()) {
            }
        } else {
            rd::TRDDeskTop desk(std::make_unique<NoScreen>(), std::make_unique<NoInput>());
            desk.InitDesktop({0, 0, 64, 48}, recv, send);
            desk.OnControlRequest = [](rd::TRDDeskTop& d) { d.StartControl(); };
            for (;;)
                desk.ProcessRequest();
        }
    } catch (const rd::ERDProtocolError&) {
    } catch (const EndOfStream&) {
    }
    return 0;
}
