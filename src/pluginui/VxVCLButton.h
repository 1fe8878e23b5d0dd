// The wrapper of push buttons: the common members, the button's own, and its
// events (a click from its clicked signal, input and focus events from the
// application object), each after the program's own handling.
#pragma once

#include "pluginui/VxVCLControls.h"

#include <QMenu>
#include <QPushButton>

namespace vx::host {

VX_VCL_AUTO(IVxVCLButton)

class TVxVCLButton : public IVxVCLButtonAuto<TVxVCLButton, TVxVCLWrapper<TVxVCLButton, QPushButton, IVxVCLButton>> {
public:
    explicit TVxVCLButton(QObject* control);
    static constexpr bool Windowed = true;

    // The properties of the button. A TVxRow reads and writes through its lambdas, while a
    // TVxStored gives a property name and a starting value and has no code here that touches the
    // widget.
    struct Rows : TVxControlRows {
        static constexpr TVxRow<QWidget, EVxVCLBiDiMode> BiDiMode{
            [](QWidget& w) { return BiDiModeOf(w, w.layoutDirection()); },
            [](QWidget& w, const EVxVCLBiDiMode& v) { w.setLayoutDirection(ApplyBiDiMode(w, v)); }};
        static constexpr TVxStored<WordBool> Cancel{"vcl.Cancel", VARIANT_FALSE};
        // The text keeps its "&" shortcut marks in both directions, as Qt uses the same sign.
        static constexpr TVxRow<QAbstractButton, WideString> Caption{
            [](QAbstractButton& b) { return FromQt(b.text()); },
            [](QAbstractButton& b, const WideString& v) { b.setText(ToQt(v)); }};
        // Flags are tested against 0 because VARIANT_TRUE is -1, not 1.
        static constexpr TVxRow<QPushButton, WordBool> Default{
            [](QPushButton& b) { return ToBOOL(b.isDefault()); },
            [](QPushButton& b, const WordBool& v) { b.setDefault(v != 0); }};
        // Kept as a dynamic property of the object; the value passes through CheckCursorId before
        // it is stored.
        static constexpr TVxRow<QObject, std::int32_t> DragCursor{
            [](QObject& o) { return StoredInt(o, "vcl.DragCursor", -12); },
            [](QObject& o, const std::int32_t& v) { o.setProperty("vcl.DragCursor", CheckCursorId(v)); }};
        static constexpr TVxStored<EVxVCLDragKind> DragKind{"vcl.DragKind", DragKinddkDrag};
        static constexpr TVxStored<EVxVCLDragMode> DragMode{"vcl.DragMode", DragModedmManual};
        // Reads whether the button itself was disabled. isEnabled() would also be false when just
        // a parent is disabled, and writing that answer back would disable the button for good.
        static constexpr TVxRow<QWidget, WordBool> Enabled{
            [](QWidget& w) { return ToBOOL(!w.testAttribute(Qt::WA_ForceDisabled)); },
            [](QWidget& w, const WordBool& v) { w.setEnabled(v != 0); }};
        static constexpr TVxRow<QWidget, ComPtr<IFont>> Font{
            [](QWidget& w) { return WidgetFont(w); },
            [](QWidget& w, const ComPtr<IFont>& v) { SetWidgetFont(w, v.Get()); }};
        static constexpr TVxStored<std::int32_t> ModalResult{"vcl.ModalResult", 0};
        static constexpr TVxStored<WordBool> ParentBiDiMode{"vcl.ParentBiDiMode", VARIANT_TRUE};
        static constexpr TVxRow<QWidget, WordBool> ParentFont{
            [](QWidget& w) { return ToBOOL(ParentFontOf(w)); },
            [](QWidget& w, const WordBool& v) { SetParentFont(w, v != 0); }};
        static constexpr TVxStored<WordBool> ParentShowHint{"vcl.ParentShowHint", VARIANT_TRUE};
        // Has no write lambda: the row reports the menu attached to the button and offers no way
        // here to change it.
        static constexpr TVxRow<QPushButton, ComPtr<IVxVCLPopupMenu>> PopupMenu{
            [](QPushButton& b) { return PopupMenuWrapper(b.menu()); }};
        static constexpr TVxStored<WordBool> ShowHint{"vcl.ShowHint", VARIANT_FALSE};
        static constexpr TVxRow<QWidget, std::int32_t> TabOrder{
            [](QWidget& w) { return TabOrderOf(w); }, [](QWidget& w, const std::int32_t& v) { SetTabOrder(w, v); }};
        // The focus policy is a set of bits, and the tab bit alone is changed. Turning it off
        // takes Qt::StrongFocus from 11 to 10, so a click still gives focus, and turning it on
        // again restores 11.
        static constexpr TVxRow<QWidget, WordBool> TabStop{
            [](QWidget& w) { return ToBOOL((w.focusPolicy() & Qt::TabFocus) != 0); },
            [](QWidget& w, const WordBool& v) {
                const int policy = v ? (w.focusPolicy() | Qt::TabFocus) : (w.focusPolicy() & ~Qt::TabFocus);
                w.setFocusPolicy(static_cast<Qt::FocusPolicy>(policy));
            }};
        // Uses isHidden() because isVisible() is also false while a parent is not shown, though
        // the button itself was never hidden.
        static constexpr TVxRow<QWidget, WordBool> Visible{
            [](QWidget& w) { return ToBOOL(!w.isHidden()); }, [](QWidget& w, const WordBool& v) { w.setVisible(v != 0); }};
        static constexpr TVxStored<WordBool> WordWrap{"vcl.WordWrap", VARIANT_FALSE};
    };

    void AfterEvent(QEvent* event) override;
};

} // namespace vx::host
