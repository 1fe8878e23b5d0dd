/*
 * Keeps four paths into a message's child elements as function-local statics: each is compiled on
 * its first call, and later calls return the same object.
 */
#include "REZAVoz/oxel/xml/MessagePaths.h"

namespace vx {

const TXPLite& XP_MSGXDATA()
{
    static const TXPLite path(u"/message/x[@xmlns=\"jabber:x:data\"]");
    return path;
}

const TXPLite& XP_MSGCOMPOSING()
{
    static const TXPLite path(u"/message/*[@xmlns=\"jabber:x:event\"]/composing");
    return path;
}

const TXPLite& XP_MSGDELAY()
{
    static const TXPLite path(u"/message/x[@xmlns=\"jabber:x:delay\"]");
    return path;
}

const TXPLite& XP_XOOB()
{
    static const TXPLite path(u"/message/x[@xmlns=\"jabber:x:oob\"]");
    return path;
}

} // namespace vx
