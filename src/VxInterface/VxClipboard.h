// The host's clipboard text for plugins: the program registers one service of
// type "/service/ui/clipboard" that offers IVxClipboard. Texts are UTF-16 on
// the interface; only plain text passes. Main thread only, both ways: a
// plugin calls from the main thread, and sinks are called on it.
#pragma once

#include "platform/disp/Dispatch.h"
#include "VxInterface/Events/VxService.h"

#include <cstdint>

namespace vx {

inline constexpr TVxServiceType SERVICE_UI_CLIPBOARD{u"/service/ui/clipboard", u"Clipboard",
                                                     u"The host's clipboard text"};

// Told of every new non-empty clipboard text, whoever put it there.
struct IVxClipboardSink : IDispatch {
    static constexpr GUID iid = "{C93113EE-D7FE-43D0-ACBE-FC9A1FFEE9FB}"_guid;
    virtual HRESULT TextChanged(const WideString& text) = 0;
};

struct IVxClipboard : IDispatch {
    static constexpr GUID iid = "{BF081A22-9B66-4DA9-A6B0-98276FEA6871}"_guid;
    // The clipboard's text; empty when it holds none.
    virtual HRESULT Get_Text(WideString* result) = 0;
    // Puts the text on the clipboard (an empty text changes nothing); the
    // sinks hear of it like of any other change.
    virtual HRESULT Set_Text(const WideString& value) = 0;
    // A sink hears of changes until it is removed by the returned handle.
    virtual HRESULT Advise(IVxClipboardSink* sink, std::int32_t* result) = 0;
    virtual HRESULT Unadvise(std::int32_t handle) = 0;
};

} // namespace vx
