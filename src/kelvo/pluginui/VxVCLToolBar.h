// The wrappers of tool buttons (QToolButton) and tool bars (QToolBar): their
// members and their events, each after the program's own handling.
#pragma once

#include "kelvo/pluginui/VxVCLBoxRows.h"
#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginuiintf/VxVCLToolLibrary.h"

#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace vx::host {

VX_VCL_AUTO(IVxVCLToolButton)
VX_VCL_AUTO(IVxVCLToolBar)

// Objects linked to a tool bar or tool button that Qt has no slot for (the
// image lists of a tool bar, the popup menu of either): the link is cleared
// when the linked object goes. Keys: the ones below.
inline constexpr const char* kToolImagesKey = "vcl.Images";
inline constexpr const char* kToolHotImagesKey = "vcl.HotImages";
inline constexpr const char* kToolDisabledImagesKey = "vcl.DisabledImages";
inline constexpr const char* kToolPopupMenuKey = "vcl.PopupMenu";
void LinkToolObject(QObject& target, const char* key, QObject* linked);
QObject* LinkedToolObject(const QObject& target, const char* key);

// Style: Qt's checkable and pop-up modes for button, check and drop-down;
// a separator is a blank gap and a divider a gap with a line, neither
// clickable, as wide as the style's tool bar separator.
EVxVCLToolButtonStyle ToolButtonStyleOf(const QToolButton& button);
void SetToolButtonStyle(QToolButton& button, EVxVCLToolButtonStyle style);
// Down: a checkable button is checked, another one held down.
void SetToolButtonDown(QToolButton& button, bool down);
// Grouped check buttons next to each other on a bar are down one at a time;
// the one down stays down when clicked unless AllowAllUp (kept the same on
// every button of the group).
void SetToolButtonGrouping(QToolButton& button, const char* key, bool value);
// Indeterminate (drawn greyed, never down) and Marked (drawn in the
// highlight colour) over the button's palette.
void SetToolButtonMark(QToolButton& button, const char* key, bool value);
// AutoSize: the button keeps its own width (its caption's) on a bar whose
// buttons are sized.
void SetToolButtonAutoSize(QToolButton& button, bool value);

// The tool buttons of a tool bar, in the bar's order.
QList<QToolButton*> ToolButtonsOf(const QToolBar& bar);
// List and ShowCaptions choose the bar's tool button style together.
void SetToolBarCaptions(QToolBar& bar, const char* key, bool value);
// Stored look of a tool bar put on it and its buttons: Flat (buttons raised
// only under the cursor), ButtonWidth and ButtonHeight (every button's size,
// once set), Indent (room before the first button) with BorderWidth (room
// all round), Transparent (no background of its own), AutoSize (the bar
// as high as its buttons), EdgeOuter and EdgeInner (once either is set, a
// line each along the top, raised or lowered, outer one first).
void SetToolBarLook(QToolBar& bar, const char* key, std::int32_t value);
void ApplyToolBarLook(QToolBar& bar);

class TVxVCLToolButton
    : public IVxVCLToolButtonAuto<TVxVCLToolButton, TVxVCLWrapper<TVxVCLToolButton, QToolButton, IVxVCLToolButton>> {
public:
    explicit TVxVCLToolButton(QObject* control);
    static constexpr bool Windowed = true;

    struct Rows : TVxInputControlRows {
        static constexpr TVxRow<QToolButton, WordBool> AllowAllUp{
            [](QToolButton& b) { return static_cast<WordBool>(StoredInt(b, "vcl.AllowAllUp", VARIANT_FALSE)); },
            [](QToolButton& b, const WordBool& v) { SetToolButtonGrouping(b, "vcl.AllowAllUp", v != 0); }};
        static constexpr TVxRow<QToolButton, WordBool> AutoSize{
            [](QToolButton& b) { return static_cast<WordBool>(StoredInt(b, "vcl.AutoSize", VARIANT_FALSE)); },
            [](QToolButton& b, const WordBool& v) { SetToolButtonAutoSize(b, v != 0); }};
        static constexpr TVxRow<QAbstractButton, WideString> Caption{
            [](QAbstractButton& b) { return FromQt(b.text()); },
            [](QAbstractButton& b, const WideString& v) { b.setText(ToQt(v)); }};
        static constexpr TVxRow<QToolButton, WordBool> Down{
            [](QToolButton& b) { return ToBOOL(b.isChecked() || b.isDown()); },
            [](QToolButton& b, const WordBool& v) { SetToolButtonDown(b, v != 0); }};
        static constexpr TVxStoredByte<EVxVCLDragKind> DragKind{"vcl.DragKind", DragKinddkDrag};
        static constexpr TVxStoredByte<EVxVCLDragMode> DragMode{"vcl.DragMode", DragModedmManual};
        static constexpr TVxRow<QToolButton, ComPtr<IVxVCLPopupMenu>> DropdownMenu{
            [](QToolButton& b) { return PopupMenuWrapper(b.menu()); }};
        static constexpr TVxRow<QToolButton, WordBool> Grouped{
            [](QToolButton& b) { return static_cast<WordBool>(StoredInt(b, "vcl.Grouped", VARIANT_FALSE)); },
            [](QToolButton& b, const WordBool& v) { SetToolButtonGrouping(b, "vcl.Grouped", v != 0); }};
        static constexpr TVxStored<std::int32_t> ImageIndex{"vcl.ImageIndex", -1};
        static constexpr TVxRow<QToolButton, WordBool> Indeterminate{
            [](QToolButton& b) { return static_cast<WordBool>(StoredInt(b, "vcl.Indeterminate", VARIANT_FALSE)); },
            [](QToolButton& b, const WordBool& v) { SetToolButtonMark(b, "vcl.Indeterminate", v != 0); }};
        static constexpr TVxRow<QToolButton, WordBool> Marked{
            [](QToolButton& b) { return static_cast<WordBool>(StoredInt(b, "vcl.Marked", VARIANT_FALSE)); },
            [](QToolButton& b, const WordBool& v) { SetToolButtonMark(b, "vcl.Marked", v != 0); }};
        static constexpr TVxRow<QToolButton, ComPtr<IVxVCLMenuItem>> MenuItem{
            [](QToolButton& b) { return WrapperOf<IVxVCLMenuItem>(b.defaultAction()); }};
        static constexpr TVxRow<QToolButton, ComPtr<IVxVCLPopupMenu>> PopupMenu{
            [](QToolButton& b) { return PopupMenuWrapper(LinkedToolObject(b, kToolPopupMenuKey)); }};
        static constexpr TVxStored<WordBool> Wrap{"vcl.Wrap", VARIANT_FALSE};
        static constexpr TVxRow<QToolButton, EVxVCLToolButtonStyle> Style{
            [](QToolButton& b) { return ToolButtonStyleOf(b); },
            [](QToolButton& b, const EVxVCLToolButtonStyle& v) { SetToolButtonStyle(b, LowByte(v)); }};
    };

    void AfterEvent(QEvent* event) override;
};

class TVxVCLToolBar
    : public IVxVCLToolBarAuto<TVxVCLToolBar, TVxVCLWrapper<TVxVCLToolBar, QToolBar, IVxVCLToolBar>> {
public:
    explicit TVxVCLToolBar(QObject* control);
    static constexpr bool Windowed = true;

    struct Rows : TVxBoxRows<QToolBar, QPalette::Window, kClBtnFace> {
        static constexpr TVxStoredByte<EVxVCLAlign> Align{"vcl.Align", AlignalTop};
        static constexpr TVxRow<QToolBar, WordBool> AutoSize{
            [](QToolBar& b) { return static_cast<WordBool>(StoredInt(b, "vcl.AutoSize", VARIANT_FALSE)); },
            [](QToolBar& b, const WordBool& v) { SetToolBarLook(b, "vcl.AutoSize", ToBOOL(v != 0)); }};
        static constexpr TVxRow<QToolBar, std::int32_t> BorderWidth{
            [](QToolBar& b) { return StoredInt(b, "vcl.BorderWidth", 0); },
            [](QToolBar& b, const std::int32_t& v) { SetToolBarLook(b, "vcl.BorderWidth", v); }};
        static constexpr TVxRow<QToolBar, std::int32_t> ButtonHeight{
            [](QToolBar& b) { return StoredInt(b, "vcl.ButtonHeight", 22); },
            [](QToolBar& b, const std::int32_t& v) { SetToolBarLook(b, "vcl.ButtonHeight", v); }};
        static constexpr TVxRow<QToolBar, std::int32_t> ButtonWidth{
            [](QToolBar& b) { return StoredInt(b, "vcl.ButtonWidth", 23); },
            [](QToolBar& b, const std::int32_t& v) { SetToolBarLook(b, "vcl.ButtonWidth", v); }};
        static constexpr TVxRow<QWidget, WideString> Caption{
            [](QWidget& w) { return FromQt(w.windowTitle()); },
            [](QWidget& w, const WideString& v) { w.setWindowTitle(ToQt(v)); }};
        static constexpr TVxStored<WordBool> Customizable{"vcl.Customizable", VARIANT_FALSE};
        static constexpr TVxRow<QToolBar, ComPtr<IVxVCLImageList>> DisabledImages{[](QToolBar& b) {
            return WrapperOf<IVxVCLImageList>(LinkedToolObject(b, kToolDisabledImagesKey));
        }};
        static constexpr TVxStored<WordBool> DockSite{"vcl.DockSite", VARIANT_FALSE};
        static constexpr TVxRow<QToolBar, EVxVCLEdgeStyle> EdgeInner{
            [](QToolBar& b) { return static_cast<EVxVCLEdgeStyle>(StoredInt(b, "vcl.EdgeInner", EdgeStyleesRaised)); },
            [](QToolBar& b, const EVxVCLEdgeStyle& v) { SetToolBarLook(b, "vcl.EdgeInner", LowByte(v)); }};
        static constexpr TVxRow<QToolBar, EVxVCLEdgeStyle> EdgeOuter{
            [](QToolBar& b) { return static_cast<EVxVCLEdgeStyle>(StoredInt(b, "vcl.EdgeOuter", EdgeStyleesLowered)); },
            [](QToolBar& b, const EVxVCLEdgeStyle& v) { SetToolBarLook(b, "vcl.EdgeOuter", LowByte(v)); }};
        static constexpr TVxRow<QToolBar, WordBool> Flat{
            [](QToolBar& b) { return static_cast<WordBool>(StoredInt(b, "vcl.Flat", VARIANT_FALSE)); },
            [](QToolBar& b, const WordBool& v) { SetToolBarLook(b, "vcl.Flat", ToBOOL(v != 0)); }};
        static constexpr TVxStored<WordBool> HideClippedButtons{"vcl.HideClippedButtons", VARIANT_FALSE};
        static constexpr TVxRow<QToolBar, ComPtr<IVxVCLImageList>> HotImages{
            [](QToolBar& b) { return WrapperOf<IVxVCLImageList>(LinkedToolObject(b, kToolHotImagesKey)); }};
        static constexpr TVxRow<QToolBar, ComPtr<IVxVCLImageList>> Images{
            [](QToolBar& b) { return WrapperOf<IVxVCLImageList>(LinkedToolObject(b, kToolImagesKey)); }};
        static constexpr TVxRow<QToolBar, std::int32_t> Indent{
            [](QToolBar& b) { return StoredInt(b, "vcl.Indent", 0); },
            [](QToolBar& b, const std::int32_t& v) { SetToolBarLook(b, "vcl.Indent", v); }};
        static constexpr TVxRow<QToolBar, WordBool> List{
            [](QToolBar& b) { return ToBOOL(b.toolButtonStyle() == Qt::ToolButtonTextBesideIcon); },
            [](QToolBar& b, const WordBool& v) { SetToolBarCaptions(b, "vcl.List", v != 0); }};
        static constexpr TVxRow<QToolBar, ComPtr<IVxVCLPopupMenu>> PopupMenu{
            [](QToolBar& b) { return PopupMenuWrapper(LinkedToolObject(b, kToolPopupMenuKey)); }};
        static constexpr TVxRow<QToolBar, WordBool> ShowCaptions{
            [](QToolBar& b) { return ToBOOL(b.toolButtonStyle() != Qt::ToolButtonIconOnly); },
            [](QToolBar& b, const WordBool& v) { SetToolBarCaptions(b, "vcl.ShowCaptions", v != 0); }};
        static constexpr TVxRow<QToolBar, WordBool> Transparent{
            [](QToolBar& b) { return static_cast<WordBool>(StoredInt(b, "vcl.Transparent", VARIANT_FALSE)); },
            [](QToolBar& b, const WordBool& v) { SetToolBarLook(b, "vcl.Transparent", ToBOOL(v != 0)); }};
        static constexpr TVxStored<WordBool> Wrapable{"vcl.Wrapable", VARIANT_TRUE};
        static constexpr TVxRow<QToolBar, std::int32_t> ButtonCount{
            [](QToolBar& b) { return static_cast<std::int32_t>(ToolButtonsOf(b).size()); }};
    };

    HRESULT Get_Buttons(std::int32_t valIndex, IVxVCLToolButton** result) override;
    HRESULT NewToolButton(std::int32_t valIndex, IVxVCLToolButton** result) override;
    void AfterEvent(QEvent* event) override;
};

} // namespace vx::host
