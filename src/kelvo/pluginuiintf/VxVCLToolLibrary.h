// The interfaces of tool buttons and tool bars with their events.
#pragma once

#include "kelvo/pluginuiintf/VxVCLLibrary.h"

namespace vx {

// Describes a tool bar, its buttons and the events of both as four interfaces, using one list
// macro of rows per interface. A caller starts at the tool bar, reads ButtonCount, and gets a
// button through the result parameter of Buttons or NewToolButton; from then on it works on that
// button's own members. Events come back on two levels: a button's events have the button as
// Sender, while the bar's events have the bar as Sender and, where one button is concerned, add
// its pointer, its index or both. The button interface is declared before the bar's because the
// bar's rows refer to it.
struct IVxVCLToolButton;
// The bar's numbers fall into separate ranges: its own properties run from 0x7DC to 0x802 with a
// few gaps, its events from 0x803 to 0x821, and the button access rows follow at 0x828 and 0x829.
// NewToolButton has the far lower 0x3E9 yet is the last row, so a row's place says nothing about
// its number. Among the customizing events, OnCustomizeCanInsert and OnCustomizeCanDelete identify
// the button by Index, OnCustomizeAdded and OnCustomizeDelete by pointer, and OnCustomizeNewButton
// carries both, so a handler cannot be moved from one to another without changing its parameters.
struct IVxVCLToolBar;

// Numbers have a meaning only together with their interface: 0x7E5 is Enabled on a button but
// Ctl3D on the tool bar, whose own Enabled is 0x7EF. Copying a row from one list to the other
// therefore means choosing a new number, not just checking the name. This list runs without a gap
// from 0x7DD to 0x7F0 and the button's events go on from 0x7F1, so it has no unused number in
// between for another property. Wrap stands between PopupMenu and ShowHint, out of alphabetical
// order, because the rows follow their numbers; sorting them by name would mix the two up.
#define VX_LIST_IVxVCLToolButton(X)                                                                             \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, AllowAllUp, 0x7DD, WordBool)                                                                        \
    X(PROP, AutoSize, 0x7DE, WordBool)                                                                          \
    X(PROP, Caption, 0x7DF, WideString)                                                                         \
    X(PROP, Down, 0x7E0, WordBool)                                                                              \
    X(PROP, DragCursor, 0x7E1, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7E2, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7E3, ::vx::EVxVCLDragMode)                                                              \
    X(GET, DropdownMenu, 0x7E4, ::vx::IVxVCLPopupMenu*)                                                         \
    X(PROP, Enabled, 0x7E5, WordBool)                                                                           \
    X(PROP, Grouped, 0x7E6, WordBool)                                                                           \
    X(PROP, ImageIndex, 0x7E7, std::int32_t)                                                                    \
    X(PROP, Indeterminate, 0x7E8, WordBool)                                                                     \
    X(PROP, Marked, 0x7E9, WordBool)                                                                            \
    X(GET, MenuItem, 0x7EA, ::vx::IVxVCLMenuItem*)                                                              \
    X(PROP, ParentShowHint, 0x7EB, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7EC, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, Wrap, 0x7ED, WordBool)                                                                              \
    X(PROP, ShowHint, 0x7EE, WordBool)                                                                          \
    X(PROP, Style, 0x7EF, ::vx::EVxVCLToolButtonStyle)                                                          \
    X(PROP, Visible, 0x7F0, WordBool)
// The rows have to be in place before this use, since macros are looked up where they are
// expanded. Macros also ignore namespaces, so the list names and the VX_TB_XY helper stay visible
// to whatever includes this header; the TB prefix keeps that helper apart from the VX_PG_XY of the
// page controls, which has the same body. VX_TB_XY fits events that carry just Sender, x and y.
// OnDockOver and OnDragOver are spelled out because they add Accept, and a button's events are
// spelled out throughout. A changed parameter list alters the interface, which by COM rules calls
// for a new identifier.
VX_DECLARE_VCL_INTERFACE(IVxVCLToolButton, "{2CAEE80A-AC49-41BC-919B-B725B20A0C42}")

#define VX_LIST_IVxVCLEVENTToolButton(X)                                                                        \
    X(EVENT, OnClick, 0x7F1, (::vx::IVxVCLToolButton * Sender))                                                 \
    X(EVENT, OnContextPopup, 0x7F2, (::vx::IVxVCLToolButton * Sender, WordBool Handled))                        \
    X(EVENT, OnDragDrop, 0x7F3, (::vx::IVxVCLToolButton * Sender, std::int32_t x, std::int32_t y))              \
    X(EVENT, OnDragOver, 0x7F4,                                                                                 \
      (::vx::IVxVCLToolButton * Sender, std::int32_t x, std::int32_t y, WordBool Accept))                       \
    X(EVENT, OnEndDock, 0x7F5, (::vx::IVxVCLToolButton * Sender, std::int32_t x, std::int32_t y))               \
    X(EVENT, OnEndDrag, 0x7F6, (::vx::IVxVCLToolButton * Sender, std::int32_t x, std::int32_t y))               \
    X(EVENT, OnMouseDown, 0x7F7, (::vx::IVxVCLToolButton * Sender, std::int32_t x, std::int32_t y))             \
    X(EVENT, OnMouseMove, 0x7F8, (::vx::IVxVCLToolButton * Sender, std::int32_t x, std::int32_t y))             \
    X(EVENT, OnMouseUp, 0x7F9, (::vx::IVxVCLToolButton * Sender, std::int32_t x, std::int32_t y))               \
    X(EVENT, OnStartDock, 0x7FA, (::vx::IVxVCLToolButton * Sender))                                             \
    X(EVENT, OnStartDrag, 0x7FB, (::vx::IVxVCLToolButton * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTToolButton, "{075A8DB4-E0D5-4786-90B9-C9E407ABD389}")

#define VX_LIST_IVxVCLToolBar(X)                                                                                \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, Align, 0x7DC, ::vx::EVxVCLAlign)                                                                    \
    X(PROP, AutoSize, 0x7DE, WordBool)                                                                          \
    X(PROP, BorderWidth, 0x7DF, std::int32_t)                                                                   \
    X(PROP, ButtonHeight, 0x7E0, std::int32_t)                                                                  \
    X(PROP, ButtonWidth, 0x7E1, std::int32_t)                                                                   \
    X(PROP, Caption, 0x7E2, WideString)                                                                         \
    X(PROP, Color, 0x7E3, std::int32_t)                                                                         \
    X(PROP, Ctl3D, 0x7E5, WordBool)                                                                             \
    X(PROP, Customizable, 0x7E6, WordBool)                                                                      \
    X(GET, DisabledImages, 0x7E7, ::vx::IVxVCLImageList*)                                                       \
    X(PROP, DockSite, 0x7E8, WordBool)                                                                          \
    X(PROP, DragCursor, 0x7E9, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7EA, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7EB, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, EdgeInner, 0x7ED, ::vx::EVxVCLEdgeStyle)                                                            \
    X(PROP, EdgeOuter, 0x7EE, ::vx::EVxVCLEdgeStyle)                                                            \
    X(PROP, Enabled, 0x7EF, WordBool)                                                                           \
    X(PROP, Flat, 0x7F0, WordBool)                                                                              \
    X(PROP, Font, 0x7F1, ::vx::IFont*)                                                                          \
    X(PROP, HideClippedButtons, 0x7F2, WordBool)                                                                \
    X(GET, HotImages, 0x7F3, ::vx::IVxVCLImageList*)                                                            \
    X(GET, Images, 0x7F4, ::vx::IVxVCLImageList*)                                                               \
    X(PROP, Indent, 0x7F5, std::int32_t)                                                                        \
    X(PROP, List, 0x7F6, WordBool)                                                                              \
    X(PROP, ParentColor, 0x7F8, WordBool)                                                                       \
    X(PROP, ParentFont, 0x7F9, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7FA, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7FB, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ShowCaptions, 0x7FC, WordBool)                                                                      \
    X(PROP, ShowHint, 0x7FD, WordBool)                                                                          \
    X(PROP, TabOrder, 0x7FE, std::int32_t)                                                                      \
    X(PROP, TabStop, 0x7FF, WordBool)                                                                           \
    X(PROP, Transparent, 0x800, WordBool)                                                                       \
    X(PROP, Visible, 0x801, WordBool)                                                                           \
    X(PROP, Wrapable, 0x802, WordBool)                                                                          \
    X(GET, ButtonCount, 0x828, std::int32_t)                                                                    \
    X(GETI, Buttons, 0x829, (std::int32_t valIndex, ::vx::IVxVCLToolButton * *result))                          \
    X(METHOD, NewToolButton, 0x3E9, (std::int32_t valIndex, ::vx::IVxVCLToolButton * *result))
VX_DECLARE_VCL_INTERFACE(IVxVCLToolBar, "{7AA4214F-C540-412F-A2B2-559848A724B0}")

#define VX_TB_XY(S) (S * Sender, std::int32_t x, std::int32_t y)
#define VX_LIST_IVxVCLEVENTToolBar(X)                                                                           \
    X(EVENT, OnAdvancedCustomDraw, 0x803, (::vx::IVxVCLToolBar * Sender, WordBool DefaultDraw))                 \
    X(EVENT, OnAdvancedCustomDrawButton, 0x804,                                                                 \
      (::vx::IVxVCLToolBar * Sender, ::vx::IVxVCLToolButton * Button, WordBool DefaultDraw))                    \
    X(EVENT, OnClick, 0x805, (::vx::IVxVCLToolBar * Sender))                                                    \
    X(EVENT, OnContextPopup, 0x806, (::vx::IVxVCLToolBar * Sender, WordBool Handled))                           \
    X(EVENT, OnCustomDraw, 0x807, (::vx::IVxVCLToolBar * Sender, WordBool DefaultDraw))                         \
    X(EVENT, OnCustomDrawButton, 0x808,                                                                         \
      (::vx::IVxVCLToolBar * Sender, ::vx::IVxVCLToolButton * Button, WordBool DefaultDraw))                    \
    X(EVENT, OnCustomizeAdded, 0x809, (::vx::IVxVCLToolBar * Sender, ::vx::IVxVCLToolButton * Button))          \
    X(EVENT, OnCustomizeCanInsert, 0x80A, (::vx::IVxVCLToolBar * Sender, std::int32_t Index, WordBool Allow))   \
    X(EVENT, OnCustomizeCanDelete, 0x80B, (::vx::IVxVCLToolBar * Sender, std::int32_t Index, WordBool Allow))   \
    X(EVENT, OnCustomized, 0x80C, (::vx::IVxVCLToolBar * Sender))                                               \
    X(EVENT, OnCustomizeDelete, 0x80D, (::vx::IVxVCLToolBar * Sender, ::vx::IVxVCLToolButton * Button))         \
    X(EVENT, OnCustomizing, 0x80E, (::vx::IVxVCLToolBar * Sender))                                              \
    X(EVENT, OnCustomizeNewButton, 0x80F,                                                                       \
      (::vx::IVxVCLToolBar * Sender, std::int32_t Index, ::vx::IVxVCLToolButton * Button))                      \
    X(EVENT, OnCustomizeReset, 0x810, (::vx::IVxVCLToolBar * Sender))                                           \
    X(EVENT, OnDblClick, 0x811, (::vx::IVxVCLToolBar * Sender))                                                 \
    X(EVENT, OnDockDrop, 0x812, VX_TB_XY(::vx::IVxVCLToolBar))                                                  \
    X(EVENT, OnDockOver, 0x813, (::vx::IVxVCLToolBar * Sender, std::int32_t x, std::int32_t y, WordBool Accept)) \
    X(EVENT, OnDragDrop, 0x814, VX_TB_XY(::vx::IVxVCLToolBar))                                                  \
    X(EVENT, OnDragOver, 0x815, (::vx::IVxVCLToolBar * Sender, std::int32_t x, std::int32_t y, WordBool Accept)) \
    X(EVENT, OnEndDock, 0x816, VX_TB_XY(::vx::IVxVCLToolBar))                                                   \
    X(EVENT, OnEndDrag, 0x817, VX_TB_XY(::vx::IVxVCLToolBar))                                                   \
    X(EVENT, OnEnter, 0x818, (::vx::IVxVCLToolBar * Sender))                                                    \
    X(EVENT, OnExit, 0x819, (::vx::IVxVCLToolBar * Sender))                                                     \
    X(EVENT, OnGetSiteInfo, 0x81A,                                                                              \
      (::vx::IVxVCLToolBar * Sender, ::vx::IVxVCLControl * DockClient, WordBool CanDock))                       \
    X(EVENT, OnMouseDown, 0x81B, VX_TB_XY(::vx::IVxVCLToolBar))                                                 \
    X(EVENT, OnMouseMove, 0x81C, VX_TB_XY(::vx::IVxVCLToolBar))                                                 \
    X(EVENT, OnMouseUp, 0x81D, VX_TB_XY(::vx::IVxVCLToolBar))                                                   \
    X(EVENT, OnResize, 0x81E, (::vx::IVxVCLToolBar * Sender))                                                   \
    X(EVENT, OnStartDock, 0x81F, (::vx::IVxVCLToolBar * Sender))                                                \
    X(EVENT, OnStartDrag, 0x820, (::vx::IVxVCLToolBar * Sender))                                                \
    X(EVENT, OnUnDock, 0x821,                                                                                   \
      (::vx::IVxVCLToolBar * Sender, ::vx::IVxVCLControl * Client, ::vx::IVxVCLWinControl * NewTarget,          \
       WordBool Allow))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTToolBar, "{209E5C1B-BBEC-4053-B2D7-AB50FC2BF36A}")

} // namespace vx
