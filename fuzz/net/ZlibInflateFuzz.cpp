// Stream compression on outside input: arbitrary compressed bytes inflate or
// fail with the decompression error, a read never fills more than asked, and
// whatever is deflated inflates back whole however the reads are cut.
#include "ScriptedHandler.h"

#include "platform/net/ZlibIOHandler.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Reads until the peer closes or the read fails; what came out.
std::string Drain(vx::TZlibIOHandler& zlib, std::size_t want, bool& failed)
{
    std::string out;
    char buffer[4096];
    failed = false;
    try {
        for (;;) {
            const std::size_t n = zlib.Read(buffer, want);
            if (n > want)
                std::abort();
            if (n == 0)
                break;
            out.append(buffer, n);
            if (out.size() > (8u << 20))
                break; // enough to know it inflates
        }
    } catch (const vx::ENetError&) {
        failed = true;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + (data[0] & 63);
    const std::size_t want = 1 + (data[0] >> 6) * 1365; // 1 to 4096
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool failed = false;

    // The bytes as a compressed stream from the peer.
    {
        auto wire = std::make_unique<vxfuzz::ScriptedHandler>(payload, piece);
        vx::TZlibIOHandler zlib(std::move(wire));
        Drain(zlib, want, failed);
    }

    // The bytes as text: deflated by one side, inflated by the other.
    auto sink = std::make_unique<vxfuzz::ScriptedHandler>(std::string(), 1);
    auto* sent = sink.get();
    vx::TZlibIOHandler sender(std::move(sink));
    const std::size_t half = payload.size() / 2;
    sender.Write(std::string_view(payload).substr(0, half));
    sender.Write(std::string_view(payload).substr(half));
    vx::TZlibIOHandler receiver(std::make_unique<vxfuzz::ScriptedHandler>(sent->written, piece));
    if (Drain(receiver, want, failed) != payload || failed)
        std::abort();
    return 0;
}
