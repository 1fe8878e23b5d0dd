// The interfaces of the program's titled button panels and their sets, with
// their events.
#pragma once

#include "kelvo/pluginuiintf/VxVCLLibrary.h"

namespace vx {

struct IVxVCLBtnPanel;
struct IVxVCLButtonPages;

// The seven placing members a panel and a panel set begin with.
#define VX_LIST_PLACED_OBJECT(X)                                                                                \
    X(PROP, Name, 0x7D1, WideString)                                                                            \
    X(PROP, Tag, 0x7D2, std::int32_t)                                                                           \
    X(PROP, Left, 0x7D3, std::int32_t)                                                                          \
    X(PROP, Top, 0x7D4, std::int32_t)                                                                           \
    X(PROP, Width, 0x7D5, std::int32_t)                                                                         \
    X(PROP, Height, 0x7D6, std::int32_t)                                                                        \
    X(PROP, Cursor, 0x7D7, std::int32_t)

// FramePanel: the wrapper itself as IVxVCLWindow, whose Hwnd is the native
// window of the panel's content panel, the parent for a plugin's own window.
#define VX_LIST_IVxVCLBtnPanel(X)                                                                               \
    VX_LIST_PLACED_OBJECT(X)                                                                                    \
    X(PROP, Hint, 0x7D8, WideString)                                                                            \
    X(PROP, Title, 0x7D9, WideString)                                                                           \
    X(GETI, FramePanel, 0x7DA, (::vx::IVxVCLWindow * *result))
VX_DECLARE_VCL_INTERFACE(IVxVCLBtnPanel, "{68BC75E6-DCF0-4774-AC4E-F9088701BCFD}")

#define VX_LIST_IVxVCLEventBtnPanel(X)                                                                          \
    X(EVENT, OnShow, 0x7E5, (::vx::IVxVCLBtnPanel * Sender))                                                    \
    X(EVENT, OnHide, 0x7E6, (::vx::IVxVCLBtnPanel * Sender))                                                    \
    X(EVENT, OnTitleClick, 0x7E7, (::vx::IVxVCLBtnPanel * Sender))                                              \
    X(EVENT, OnResize, 0x7E8, (::vx::IVxVCLBtnPanel * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEventBtnPanel, "{CCD53351-CB4D-467E-881D-F743BB5D03C7}")

#define VX_LIST_IVxVCLButtonPages(X)                                                                            \
    X(METHOD, NewPanel, 0x3E9, (std::int32_t valIndex, ::vx::IVxVCLBtnPanel * *result))                         \
    X(METHOD, RemovePanel, 0x3EA, (std::int32_t valIndex))                                                      \
    VX_LIST_PLACED_OBJECT(X)                                                                                    \
    X(PROP, Hint, 0x7D8, WideString)                                                                            \
    X(GET, PanelCount, 0x7E6, std::int32_t)                                                                     \
    X(GETI, Panels, 0x7E7, (std::int32_t valIndex, ::vx::IVxVCLBtnPanel * *result))
VX_DECLARE_VCL_INTERFACE(IVxVCLButtonPages, "{3CBF786D-302F-4716-A7AE-5BAF033E8A24}")

// OnChanging: the decision so far in *pvalAllowd (-1 allow, 0 refuse), which
// the sink may change; the last sink's answer stands.
#define VX_LIST_IVxVCLEventButtonPages(X)                                                                       \
    X(EVENT, OnChanging, 0x7E5, (::vx::IVxVCLButtonPages * Sender, WordBool * pvalAllowd))                      \
    X(EVENT, OnChange, 0x7E6, (::vx::IVxVCLButtonPages * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEventButtonPages, "{149C11C1-74EA-4705-B8E4-EE90278AFBE3}")

} // namespace vx
