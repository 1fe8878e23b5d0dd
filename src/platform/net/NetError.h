// Errors of the network layer. The kind tells the reader loop how a
// connection ended: a failure, a local close (cancelled) or a time-out.
#pragma once

#include "platform/com/Errors.h"

#include <string>

namespace vx {

class ENetError : public Exception {
public:
    enum class Kind { Failure, Cancelled, TimedOut };

    explicit ENetError(std::string message, Kind kind = Kind::Failure)
        : Exception(std::move(message)), kind_(kind) {}
    Kind ErrorKind() const noexcept { return kind_; }
    bool Cancelled() const noexcept { return kind_ == Kind::Cancelled; }
    bool TimedOut() const noexcept { return kind_ == Kind::TimedOut; }

private:
    Kind kind_;
};

// A failing system call; the message ends with the system's text.
[[noreturn]] void RaiseNetError(const std::string& what, int err);
// The connection was closed locally while an operation waited.
[[noreturn]] void RaiseCancelled();

// zlib errors of the compression layer.
class ECompressionError : public ENetError {
public:
    ECompressionError() : ENetError("Compression Error") {}
};

class EDecompressionError : public ENetError {
public:
    EDecompressionError() : ENetError("Decompression Error") {}
};

} // namespace vx
