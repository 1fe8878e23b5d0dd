// One peer's stored conversation as the program reads and writes it: the
// history browser, the export, the file-transfer records and the chat windows
// use it. Used only inside the program. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"

#include <cstdint>

namespace vx {

struct IVxMessageLog : IDispatch {
    static constexpr GUID iid = "{226F99B1-C0DF-4FF0-BA2B-AA225736D9AB}"_guid;
    virtual HRESULT Add(IVxXMPPMessage* pValMsg) = 0;
    // Rewrites the rows that carry the message's own time stamp; `stamp` is not used.
    virtual HRESULT Update(double stamp, IVxXMPPMessage* pValMsg) = 0;
    virtual HRESULT Delete(double stamp) = 0;
    // Deletes the rows the current filter selects (all without one).
    virtual HRESULT Clear() = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT JID(WideString* result) = 0;
    virtual HRESULT Count(std::int32_t* result) = 0;
    // The message at a position (0 the oldest) under the current filter;
    // nothing, and no error, outside the range.
    virtual HRESULT Item(std::int32_t index, IVxXMPPMessage** result) = 0;
    virtual HRESULT SetFilter(std::int32_t msgType, const WideString& ownResource, const WideString& peerResource,
                              double fromStamp, double toStamp, const WideString& subject,
                              const WideString& body) = 0;
    virtual HRESULT ResetFilter() = 0;
    virtual HRESULT GetResources(IVxWideStringList** result) = 0;
};

} // namespace vx
