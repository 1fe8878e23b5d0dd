// TVxXMPPIQ: the request/response object of the service objects. It holds a
// query element, a recipient, a type, an id and a time-out and sends them over
// the core's IQ tracking, either with a callback or waiting for the answer in
// a nested pump of the main thread's loop. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <functional>
#include <memory>
#include <string>

namespace vx {

// "get", "set", "result", "error", indexed by TVxXMPPIQType.
inline constexpr const char16_t* VxXMPPIQTypeArray[4] = {u"get", u"set", u"result", u"error"};

class TVxXMPPIQ {
public:
    // (event, answer): "xml" with the answer, or "timeout" or
    // "/session/disconnected" without one. Called exactly once.
    using TCallback = std::function<void(const std::string& event, TXMLTag* tag)>;

    // A "query" element, 5 seconds, a fresh id of the core session.
    TVxXMPPIQ();
    virtual ~TVxXMPPIQ();
    TVxXMPPIQ(const TVxXMPPIQ&) = delete;
    TVxXMPPIQ& operator=(const TVxXMPPIQ&) = delete;

    // Sends; the answer arrives later on the main thread. The object may be
    // freed right after. Raises E_INVALIDARG for a type outside the table.
    virtual void SendAsync(TCallback callback);
    // Sends and pumps the main thread's messages until the answer: returns it
    // (owned by this object, of any type, "error" included), or raises
    // 0x80049D0C without an answer in time and 0x80049E3E without a connection.
    virtual TXMLTag* SendSync();

    const WideString& ID() const noexcept { return FID; }
    void SetID(WideString id) { FID = std::move(id); }
    TVxXMPPIQType IQType() const noexcept { return FIQType; }
    void SetIQType(TVxXMPPIQType type) noexcept { FIQType = type; }
    int TimeOut() const noexcept { return FTimeOut; }
    void SetTimeOut(int seconds) noexcept { FTimeOut = seconds; }
    const WideString& XMLNS() const noexcept { return FXMLNS; }
    // Also the query element's "xmlns".
    void SetXMLNS(const WideString& ns);
    TXMLTag& QueryTag() noexcept { return *FQueryTag; }
    // Takes the place of the query element.
    void SetQueryTag(std::unique_ptr<TXMLTag> tag) { FQueryTag = std::move(tag); }
    TXMLTag* ResultTag() const noexcept { return FResultTag.get(); }
    const WideString& ToJID() const noexcept { return FToJID; }
    void SetToJID(WideString jid) { FToJID = std::move(jid); }

private:
    WideString FID;
    TVxXMPPIQType FIQType = XMPPiqGet;
    int FTimeOut = 5;
    WideString FXMLNS;
    std::unique_ptr<TXMLTag> FQueryTag;
    std::unique_ptr<TXMLTag> FResultTag;
    WideString FToJID;
};

// Result codes of an exchange.
inline constexpr HRESULT XMPP_E_TIMEOUT = MakeHResult(0x80049D0C);
inline constexpr HRESULT XMPP_E_NOT_CONNECTED = MakeHResult(0x80049E3E);

} // namespace vx
