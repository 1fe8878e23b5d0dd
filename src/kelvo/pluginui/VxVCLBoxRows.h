// The rows the edit, memo, check box, list box and combo box wrappers share:
// their enumeration puts keep the low byte (259 is 3) before the range check.
#pragma once

#include "kelvo/pluginui/VxVCLControls.h"

namespace vx::host {

// Q: the program's control class (its popup menu); Role and DefaultColor:
// where Color paints and what it answers before any put.
template <class Q, QPalette::ColorRole Role, std::int32_t DefaultColor>
struct TVxBoxRows : TVxInputControlRows {
    static constexpr TVxStoredByte<EVxVCLBevelCut> BevelInner{"vcl.BevelInner", BevelCutbvRaised};
    static constexpr TVxStoredByte<EVxVCLBevelKind> BevelKind{"vcl.BevelKind", BevelKindbkNone};
    static constexpr TVxStoredByte<EVxVCLBevelCut> BevelOuter{"vcl.BevelOuter", BevelCutbvLowered};
    static constexpr TVxRow<QWidget, EVxVCLBiDiMode> BiDiMode{
        [](QWidget& w) { return BiDiModeOf(w, w.layoutDirection()); },
        [](QWidget& w, const EVxVCLBiDiMode& v) { w.setLayoutDirection(ApplyBiDiMode(w, LowByte(v))); }};
    static constexpr TVxRow<QWidget, std::int32_t> Color{
        [](QWidget& w) { return ColorOf(w, DefaultColor); },
        [](QWidget& w, const std::int32_t& v) { SetColor(w, Role, v); }};
    static constexpr TVxStored<WordBool> Ctl3D{"vcl.Ctl3D", VARIANT_TRUE};
    static constexpr TVxStoredByte<EVxVCLDragKind> DragKind{"vcl.DragKind", DragKinddkDrag};
    static constexpr TVxStoredByte<EVxVCLDragMode> DragMode{"vcl.DragMode", DragModedmManual};
    static constexpr TVxStoredByte<EVxVCLImeMode> ImeMode{"vcl.ImeMode", ImeModeimDontCare};
    static constexpr TVxStoredText ImeName{"vcl.ImeName"};
    static constexpr TVxRow<QWidget, WordBool> ParentColor{
        [](QWidget& w) { return static_cast<WordBool>(StoredInt(w, "vcl.ParentColor", VARIANT_FALSE)); },
        [](QWidget& w, const WordBool& v) { SetParentColor(w, Role, v != 0); }};
    static constexpr TVxStored<WordBool> ParentCtl3D{"vcl.ParentCtl3D", VARIANT_TRUE};
    static constexpr TVxRow<Q, ComPtr<IVxVCLPopupMenu>> PopupMenu{
        [](Q& q) { return PopupMenuWrapper(q.PopupMenu()); }};
};

// The system colours the wrappers start from (clWindow, clBtnFace).
inline constexpr std::int32_t kClWindow = static_cast<std::int32_t>(0xFF000005u);
inline constexpr std::int32_t kClBtnFace = static_cast<std::int32_t>(0xFF00000Fu);

} // namespace vx::host
