// Main thread only.
#include "kelvo/plugins/FrameFunction.h"

#include "kelvo/core/MessageBoxes.h"

namespace vx::host {

namespace {

// Carries out what plugins ask of the host, passing chat requests to a replaceable callback and
// message boxes to the host's own functions. The callback lives in a static made on first use, so
// it can be set before or after the shared instance exists. SafeCall turns exceptions into failure
// codes, so they do not cross the interface.
TVxOpenChatWithText& OpenChat()
{
    static TVxOpenChatWithText open;
    return open;
}

} // namespace

void SetOpenChatWithText(TVxOpenChatWithText open) { OpenChat() = std::move(open); }

HRESULT TVxFrameFunction::Execute(TVxCommandType command, const Variant& wParam, const Variant& lParam, Variant*)
{
    return SafeCall([&] {
        if (command != VxctShowChatBox || !wParam.IsString())
            return;
        // Works on a copy, so the stored callback may be replaced while this call is still
        // running.
        const TVxOpenChatWithText open = OpenChat();
        if (!open)
            throw Exception("There is no chat window router");
        open(wParam.ToString(), lParam.IsNothing() ? WideString() : lParam.ToString());
    });
}

HRESULT TVxFrameFunction::ShowMessageBox(const WideString& caption, const WideString& text, TVxVxMessageBoxType kind,
                                         TVxMessageBoxResult* result)
{
    return SafeCall([&] {
        // No answer until a choice gives one; a caller that wants none may pass no pointer.
        TVxMessageBoxResult answer = VxmrCancel;
        // The last argument does not follow the order of the cases: warnings pass 2 and errors 1.
        // Plain boxes and unknown kinds leave the answer at VxmrCancel.
        switch (kind) {
        case VxmtNormal: host::ShowMessageBox(caption, text, 0); break;
        case VxmtWarning: host::ShowMessageBox(caption, text, 2); break;
        case VxmtError: host::ShowMessageBox(caption, text, 1); break;
        case VxmtNormalChoice: answer = ConfirmBox(caption, text, 0) ? VxmrYes : VxmrNo; break;
        case VxmtWarningChoice: answer = ConfirmBox(caption, text, 2) ? VxmrYes : VxmrNo; break;
        case VxmtErrorChoice: answer = ConfirmBox(caption, text, 1) ? VxmrYes : VxmrNo; break;
        default: break;
        }
        if (result)
            *result = answer;
    });
}

HRESULT TVxFrameFunction::ShowNotifyMessage(const WideString&, const WideString&, std::int32_t) { return S_OK; }

IVxFrameFunction* GetFrameFunction()
{
    // The static keeps one reference for good; the returned pointer is borrowed, and a caller that
    // keeps it adds its own.
    static const ComPtr<TVxFrameFunction> instance = MakeCom<TVxFrameFunction>();
    return instance.Get();
}

} // namespace vx::host
