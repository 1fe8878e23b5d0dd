// The message pool's filter: each filter sees every message the pool takes in
// and every message the user sends, in the order of registration, until one
// says it handled the message. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

namespace vx {

struct IVxMessageFilter : IDispatch {
    static constexpr GUID iid = "{2AEDC695-8A2F-4258-AF61-6A60E7F0A931}"_guid;
    virtual HRESULT Process(IVxXMPPMessage* pValMsg, WordBool* handled) = 0;
};

} // namespace vx
