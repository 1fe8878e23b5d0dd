// Stream compression (zlib) over the layer underneath: one deflate stream for
// sending, one inflate stream for receiving. Each Write ends on a sync flush,
// so the peer can inflate every stanza as it arrives. A Read never produces
// more than the caller's buffer and never holds more than 64 KiB of
// compressed input, however far the data inflates.
#pragma once

#include "platform/net/IOHandler.h"

#include <zlib.h>

#include <memory>
#include <vector>

namespace vx {

class TZlibIOHandler final : public IOHandler {
public:
    static constexpr std::size_t kBufferSize = 0x10000;

    // Raises ECompressionError / EDecompressionError when zlib cannot start.
    explicit TZlibIOHandler(std::unique_ptr<IOHandler> wrapped);
    ~TZlibIOHandler() override;

    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view data) override;
    void Close() noexcept override;

private:
    std::unique_ptr<IOHandler> _wrapped;
    z_stream _inrec{};
    z_stream _outrec{};
    std::vector<unsigned char> _inbuf;
    std::vector<unsigned char> _outbuf;
    // The last inflate filled the caller's buffer: zlib may hold more output.
    bool _outputPending = false;
};

} // namespace vx
