// TVxXMPPTime: the clock of a discovered entity, asked with urn:xmpp:time
// when the entity lists it and with jabber:iq:time otherwise. The ask waits
// for the answer in a nested pump of the main thread's loop. Main thread only.
#pragma once

#include "REZAVoz/discovery/VxXMPPService.h"

namespace vx {

class TVxXMPPTime : public VxImplements<TVxXMPPBaseService, IVxXMPPTime> {
public:
    using VxImplements::VxImplements;

    // Local and remote: the entity's time as local time; UTC: the same moment in UTC.
    HRESULT QueryTime(TVxXMPPTimeType valTimeType, double* result) override;
};

} // namespace vx
