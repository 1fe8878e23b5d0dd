// The interfaces of page controls and their pages (tab sheets) with their events.
#pragma once

#include "kelvo/pluginuiintf/VxVCLLibrary.h"

namespace vx {

// Describes a page control, its tab sheets and the events of both as four interfaces, each written
// as a list macro of rows. A row gives the kind of member, its name, its number, and then a value
// type or a parenthesised parameter list; the macro passed in as X decides what code the row
// becomes. Calls go from the page control to its pages: TabSheets and NewTabSheet hand back a
// sheet through result, and ActivePage has one as its value. Events go the other way and carry the
// control they concern as Sender, the first parameter.
struct IVxVCLTabSheet;
// The rows name their types in qualified form, as in ::vx::IVxVCLPageControl, and a qualified name
// does not declare a type by itself, so the type has to be known wherever a list is expanded,
// though not where the list is merely defined. An incomplete type is enough, because the rows use
// it through pointers, which need neither its size nor its members. Keep it that way: a row taking
// one of these structs by value would need the full definition first, and the tab sheet and page
// control lists could then no longer be expanded freely in either order.
struct IVxVCLPageControl;

// Rows are joined by the backslash at each line end, so a // comment placed inside the list would
// swallow all the rows after it, and a lost backslash would end the list early. The numbers are
// written out, not counted: 0x7E3 is skipped between ImageIndex and PageIndex, and closing that
// gap would renumber later members. The sheet's own rows end at 0x7EA and its events start at
// 0x7EB, so the next number up is already in use by OnContextPopup. Kind does not follow from
// type: Font and PopupMenu are both interface pointers, yet one is a PROP row and the other a GET
// row.
#define VX_LIST_IVxVCLTabSheet(X)                                                                               \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, BorderWidth, 0x7DC, std::int32_t)                                                                   \
    X(PROP, Caption, 0x7DD, WideString)                                                                         \
    X(PROP, DragMode, 0x7DE, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7DF, WordBool)                                                                           \
    X(PROP, Font, 0x7E0, ::vx::IFont*)                                                                          \
    X(PROP, Highlighted, 0x7E1, WordBool)                                                                       \
    X(PROP, ImageIndex, 0x7E2, std::int32_t)                                                                    \
    X(PROP, PageIndex, 0x7E4, std::int32_t)                                                                     \
    X(PROP, ParentFont, 0x7E5, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7E6, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7E7, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ShowHint, 0x7E8, WordBool)                                                                          \
    X(PROP, TabVisible, 0x7E9, WordBool)                                                                        \
    X(PROP, Visible, 0x7EA, WordBool)
// The declaration receives just a name and an identifier, while the rows sit in a macro called
// VX_LIST_ plus that same name, so rename both together. By COM rules an identifier stands for a
// fixed set of members and signatures; changing rows under the same one breaks callers already
// built against it. The event lists further down pass a whole parameter list as one macro
// argument, which works because commas inside parentheses do not split arguments.
// VX_PG_XY(::vx::IVxVCLTabSheet), for instance, becomes (::vx::IVxVCLTabSheet * Sender,
// std::int32_t x, std::int32_t y), and VX_PG_XY_BOOL adds a last WordBool under the given name.
VX_DECLARE_VCL_INTERFACE(IVxVCLTabSheet, "{DF716F44-6C3B-4B39-9340-39D1141201EC}")

#define VX_PG_XY(S) (S * Sender, std::int32_t x, std::int32_t y)
#define VX_PG_XY_BOOL(S, B) (S * Sender, std::int32_t x, std::int32_t y, WordBool B)

#define VX_LIST_IVxVCLEVENTTabSheet(X)                                                                          \
    X(EVENT, OnContextPopup, 0x7EB, (::vx::IVxVCLTabSheet * Sender, WordBool Handled))                          \
    X(EVENT, OnDragDrop, 0x7EC, VX_PG_XY(::vx::IVxVCLTabSheet))                                                 \
    X(EVENT, OnDragOver, 0x7ED, VX_PG_XY_BOOL(::vx::IVxVCLTabSheet, Accept))                                    \
    X(EVENT, OnEndDrag, 0x7EE, VX_PG_XY(::vx::IVxVCLTabSheet))                                                  \
    X(EVENT, OnEnter, 0x7EF, (::vx::IVxVCLTabSheet * Sender))                                                   \
    X(EVENT, OnExit, 0x7F0, (::vx::IVxVCLTabSheet * Sender))                                                    \
    X(EVENT, OnHide, 0x7F1, (::vx::IVxVCLTabSheet * Sender))                                                    \
    X(EVENT, OnMouseDown, 0x7F2, VX_PG_XY(::vx::IVxVCLTabSheet))                                                \
    X(EVENT, OnMouseMove, 0x7F3, VX_PG_XY(::vx::IVxVCLTabSheet))                                                \
    X(EVENT, OnMouseUp, 0x7F4, VX_PG_XY(::vx::IVxVCLTabSheet))                                                  \
    X(EVENT, OnResize, 0x7F5, (::vx::IVxVCLTabSheet * Sender))                                                  \
    X(EVENT, OnShow, 0x7F6, (::vx::IVxVCLTabSheet * Sender))                                                    \
    X(EVENT, OnStartDrag, 0x7F7, (::vx::IVxVCLTabSheet * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTTabSheet, "{28D50CE0-0625-49CE-8F03-AFEDCCC0DCD3}")

#define VX_LIST_IVxVCLPageControl(X)                                                                            \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(GET, ActivePage, 0x7DC, ::vx::IVxVCLTabSheet*)                                                            \
    X(PROP, Align, 0x7DD, ::vx::EVxVCLAlign)                                                                    \
    X(PROP, BiDiMode, 0x7DF, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, DockSite, 0x7E1, WordBool)                                                                          \
    X(PROP, DragCursor, 0x7E2, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7E3, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7E4, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7E5, WordBool)                                                                           \
    X(PROP, Font, 0x7E6, ::vx::IFont*)                                                                          \
    X(PROP, HotTrack, 0x7E7, WordBool)                                                                          \
    X(GET, Images, 0x7E8, ::vx::IVxVCLImageList*)                                                               \
    X(PROP, MultiLine, 0x7E9, WordBool)                                                                         \
    X(PROP, OwnerDraw, 0x7EA, WordBool)                                                                         \
    X(PROP, ParentBiDiMode, 0x7EB, WordBool)                                                                    \
    X(PROP, ParentFont, 0x7EC, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7ED, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7EE, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, RaggedRight, 0x7EF, WordBool)                                                                       \
    X(PROP, ScrollOpposite, 0x7F0, WordBool)                                                                    \
    X(PROP, ShowHint, 0x7F1, WordBool)                                                                          \
    X(PROP, Style, 0x7F2, ::vx::EVxVCLTabStyle)                                                                 \
    X(PROP, TabHeight, 0x7F3, std::int32_t)                                                                     \
    X(PROP, TabIndex, 0x7F4, std::int32_t)                                                                      \
    X(PROP, TabOrder, 0x7F5, std::int32_t)                                                                      \
    X(PROP, TabPosition, 0x7F6, ::vx::EVxVCLTabPosition)                                                        \
    X(PROP, TabStop, 0x7F7, WordBool)                                                                           \
    X(PROP, TabWidth, 0x7F8, std::int32_t)                                                                      \
    X(PROP, Visible, 0x7F9, WordBool)                                                                           \
    X(GET, TabSheetCount, 0x81B, std::int32_t)                                                                  \
    X(GETI, TabSheets, 0x81C, (std::int32_t valIndex, ::vx::IVxVCLTabSheet * *result))                          \
    X(METHOD, NewTabSheet, 0x3E9, (std::int32_t valIndex, ::vx::IVxVCLTabSheet * *result))
VX_DECLARE_VCL_INTERFACE(IVxVCLPageControl, "{F102EC9B-BE99-44FF-8DE9-84924E43FC03}")

#define VX_LIST_IVxVCLEVENTPageControl(X)                                                                       \
    X(EVENT, OnChange, 0x7FA, (::vx::IVxVCLPageControl * Sender))                                               \
    X(EVENT, OnChanging, 0x7FB, (::vx::IVxVCLPageControl * Sender, WordBool AllowChange))                       \
    X(EVENT, OnContextPopup, 0x7FC, (::vx::IVxVCLPageControl * Sender, WordBool Handled))                       \
    X(EVENT, OnDockDrop, 0x7FD, VX_PG_XY(::vx::IVxVCLPageControl))                                              \
    X(EVENT, OnDockOver, 0x7FE, VX_PG_XY_BOOL(::vx::IVxVCLPageControl, Accept))                                 \
    X(EVENT, OnDragDrop, 0x7FF, VX_PG_XY(::vx::IVxVCLPageControl))                                              \
    X(EVENT, OnDragOver, 0x800, VX_PG_XY_BOOL(::vx::IVxVCLPageControl, Accept))                                 \
    X(EVENT, OnDrawTab, 0x801, (::vx::IVxVCLPageControl * Sender, std::int32_t TabIndex, WordBool Active))      \
    X(EVENT, OnEndDock, 0x802, VX_PG_XY(::vx::IVxVCLPageControl))                                               \
    X(EVENT, OnEndDrag, 0x803, VX_PG_XY(::vx::IVxVCLPageControl))                                               \
    X(EVENT, OnEnter, 0x804, (::vx::IVxVCLPageControl * Sender))                                                \
    X(EVENT, OnExit, 0x805, (::vx::IVxVCLPageControl * Sender))                                                 \
    X(EVENT, OnGetSiteInfo, 0x807,                                                                              \
      (::vx::IVxVCLPageControl * Sender, ::vx::IVxVCLControl * DockClient, WordBool CanDock))                   \
    X(EVENT, OnMouseDown, 0x808, VX_PG_XY(::vx::IVxVCLPageControl))                                             \
    X(EVENT, OnMouseMove, 0x809, VX_PG_XY(::vx::IVxVCLPageControl))                                             \
    X(EVENT, OnMouseUp, 0x80A, VX_PG_XY(::vx::IVxVCLPageControl))                                               \
    X(EVENT, OnResize, 0x80B, (::vx::IVxVCLPageControl * Sender))                                               \
    X(EVENT, OnStartDock, 0x80C, (::vx::IVxVCLPageControl * Sender))                                            \
    X(EVENT, OnStartDrag, 0x80D, (::vx::IVxVCLPageControl * Sender))                                            \
    X(EVENT, OnUnDock, 0x80E,                                                                                   \
      (::vx::IVxVCLPageControl * Sender, ::vx::IVxVCLControl * Client, ::vx::IVxVCLWinControl * NewTarget,      \
       WordBool Allow))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTPageControl, "{DF8381B2-B798-479D-99D0-C1B01400E0BD}")

} // namespace vx
