// The viewing side of a remote-assistance offer behind IVxXMPPVNCClient: the
// session object fills it from the offer and hands it to the host, which may
// refuse or end it. Main thread.
#pragma once

#include "REZAVoz/assistance/AssistanceTypes.h"
#include "VxCommon/VxComObj.h"

namespace vx {

class TJabberSessionLink;
class TXMLTag;

class TVxXMPPVNCClient : public VxImplements<TVxDispatchObject, IVxXMPPVNCClient> {
public:
    // Answers go through the library's core session.
    TVxXMPPVNCClient();
    // Answers go through the given session, which must outlive this object.
    explicit TVxXMPPVNCClient(TJabberSessionLink& session);
    ~TVxXMPPVNCClient() override;

    // Takes sender, packet id, stream id and the offered screen from the
    // offering IQ; a screen value that is not a number is left as it was.
    void ParserTag(const TXMLTag& iq);

    // Viewing comes with the desktop engine; until then Accept answers E_NOTIMPL.
    HRESULT Accept(std::int64_t valDrawWnd) override;
    // Refuses the offer (403 forbidden, "Offer Declined"); the state stays.
    HRESULT Deny() override;
    // Without a viewing thread there is no control to ask for or give back.
    HRESULT RequestControl() override;
    HRESULT StopControl() override;
    // Ends the session: state XMPPsisTerminate.
    HRESULT Terminate() override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Width(std::int32_t* result) override;
    HRESULT Get_Height(std::int32_t* result) override;
    HRESULT Get_State(TVxSISessionState* result) override;
    HRESULT Get_Controled(WordBool* result) override;

    const WideString& PacketID() const noexcept { return FPacketID; }
    const WideString& StreamID() const noexcept { return FStreamID; }
    std::int32_t BitsPerPel() const noexcept { return FBitsPerPel; }

private:
    // Stores the state and announces a change to the host.
    void SetState(TVxSISessionState value);

    TJabberSessionLink* FSession; // none when the library had no session
    TVxSISessionState FState = XMPPsisInitiate;
    std::int32_t FEHVNCStatusChange = 0;
    WideString FJID;
    WideString FPacketID;
    WideString FStreamID;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    std::int32_t FBitsPerPel = 0;
};

} // namespace vx
