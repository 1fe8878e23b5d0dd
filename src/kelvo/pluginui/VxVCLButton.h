// The wrapper of push buttons: the common members, the button's own, and its
// events (a click from its clicked signal, input and focus events from the
// application object), each after the program's own handling.
#pragma once

#include "kelvo/pluginui/VxVCLControls.h"

#include <QMenu>
#include <QPushButton>

namespace vx::host {

VX_VCL_AUTO(IVxVCLButton)

class TVxVCLButton : public IVxVCLButtonAuto<TVxVCLButton, TVxVCLWrapper<TVxVCLButton, QPushButton, IVxVCLButton>> {
public:
    explicit TVxVCLButton(QObject* control);
    static constexpr bool Windowed = true;

    struct Rows : TVxInputControlRows {
        static constexpr TVxRow<QWidget, EVxVCLBiDiMode> BiDiMode{
            [](QWidget& w) { return BiDiModeOf(w, w.layoutDirection()); },
            [](QWidget& w, const EVxVCLBiDiMode& v) { w.setLayoutDirection(ApplyBiDiMode(w, v)); }};
        static constexpr TVxStored<WordBool> Cancel{"vcl.Cancel", VARIANT_FALSE};
        static constexpr TVxRow<QAbstractButton, WideString> Caption{
            [](QAbstractButton& b) { return FromQt(b.text()); },
            [](QAbstractButton& b, const WideString& v) { b.setText(ToQt(v)); }};
        static constexpr TVxRow<QPushButton, WordBool> Default{
            [](QPushButton& b) { return ToBOOL(b.isDefault()); },
            [](QPushButton& b, const WordBool& v) { b.setDefault(v != 0); }};
        static constexpr TVxStored<EVxVCLDragKind> DragKind{"vcl.DragKind", DragKinddkDrag};
        static constexpr TVxStored<EVxVCLDragMode> DragMode{"vcl.DragMode", DragModedmManual};
        static constexpr TVxStored<std::int32_t> ModalResult{"vcl.ModalResult", 0};
        static constexpr TVxRow<QPushButton, ComPtr<IVxVCLPopupMenu>> PopupMenu{
            [](QPushButton& b) { return PopupMenuWrapper(b.menu()); }};
        static constexpr TVxStored<WordBool> WordWrap{"vcl.WordWrap", VARIANT_FALSE};
    };

    void AfterEvent(QEvent* event) override;
};

} // namespace vx::host
