// The byte stream a desktop engine reads, cut from the UDT messages of a
// Jingle desktop session: bytes are handed out in order across message
// boundaries until the session ends. The session's worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vx {

class TVxJingleMessageReader {
public:
    // Whether a message can be taken within the milliseconds.
    using WaitProc = std::function<bool(std::int32_t milliseconds)>;
    // Takes the next message into the buffer; its size.
    using ReceiveProc = std::function<std::size_t(char* buffer, std::size_t size)>;
    // Whether the session or its engine has ended.
    using EndedProc = std::function<bool()>;

    TVxJingleMessageReader(WaitProc wait, ReceiveProc receive, EndedProc ended);

    // Fills `buffer` with the next `count` bytes. Raises UDTSocketException
    // once the session has ended, also for bytes already received: a record
    // read after the end has no effect.
    void Read(void* buffer, std::size_t count);

private:
    WaitProc FWait;
    ReceiveProc FReceive;
    EndedProc FEnded;
    std::vector<char> FMessage; // the message being read
    std::size_t FMessageSize = 0;
    std::size_t FMessagePos = 0; // the read position in it
};

} // namespace vx
