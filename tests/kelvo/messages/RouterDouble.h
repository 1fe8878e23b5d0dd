// A chat-window router for tests that opens nothing and finds no window;
// tests override the members they watch. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/messages/MsgConcentrator.h"

namespace vxtest {

// Answers each call of the chat-window router with success and does nothing else except fill the
// out parameters. Code under test therefore runs down its success path without a window appearing.
// A test derives from it and overrides just the calls it wants to record or answer differently.
class RouterDouble : public vx::VxImplementsUnknown<vx::TVxInterfacedObject, vx::IVxMsgConcentrator> {
public:
    using HRESULT = vx::HRESULT;
    using WideString = vx::WideString;
    HRESULT OpenChat(const WideString&) override { return vx::S_OK; }
    HRESULT OpenChatWithText(const WideString&, const WideString&) override { return vx::S_OK; }
    HRESULT OpenTempRoom(const WideString&, const WideString&, vx::IVxWideStringList*) override { return vx::S_OK; }
    HRESULT OpenRoomAndInvite(vx::IVxXMPPBKConference*, vx::IVxWideStringList*) override { return vx::S_OK; }
    // Success comes with a null widget, so a caller has to look at the pointer as well as the
    // result code.
    HRESULT OpenRoom(vx::IVxXMPPConferenceRoom*, QWidget** result) override { return *result = nullptr, vx::S_OK; }
    HRESULT ShowFileOffer(vx::IVxXMPPFileTransferRecv*) override { return vx::S_OK; }
    HRESULT SendFileTo(const WideString&) override { return vx::S_OK; }
    HRESULT ShowJingleSession(const WideString&, vx::IUnknown*) override { return vx::S_OK; }
    HRESULT CloseAll() override { return vx::S_OK; }
    HRESULT GetCount(std::int32_t* result) override { return *result = 0, vx::S_OK; }
    // VARIANT_FALSE agrees with the count of 0 above.
    HRESULT HasWindow(const WideString&, vx::WordBool* result) override { return *result = vx::VARIANT_FALSE, vx::S_OK; }
    HRESULT DeliverMessage(const WideString&, vx::IVxXMPPMessage*) override { return vx::S_OK; }
};

} // namespace vxtest
