// Main thread only.
#include "kelvo/chatform/ChatWindowService.h"

#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxEventDispatch.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/chatform/ChatForm.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/faces/CustomFaceDatabase.h"

#include <QAction>
#include <QToolButton>

namespace vx::host {

namespace {

// A composer button as a click on it: a toggle button changes its state
// first. Runs while the button is disabled too; the composer's handlers
// check what they need themselves.
void Press(QToolButton* button)
{
    if (!button)
        return;
    if (button->isCheckable())
        button->toggle();
    emit button->clicked(button->isChecked());
}

// A menu item runs only while it is enabled.
void Press(QAction* item)
{
    if (item && item->isEnabled())
        item->trigger();
}

} // namespace

HRESULT TVxChatWindowService::Execute(TVxChatWindowCommand valCommand)
{
    return SafeCall([&] {
        TfrmChat* frame = FFrame;
        if (!frame)
            return;
        TfrmSend* composer = frame->frmSend;
        switch (valCommand) {
        case VxcwcSendFile:
            frame->btnSendFileClick();
            break;
        case VxcwcHistory:
            frame->btnMessageLogClick();
            break;
        case VxcwcInvite:
            frame->btnInviteClick();
            break;
        case VxcwcAudio:
            Press(frame->miAudioCall);
            break;
        case VxcwcVideo:
            Press(frame->miVideoCall);
            break;
        case VxcwcAudioVideoSet:
            Press(frame->miAVSetGuide);
            break;
        case VxcwcFace:
            Press(composer->btnSmileyAdd);
            break;
        case VxcwcFont:
            Press(composer->btnFont);
            break;
        case VxcwcLink:
            Press(composer->btnUrl);
            break;
        case VxcwcPicture:
            Press(composer->btnImage);
            break;
        case VxcwcCutScreen:
            Press(composer->btnScreen);
            break;
        case VxcwcSendMessage:
            Press(composer->btnSend);
            break;
        }
    });
}

HRESULT TVxChatWindowService::AppendMessageLog(const WideString& valMessage, WordBool valIsHtml)
{
    return SafeCall([&] {
        if (!FFrame)
            return;
        // The caller may be a side panel's page: its HTML is outside HTML.
        if (valIsHtml)
            FFrame->memRecive->InsertOutsideHtml(valMessage);
        else
            FFrame->memRecive->InsertText(valMessage);
    });
}

HRESULT TVxChatWindowService::InsertImage(const WideString& valImage)
{
    return SafeCall([&] {
        if (!FFrame)
            return;
        TfrmSend* composer = FFrame->frmSend;
        composer->FocusEditor();
        // Stored under the digest of its bytes; a missing file stores nothing.
        WideString id;
        if (TVxCustomFaceDatabase* faces = CustomFaceDatabase())
            OleCheck(faces->InsertFile(valImage, &id));
        if (!id.empty())
            composer->InsertPicture(id, u"jingle");
    });
}

HRESULT TVxChatWindowService::Get_JID(WideString* result)
{
    return SafeCall([&] { *result = FFrame ? FFrame->JID() : WideString(); });
}

HRESULT TVxChatWindowService::Get_XMPPSession(IDispatch** result)
{
    *result = nullptr;
    return SafeCall([&] {
        if (const ComPtr<IVxXMPPSession> session = GetXMPPSession())
            *result = ComPtr<IDispatch>(session.Get()).Detach();
    });
}

HRESULT TVxChatWindowService::Get_EventDispatch(IVxEventDispatch** result)
{
    *result = nullptr;
    return SafeCall([&] {
        ComPtr<IVxEventDispatch> bus(EventDispatchObject());
        *result = bus.Detach();
    });
}

} // namespace vx::host
