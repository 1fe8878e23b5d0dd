// The byte stream of a desktop session's UDT messages. Worker thread.
#include "REZAVoz/jingle2/VxJingleMessageReader.h"

#include "REZAVoz/jingle2/VxJingleThread.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vx {

namespace {

// A receive buffer holds any message the peer may send.
constexpr std::size_t kReadBuffer = 1048576;
// The slice a wait for a message lasts, so that the end of the session stops it.
constexpr std::int32_t kWaitSliceMs = 100;

} // namespace

TVxJingleMessageReader::TVxJingleMessageReader(WaitProc wait, ReceiveProc receive, EndedProc ended)
    : FWait(std::move(wait)), FReceive(std::move(receive)), FEnded(std::move(ended))
{
}

void TVxJingleMessageReader::Read(void* buffer, std::size_t count)
{
    char* out = static_cast<char*>(buffer);
    while (count > 0) {
        // Looked at before every piece, buffered or not: records already
        // received are not handed on once the session ended.
        if (FEnded())
            throw UDTSocketException("the desktop session ended");
        if (FMessagePos == FMessageSize) {
            if (!FWait(kWaitSliceMs))
                continue;
            if (FMessage.size() < kReadBuffer)
                FMessage.resize(kReadBuffer);
            FMessageSize = FReceive(FMessage.data(), FMessage.size());
            FMessagePos = 0;
            continue;
        }
        const std::size_t n = std::min(count, FMessageSize - FMessagePos);
        std::memcpy(out, FMessage.data() + FMessagePos, n);
        FMessagePos += n;
        out += n;
        count -= n;
    }
}

} // namespace vx
