// The chat window service of the program's type library VxMainLibrary: what
// plugins do with one one-to-one conversation. Member order is the vtable
// order. Declarations only.
#pragma once

#include "VxCommon/VxSDK.h"

#include <cstdint>

namespace vx {

// What a plugin asks a one-to-one chat window to do (IVxChatWindowService.Execute):
// 0x1000..0x3000 the window's tool bar, 0x4001..0x4003 its media menu,
// 0x5000..0xA000 the composer's buttons.
enum TVxChatWindowCommand : std::int32_t {
    VxcwcSendFile = 0x1000,
    VxcwcHistory = 0x2000,
    VxcwcInvite = 0x3000,
    VxcwcAudio = 0x4001,
    VxcwcVideo = 0x4002,
    VxcwcAudioVideoSet = 0x4003,
    VxcwcFace = 0x5000,
    VxcwcFont = 0x6000,
    VxcwcLink = 0x7000,
    VxcwcPicture = 0x8000,
    VxcwcCutScreen = 0x9000,
    VxcwcSendMessage = 0xA000,
};

// One one-to-one conversation as plugins drive it; once its window is gone
// every member does nothing (JID empty).
struct IVxChatWindowService : IDispatch {
    static constexpr GUID iid = "{1F9EBB46-31DC-464E-A922-F3B2796DF3C1}"_guid;
    virtual HRESULT Execute(TVxChatWindowCommand valCommand) = 0;
    // Pasted into the conversation view at its caret (text escaped); neither
    // stored nor sent.
    virtual HRESULT AppendMessageLog(const WideString& valMessage, WordBool valIsHtml) = 0;
    // Stores the picture file as a custom face and inserts it into the composer.
    virtual HRESULT InsertImage(const WideString& valImage) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_XMPPSession(IDispatch** result) = 0;
    virtual HRESULT Get_EventDispatch(IVxEventDispatch** result) = 0;
};

} // namespace vx
