/*
 * Throws the layer's common errors, adding the system's text for an errno value or the cancelled
 * kind.
 */
#include "platform/net/NetError.h"

#include <cstring>

namespace vx {

void RaiseNetError(const std::string& what, int err)
{
    throw ENetError(what + ": " + std::strerror(err));
}

void RaiseCancelled()
{
    throw ENetError("Connection closed locally", ENetError::Kind::Cancelled);
}

} // namespace vx
