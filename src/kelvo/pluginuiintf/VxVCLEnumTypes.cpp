// The enumerations of the plugin UI interfaces in the type library: each
// value's name and its VCL ordinal, as plugins read them.
#include "kelvo/pluginuiintf/VxVCLEnumTypes.h"

#include "kelvo/pluginuiintf/VxVCLLibrary.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

// Describes seven plugin enumerations as constant data in three layers: a table of named values, a
// type record that joins it to a name and GUID, and one list of pointers to the records. The
// function at the end hands out that list, which is how the type library reaches the rest. All of
// it is constexpr with static storage, so it needs no set-up call and no lock for reading. The
// numbers come from the enumerators, but the names are separate strings: renaming an enumerator
// means changing its string too.
constexpr MemberDesc kAlignment[] = {
    VxConstant(u"AlignmenttaLeftJustify", AlignmenttaLeftJustify),
    VxConstant(u"AlignmenttaRightJustify", AlignmenttaRightJustify),
    VxConstant(u"AlignmenttaCenter", AlignmenttaCenter),
};
constexpr MemberDesc kScrollStyle[] = {
    VxConstant(u"ScrollStylessNone", ScrollStylessNone),
    VxConstant(u"ScrollStylessHorizontal", ScrollStylessHorizontal),
    VxConstant(u"ScrollStylessVertical", ScrollStylessVertical),
    VxConstant(u"ScrollStylessBoth", ScrollStylessBoth),
};
// Repeats two of the alignment values as a type of its own. The type prefix keeps the two sets of
// names apart, since the enumerators are used here without a scope.
constexpr MemberDesc kLeftRight[] = {
    VxConstant(u"LeftRighttaLeftJustify", LeftRighttaLeftJustify),
    VxConstant(u"LeftRighttaRightJustify", LeftRighttaRightJustify),
};
constexpr MemberDesc kCheckBoxState[] = {
    VxConstant(u"CheckBoxStatecbUnchecked", CheckBoxStatecbUnchecked),
    VxConstant(u"CheckBoxStatecbChecked", CheckBoxStatecbChecked),
    VxConstant(u"CheckBoxStatecbGrayed", CheckBoxStatecbGrayed),
};
constexpr MemberDesc kListBoxStyle[] = {
    VxConstant(u"ListBoxStylelbStandard", ListBoxStylelbStandard),
    VxConstant(u"ListBoxStylelbOwnerDrawFixed", ListBoxStylelbOwnerDrawFixed),
    VxConstant(u"ListBoxStylelbOwnerDrawVariable", ListBoxStylelbOwnerDrawVariable),
    VxConstant(u"ListBoxStylelbVirtual", ListBoxStylelbVirtual),
    VxConstant(u"ListBoxStylelbVirtualOwnerDraw", ListBoxStylelbVirtualOwnerDraw),
};
// The values follow the VCL's order, where the drop-down style comes before the simple one. The
// Windows CBS_ constants are numbered differently and must not be put here.
constexpr MemberDesc kComboBoxStyle[] = {
    VxConstant(u"ComboBoxStylecsDropDown", ComboBoxStylecsDropDown),
    VxConstant(u"ComboBoxStylecsSimple", ComboBoxStylecsSimple),
    VxConstant(u"ComboBoxStylecsDropDownList", ComboBoxStylecsDropDownList),
    VxConstant(u"ComboBoxStylecsOwnerDrawFixed", ComboBoxStylecsOwnerDrawFixed),
    VxConstant(u"ComboBoxStylecsOwnerDrawVariable", ComboBoxStylecsOwnerDrawVariable),
};
constexpr MemberDesc kToolButtonStyle[] = {
    VxConstant(u"ToolButtonStyletbsButton", ToolButtonStyletbsButton),
    VxConstant(u"ToolButtonStyletbsCheck", ToolButtonStyletbsCheck),
    VxConstant(u"ToolButtonStyletbsDropDown", ToolButtonStyletbsDropDown),
    VxConstant(u"ToolButtonStyletbsSeparator", ToolButtonStyletbsSeparator),
    VxConstant(u"ToolButtonStyletbsDivider", ToolButtonStyletbsDivider),
};

// The record refers to the value table by name and gives no count, so a row added to the table
// needs no second change here. The last member stays empty for these enumerations.
constexpr TypeDesc kAlignmentType{TypeKind::Enum, u"EVxVCLAlignment", TYPEID_EVxVCLAlignment, kAlignment, {}};
constexpr TypeDesc kScrollStyleType{TypeKind::Enum, u"EVxVCLScrollStyle", TYPEID_EVxVCLScrollStyle, kScrollStyle, {}};
constexpr TypeDesc kLeftRightType{TypeKind::Enum, u"EVxVCLLeftRight", TYPEID_EVxVCLLeftRight, kLeftRight, {}};
constexpr TypeDesc kCheckBoxStateType{TypeKind::Enum, u"EVxVCLCheckBoxState", TYPEID_EVxVCLCheckBoxState,
                                      kCheckBoxState, {}};
constexpr TypeDesc kListBoxStyleType{TypeKind::Enum, u"EVxVCLListBoxStyle", TYPEID_EVxVCLListBoxStyle,
                                     kListBoxStyle, {}};
constexpr TypeDesc kComboBoxStyleType{TypeKind::Enum, u"EVxVCLComboBoxStyle", TYPEID_EVxVCLComboBoxStyle,
                                      kComboBoxStyle, {}};
constexpr TypeDesc kToolButtonStyleType{TypeKind::Enum, u"EVxVCLToolButtonStyle", TYPEID_EVxVCLToolButtonStyle,
                                        kToolButtonStyle, {}};

// Only records listed here reach the caller: a new enumeration needs its value table, its record
// and an entry in this list.
constexpr const TypeDesc* kEnumTypes[] = {
    &kAlignmentType,     &kScrollStyleType,    &kLeftRightType,        &kCheckBoxStateType,
    &kListBoxStyleType,  &kComboBoxStyleType,  &kToolButtonStyleType,
};

} // namespace

// The span points at the static list, so the caller must not free it and may keep it while the
// program runs.
std::span<const TypeDesc* const> VxVCLEnumerationTypes() { return kEnumTypes; }

} // namespace vx
