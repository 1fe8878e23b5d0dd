// The interfaces through which plugins drive the program's widgets, menus and
// image lists, and hear their events. Each interface is written once, as a
// list of rows X(kind, name, dispid, type):
//   PROP    a property with get and put (get first)
//   GET     a read-only property
//   GETI    a read-only property with arguments; type is the parameter list
//   METHOD  a method; type is the parameter list
//   EVENT   a method of an event interface; type is the parameter list
// The list expands into the pure abstract interface (row order is vtable
// order) and into its automation member table (VxVCLLibrary.cpp). Qt-free:
// plugins include it too.
#pragma once

#include "VxCommon/VxSDK.h"
#include "platform/disp/Font.h"

#include <cstdint>
#include <span>

namespace vx {

// A member that needs its component fails with this code once the component
// has gone ("this object has destroyed").
inline constexpr HRESULT VX_E_VCLOBJECT_DESTROYED = MakeHResult(0x8004EB29);
// A call from another thread than the program's main thread.
inline constexpr HRESULT RPC_E_WRONG_THREAD = MakeHResult(0x8001010E);

// --- enumerations: the ordinal counts from 0 in the listed order -----------

enum EVxVCLHelpType : std::int32_t { HelpTypehtKeyword, HelpTypehtContext };
// The order is None 0, Top 1, Bottom 2, Left 3, Right 4, Client 5, Custom 6. As in the other
// enumerations here, the fixed 32-bit underlying type lets an out-of-range number be held and
// compared without undefined behaviour. The ordinals are what plugins pass, so a value inserted in
// the middle would change the meaning of those after it; new ones belong at the end, together with
// a raised VxEnumCount.
enum EVxVCLAlign : std::int32_t { AlignalNone, AlignalTop, AlignalBottom, AlignalLeft, AlignalRight, AlignalClient, AlignalCustom };
// Shared by the popup menu and by the button, edit, memo, check box, list box and combo box. Three
// of the four values are right-to-left variants, so a test for right-to-left has to be "not 0"
// rather than "equal to 1".
enum EVxVCLBiDiMode : std::int32_t {
    BiDiModebdLeftToRight, BiDiModebdRightToLeft, BiDiModebdRightToLeftNoAlign, BiDiModebdRightToLeftReadingOnly
};
// A different type from EVxVCLBorderStyle, although both begin with a bsNone and a bsSingle. These
// enumerations are unscoped, so their enumerators all land in namespace vx, and the type name put
// before each one keeps the two bsNone apart.
enum EVxVCLFormBorderStyle : std::int32_t {
    FormBorderStylebsNone, FormBorderStylebsSingle, FormBorderStylebsSizeable, FormBorderStylebsDialog,
    FormBorderStylebsToolWindow, FormBorderStylebsSizeToolWin
};
// Zero is DefaultMonitordmDesktop, not the primary monitor, which is 1. The dm in these names also
// occurs in EVxVCLDragMode, and again only the prefix separates them.
enum EVxVCLDefaultMonitor : std::int32_t {
    DefaultMonitordmDesktop, DefaultMonitordmPrimary, DefaultMonitordmMainForm, DefaultMonitordmActiveForm
};
// Paired with EVxVCLDragMode on the same controls but independent of it: this one selects drag or
// dock, the other manual or automatic start. Both have the ordinals 0 and 1, so a mix-up after
// conversion to an integer would go unnoticed by a range check.
enum EVxVCLDragKind : std::int32_t { DragKinddkDrag, DragKinddkDock };
// Zero is manual, so a zero-initialized value means that dragging does not start by itself.
enum EVxVCLDragMode : std::int32_t { DragModedmManual, DragModedmAutomatic };
// The two MDI styles sit in the middle, the child at 1 and the parent form at 2.
// FormStylefsStayOnTop is 3, one value of the same choice, so it cannot be combined with an MDI
// style.
enum EVxVCLFormStyle : std::int32_t { FormStylefsNormal, FormStylefsMDIChild, FormStylefsMDIForm, FormStylefsStayOnTop };
// Used by AutoHotkeys and AutoLineReduction of a menu item. The third value,
// MenuItemAutoFlagmaParent, is what sets it apart from EVxVCLMenuAutoFlag: an item can defer to
// its parent.
enum EVxVCLMenuItemAutoFlag : std::int32_t { MenuItemAutoFlagmaAutomatic, MenuItemAutoFlagmaManual, MenuItemAutoFlagmaParent };
// Type of the Break property of a menu item. Zero means no break, so a plain test for non-zero
// covers both kinds of break.
enum EVxVCLMenuBreak : std::int32_t { MenuBreakmbNone, MenuBreakmbBreak, MenuBreakmbBarBreak };
// Zero is DrawingStyledsFocus and not the normal style, which is 2. Code that builds a default
// must name DrawingStyledsNormal, as a zero-initialized value would select the focus style.
enum EVxVCLDrawingStyle : std::int32_t {
    DrawingStyledsFocus, DrawingStyledsSelected, DrawingStyledsNormal, DrawingStyledsTransparent
};
// Type of ImageType on the image list. It is separate from the Masked property there, which is a
// WordBool of its own.
enum EVxVCLImageType : std::int32_t { ImageTypeitImage, ImageTypeitMask };
// Right is 1 and center is 2, the same order as in EVxVCLAlignment. It is an ordinal and not a set
// of flags, so turning it into the alignment flags of a toolkit or of the platform takes a mapping
// and not a cast.
enum EVxVCLPopupAlignment : std::int32_t { PopupAlignmentpaLeft, PopupAlignmentpaRight, PopupAlignmentpaCenter };
// The popup menu's form of the automatic flags. Its ordinals 0 and 1 match the first two of
// EVxVCLMenuItemAutoFlag, but there is no parent value, so an item's 2 has no counterpart when the
// setting is carried over to a menu.
enum EVxVCLMenuAutoFlag : std::int32_t { MenuAutoFlagmaAutomatic, MenuAutoFlagmaManual };
// The right button comes first, so zero stands for right and 1 for left. That is the reverse of
// what a reader may expect from a list of mouse buttons.
enum EVxVCLTrackButton : std::int32_t { TrackButtontbRightButton, TrackButtontbLeftButton };
// Zero keeps the designed position. The values 1 to 3 are the default placements (both, position
// only, size only), and 4 to 7 are the centered ones, so a comparison with PositionpoScreenCenter
// splits the two groups as long as the order stays.
enum EVxVCLPosition : std::int32_t {
    PositionpoDesigned, PositionpoDefault, PositionpoDefaultPosOnly, PositionpoDefaultSizeOnly, PositionpoScreenCenter,
    PositionpoDesktopCenter, PositionpoMainFormCenter, PositionpoOwnerFormCenter
};
// The po in these names also occurs in EVxVCLPosition; the prefix keeps the enumerators from
// colliding in the namespace.
enum EVxVCLPrintScale : std::int32_t { PrintScalepoNone, PrintScalepoProportional, PrintScalepoPrintToFit };
// Plain ordinals: exactly one state holds at a time. A combination such as minimized and maximized
// cannot be expressed, since 1 | 2 gives 3, which lies outside the range.
enum EVxVCLWindowState : std::int32_t { WindowStatewsNormal, WindowStatewsMinimized, WindowStatewsMaximized };
// One type serves both BevelInner and BevelOuter of the edit, memo, list box and combo box.
// Lowered is 1 and raised is 2, the opposite order from EVxVCLEdgeStyle, so the two must not be
// converted into each other by number.
enum EVxVCLBevelCut : std::int32_t { BevelCutbvNone, BevelCutbvLowered, BevelCutbvRaised, BevelCutbvSpace };
// Stands beside the inner and outer cut on the same four controls. Zero is BevelKindbkNone here
// and BevelCutbvNone there, two separate settings that are stored and put independently.
enum EVxVCLBevelKind : std::int32_t { BevelKindbkNone, BevelKindbkTile, BevelKindbkSoft, BevelKindbkFlat };
// The border of the edit, memo and list box; the combo box has no such row. Its two values have
// the ordinals of the first two of EVxVCLFormBorderStyle, but the types are distinct, so a row
// with the wrong one gives the accessors another signature.
enum EVxVCLBorderStyle : std::int32_t { BorderStylebsNone, BorderStylebsSingle };
// Shared by CharCase of the edit and of the combo box. The memo list has no CharCase row, although
// the two edit controls otherwise have much in common.
enum EVxVCLEditCharCase : std::int32_t { EditCharCaseecNormal, EditCharCaseecUpperCase, EditCharCaseecLowerCase };
// Zero disables the input method, while the neutral ImeModeimDontCare is 3. A default therefore
// has to be written by name: a zero-initialized field would ask for ImeModeimDisable. The edit,
// memo, list box and combo box use this type, each next to a separate ImeName string.
enum EVxVCLImeMode : std::int32_t {
    ImeModeimDisable, ImeModeimClose, ImeModeimOpen, ImeModeimDontCare, ImeModeimSAlpha, ImeModeimAlpha,
    ImeModeimHira, ImeModeimSKata, ImeModeimKata, ImeModeimChinese, ImeModeimSHanguel, ImeModeimHanguel
};
// Right is 1 and center is 2. This differs from the common left, center, right order, for example
// that of the Win32 edit styles, where ES_CENTER is 1 and ES_RIGHT is 2, so a direct cast would
// swap the two.
enum EVxVCLAlignment : std::int32_t { AlignmenttaLeftJustify, AlignmenttaRightJustify, AlignmenttaCenter };
// The order makes the ordinal readable as two bits: horizontal is 1, vertical is 2, and both is 3,
// which is 1 | 2. A reordering would break code that tests the bits. The memo's ScrollBars
// property has this type.
enum EVxVCLScrollStyle : std::int32_t { ScrollStylessNone, ScrollStylessHorizontal, ScrollStylessVertical, ScrollStylessBoth };
// Alignment of a check box, which has no centered form. Its values equal the first two of
// EVxVCLAlignment, so a memo's AlignmenttaCenter, 2, would be out of range if it were passed here.
enum EVxVCLLeftRight : std::int32_t { LeftRighttaLeftJustify, LeftRighttaRightJustify };
// Checked is 1 and grayed is 2. Qt::CheckState orders them the other way, with 1 for partially
// checked and 2 for checked, so a conversion between the two needs a mapping. The check box also
// has a WordBool Checked, which has no room for the third state.
enum EVxVCLCheckBoxState : std::int32_t { CheckBoxStatecbUnchecked, CheckBoxStatecbChecked, CheckBoxStatecbGrayed };
// Values 1 and 2 are the owner-drawn styles with fixed and variable item height, 3 and 4 the
// virtual ones. Owner drawing occurs again at 4, so a test for it has to name 1, 2 and 4 and
// cannot use one range.
enum EVxVCLListBoxStyle : std::int32_t {
    ListBoxStylelbStandard, ListBoxStylelbOwnerDrawFixed, ListBoxStylelbOwnerDrawVariable, ListBoxStylelbVirtual,
    ListBoxStylelbVirtualOwnerDraw
};
// Zero is the drop-down with an edit field and 1 the simple style, so the order does not start
// with the plainest one. The owner-drawn styles are 3 and 4 here but 1, 2 and 4 in
// EVxVCLListBoxStyle; code that serves both controls cannot share the numbers.
enum EVxVCLComboBoxStyle : std::int32_t {
    ComboBoxStylecsDropDown, ComboBoxStylecsSimple, ComboBoxStylecsDropDownList, ComboBoxStylecsOwnerDrawFixed,
    ComboBoxStylecsOwnerDrawVariable
};
// The clickable styles come first, at 0 to 2, and the two that only divide the bar follow at 3 and
// 4. An added clickable style would have to go at the end and so would break this grouping.
enum EVxVCLToolButtonStyle : std::int32_t {
    ToolButtonStyletbsButton, ToolButtonStyletbsCheck, ToolButtonStyletbsDropDown, ToolButtonStyletbsSeparator,
    ToolButtonStyletbsDivider
};
// Raised is 1 and lowered is 2, whereas EVxVCLBevelCut has lowered at 1 and raised at 2. Only the
// zero, none, means the same in both.
enum EVxVCLEdgeStyle : std::int32_t { EdgeStyleesNone, EdgeStyleesRaised, EdgeStyleesLowered };
// Values 1 and 2 are both button looks, so "drawn as buttons" is any value but 0.
enum EVxVCLTabStyle : std::int32_t { TabStyletsTabs, TabStyletsButtons, TabStyletsFlatButtons };
// The order is top, bottom, left, right, not clockwise. Ordinals 0 and 1 are the horizontal edges
// and 2 and 3 the vertical ones, so a value of 2 or more means tabs at a side.
enum EVxVCLTabPosition : std::int32_t { TabPositiontpTop, TabPositiontpBottom, TabPositiontpLeft, TabPositiontpRight };

// How many values each enumeration has; a put outside is refused.
template <class E>
inline constexpr std::int32_t VxEnumCount = 0;
// The general template gives 0, so for an enumeration without a specialization no ordinal lies in
// range and each put would count as outside. Every specialization repeats inline because it does
// not take it over from the template, and the header is included in several source files. It must
// also come before the first use of its count.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLHelpType> = 2;
// Always one more than the last ordinal: AlignalCustom is 6, so 0 to 6 are in range and 7 is the
// first number outside. Nothing ties the count to the enumeration, so both have to be changed
// together.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLAlign> = 7;
// In range are 0 to 3. A negative number is outside as well, and because the underlying type is
// signed a check needs the lower bound too, not just a comparison with the count.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLBiDiMode> = 4;
// In range are 0 to 5. The form's border has four more styles than the two of EVxVCLBorderStyle,
// so the counts must not be swapped.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLFormBorderStyle> = 6;
// The last value, DefaultMonitordmActiveForm, is 3.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLDefaultMonitor> = 4;
// A count of 2 makes 1, DragKinddkDock, the highest valid put. An automation "true" given as -1 is
// outside, though it looks like a yes to a two-valued choice.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLDragKind> = 2;
// Equal to the count of EVxVCLDragKind by coincidence only. Each enumeration has its own entry, so
// one can grow without the other.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLDragMode> = 2;
// FormStylefsStayOnTop, 3, is the highest ordinal in range.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLFormStyle> = 4;
// One more than for EVxVCLMenuAutoFlag, because the item also has the parent value at 2.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLMenuItemAutoFlag> = 3;
// MenuBreakmbBarBreak, 2, is the last ordinal in range; 3 is outside.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLMenuBreak> = 3;
// In range are 0 to 3. The check cannot notice a forgotten initialization, as 0 is the valid focus
// style.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLDrawingStyle> = 4;
// Just 0 and 1 are in range, image and mask.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLImageType> = 2;
// Right, 1, and center, 2, are both in range, so a put that confuses them is accepted; the check
// guards the range and not the meaning.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLPopupAlignment> = 3;
// Here 2 is refused, although it is a valid MenuItemAutoFlagmaParent on an item. If one count
// served both types, a menu would accept a value for which it has no enumerator.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLMenuAutoFlag> = 2;
// The ordinals in range are 0 for the right and 1 for the left button.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLTrackButton> = 2;
// PositionpoOwnerFormCenter is 7, the last of the eight; 8 is the first number outside.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLPosition> = 8;
// PrintScalepoPrintToFit, 2, is the last in range.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLPrintScale> = 3;
// With three states 0 to 2 are in range, so the flag-like combination 3 is refused.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLWindowState> = 3;
// One count covers the puts of BevelInner and BevelOuter, since both have the same type. The
// highest ordinal is BevelCutbvSpace, 3.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLBevelCut> = 4;
// The same number as for EVxVCLBevelCut, so a cut passed by mistake as a kind is in range and is
// not detected by the count.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLBevelKind> = 4;
// In range are 0 and 1. A form style such as FormBorderStylebsDialog, 3, is outside.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLBorderStyle> = 2;
// EditCharCaseecLowerCase, 2, is the last in range.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLEditCharCase> = 3;
// The largest count here: 0 to 11, with ImeModeimHanguel at 11. The list spans two lines in the
// enumeration, six values in each, which helps when recounting after a change.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLImeMode> = 12;
// Three, against two for EVxVCLLeftRight; this is where the memo's centered alignment, 2, gets its
// place.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLAlignment> = 3;
// Every combination of the two bars is in range: 0 none, 1 horizontal, 2 vertical, 3 both.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLScrollStyle> = 4;
// Refuses 2, so a centered alignment cannot reach a check box by number.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLLeftRight> = 2;
// Covers the grayed state, 2. Whether a box allows it is a separate property, AllowGrayed, which
// this range knows nothing about.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLCheckBoxState> = 3;
// In range are 0 to 4, the last being ListBoxStylelbVirtualOwnerDraw.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLListBoxStyle> = 5;
// Also five, like the list box, yet the same ordinal names another style: 2 is a drop-down list
// here and variable owner drawing there. A style copied from one control to the other passes the
// check with a changed meaning.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLComboBoxStyle> = 5;
// ToolButtonStyletbsDivider, 4, is the last in range.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLToolButtonStyle> = 5;
// In range are 0 to 2.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLEdgeStyle> = 3;
// TabStyletsFlatButtons, 2, is the last in range.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLTabStyle> = 3;
// In range are 0 to 3, the four edges. A new enumeration gets its own line in this block, with the
// number counted from its list.
template <> inline constexpr std::int32_t VxEnumCount<EVxVCLTabPosition> = 4;

// --- parameter passing of a row type ----------------------------------------

template <class T>
struct VxRowParam {
    using In = T;
    using Out = T*;
};
// Strings go in by const reference, so a put does not copy the string just to make the call. The
// general form above passes by value, which suits integers, enumerations, WordBool and interface
// pointers. The out side is a plain pointer in both; it is repeated here because a full
// specialization takes nothing over from the general template.
template <>
struct VxRowParam<WideString> {
    using In = const WideString&;
    using Out = WideString*;
};
// The type of a put's value. For std::int32_t it is std::int32_t, for WideString it is const
// WideString&, and for IFont* the pointer itself. Only the PROP rows go through it; the other
// kinds with arguments spell out their lists, which is why OnKeyPress writes const WideString&
// itself.
template <class T>
using VxIn = typename VxRowParam<T>::In;
// The type of a get's result, always a pointer to the row type. For a row type that is a pointer
// already this adds a level: IVxVCLImageList* becomes IVxVCLImageList**, the same shape that the
// GETI rows write out by hand. The HRESULT takes the return value, so the result has to come back
// through this argument.
template <class T>
using VxOut = typename VxRowParam<T>::Out;

// Takes two vtable slots, the get and then the put. Left gives Get_Left(std::int32_t* result) and
// Set_Left(std::int32_t value). The prefixes must match those in VX_ROW_PROP, which takes the
// addresses of these functions. The dispid is not used here, so changing it alters the automation
// table but not the vtable, while moving a row alters the vtable for each caller that was already
// compiled.
#define VX_DECL_PROP(n, id, T)                                                                                  \
    virtual HRESULT Get_##n(::vx::VxOut<T> result) = 0;                                                         \
    virtual HRESULT Set_##n(::vx::VxIn<T> value) = 0;
// Takes one slot. Turning a GET row into PROP adds a slot and shifts all later functions of the
// interface by one, so it breaks plugins that were built against the earlier layout even though no
// name changes.
#define VX_DECL_GET(n, id, T) virtual HRESULT Get_##n(::vx::VxOut<T> result) = 0;
// P comes with its own parentheses, so placing it after the name completes the declaration:
// Controls becomes Get_Controls(std::int32_t valIndex, ::vx::IVxVCLControl** result). The
// parentheses also hide the commas from the preprocessor, so the whole list travels as one macro
// argument.
#define VX_DECL_GETI(n, id, P) virtual HRESULT Get_##n P = 0;
// The name is used as it stands. A METHOD row and a property may therefore have the same word
// without clashing, because the property's functions start with Get_ or Set_.
#define VX_DECL_METHOD(n, id, P) virtual HRESULT n P = 0;
// The declaration is the same as for METHOD, but the direction is reversed: the object that
// listens implements the function. Since it is pure virtual, a C++ listener has to define each
// event of the interface, even those it does not care about, before it can be instantiated.
#define VX_DECL_EVENT(n, id, P) virtual HRESULT n P = 0;
// Pasting chooses the macro: X(GET, Hwnd, 0x7D1, std::int32_t) becomes VX_DECL_GET(Hwnd, 0x7D1,
// std::int32_t). An unknown or misspelled kind leaves a name without a macro, and the compiler
// stops there. The variadic part passes the remaining three arguments on unchanged in number.
#define VX_DECL(kind, ...) VX_DECL_##kind(__VA_ARGS__)

// An interface of the library from its list VX_LIST_<name>.
#define VX_DECLARE_VCL_INTERFACE(I, guid)                                                                       \
    struct I : IDispatch {                                                                                      \
        static constexpr GUID iid = guid##_guid;                                                                \
        VX_LIST_##I(VX_DECL)                                                                                    \
    };

// These declarations let a row name an interface before its struct is complete, since a pointer in
// a signature needs no more than the name. The control interfaces derive directly from IDispatch
// and not from this one, so an IVxVCLButton* does not convert to IVxVCLControl* in C++, although
// both begin with the same 22 functions; another interface has to be requested from the object.
struct IVxVCLControl;
// Appears as the Control argument of list box and combo box events such as OnDrawItem, beside the
// typed Sender. It repeats the common rows and adds ControlCount and Controls.
struct IVxVCLWinControl;
// Returned by SubMenuImages of a menu item and Images of a popup menu. Both are GET rows, so a
// plugin can reach the list and change it, but cannot put another one in its place through them.
struct IVxVCLImageList;
// The type refers to itself: Items and NewMenuItem hand out further menu items, which is how a
// tree of submenus is walked and extended. Items takes an index, and Count tells how many there
// are.
struct IVxVCLMenuItem;
// Its single member beyond Name and Tag is Items, here a GET without an index that gives one menu
// item, unlike the indexed Items of IVxVCLMenuItem.
struct IVxVCLMenu;
// Not derived from IVxVCLMenu, though both lists begin with the same rows, Name, Tag and Items,
// with the same dispids. A shared row that changes has to be changed in both lists by hand.
struct IVxVCLPopupMenu;
// Also the Sender type of IVxVCLEVENTButton. That interface counts its dispids from 0x7F2, right
// after WordWrap at 0x7F1, so a property added at the end of the button's list would meet the
// number of OnClick.
struct IVxVCLButton;
// Its list ends with Visible at 0x7FF and its events start at 0x800. From there
// VX_LIST_EDIT_EVENTS counts on: OnDragDrop is 0x800 + 4, or 0x804, and OnStartDrag 0x804 + 13, or
// 0x811.
struct IVxVCLEdit;
// Close to the edit but not interchangeable with it. From Color on some dispids differ by one:
// Color is 0x7E7 on the edit and 0x7E6 here. The text is reached through Lines, a string list, as
// there is no Text row.
struct IVxVCLMemo;
// Checked and State both describe the mark, the first as a WordBool and the second with the grayed
// value as well. Its events start at 0x7F7, after WordWrap at 0x7F6.
struct IVxVCLCheckBox;
// Its event list is written out in full instead of using the shared event macros, because OnData,
// OnDataFind, OnDataObject, OnDrawItem and OnMeasureItem stand between the common ones and shift
// the numbers.
struct IVxVCLListBox;
// Items has the dispid 0x815, above the events, which take 0x801 to 0x814, and it is the last row.
// Its vtable slot is therefore the last one too, and it must stay behind Visible.
struct IVxVCLComboBox;

// --- what every wrapper offers ----------------------------------------------

#define VX_LIST_IVxVCLBaseObject(X)                                                                             \
    X(METHOD, HookEvent, 0x3E9, (IDispatch * valEvent))                                                         \
    X(METHOD, UnHookEvent, 0x3EA, (IDispatch * valEvent))                                                       \
    X(PROP, ID, 0x7D1, WideString)                                                                              \
    X(PROP, Description, 0x7D2, WideString)
// The vtable order after the inherited functions is HookEvent, UnHookEvent, Get_ID, Set_ID,
// Get_Description, Set_Description, although the methods have other dispids than the properties.
// The macro pastes _guid onto the string, which makes a user-defined literal that is evaluated at
// compile time into iid. Dispids are unique within one interface only: 0x7D1 is ID here, Hwnd in
// IVxVCLWindow and Name in the controls, so a dispid means nothing without its interface.
VX_DECLARE_VCL_INTERFACE(IVxVCLBaseObject, "{B03EBDA8-4894-4969-9822-9EB6CC3D34DB}")

// The native window id, cut to 32 bits never: a wider id fails.
#define VX_LIST_IVxVCLWindow(X) X(GET, Hwnd, 0x7D1, std::int32_t)
VX_DECLARE_VCL_INTERFACE(IVxVCLWindow, "{09C2A835-C772-47F6-992C-346D32F826FF}")

// --- controls ---------------------------------------------------------------

// The 22 members every control interface begins with.
#define VX_LIST_COMMON_CONTROL(X)                                                                               \
    X(PROP, Name, 0x7D1, WideString)                                                                            \
    X(PROP, Tag, 0x7D2, std::int32_t)                                                                           \
    X(PROP, Left, 0x7D3, std::int32_t)                                                                          \
    X(PROP, Top, 0x7D4, std::int32_t)                                                                           \
    X(PROP, Width, 0x7D5, std::int32_t)                                                                         \
    X(PROP, Height, 0x7D6, std::int32_t)                                                                        \
    X(PROP, Cursor, 0x7D7, std::int32_t)                                                                        \
    X(PROP, Hint, 0x7D8, WideString)                                                                            \
    X(PROP, HelpType, 0x7D9, ::vx::EVxVCLHelpType)                                                              \
    X(PROP, HelpKeyword, 0x7DA, WideString)                                                                     \
    X(PROP, HelpContext, 0x7DB, std::int32_t)

#define VX_LIST_IVxVCLControl(X) VX_LIST_COMMON_CONTROL(X)
VX_DECLARE_VCL_INTERFACE(IVxVCLControl, "{A411102D-52FD-4C1B-AA4F-CE98DE122511}")

#define VX_LIST_IVxVCLWinControl(X)                                                                             \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(GET, ControlCount, 0x7E6, std::int32_t)                                                                   \
    X(GETI, Controls, 0x7E7, (std::int32_t valIndex, ::vx::IVxVCLControl * *result))
VX_DECLARE_VCL_INTERFACE(IVxVCLWinControl, "{B141020C-5F25-45DB-807F-5AFF8F0ED51B}")

#define VX_LIST_IVxVCLEVENTControl(X)
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTControl, "{4AC9F6EB-D0AA-4964-8E6F-05CE9EC7A909}")
#define VX_LIST_IVxVCLEVENTWinControl(X)
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTWinControl, "{FFEC871D-7F4F-4024-AEB4-02142F880127}")

// --- image lists and menus -------------------------------------------------

#define VX_LIST_NAME_TAG(X)                                                                                     \
    X(PROP, Name, 0x7D1, WideString)                                                                            \
    X(PROP, Tag, 0x7D2, std::int32_t)

#define VX_LIST_IVxVCLImageList(X)                                                                              \
    VX_LIST_NAME_TAG(X)                                                                                         \
    X(PROP, BlendColor, 0x7D3, std::int32_t)                                                                    \
    X(PROP, BkColor, 0x7D4, std::int32_t)                                                                       \
    X(PROP, AllocBy, 0x7D5, std::int32_t)                                                                       \
    X(PROP, DrawingStyle, 0x7D6, ::vx::EVxVCLDrawingStyle)                                                      \
    X(PROP, Height, 0x7D7, std::int32_t)                                                                        \
    X(PROP, ImageType, 0x7D8, ::vx::EVxVCLImageType)                                                            \
    X(PROP, Masked, 0x7D9, WordBool)                                                                            \
    X(PROP, ShareImages, 0x7DB, WordBool)                                                                       \
    X(PROP, Width, 0x7DC, std::int32_t)                                                                         \
    X(METHOD, InsertImage, 0x3E9, (std::int32_t valIndex, ::vx::IVxPicture * ppValImage))                       \
    X(GET, Count, 0x7E7, std::int32_t)                                                                          \
    X(GETI, Images, 0x7E8, (std::int32_t valIndex, ::vx::IVxPicture * *result))
VX_DECLARE_VCL_INTERFACE(IVxVCLImageList, "{8B50BB4B-D7EE-43D6-BB35-A00C1B8C5CDA}")

#define VX_LIST_IVxVCLMenuItem(X)                                                                               \
    VX_LIST_NAME_TAG(X)                                                                                         \
    X(PROP, AutoCheck, 0x7D4, WordBool)                                                                         \
    X(PROP, AutoHotkeys, 0x7D5, ::vx::EVxVCLMenuItemAutoFlag)                                                   \
    X(PROP, AutoLineReduction, 0x7D6, ::vx::EVxVCLMenuItemAutoFlag)                                             \
    X(PROP, Break, 0x7D8, ::vx::EVxVCLMenuBreak)                                                                \
    X(PROP, Caption, 0x7D9, WideString)                                                                         \
    X(PROP, Checked, 0x7DA, WordBool)                                                                           \
    X(GET, SubMenuImages, 0x7DB, ::vx::IVxVCLImageList*)                                                        \
    X(PROP, Default, 0x7DC, WordBool)                                                                           \
    X(PROP, Enabled, 0x7DD, WordBool)                                                                           \
    X(PROP, GroupIndex, 0x7DE, std::int32_t)                                                                    \
    X(PROP, HelpContext, 0x7DF, std::int32_t)                                                                   \
    X(PROP, Hint, 0x7E0, WideString)                                                                            \
    X(PROP, ImageIndex, 0x7E1, std::int32_t)                                                                    \
    X(PROP, RadioItem, 0x7E2, WordBool)                                                                         \
    X(PROP, ShortCut, 0x7E3, std::int32_t)                                                                      \
    X(PROP, Visible, 0x7E4, WordBool)                                                                           \
    X(GET, Count, 0x7F3, std::int32_t)                                                                          \
    X(GETI, Items, 0x7F4, (std::int32_t valIndex, ::vx::IVxVCLMenuItem * *result))                              \
    X(METHOD, NewMenuItem, 0x3E9, (std::int32_t valIndex, ::vx::IVxVCLMenuItem * *result))
VX_DECLARE_VCL_INTERFACE(IVxVCLMenuItem, "{8AFE98D7-E906-4790-AA98-DC90BBA2388C}")

#define VX_LIST_IVxVCLMenu(X)                                                                                   \
    VX_LIST_NAME_TAG(X)                                                                                         \
    X(GET, Items, 0x7D3, ::vx::IVxVCLMenuItem*)
VX_DECLARE_VCL_INTERFACE(IVxVCLMenu, "{D1FBCC67-7291-4E4B-AAE7-9B421763372E}")

#define VX_LIST_IVxVCLPopupMenu(X)                                                                              \
    VX_LIST_NAME_TAG(X)                                                                                         \
    X(GET, Items, 0x7D3, ::vx::IVxVCLMenuItem*)                                                                 \
    X(PROP, Alignment, 0x7D4, ::vx::EVxVCLPopupAlignment)                                                       \
    X(PROP, AutoHotkeys, 0x7D5, ::vx::EVxVCLMenuAutoFlag)                                                       \
    X(PROP, AutoLineReduction, 0x7D6, ::vx::EVxVCLMenuAutoFlag)                                                 \
    X(PROP, AutoPopup, 0x7D7, WordBool)                                                                         \
    X(PROP, BiDiMode, 0x7D8, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, HelpContext, 0x7D9, std::int32_t)                                                                   \
    X(GET, Images, 0x7DA, ::vx::IVxVCLImageList*)                                                               \
    X(PROP, OwnerDraw, 0x7DC, WordBool)                                                                         \
    X(PROP, ParentBiDiMode, 0x7DD, WordBool)                                                                    \
    X(PROP, TrackButton, 0x7DE, ::vx::EVxVCLTrackButton)
VX_DECLARE_VCL_INTERFACE(IVxVCLPopupMenu, "{CB8658FF-2E6B-4015-B417-C079D068F033}")

#define VX_LIST_IVxVCLEVENTImageList(X) X(EVENT, OnChange, 0x7DA, (::vx::IVxVCLImageList * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTImageList, "{FC8997C6-69AC-4DA8-9753-7617872A1573}")

#define VX_LIST_IVxVCLEVENTMenuItem(X)                                                                          \
    X(EVENT, OnClick, 0x7E5, (::vx::IVxVCLMenuItem * Sender))                                                   \
    X(EVENT, OnDrawItem, 0x7E6, (::vx::IVxVCLMenuItem * Sender, WordBool Selected))                             \
    X(EVENT, OnAdvancedDrawItem, 0x7E7, (::vx::IVxVCLMenuItem * Sender))                                        \
    X(EVENT, OnMeasureItem, 0x7E8, (::vx::IVxVCLMenuItem * Sender, std::int32_t Width, std::int32_t Height))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTMenuItem, "{1E4A84C9-DE5E-47EC-8569-64D8DC2664C3}")

#define VX_LIST_IVxVCLEVENTMenu(X)
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTMenu, "{78758AA0-EC9F-4273-A88E-4DA18A5F5D71}")

#define VX_LIST_IVxVCLEVENTPopupMenu(X)                                                                         \
    X(EVENT, OnChange, 0x7DF,                                                                                   \
      (::vx::IVxVCLPopupMenu * Sender, ::vx::IVxVCLMenuItem * Source, WordBool Rebuild))                        \
    X(EVENT, OnPopup, 0x7E0, (::vx::IVxVCLPopupMenu * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTPopupMenu, "{A69EA417-B12D-4999-8129-B9EF7912CA56}")

// --- the button -------------------------------------------------------------

#define VX_LIST_IVxVCLButton(X)                                                                                 \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, BiDiMode, 0x7DE, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, Cancel, 0x7DF, WordBool)                                                                            \
    X(PROP, Caption, 0x7E0, WideString)                                                                         \
    X(PROP, Default, 0x7E2, WordBool)                                                                           \
    X(PROP, DragCursor, 0x7E3, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7E4, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7E5, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7E6, WordBool)                                                                           \
    X(PROP, Font, 0x7E7, ::vx::IFont*)                                                                          \
    X(PROP, ModalResult, 0x7E8, std::int32_t)                                                                   \
    X(PROP, ParentBiDiMode, 0x7E9, WordBool)                                                                    \
    X(PROP, ParentFont, 0x7EA, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7EB, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7EC, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ShowHint, 0x7ED, WordBool)                                                                          \
    X(PROP, TabOrder, 0x7EE, std::int32_t)                                                                      \
    X(PROP, TabStop, 0x7EF, WordBool)                                                                           \
    X(PROP, Visible, 0x7F0, WordBool)                                                                           \
    X(PROP, WordWrap, 0x7F1, WordBool)
VX_DECLARE_VCL_INTERFACE(IVxVCLButton, "{0E19CB2F-92DF-41B0-91EB-733938B8CA9A}")

// The input, focus and mouse events every control interface shares, with the
// sender typed as that control's interface.
// The events from OnDragDrop to OnStartDrag, dispids counting from `first`.
#define VX_LIST_CONTROL_EVENTS_FROM_DRAG(X, S, first)                                                           \
    X(EVENT, OnDragDrop, first, (S * Sender, std::int32_t x, std::int32_t y))                                   \
    X(EVENT, OnDragOver, first + 1, (S * Sender, std::int32_t x, std::int32_t y, WordBool Accept))              \
    X(EVENT, OnEndDock, first + 2, (S * Sender, std::int32_t x, std::int32_t y))                                \
    X(EVENT, OnEndDrag, first + 3, (S * Sender, std::int32_t x, std::int32_t y))                                \
    X(EVENT, OnEnter, first + 4, (S * Sender))                                                                  \
    X(EVENT, OnExit, first + 5, (S * Sender))                                                                   \
    X(EVENT, OnKeyDown, first + 6, (S * Sender, std::int32_t Key))                                              \
    X(EVENT, OnKeyPress, first + 7, (S * Sender, const WideString& Key))                                        \
    X(EVENT, OnKeyUp, first + 8, (S * Sender, std::int32_t Key))                                                \
    X(EVENT, OnMouseDown, first + 9, (S * Sender, std::int32_t x, std::int32_t y))                              \
    X(EVENT, OnMouseMove, first + 10, (S * Sender, std::int32_t x, std::int32_t y))                             \
    X(EVENT, OnMouseUp, first + 11, (S * Sender, std::int32_t x, std::int32_t y))                               \
    X(EVENT, OnStartDock, first + 12, (S * Sender))                                                             \
    X(EVENT, OnStartDrag, first + 13, (S * Sender))

#define VX_LIST_CONTROL_EVENTS_AFTER_CLICK(X, S, first)                                                         \
    X(EVENT, OnContextPopup, first + 1, (S * Sender, WordBool Handled))                                         \
    VX_LIST_CONTROL_EVENTS_FROM_DRAG(X, S, first + 2)

#define VX_LIST_IVxVCLEVENTButton(X)                                                                            \
    X(EVENT, OnClick, 0x7F2, (::vx::IVxVCLButton * Sender))                                                     \
    VX_LIST_CONTROL_EVENTS_AFTER_CLICK(X, ::vx::IVxVCLButton, 0x7F2)
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTButton, "{6AEEF33F-133B-47F7-A99A-DFDE828FC90A}")

// --- edits, memos, check boxes, list boxes and combo boxes -----------------

// The events of edits and memos: OnChange at `first`, then the control's.
#define VX_LIST_EDIT_EVENTS(X, S, first)                                                                        \
    X(EVENT, OnChange, first, (S * Sender))                                                                     \
    X(EVENT, OnClick, first + 1, (S * Sender))                                                                  \
    X(EVENT, OnContextPopup, first + 2, (S * Sender, WordBool Handled))                                         \
    X(EVENT, OnDblClick, first + 3, (S * Sender))                                                               \
    VX_LIST_CONTROL_EVENTS_FROM_DRAG(X, S, first + 4)

#define VX_LIST_IVxVCLEdit(X)                                                                                   \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, TabStop, 0x7DC, WordBool)                                                                           \
    X(PROP, AutoSelect, 0x7DE, WordBool)                                                                        \
    X(PROP, AutoSize, 0x7DF, WordBool)                                                                          \
    X(PROP, BevelInner, 0x7E1, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, BevelKind, 0x7E2, ::vx::EVxVCLBevelKind)                                                            \
    X(PROP, BevelOuter, 0x7E3, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, BiDiMode, 0x7E4, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, BorderStyle, 0x7E5, ::vx::EVxVCLBorderStyle)                                                        \
    X(PROP, CharCase, 0x7E6, ::vx::EVxVCLEditCharCase)                                                          \
    X(PROP, Color, 0x7E7, std::int32_t)                                                                         \
    X(PROP, Ctl3D, 0x7E9, WordBool)                                                                             \
    X(PROP, DragCursor, 0x7EA, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7EB, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7EC, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7ED, WordBool)                                                                           \
    X(PROP, Font, 0x7EE, ::vx::IFont*)                                                                          \
    X(PROP, HideSelection, 0x7EF, WordBool)                                                                     \
    X(PROP, ImeMode, 0x7F0, ::vx::EVxVCLImeMode)                                                                \
    X(PROP, ImeName, 0x7F1, WideString)                                                                         \
    X(PROP, MaxLength, 0x7F2, std::int32_t)                                                                     \
    X(PROP, OEMConvert, 0x7F3, WordBool)                                                                        \
    X(PROP, ParentBiDiMode, 0x7F4, WordBool)                                                                    \
    X(PROP, ParentColor, 0x7F5, WordBool)                                                                       \
    X(PROP, ParentCtl3D, 0x7F6, WordBool)                                                                       \
    X(PROP, ParentFont, 0x7F7, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7F8, WordBool)                                                                    \
    X(PROP, PasswordChar, 0x7F9, WideString)                                                                    \
    X(GET, PopupMenu, 0x7FA, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ReadOnly, 0x7FB, WordBool)                                                                          \
    X(PROP, ShowHint, 0x7FC, WordBool)                                                                          \
    X(PROP, TabOrder, 0x7FD, std::int32_t)                                                                      \
    X(PROP, Text, 0x7FE, WideString)                                                                            \
    X(PROP, Visible, 0x7FF, WordBool)
VX_DECLARE_VCL_INTERFACE(IVxVCLEdit, "{DA9800D0-7D59-4D7B-A05D-EBDF3AFB8C4C}")

#define VX_LIST_IVxVCLEVENTEdit(X) VX_LIST_EDIT_EVENTS(X, ::vx::IVxVCLEdit, 0x800)
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTEdit, "{AA703575-9919-4E5C-BED9-D17D97EE268A}")

#define VX_LIST_IVxVCLMemo(X)                                                                                   \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, TabStop, 0x7DC, WordBool)                                                                           \
    X(PROP, Align, 0x7DD, ::vx::EVxVCLAlign)                                                                    \
    X(PROP, Alignment, 0x7DE, ::vx::EVxVCLAlignment)                                                            \
    X(PROP, BevelInner, 0x7E1, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, BevelKind, 0x7E2, ::vx::EVxVCLBevelKind)                                                            \
    X(PROP, BevelOuter, 0x7E3, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, BiDiMode, 0x7E4, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, BorderStyle, 0x7E5, ::vx::EVxVCLBorderStyle)                                                        \
    X(PROP, Color, 0x7E6, std::int32_t)                                                                         \
    X(PROP, Ctl3D, 0x7E8, WordBool)                                                                             \
    X(PROP, DragCursor, 0x7E9, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7EA, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7EB, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7EC, WordBool)                                                                           \
    X(PROP, Font, 0x7ED, ::vx::IFont*)                                                                          \
    X(PROP, HideSelection, 0x7EE, WordBool)                                                                     \
    X(PROP, ImeMode, 0x7EF, ::vx::EVxVCLImeMode)                                                                \
    X(PROP, ImeName, 0x7F0, WideString)                                                                         \
    X(GET, Lines, 0x7F1, ::vx::IVxWideStringList*)                                                              \
    X(PROP, MaxLength, 0x7F2, std::int32_t)                                                                     \
    X(PROP, OEMConvert, 0x7F3, WordBool)                                                                        \
    X(PROP, ParentBiDiMode, 0x7F4, WordBool)                                                                    \
    X(PROP, ParentColor, 0x7F5, WordBool)                                                                       \
    X(PROP, ParentCtl3D, 0x7F6, WordBool)                                                                       \
    X(PROP, ParentFont, 0x7F7, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7F8, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7F9, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ReadOnly, 0x7FA, WordBool)                                                                          \
    X(PROP, ScrollBars, 0x7FB, ::vx::EVxVCLScrollStyle)                                                         \
    X(PROP, ShowHint, 0x7FC, WordBool)                                                                          \
    X(PROP, TabOrder, 0x7FD, std::int32_t)                                                                      \
    X(PROP, Visible, 0x7FE, WordBool)                                                                           \
    X(PROP, WantReturns, 0x7FF, WordBool)                                                                       \
    X(PROP, WantTabs, 0x800, WordBool)                                                                          \
    X(PROP, WordWrap, 0x801, WordBool)
VX_DECLARE_VCL_INTERFACE(IVxVCLMemo, "{BFD7AD6C-B155-4026-89D4-747C7C3ABB7B}")

#define VX_LIST_IVxVCLEVENTMemo(X) VX_LIST_EDIT_EVENTS(X, ::vx::IVxVCLMemo, 0x802)
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTMemo, "{A2349AA6-6EFF-4997-BCAC-EE5B8A20B253}")

#define VX_LIST_IVxVCLCheckBox(X)                                                                               \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, TabStop, 0x7DC, WordBool)                                                                           \
    X(PROP, Alignment, 0x7DE, ::vx::EVxVCLLeftRight)                                                            \
    X(PROP, AllowGrayed, 0x7DF, WordBool)                                                                       \
    X(PROP, BiDiMode, 0x7E1, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, Caption, 0x7E2, WideString)                                                                         \
    X(PROP, Checked, 0x7E3, WordBool)                                                                           \
    X(PROP, Color, 0x7E4, std::int32_t)                                                                         \
    X(PROP, Ctl3D, 0x7E6, WordBool)                                                                             \
    X(PROP, DragCursor, 0x7E7, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7E8, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7E9, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7EA, WordBool)                                                                           \
    X(PROP, Font, 0x7EB, ::vx::IFont*)                                                                          \
    X(PROP, ParentBiDiMode, 0x7EC, WordBool)                                                                    \
    X(PROP, ParentColor, 0x7ED, WordBool)                                                                       \
    X(PROP, ParentCtl3D, 0x7EE, WordBool)                                                                       \
    X(PROP, ParentFont, 0x7EF, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7F0, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7F1, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ShowHint, 0x7F2, WordBool)                                                                          \
    X(PROP, State, 0x7F3, ::vx::EVxVCLCheckBoxState)                                                            \
    X(PROP, TabOrder, 0x7F4, std::int32_t)                                                                      \
    X(PROP, Visible, 0x7F5, WordBool)                                                                           \
    X(PROP, WordWrap, 0x7F6, WordBool)
VX_DECLARE_VCL_INTERFACE(IVxVCLCheckBox, "{6490648F-6405-4241-96F4-A0792317023A}")

#define VX_LIST_IVxVCLEVENTCheckBox(X)                                                                          \
    X(EVENT, OnClick, 0x7F7, (::vx::IVxVCLCheckBox * Sender))                                                   \
    VX_LIST_CONTROL_EVENTS_AFTER_CLICK(X, ::vx::IVxVCLCheckBox, 0x7F7)
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTCheckBox, "{44809A0D-9057-48CE-B01B-A3A234262154}")

#define VX_LIST_IVxVCLListBox(X)                                                                                \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, TabStop, 0x7DC, WordBool)                                                                           \
    X(PROP, Style, 0x7DD, ::vx::EVxVCLListBoxStyle)                                                             \
    X(PROP, AutoComplete, 0x7DE, WordBool)                                                                      \
    X(PROP, Align, 0x7DF, ::vx::EVxVCLAlign)                                                                    \
    X(PROP, BevelInner, 0x7E2, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, BevelKind, 0x7E3, ::vx::EVxVCLBevelKind)                                                            \
    X(PROP, BevelOuter, 0x7E4, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, BiDiMode, 0x7E5, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, BorderStyle, 0x7E6, ::vx::EVxVCLBorderStyle)                                                        \
    X(PROP, Color, 0x7E7, std::int32_t)                                                                         \
    X(PROP, Columns, 0x7E8, std::int32_t)                                                                       \
    X(PROP, Ctl3D, 0x7EA, WordBool)                                                                             \
    X(PROP, DragCursor, 0x7EB, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7EC, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7ED, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, Enabled, 0x7EE, WordBool)                                                                           \
    X(PROP, ExtendedSelect, 0x7EF, WordBool)                                                                    \
    X(PROP, Font, 0x7F0, ::vx::IFont*)                                                                          \
    X(PROP, ImeMode, 0x7F1, ::vx::EVxVCLImeMode)                                                                \
    X(PROP, ImeName, 0x7F2, WideString)                                                                         \
    X(PROP, IntegralHeight, 0x7F3, WordBool)                                                                    \
    X(PROP, ItemHeight, 0x7F4, std::int32_t)                                                                    \
    X(GET, Items, 0x7F5, ::vx::IVxWideStringList*)                                                              \
    X(PROP, MultiSelect, 0x7F6, WordBool)                                                                       \
    X(PROP, ParentBiDiMode, 0x7F7, WordBool)                                                                    \
    X(PROP, ParentColor, 0x7F8, WordBool)                                                                       \
    X(PROP, ParentCtl3D, 0x7F9, WordBool)                                                                       \
    X(PROP, ParentFont, 0x7FA, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7FB, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7FC, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ScrollWidth, 0x7FD, std::int32_t)                                                                   \
    X(PROP, ShowHint, 0x7FE, WordBool)                                                                          \
    X(PROP, Sorted, 0x7FF, WordBool)                                                                            \
    X(PROP, TabOrder, 0x800, std::int32_t)                                                                      \
    X(PROP, TabWidth, 0x801, std::int32_t)                                                                      \
    X(PROP, Visible, 0x802, WordBool)
VX_DECLARE_VCL_INTERFACE(IVxVCLListBox, "{9F5B1F3A-1B67-4CC2-853D-3983255FB774}")

#define VX_LIST_IVxVCLEVENTListBox(X)                                                                           \
    X(EVENT, OnClick, 0x803, (::vx::IVxVCLListBox * Sender))                                                    \
    X(EVENT, OnContextPopup, 0x804, (::vx::IVxVCLListBox * Sender, WordBool Handled))                           \
    X(EVENT, OnData, 0x805,                                                                                     \
      (::vx::IVxVCLListBox * Sender, ::vx::IVxVCLWinControl * Control, std::int32_t Index,                      \
       const WideString& Data))                                                                                 \
    X(EVENT, OnDataFind, 0x806,                                                                                 \
      (::vx::IVxVCLListBox * Sender, ::vx::IVxVCLWinControl * Control, const WideString& FindString))           \
    X(EVENT, OnDataObject, 0x807,                                                                               \
      (::vx::IVxVCLListBox * Sender, ::vx::IVxVCLWinControl * Control, std::int32_t Index))                     \
    X(EVENT, OnDblClick, 0x808, (::vx::IVxVCLListBox * Sender))                                                 \
    X(EVENT, OnDragDrop, 0x809, (::vx::IVxVCLListBox * Sender, std::int32_t x, std::int32_t y))                 \
    X(EVENT, OnDragOver, 0x80A, (::vx::IVxVCLListBox * Sender, std::int32_t x, std::int32_t y, WordBool Accept)) \
    X(EVENT, OnDrawItem, 0x80B,                                                                                 \
      (::vx::IVxVCLListBox * Sender, ::vx::IVxVCLWinControl * Control, std::int32_t Index))                     \
    X(EVENT, OnEndDock, 0x80C, (::vx::IVxVCLListBox * Sender, std::int32_t x, std::int32_t y))                  \
    X(EVENT, OnEndDrag, 0x80D, (::vx::IVxVCLListBox * Sender, std::int32_t x, std::int32_t y))                  \
    X(EVENT, OnEnter, 0x80E, (::vx::IVxVCLListBox * Sender))                                                    \
    X(EVENT, OnExit, 0x80F, (::vx::IVxVCLListBox * Sender))                                                     \
    X(EVENT, OnKeyDown, 0x810, (::vx::IVxVCLListBox * Sender, std::int32_t Key))                                \
    X(EVENT, OnKeyPress, 0x811, (::vx::IVxVCLListBox * Sender, const WideString& Key))                          \
    X(EVENT, OnKeyUp, 0x812, (::vx::IVxVCLListBox * Sender, std::int32_t Key))                                  \
    X(EVENT, OnMeasureItem, 0x813,                                                                              \
      (::vx::IVxVCLListBox * Sender, ::vx::IVxVCLWinControl * Control, std::int32_t Index, std::int32_t Height)) \
    X(EVENT, OnMouseDown, 0x814, (::vx::IVxVCLListBox * Sender, std::int32_t x, std::int32_t y))                \
    X(EVENT, OnMouseMove, 0x815, (::vx::IVxVCLListBox * Sender, std::int32_t x, std::int32_t y))                \
    X(EVENT, OnMouseUp, 0x816, (::vx::IVxVCLListBox * Sender, std::int32_t x, std::int32_t y))                  \
    X(EVENT, OnStartDock, 0x817, (::vx::IVxVCLListBox * Sender))                                                \
    X(EVENT, OnStartDrag, 0x818, (::vx::IVxVCLListBox * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTListBox, "{52A68AA8-91A4-47ED-A03F-02B35F68737C}")

#define VX_LIST_IVxVCLComboBox(X)                                                                               \
    VX_LIST_COMMON_CONTROL(X)                                                                                   \
    X(PROP, AutoComplete, 0x7DC, WordBool)                                                                      \
    X(PROP, AutoDropDown, 0x7DD, WordBool)                                                                      \
    X(PROP, AutoCloseUp, 0x7DE, WordBool)                                                                       \
    X(PROP, BevelInner, 0x7E0, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, BevelKind, 0x7E1, ::vx::EVxVCLBevelKind)                                                            \
    X(PROP, BevelOuter, 0x7E2, ::vx::EVxVCLBevelCut)                                                            \
    X(PROP, Style, 0x7E3, ::vx::EVxVCLComboBoxStyle)                                                            \
    X(PROP, BiDiMode, 0x7E5, ::vx::EVxVCLBiDiMode)                                                              \
    X(PROP, CharCase, 0x7E6, ::vx::EVxVCLEditCharCase)                                                          \
    X(PROP, Color, 0x7E7, std::int32_t)                                                                         \
    X(PROP, Ctl3D, 0x7E9, WordBool)                                                                             \
    X(PROP, DragCursor, 0x7EA, std::int32_t)                                                                    \
    X(PROP, DragKind, 0x7EB, ::vx::EVxVCLDragKind)                                                              \
    X(PROP, DragMode, 0x7EC, ::vx::EVxVCLDragMode)                                                              \
    X(PROP, DropDownCount, 0x7ED, std::int32_t)                                                                 \
    X(PROP, Enabled, 0x7EE, WordBool)                                                                           \
    X(PROP, Font, 0x7EF, ::vx::IFont*)                                                                          \
    X(PROP, ImeMode, 0x7F0, ::vx::EVxVCLImeMode)                                                                \
    X(PROP, ImeName, 0x7F1, WideString)                                                                         \
    X(PROP, ItemHeight, 0x7F2, std::int32_t)                                                                    \
    X(PROP, ItemIndex, 0x7F3, std::int32_t)                                                                     \
    X(PROP, MaxLength, 0x7F4, std::int32_t)                                                                     \
    X(PROP, ParentBiDiMode, 0x7F5, WordBool)                                                                    \
    X(PROP, ParentColor, 0x7F6, WordBool)                                                                       \
    X(PROP, ParentCtl3D, 0x7F7, WordBool)                                                                       \
    X(PROP, ParentFont, 0x7F8, WordBool)                                                                        \
    X(PROP, ParentShowHint, 0x7F9, WordBool)                                                                    \
    X(GET, PopupMenu, 0x7FA, ::vx::IVxVCLPopupMenu*)                                                            \
    X(PROP, ShowHint, 0x7FB, WordBool)                                                                          \
    X(PROP, Sorted, 0x7FC, WordBool)                                                                            \
    X(PROP, TabOrder, 0x7FD, std::int32_t)                                                                      \
    X(PROP, TabStop, 0x7FE, WordBool)                                                                           \
    X(PROP, Text, 0x7FF, WideString)                                                                            \
    X(PROP, Visible, 0x800, WordBool)                                                                           \
    X(GET, Items, 0x815, ::vx::IVxWideStringList*)
VX_DECLARE_VCL_INTERFACE(IVxVCLComboBox, "{EC892610-9336-48D0-811F-466ECB01C0C5}")

#define VX_LIST_IVxVCLEVENTComboBox(X)                                                                          \
    X(EVENT, OnChange, 0x801, (::vx::IVxVCLComboBox * Sender))                                                  \
    X(EVENT, OnClick, 0x802, (::vx::IVxVCLComboBox * Sender))                                                   \
    X(EVENT, OnCloseUp, 0x803, (::vx::IVxVCLComboBox * Sender))                                                 \
    X(EVENT, OnContextPopup, 0x804, (::vx::IVxVCLComboBox * Sender, WordBool Handled))                          \
    X(EVENT, OnDblClick, 0x805, (::vx::IVxVCLComboBox * Sender))                                                \
    X(EVENT, OnDragDrop, 0x806, (::vx::IVxVCLComboBox * Sender, std::int32_t x, std::int32_t y))                \
    X(EVENT, OnDragOver, 0x807,                                                                                 \
      (::vx::IVxVCLComboBox * Sender, std::int32_t x, std::int32_t y, WordBool Accept))                         \
    X(EVENT, OnDrawItem, 0x808,                                                                                 \
      (::vx::IVxVCLComboBox * Sender, ::vx::IVxVCLWinControl * Control, std::int32_t Index))                    \
    X(EVENT, OnDropDown, 0x809, (::vx::IVxVCLComboBox * Sender))                                                \
    X(EVENT, OnEndDock, 0x80A, (::vx::IVxVCLComboBox * Sender, std::int32_t x, std::int32_t y))                 \
    X(EVENT, OnEndDrag, 0x80B, (::vx::IVxVCLComboBox * Sender, std::int32_t x, std::int32_t y))                 \
    X(EVENT, OnEnter, 0x80C, (::vx::IVxVCLComboBox * Sender))                                                   \
    X(EVENT, OnExit, 0x80D, (::vx::IVxVCLComboBox * Sender))                                                    \
    X(EVENT, OnKeyDown, 0x80E, (::vx::IVxVCLComboBox * Sender, std::int32_t Key))                               \
    X(EVENT, OnKeyPress, 0x80F, (::vx::IVxVCLComboBox * Sender, const WideString& Key))                         \
    X(EVENT, OnKeyUp, 0x810, (::vx::IVxVCLComboBox * Sender, std::int32_t Key))                                 \
    X(EVENT, OnMeasureItem, 0x811,                                                                              \
      (::vx::IVxVCLComboBox * Sender, ::vx::IVxVCLWinControl * Control, std::int32_t Index,                     \
       std::int32_t Height))                                                                                    \
    X(EVENT, OnSelect, 0x812, (::vx::IVxVCLComboBox * Sender))                                                  \
    X(EVENT, OnStartDock, 0x813, (::vx::IVxVCLComboBox * Sender))                                               \
    X(EVENT, OnStartDrag, 0x814, (::vx::IVxVCLComboBox * Sender))
VX_DECLARE_VCL_INTERFACE(IVxVCLEVENTComboBox, "{1DC43B9F-E64D-464B-BA86-CAE5A1D06C04}")

// The type descriptions of these interfaces, for the program's type library.
std::span<const TypeDesc* const> VxVCLLibraryTypes();

} // namespace vx
