// The members every control wrapper shares (the 22 of IVxVCLControl), the
// conversions they use, and the wrappers of any widget: TVxVCLControl
// (windowless controls: labels, pictures, PNG speed buttons, and the
// children handed out by Controls) and TVxVCLWinControl (any other widget).
#pragma once

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/pluginui/VxVCLBind.h"

#include <QPalette>
#include <QWidget>

namespace vx::host {

// --- conversions shared by the wrappers ---------------------------------------

// Component names: a valid identifier (or empty) that no sibling has yet,
// compared without regard to case; anything else is refused.
void SetComponentName(QObject& object, const WideString& name);

// Cursor ids of the type library (0 default, -1 none, -2 arrow ... -22 size
// all) and Qt's cursor shapes. The id is cut to 16 bits; an id the table
// does not know is refused.
std::int32_t CursorIdOf(const QWidget& widget);
void SetCursorId(QWidget& widget, std::int32_t id);
// Checks a cursor id kept only as a value (DragCursor); answers it cut to 16 bits.
std::int32_t CheckCursorId(std::int32_t id);

// BiDiMode over the layout direction; the right-to-left variants are kept.
EVxVCLBiDiMode BiDiModeOf(const QObject& object, Qt::LayoutDirection direction);
Qt::LayoutDirection ApplyBiDiMode(QObject& object, EVxVCLBiDiMode mode);

// An OLE font bound live to the widget's font, and copying any OLE font into it.
ComPtr<IFont> WidgetFont(QWidget& widget);
void SetWidgetFont(QWidget& widget, IFont* font);
bool ParentFontOf(const QWidget& widget);
void SetParentFont(QWidget& widget, bool parentFont);

// The position among the siblings in the tab chain, and moving it there.
std::int32_t TabOrderOf(QWidget& widget);
void SetTabOrder(QWidget& widget, std::int32_t order);
// Visible: a control on a tool bar is shown and hidden through its action
// there (the bar's layout shows a hidden widget again); others directly.
bool ControlVisible(const QWidget& widget);
void SetControlVisible(QWidget& widget, bool visible);
// HideSelection of edits and memos: a control without the focus draws its
// selection as plain text (its inactive highlight is its base colour).
bool HidesSelection(const QWidget& widget);
void SetHideSelection(QWidget& widget, bool hide);

// Colours of the type library: 0x00BBGGRR paints the widget's palette role;
// a system colour (0xFF0000nn, nn a system colour index up to 30) or the
// default colour (0x20000000) gives the role back to the style. Anything
// else is refused. The value itself is kept and read back ("vcl.Color").
std::int32_t ColorOf(const QObject& object, std::int32_t defaultColor);
void SetColor(QWidget& widget, QPalette::ColorRole role, std::int32_t color);
// ParentColor: on, the widget takes its parent's colour again (and Color its default).
void SetParentColor(QWidget& widget, QPalette::ColorRole role, bool parentColor);

// The factory's wrapper of a popup menu; none without one.
ComPtr<IVxVCLPopupMenu> PopupMenuWrapper(QObject* menu);

// The child controls of a widget in their order: its child widgets that are
// not windows of their own nor parts it draws itself (marked with
// kFormPartKey, as a form's scroll bars).
inline constexpr const char* kFormPartKey = "vcl.FormPart";
std::vector<QWidget*> ChildControls(const QWidget& widget);

// The rows every interface shares: the component name and the tag.
struct TVxNameTagRows {
    static constexpr TVxRow<QObject, WideString> Name{
        [](QObject& o) { return FromQt(o.objectName()); },
        [](QObject& o, const WideString& v) { SetComponentName(o, v); }};
    static constexpr TVxStored<std::int32_t> Tag{"vcl.Tag", 0};
};

// The common rows of controls, bound to QWidget.
struct TVxControlRows : TVxNameTagRows {
    static constexpr TVxRow<QWidget, std::int32_t> Left{
        [](QWidget& w) { return static_cast<std::int32_t>(w.x()); },
        [](QWidget& w, const std::int32_t& v) { w.move(v, w.y()); }};
    static constexpr TVxRow<QWidget, std::int32_t> Top{
        [](QWidget& w) { return static_cast<std::int32_t>(w.y()); },
        [](QWidget& w, const std::int32_t& v) { w.move(w.x(), v); }};
    static constexpr TVxRow<QWidget, std::int32_t> Width{
        [](QWidget& w) { return static_cast<std::int32_t>(w.width()); },
        [](QWidget& w, const std::int32_t& v) { w.resize(v, w.height()); }};
    static constexpr TVxRow<QWidget, std::int32_t> Height{
        [](QWidget& w) { return static_cast<std::int32_t>(w.height()); },
        [](QWidget& w, const std::int32_t& v) { w.resize(w.width(), v); }};
    static constexpr TVxRow<QWidget, std::int32_t> Cursor{
        [](QWidget& w) { return CursorIdOf(w); }, [](QWidget& w, const std::int32_t& v) { SetCursorId(w, v); }};
    // A hint is a plugin's text, often from outside (a server's list): the
    // tooltip shows it as text, cut to a box; it reads back as it was set.
    static constexpr TVxRow<QWidget, WideString> Hint{
        [](QWidget& w) {
            const QVariant set = w.property("vcl.Hint");
            return FromQt(set.isValid() ? set.toString() : w.toolTip());
        },
        [](QWidget& w, const WideString& v) {
            w.setProperty("vcl.Hint", ToQt(v));
            SetOutsideToolTip(w, ToQt(v));
        }};
    static constexpr TVxStored<EVxVCLHelpType> HelpType{"vcl.HelpType", HelpTypehtContext};
    static constexpr TVxStoredText HelpKeyword{"vcl.HelpKeyword"};
    static constexpr TVxStored<std::int32_t> HelpContext{"vcl.HelpContext", 0};
};

// The rows every input control (button, edit, box, list) shares.
struct TVxInputControlRows : TVxControlRows {
    static constexpr TVxRow<QObject, std::int32_t> DragCursor{
        [](QObject& o) { return StoredInt(o, "vcl.DragCursor", -12); },
        [](QObject& o, const std::int32_t& v) { o.setProperty("vcl.DragCursor", CheckCursorId(v)); }};
    static constexpr TVxRow<QWidget, WordBool> Enabled{
        [](QWidget& w) { return ToBOOL(!w.testAttribute(Qt::WA_ForceDisabled)); },
        [](QWidget& w, const WordBool& v) { w.setEnabled(v != 0); }};
    static constexpr TVxRow<QWidget, ComPtr<IFont>> Font{
        [](QWidget& w) { return WidgetFont(w); },
        [](QWidget& w, const ComPtr<IFont>& v) { SetWidgetFont(w, v.Get()); }};
    static constexpr TVxStored<WordBool> ParentBiDiMode{"vcl.ParentBiDiMode", VARIANT_TRUE};
    static constexpr TVxRow<QWidget, WordBool> ParentFont{
        [](QWidget& w) { return ToBOOL(ParentFontOf(w)); },
        [](QWidget& w, const WordBool& v) { SetParentFont(w, v != 0); }};
    static constexpr TVxStored<WordBool> ParentShowHint{"vcl.ParentShowHint", VARIANT_TRUE};
    static constexpr TVxStored<WordBool> ShowHint{"vcl.ShowHint", VARIANT_FALSE};
    static constexpr TVxRow<QWidget, std::int32_t> TabOrder{
        [](QWidget& w) { return TabOrderOf(w); }, [](QWidget& w, const std::int32_t& v) { SetTabOrder(w, v); }};
    static constexpr TVxRow<QWidget, WordBool> TabStop{
        [](QWidget& w) { return ToBOOL((w.focusPolicy() & Qt::TabFocus) != 0); },
        [](QWidget& w, const WordBool& v) {
            const int policy = v ? (w.focusPolicy() | Qt::TabFocus) : (w.focusPolicy() & ~Qt::TabFocus);
            w.setFocusPolicy(static_cast<Qt::FocusPolicy>(policy));
        }};
    static constexpr TVxRow<QWidget, WordBool> Visible{
        [](QWidget& w) { return ToBOOL(ControlVisible(w)); },
        [](QWidget& w, const WordBool& v) { SetControlVisible(w, v != 0); }};
};

VX_VCL_AUTO(IVxVCLControl)
VX_VCL_AUTO(IVxVCLWinControl)

class TVxVCLControl
    : public IVxVCLControlAuto<TVxVCLControl, TVxVCLWrapper<TVxVCLControl, QWidget, IVxVCLControl>> {
public:
    using IVxVCLControlAuto::IVxVCLControlAuto;
    static constexpr bool Windowed = false;
    struct Rows : TVxControlRows {};
};

class TVxVCLWinControl
    : public IVxVCLWinControlAuto<TVxVCLWinControl, TVxVCLWrapper<TVxVCLWinControl, QWidget, IVxVCLWinControl>> {
public:
    using IVxVCLWinControlAuto::IVxVCLWinControlAuto;
    static constexpr bool Windowed = true;
    struct Rows : TVxControlRows {
        static constexpr TVxRow<QWidget, std::int32_t> ControlCount{
            [](QWidget& w) { return static_cast<std::int32_t>(ChildControls(w).size()); }};
    };

    // A new TVxVCLControl over the child, made here and not by the factory.
    HRESULT Get_Controls(std::int32_t valIndex, IVxVCLControl** result) override;
};

// Controls of any windowed-control wrapper: a fresh TVxVCLControl each call.
ComPtr<IVxVCLControl> DirectControlWrapper(QWidget& parent, std::int32_t index);

} // namespace vx::host
