// The wrappers of the program's plain edit (TVxEdit) and check box
// (TVxCheckBox): their members and their events, each after the program's
// own handling.
#pragma once

#include "Components/VxComponent/VxPlainControls.h"
#include "kelvo/pluginui/VxVCLBoxRows.h"
#include "kelvo/pluginui/VxVCLEvents.h"

#include <limits>
#include <memory>

namespace vx::host {

VX_VCL_AUTO(IVxVCLEdit)
VX_VCL_AUTO(IVxVCLCheckBox)

// PasswordChar: a one-character text, character 0 when the edit shows its
// text; a put of character 0 shows it, any other character masks it, an
// empty text changes nothing. Qt draws its own mask; the character is kept.
WideString PasswordCharOf(const QLineEdit& edit);
void SetPasswordChar(QLineEdit& edit, const WideString& value);
// No limit on the length of an edit's text; Qt's own default (32,767) is one.
inline constexpr int kNoTextLimit = std::numeric_limits<int>::max();
// An edit still at Qt's default limit gets none: the program set no limit of its own.
void LiftDefaultLimit(QLineEdit& edit);
// MaxLength: 0 is no limit.
std::int32_t MaxLengthOf(const QLineEdit& edit);
void SetMaxLength(QLineEdit& edit, std::int32_t length);

// Check states of the type library (unchecked, checked, grayed) and Qt's.
EVxVCLCheckBoxState CheckBoxStateOf(Qt::CheckState state);
Qt::CheckState QtCheckState(EVxVCLCheckBoxState state);

class TVxVCLEdit : public IVxVCLEditAuto<TVxVCLEdit, TVxVCLWrapper<TVxVCLEdit, TVxEdit, IVxVCLEdit>> {
public:
    explicit TVxVCLEdit(QObject* control);
    ~TVxVCLEdit() override;
    static constexpr bool Windowed = true;

    struct Rows : TVxBoxRows<TVxEdit, QPalette::Base, kClWindow> {
        static constexpr TVxStored<WordBool> AutoSelect{"vcl.AutoSelect", VARIANT_TRUE};
        static constexpr TVxStored<WordBool> AutoSize{"vcl.AutoSize", VARIANT_TRUE};
        static constexpr TVxRow<QLineEdit, EVxVCLBorderStyle> BorderStyle{
            [](QLineEdit& e) { return e.hasFrame() ? BorderStylebsSingle : BorderStylebsNone; },
            [](QLineEdit& e, const EVxVCLBorderStyle& v) { e.setFrame(LowByte(v) == BorderStylebsSingle); }};
        static constexpr TVxStoredByte<EVxVCLEditCharCase> CharCase{"vcl.CharCase", EditCharCaseecNormal};
        static constexpr TVxRow<QWidget, WordBool> HideSelection{
            [](QWidget& w) { return ToBOOL(HidesSelection(w)); },
            [](QWidget& w, const WordBool& v) { SetHideSelection(w, v != 0); }};
        static constexpr TVxRow<QLineEdit, std::int32_t> MaxLength{
            [](QLineEdit& e) { return MaxLengthOf(e); },
            [](QLineEdit& e, const std::int32_t& v) { SetMaxLength(e, v); }};
        static constexpr TVxStored<WordBool> OEMConvert{"vcl.OEMConvert", VARIANT_FALSE};
        static constexpr TVxRow<QLineEdit, WideString> PasswordChar{
            [](QLineEdit& e) { return PasswordCharOf(e); },
            [](QLineEdit& e, const WideString& v) { SetPasswordChar(e, v); }};
        static constexpr TVxRow<QLineEdit, WordBool> ReadOnly{
            [](QLineEdit& e) { return ToBOOL(e.isReadOnly()); },
            [](QLineEdit& e, const WordBool& v) { e.setReadOnly(v != 0); }};
        static constexpr TVxRow<QLineEdit, WideString> Text{
            [](QLineEdit& e) { return FromQt(e.text()); },
            [](QLineEdit& e, const WideString& v) { e.setText(ToQt(v)); }};
    };

    void AfterEvent(QEvent* event) override;

private:
    std::unique_ptr<TVxKeyHold> FKeys;
};

class TVxVCLCheckBox
    : public IVxVCLCheckBoxAuto<TVxVCLCheckBox, TVxVCLWrapper<TVxVCLCheckBox, TVxCheckBox, IVxVCLCheckBox>> {
public:
    explicit TVxVCLCheckBox(QObject* control);
    static constexpr bool Windowed = true;

    struct Rows : TVxBoxRows<TVxCheckBox, QPalette::Window, kClBtnFace> {
        static constexpr TVxStoredByte<EVxVCLLeftRight> Alignment{"vcl.Alignment", LeftRighttaRightJustify};
        static constexpr TVxRow<QCheckBox, WordBool> AllowGrayed{
            [](QCheckBox& c) { return ToBOOL(c.isTristate()); },
            [](QCheckBox& c, const WordBool& v) { c.setTristate(v != 0); }};
        static constexpr TVxRow<QCheckBox, WideString> Caption{
            [](QCheckBox& c) { return FromQt(c.text()); },
            [](QCheckBox& c, const WideString& v) { c.setText(ToQt(v)); }};
        static constexpr TVxRow<QCheckBox, WordBool> Checked{
            [](QCheckBox& c) { return ToBOOL(c.checkState() == Qt::Checked); },
            [](QCheckBox& c, const WordBool& v) { c.setCheckState(v ? Qt::Checked : Qt::Unchecked); }};
        // A grayed box is a tristate box in Qt: State grayed switches AllowGrayed on.
        static constexpr TVxRow<QCheckBox, EVxVCLCheckBoxState> State{
            [](QCheckBox& c) { return CheckBoxStateOf(c.checkState()); },
            [](QCheckBox& c, const EVxVCLCheckBoxState& v) { c.setCheckState(QtCheckState(LowByte(v))); }};
        static constexpr TVxStored<WordBool> WordWrap{"vcl.WordWrap", VARIANT_FALSE};
    };

    void AfterEvent(QEvent* event) override;
};

} // namespace vx::host
