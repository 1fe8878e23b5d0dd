// A connection layer for fuzz targets: reads hand out the script in pieces of
// a fixed size, writes are kept. Single thread.
#pragma once

#include "platform/net/IOHandler.h"
#include "platform/net/NetError.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vxfuzz {

class ScriptedHandler final : public vx::IOHandler {
public:
    ScriptedHandler(std::string script, std::size_t piece) : script_(std::move(script)), piece_(std::max<std::size_t>(piece, 1)) {}

    std::size_t Read(char* buffer, std::size_t size) override
    {
        if (closed_)
            throw vx::ENetError("closed");
        const std::size_t n = std::min({size, piece_, script_.size() - pos_});
        std::memcpy(buffer, script_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void Write(std::string_view data) override
    {
        if (closed_)
            throw vx::ENetError("closed");
        written.append(data);
    }
    void Close() noexcept override { closed_ = true; }

    std::size_t Consumed() const noexcept { return pos_; }
    const std::string& Script() const noexcept { return script_; }
    std::string written;

private:
    std::string script_;
    std::size_t piece_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

} // namespace vxfuzz
