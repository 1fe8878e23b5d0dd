// Answers of an HTTP polling server: the "ID" cookie of each answer and its
// body. A cookie either ends the connection with a reason or names the
// session, which must not change; the bodies go through the carry and the
// cutter as one text would.
#include "CutPieces.h"

#include "REZAVoz/oxel/stream/HttpThread.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Answers separated by 0xFF; in each, the cookie up to the first NUL.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    vxfuzz::ReaderFeed polled(vx::TStreamCutter::Limits{.maxStanza = 1u << 20});
    std::string bodies;
    std::string session = "0";
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view answer = input.substr(start, end - start);
        start = end + 1;
        const std::size_t nul = answer.find('\0');
        const std::string id(answer.substr(0, nul));
        const std::string_view body = nul == std::string_view::npos ? std::string_view() : answer.substr(nul + 1);

        const std::string error = vx::THttpThread::IdError(id);
        if (id.empty() && error.empty())
            std::abort(); // no session id is always an error
        if (!error.empty())
            break;
        if (session == "0")
            session = id;
        else if (id != session)
            break;
        bodies.append(body);
        if (!polled.Read(body))
            break;
    }

    vxfuzz::ReaderFeed whole(vx::TStreamCutter::Limits{.maxStanza = 1u << 20});
    whole.Read(bodies);
    if (!(polled.outcome == whole.outcome))
        std::abort();
    return 0;
}
