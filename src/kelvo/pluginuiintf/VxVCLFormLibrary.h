// The interface of forms (the program's windows) with its events.
#pragma once

#include "kelvo/pluginuiintf/VxVCLLibrary.h"

namespace vx {

// Declares what plugins see of a form: one interface for its properties and a second one for its
// events. Both are written as list macros that take another macro X and apply it to every row, so
// one list can yield several pieces of code that stay in step. A row gives the kind of member, its
// name, its number and its type, or for an event its parameter list. The property list starts with
// the rows shared by the controls, then adds the form's own. The event numbers carry on where the
// property numbers stop, at 0x80D after 0x80C.
struct IVxVCLForm;

// PROP rows can be read and written, GET rows only read; the GET rows here all return objects. The
// numbers are written out because they do not follow from a row's position: AutoScroll is the
// fifth of the form's own rows, yet it has 0x7E4 and not 0x7DF + 4 = 0x7E3. Leave the numbers
// alone when rows are added or moved, since callers may hold them. The backslashes make the list
// one logical line, so a // comment inside it would swallow all the rows after it. Most types
// carry ::vx:: so that they resolve wherever the list is expanded.
#define VX_LIST_IVxVCLForm(X)                                                                                   \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(GET, ActiveControl, 0x7DF, ::vx::IVxVCLWinControl*)                                                       \
    X(PROP, Align, 0x7E0, ::vx::EVxVCLAlign)                                                                    \
    X(PROP, AlphaBlend, 0x7E1, WordBool)                                                                        \
    X(PROP, AlphaBlendValue, 0x7E2, std::int32_t)                                                               \
    X(PROP, AutoScroll, 0x7E4, WordBool)                                                                        \
    X(PROP, AutoSize, 0x7E5, WordBool)                                                                          \
    X(PROP, BiDiMode, 0x7E6, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, BorderStyle, 0x7E8, ::vx::EVxVCLFormBorderStyle)                                                    \
    X(PROP, BorderWidth, 0x7E9, std::int32_t)                                                                   \
    X(PROP, Caption, 0x7EA, WideString)                                                                         \
    X(PROP, ClientHeight, 0x7EB, std::int32_t)                                                                  \
    X(PROP, ClientWidth, 0x7EC, std::int32_t)                                                                   \
    X(PROP, Color, 0x7ED, std::int32_t)                                                                         \
    X(PROP, TransparentColor, 0x7EE, WordBool)                                                                  \
    X(PROP, TransparentColorValue, 0x7EF, std::int32_t)                                                         \
    X(PROP, Ctl3D, 0x7F1, WordBool)                                                                             \
    X(PROP, UseDockManager, 0x7F2, WordBool)                                                                    \
    X(PROP, DefaultMonitor, 0x7F3, ::vx::EVxVCLDefaultMonitor)                                                  \
    X(PROP, DockSite, 0x7F4, WordBool)                                                                          \
    X(PROP, DragKind, 0x7F5, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7F6, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7F7, WordBool)                                                                           \
    X(PROP, ParentFont, 0x7F8, WordBool)                                                                        \
    X(PROP, Font, 0x7F9, ::vx::IFont*)                                                                          \
    X(PROP, FormStyle, 0x7FA, ::vx::EVxVCLFormStyle)                                                            \
    X(PROP, HelpFile, 0x7FB, WideString)                                                                        \
    X(PROP, Icon, 0x7FC, ::vx::IVxPicture*)                                                                     \
    X(PROP, KeyPreview, 0x7FD, WordBool)                                                                        \
    X(PROP, OldCreateOrder, 0x7FF, WordBool)                                                                    \
    X(GET, ObjectMenuItem, 0x800, ::vx::IVxVCLMenuItem*)                                                        \
    X(PROP, ParentBiDiMode, 0x801, WordBool)                                                                    \
    X(PROP, PixelsPerInch, 0x802, std::int32_t)                                                                 \
    X(GET, PopupMenu, 0x803, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, Position, 0x804, ::vx::EVxVCLPosition)                                                              \
    X(PROP, PrintScale, 0x805, ::vx::EVxVCLPrintScale)                                                          \
    X(PROP, Scaled, 0x806, WordBool)                                                                            \
    X(PROP, ScreenSnap, 0x807, WordBool)                                                                        \
    X(PROP, ShowHint, 0x808, WordBool)                                                                          \
    X(PROP, SnapBuffer, 0x809, std::int32_t)                                                                    \
    X(PROP, Visible, 0x80A, WordBool)                                                                           \
    X(PROP, WindowState, 0x80B, ::vx::EVxVCLWindowState)                                                        \
    X(GET, WindowMenu, 0x80C, ::vx::IVxVCLMenuItem*)
// The GUID identifies this interface to plugins, and the COM rule is that an interface does not
// change once published under its GUID. In the event list below, VX_FM puts the sending form in
// front of the event's own parameters, and __VA_OPT__ adds the comma only if there are some:
// VX_FM() gives (::vx::IVxVCLForm * Sender), while VX_FM(std::int32_t Key) gives (::vx::IVxVCLForm
// * Sender, std::int32_t Key). The outer parentheses keep the commas inside, so X receives the
// whole parameter list as one argument. The events have a GUID of their own, apart from the
// form's.
VX_DECLARE_VCL_INTERFACE(IVxVCLForm, "{8C058A51-0430-43B0-A16A-D5691D562BAD}")

#define VX_FM(...) (::vx::IVxVCLForm * Sender __VA_OPT__(, ) __VA_ARGS__)
#define VX_LIST_IVxVCLEVENTForm(X)                                                                              \
    X(EVENT, OnActivate, 0x80D, VX_FM())                                                                        \
    X(EVENT, OnCanResize, 0x80E, VX_FM(std::int32_t NewWidth, std::int32_t NewHeight, WordBool Resize))         \
    X(EVENT, OnClick, 0x80F, VX_FM())                                                                           \
    X(EVENT, OnClose, 0x810, VX_FM())                                                                           \
    X(EVENT, OnCloseQuery, 0x811, VX_FM(WordBool CanClose))                                                     \
    X(EVENT, OnConstrainedResize, 0x812,                                                                        \
      VX_FM(std::int32_t MinWidth, std::int32_t MinHeight, std::int32_t MaxWidth, std::int32_t MaxHeight))      \
    X(EVENT, OnContextPopup, 0x813, VX_FM(WordBool Handled))                                                    \
    X(EVENT, OnCreate, 0x814, VX_FM())                                                                          \
    X(EVENT, OnDblClick, 0x815, VX_FM())                                                                        \
    X(EVENT, OnDestroy, 0x816, VX_FM())                                                                         \
    X(EVENT, OnDeactivate, 0x817, VX_FM())                                                                      \
    X(EVENT, OnDockDrop, 0x818, VX_FM(std::int32_t x, std::int32_t y))                                          \
    X(EVENT, OnDockOver, 0x819, VX_FM(std::int32_t x, std::int32_t y, WordBool Accept))                         \
    X(EVENT, OnDragDrop, 0x81A, VX_FM(std::int32_t x, std::int32_t y))                                          \
    X(EVENT, OnDragOver, 0x81B, VX_FM(std::int32_t x, std::int32_t y, WordBool Accept))                         \
    X(EVENT, OnEndDock, 0x81C, VX_FM(std::int32_t x, std::int32_t y))                                           \
    X(EVENT, OnGetSiteInfo, 0x81D, VX_FM(::vx::IVxVCLControl * DockClient, WordBool CanDock))                   \
    X(EVENT, OnHide, 0x81E, VX_FM())                                                                            \
    X(EVENT, OnHelp, 0x81F, VX_FM(std::int32_t Command, std::int32_t Data, WordBool CallHelp))                  \
    X(EVENT, OnKeyDown, 0x820, VX_FM(std::int32_t Key))                                                         \
    X(EVENT, OnKeyPress, 0x821, VX_FM(const WideString& Key))                                                   \
    X(EVENT, OnKeyUp, 0x822, VX_FM(std::int32_t Key))                                                           \
    X(EVENT, OnMouseDown, 0x823, VX_FM(std::int32_t x, std::int32_t y))                                         \
    X(EVENT, OnMouseMove, 0x824, VX_FM(std::int32_t x, std::int32_t y))                                         \
    X(EVENT, OnMouseUp, 0x825, VX_FM(std::int32_t x, std::int32_t y))                                           \
    X(EVENT, OnMouseWheel, 0x826, VX_FM(std::int32_t WheelDelta, WordBool Handled))                             \
    X(EVENT, OnMouseWheelDown, 0x827, VX_FM(WordBool Handled))                                                  \
    X(EVENT, OnMouseWheelUp, 0x828, VX_FM(WordBool Handled))                                                    \
    X(EVENT, OnPaint, 0x829, VX_FM())                                                                           \
    X(EVENT, OnResize, 0x82A, VX_FM())                                                                          \
    X(EVENT, OnShortCut, 0x82B, VX_FM(WordBool Handled))                                                        \
    X(EVENT, OnShow, 0x82C, VX_FM())                                                                            \
    X(EVENT, OnStartDock, 0x82D, VX_FM())                                                                       \
    X(EVENT, OnUnDock, 0x82E,                                                                                   \
      VX_FM(::vx::IVxVCLControl * Client, ::vx::IVxVCLWinControl * NewTarget, WordBool Allow))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTForm, "{1FFA090B-4145-42BA-829A-F8FD71E2F05F}")

} // namespace vx
