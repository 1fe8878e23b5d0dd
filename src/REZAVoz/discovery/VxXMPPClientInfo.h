// TVxXMPPClientInfo: what another client says of itself (idle time, local
// time, software name, version and system), asked with three queries and
// reported once all have answered; for the own client the values are filled
// locally. TVxXMPPRegistration submits a new account with the plain
// registration fields and waits for the answer. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <cstdint>
#include <string>

namespace vx {

class TXMLTag;

// Registration refused: required fields missing, or the user name taken.
inline constexpr HRESULT XMPP_E_NOT_ACCEPTABLE = MakeHResult(0x80049DD6);
inline constexpr HRESULT XMPP_E_REG_CONFLICT = MakeHResult(0x80049DD9);

class TVxXMPPClientInfo : public VxImplements<TVxDispatchObject, IVxXMPPClientInfo> {
public:
    // Registers "/event/xmpp/clientinfo/fetchresult".
    TVxXMPPClientInfo(const WideString& jid, bool isSelf);
    ~TVxXMPPClientInfo() override;

    HRESULT Fetch() override;
    HRESULT Get_Name(WideString* result) override;
    HRESULT Get_Version(WideString* result) override;
    HRESULT Get_IdleTime(std::int32_t* result) override;
    HRESULT Get_LocalTime(WideString* result) override;
    HRESULT Get_OS(WideString* result) override;

private:
    enum class Query { Last, EntityTime, LegacyTime, Version };
    void Ask(Query query);
    void Answered(Query query, std::uint32_t fetch, TXMLTag* tag);
    void Report(bool complete);

    WideString FJID;
    bool FIsSelf = false;
    std::int32_t FIdleTime = 0;
    WideString FLocalTime;
    WideString FName;
    WideString FVersion;
    WideString FOS;
    bool FFetchLastResult = false;
    bool FFetchTimeResult = false;
    bool FFetchVersionResult = false;
    // Counts fetches: answers to an earlier one are not counted.
    std::uint32_t FFetch = 0;
    std::int32_t FEHFetchResult = 0;
    TVxModuleObject FModuleObject;
};

class TVxXMPPRegistration : public VxImplements<TVxDispatchObject, IVxXMPPRegistration> {
public:
    HRESULT Start(const WideString& valUser, const WideString& valPass, const WideString& valEmail) override;

private:
    TVxModuleObject FModuleObject;
};

// A date-time as the user's short date and long time text.
WideString DisplayDateTime(double localTime);

} // namespace vx
