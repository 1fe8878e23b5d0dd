// Member tables of the plugin UI interfaces, expanded from their lists.
#include "kelvo/pluginuiintf/VxVCLLibrary.h"
#include "kelvo/pluginuiintf/VxVCLPanelLibrary.h"
#include "kelvo/pluginuiintf/VxVCLToolLibrary.h"
#include "kelvo/pluginuiintf/VxVCLPageLibrary.h"
#include "kelvo/pluginuiintf/VxVCLFormLibrary.h"

#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

// Each PROP row becomes two table entries, the get before the put, under one name and one dispid;
// only the entry kind tells them apart. The accessor is a template argument, so Intf must be in
// scope, which the rows struct made by VX_TABLE provides. For Left with 0x7D3 the entries refer to
// Get_Left and Set_Left, and u"" joined to the stringized name gives the UTF-16 literal u"Left".
#define VX_ROW_PROP(n, id, T)                                                                                   \
    ::vx::VxPropGet<&Intf::Get_##n>(u"" #n, id), ::vx::VxPropPut<&Intf::Set_##n>(u"" #n, id),
// A read-only property has a single entry and no put beside it. T is unused here, since the value
// type is already part of the signature of the accessor that is passed.
#define VX_ROW_GET(n, id, T) ::vx::VxPropGet<&Intf::Get_##n>(u"" #n, id),
// Expands like GET, because the index arguments of an accessor such as Get_Controls are part of
// its member pointer type. P is therefore dropped.
#define VX_ROW_GETI(n, id, P) ::vx::VxPropGet<&Intf::Get_##n>(u"" #n, id),
// Takes the function under its bare name, without Get_ or Set_, to match what VX_DECL_METHOD
// declares. The trailing comma, as in the other row macros, lets rows follow one another inside
// the array initializer.
#define VX_ROW_METHOD(n, id, P) ::vx::VxMethod<&Intf::n>(u"" #n, id),
// Events are described as plain methods. Their dispid may arrive as a sum: for the button's
// OnDragDrop it is 0x7F2 + 2, or 0x7F4.
#define VX_ROW_EVENT(n, id, P) ::vx::VxMethod<&Intf::n>(u"" #n, id),
// Picks the row macro by pasting the kind, so a new kind needs both a VX_ROW_ and a VX_DECL_
// macro.
#define VX_ROW(kind, ...) VX_ROW_##kind(__VA_ARGS__)

// An interface without members still gets a (one-element) array; the span
// handed out is empty then.
#define VX_TABLE(I)                                                                                             \
    struct I##Rows {                                                                                            \
        using Intf = I;                                                                                         \
        static constexpr MemberDesc rows[] = {VX_LIST_##I(VX_ROW) MemberDesc{}};                                \
        static constexpr std::span<const MemberDesc> members{rows, std::size(rows) - 1};                        \
    };                                                                                                          \
    constexpr TypeDesc k##I{TypeKind::Dispatch, u"" #I, I::iid, I##Rows::members, {}};

// This first table has six entries: HookEvent, UnHookEvent, then get and put of ID and of
// Description. The array holds seven with the closing empty MemberDesc, and the span leaves that
// one out. A new interface needs a line here and its address in kLibraryTypes; with the line alone
// it gets a table that the library does not list.
VX_TABLE(IVxVCLBaseObject)
VX_TABLE(IVxVCLWindow)
VX_TABLE(IVxVCLControl)
VX_TABLE(IVxVCLWinControl)
VX_TABLE(IVxVCLEVENTControl)
VX_TABLE(IVxVCLEVENTWinControl)
VX_TABLE(IVxVCLImageList)
VX_TABLE(IVxVCLMenuItem)
VX_TABLE(IVxVCLMenu)
VX_TABLE(IVxVCLPopupMenu)
VX_TABLE(IVxVCLEVENTImageList)
VX_TABLE(IVxVCLEVENTMenuItem)
VX_TABLE(IVxVCLEVENTMenu)
VX_TABLE(IVxVCLEVENTPopupMenu)
VX_TABLE(IVxVCLButton)
VX_TABLE(IVxVCLEVENTButton)
VX_TABLE(IVxVCLEdit)
VX_TABLE(IVxVCLEVENTEdit)
VX_TABLE(IVxVCLMemo)
VX_TABLE(IVxVCLEVENTMemo)
VX_TABLE(IVxVCLCheckBox)
VX_TABLE(IVxVCLEVENTCheckBox)
VX_TABLE(IVxVCLListBox)
VX_TABLE(IVxVCLEVENTListBox)
VX_TABLE(IVxVCLComboBox)
VX_TABLE(IVxVCLEVENTComboBox)
VX_TABLE(IVxVCLToolButton)
VX_TABLE(IVxVCLEVENTToolButton)
VX_TABLE(IVxVCLToolBar)
VX_TABLE(IVxVCLEVENTToolBar)
VX_TABLE(IVxVCLTabSheet)
VX_TABLE(IVxVCLEVENTTabSheet)
VX_TABLE(IVxVCLPageControl)
VX_TABLE(IVxVCLEVENTPageControl)
VX_TABLE(IVxVCLBtnPanel)
VX_TABLE(IVxVCLEventBtnPanel)
VX_TABLE(IVxVCLButtonPages)
VX_TABLE(IVxVCLEventButtonPages)
VX_TABLE(IVxVCLForm)
VX_TABLE(IVxVCLEVENTForm)

constexpr const TypeDesc* kLibraryTypes[] = {
    &kIVxVCLBaseObject,    &kIVxVCLWindow,       &kIVxVCLControl,        &kIVxVCLWinControl,
    &kIVxVCLEVENTControl,  &kIVxVCLEVENTWinControl, &kIVxVCLImageList,   &kIVxVCLMenuItem,
    &kIVxVCLMenu,          &kIVxVCLPopupMenu,    &kIVxVCLEVENTImageList, &kIVxVCLEVENTMenuItem,
    &kIVxVCLEVENTMenu,     &kIVxVCLEVENTPopupMenu, &kIVxVCLButton,       &kIVxVCLEVENTButton,
    &kIVxVCLEdit,          &kIVxVCLEVENTEdit,    &kIVxVCLMemo,           &kIVxVCLEVENTMemo,
    &kIVxVCLCheckBox,      &kIVxVCLEVENTCheckBox, &kIVxVCLListBox,       &kIVxVCLEVENTListBox,
    &kIVxVCLComboBox,      &kIVxVCLEVENTComboBox,
    &kIVxVCLToolButton,    &kIVxVCLEVENTToolButton, &kIVxVCLToolBar,     &kIVxVCLEVENTToolBar,
    &kIVxVCLTabSheet,      &kIVxVCLEVENTTabSheet, &kIVxVCLPageControl, &kIVxVCLEVENTPageControl,
    &kIVxVCLBtnPanel,      &kIVxVCLEventBtnPanel, &kIVxVCLButtonPages,   &kIVxVCLEventButtonPages,
    &kIVxVCLForm,          &kIVxVCLEVENTForm,
};

} // namespace

// The span views a constexpr array with static storage, so it and the descriptions it points to
// stay valid for the whole run and the caller releases nothing.
std::span<const TypeDesc* const> VxVCLLibraryTypes() { return kLibraryTypes; }

} // namespace vx
