// The wrapper of the program's forms (its dialogs and main windows): their
// members and their events, each after the program's own handling.
#pragma once

#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLControls.h"
#include "kelvo/pluginui/VxVCLToolBar.h"
#include "kelvo/pluginuiintf/VxVCLFormLibrary.h"

#include <QPointer>
#include <QScrollBar>

#include <functional>

namespace vx::host {

VX_VCL_AUTO(IVxVCLForm)

// Objects of a form that Qt has no slot for, linked with LinkToolObject
// (VxVCLToolBar.h): its popup menu (kToolPopupMenuKey) and these two.
inline constexpr const char* kFormObjectMenuItemKey = "vcl.ObjectMenuItem";
inline constexpr const char* kFormWindowMenuKey = "vcl.WindowMenu";

// Border and form styles, position, state and alpha blending over the
// window's flags, geometry, state and opacity.
void SetFormBorderStyle(QWidget& form, EVxVCLFormBorderStyle style);
void SetFormStyle(QWidget& form, EVxVCLFormStyle style);
void SetFormPosition(QWidget& form, EVxVCLPosition position);
EVxVCLWindowState FormWindowState(const QWidget& form);
void SetFormWindowState(QWidget& form, EVxVCLWindowState state);
void SetFormAlphaBlend(QWidget& form, const char* key, std::int32_t value);
// Icon: a new picture of the window's own icon each time (an empty icon
// picture without one); a put takes every kind of picture the program decodes.
ComPtr<IVxPicture> FormIcon(const QWidget& form);
void SetFormIcon(QWidget& form, IVxPicture* picture);
// The focused control of the form: the factory's wrapper when it is a
// windowed-control wrapper, else a direct windowed-control wrapper; none
// without a focused control.
ComPtr<IVxVCLWinControl> ActiveControlOf(QWidget& form);

// A help request of a form: the program's handler decides (false without
// one, callHelp as it leaves it), then the form's sinks hear OnHelp.
using TVxFormHelpHandler = std::function<bool(std::int32_t command, std::int32_t data, bool& callHelp)>;
void SetFormHelpHandler(QWidget& form, TVxFormHelpHandler handler);
bool FormHelp(QWidget& form, std::int32_t command, std::int32_t data, bool& callHelp);

// AutoScroll: controls placed beyond the form's client area are reached
// with scroll bars along its right and bottom edges, which move them. The
// bars are the form's own parts, not controls. Owned by the form.
class TVxFormScroll : public QObject {
public:
    explicit TVxFormScroll(QWidget& form);
    // Its object name, by which the form's child is found.
    static constexpr const char* kName = "vcl.FormScroll";
    // The bars as the controls and the AutoScroll member now ask.
    void Update();
    // Update at the next turn of the event loop: what the form's and its
    // controls' events ask (the form may be going; this goes with it).
    void UpdateLater();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollBar& Bar(Qt::Orientation orientation);
    // Moves the controls to the bars' positions.
    void Follow();

    QWidget& FForm;
    QPointer<QScrollBar> FHorizontal;
    QPointer<QScrollBar> FVertical;
    QPoint FOffset;
    bool FBusy = false;
    bool FPending = false;
};
void SetFormAutoScroll(QWidget& form, bool on);

class TVxVCLForm : public IVxVCLFormAuto<TVxVCLForm, TVxVCLWrapper<TVxVCLForm, QWidget, IVxVCLForm>> {
public:
    explicit TVxVCLForm(QObject* control);
    static constexpr bool Windowed = true;

    struct Rows : TVxInputControlRows {
        static constexpr TVxRow<QWidget, ComPtr<IVxVCLWinControl>> ActiveControl{
            [](QWidget& f) { return ActiveControlOf(f); }};
        static constexpr TVxStoredByte<EVxVCLAlign> Align{"vcl.Align", AlignalNone};
        static constexpr TVxRow<QWidget, WordBool> AlphaBlend{
            [](QWidget& f) { return static_cast<WordBool>(StoredInt(f, "vcl.AlphaBlend", VARIANT_FALSE)); },
            [](QWidget& f, const WordBool& v) { SetFormAlphaBlend(f, "vcl.AlphaBlend", ToBOOL(v != 0)); }};
        static constexpr TVxRow<QWidget, std::int32_t> AlphaBlendValue{
            [](QWidget& f) { return StoredInt(f, "vcl.AlphaBlendValue", 255); },
            [](QWidget& f, const std::int32_t& v) { SetFormAlphaBlend(f, "vcl.AlphaBlendValue", v & 0xFF); }};
        static constexpr TVxRow<QWidget, WordBool> AutoScroll{
            [](QWidget& f) { return static_cast<WordBool>(StoredInt(f, "vcl.AutoScroll", VARIANT_TRUE)); },
            [](QWidget& f, const WordBool& v) { SetFormAutoScroll(f, v != 0); }};
        static constexpr TVxStored<WordBool> AutoSize{"vcl.AutoSize", VARIANT_FALSE};
        static constexpr TVxRow<QWidget, EVxVCLBiDiMode> BiDiMode{
            [](QWidget& w) { return BiDiModeOf(w, w.layoutDirection()); },
            [](QWidget& w, const EVxVCLBiDiMode& v) { w.setLayoutDirection(ApplyBiDiMode(w, LowByte(v))); }};
        static constexpr TVxRow<QWidget, EVxVCLFormBorderStyle> BorderStyle{
            [](QWidget& f) {
                return static_cast<EVxVCLFormBorderStyle>(StoredInt(f, "vcl.BorderStyle", FormBorderStylebsSizeable));
            },
            [](QWidget& f, const EVxVCLFormBorderStyle& v) { SetFormBorderStyle(f, LowByte(v)); }};
        static constexpr TVxRow<QWidget, std::int32_t> BorderWidth{
            [](QWidget& w) { return static_cast<std::int32_t>(w.contentsMargins().left()); },
            [](QWidget& w, const std::int32_t& v) {
                if (v < 0)
                    throw EOleSysError("A border width is never negative", E_INVALIDARG);
                w.setContentsMargins(v, v, v, v);
            }};
        static constexpr TVxRow<QWidget, WideString> Caption{
            [](QWidget& w) { return FromQt(w.windowTitle()); },
            [](QWidget& w, const WideString& v) { w.setWindowTitle(ToQt(v)); }};
        static constexpr TVxRow<QWidget, std::int32_t> ClientHeight{
            [](QWidget& w) { return static_cast<std::int32_t>(w.height()); },
            [](QWidget& w, const std::int32_t& v) { w.resize(w.width(), v); }};
        static constexpr TVxRow<QWidget, std::int32_t> ClientWidth{
            [](QWidget& w) { return static_cast<std::int32_t>(w.width()); },
            [](QWidget& w, const std::int32_t& v) { w.resize(v, w.height()); }};
        static constexpr TVxRow<QWidget, std::int32_t> Color{
            [](QWidget& w) { return ColorOf(w, kClBtnFace); },
            [](QWidget& w, const std::int32_t& v) { SetColor(w, QPalette::Window, v); }};
        static constexpr TVxStored<WordBool> TransparentColor{"vcl.TransparentColor", VARIANT_FALSE};
        static constexpr TVxStored<std::int32_t> TransparentColorValue{"vcl.TransparentColorValue", 0};
        static constexpr TVxStored<WordBool> Ctl3D{"vcl.Ctl3D", VARIANT_TRUE};
        static constexpr TVxStored<WordBool> UseDockManager{"vcl.UseDockManager", VARIANT_FALSE};
        static constexpr TVxStoredByte<EVxVCLDefaultMonitor> DefaultMonitor{"vcl.DefaultMonitor",
                                                                            DefaultMonitordmActiveForm};
        static constexpr TVxStored<WordBool> DockSite{"vcl.DockSite", VARIANT_FALSE};
        static constexpr TVxStoredByte<EVxVCLDragKind> DragKind{"vcl.DragKind", DragKinddkDrag};
        static constexpr TVxStoredByte<EVxVCLDragMode> DragMode{"vcl.DragMode", DragModedmManual};
        static constexpr TVxRow<QWidget, EVxVCLFormStyle> FormStyle{
            [](QWidget& f) { return static_cast<EVxVCLFormStyle>(StoredInt(f, "vcl.FormStyle", FormStylefsNormal)); },
            [](QWidget& f, const EVxVCLFormStyle& v) { SetFormStyle(f, LowByte(v)); }};
        static constexpr TVxStoredText HelpFile{"vcl.HelpFile"};
        static constexpr TVxRow<QWidget, ComPtr<IVxPicture>> Icon{
            [](QWidget& f) { return FormIcon(f); },
            [](QWidget& f, const ComPtr<IVxPicture>& v) { SetFormIcon(f, v.Get()); }};
        static constexpr TVxStored<WordBool> KeyPreview{"vcl.KeyPreview", VARIANT_FALSE};
        static constexpr TVxStored<WordBool> OldCreateOrder{"vcl.OldCreateOrder", VARIANT_FALSE};
        static constexpr TVxRow<QWidget, ComPtr<IVxVCLMenuItem>> ObjectMenuItem{[](QWidget& f) {
            return WrapperOf<IVxVCLMenuItem>(LinkedToolObject(f, kFormObjectMenuItemKey));
        }};
        static constexpr TVxRow<QWidget, std::int32_t> PixelsPerInch{
            [](QWidget& f) { return StoredInt(f, "vcl.PixelsPerInch", f.logicalDpiY()); },
            [](QWidget& f, const std::int32_t& v) { f.setProperty("vcl.PixelsPerInch", v); }};
        static constexpr TVxRow<QWidget, ComPtr<IVxVCLPopupMenu>> PopupMenu{
            [](QWidget& f) { return PopupMenuWrapper(LinkedToolObject(f, kToolPopupMenuKey)); }};
        static constexpr TVxRow<QWidget, EVxVCLPosition> Position{
            [](QWidget& f) { return static_cast<EVxVCLPosition>(StoredInt(f, "vcl.Position", PositionpoDesigned)); },
            [](QWidget& f, const EVxVCLPosition& v) { SetFormPosition(f, LowByte(v)); }};
        static constexpr TVxStoredByte<EVxVCLPrintScale> PrintScale{"vcl.PrintScale", PrintScalepoProportional};
        static constexpr TVxStored<WordBool> Scaled{"vcl.Scaled", VARIANT_TRUE};
        static constexpr TVxStored<WordBool> ScreenSnap{"vcl.ScreenSnap", VARIANT_FALSE};
        static constexpr TVxStored<std::int32_t> SnapBuffer{"vcl.SnapBuffer", 10};
        static constexpr TVxRow<QWidget, WordBool> Visible{
            [](QWidget& f) { return ToBOOL(f.isVisible()); },
            [](QWidget& f, const WordBool& v) { f.setVisible(v != 0); }};
        static constexpr TVxRow<QWidget, EVxVCLWindowState> WindowState{
            [](QWidget& f) { return FormWindowState(f); },
            [](QWidget& f, const EVxVCLWindowState& v) { SetFormWindowState(f, LowByte(v)); }};
        static constexpr TVxRow<QWidget, ComPtr<IVxVCLMenuItem>> WindowMenu{
            [](QWidget& f) { return WrapperOf<IVxVCLMenuItem>(LinkedToolObject(f, kFormWindowMenuKey)); }};
    };

    void AfterEvent(QEvent* event) override;
};

} // namespace vx::host
