// A data form as a frame: one control per field, top to bottom, and the
// user's entries written back into the form's fields. Hosted by the
// data-form dialog and by the add-contact wizard's search page.
// Main thread only.
#pragma once

#include "kelvo/base/Frame.h"
#include "REZAVoz/VxREZAVozrary.h"
#include "Components/VxComponent/VxLabeledControls.h"

#include <QCheckBox>

#include <optional>
#include <vector>

class QGroupBox;
class QScrollArea;

namespace vx::host {

// The controls of the field types.
class TVxFieldCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
};
class TVxFieldLabel : public QLabel {
public:
    using QLabel::QLabel;
};
class TVxFieldSingleText : public TVxLabeledEdit {
public:
    using TVxLabeledEdit::TVxLabeledEdit;
};
class TVxFieldPrivateText : public TVxLabeledEdit {
public:
    using TVxLabeledEdit::TVxLabeledEdit;
};
class TVxFieldTextMulti : public TVxLabeledMemo {
public:
    using TVxLabeledMemo::TVxLabeledMemo;
};
// One option of a list field: what is shown and what is sent.
struct TVxFieldListItem {
    WideString Caption;
    WideString Value;
};
class TVxFieldListSingle : public TVxLabeledComboBox {
public:
    using TVxLabeledComboBox::TVxLabeledComboBox;
    std::vector<TVxFieldListItem> Options; // in display order
};
class TVxFieldListMulti : public TVxLabeledListBox {
public:
    using TVxLabeledListBox::TVxLabeledListBox;
    std::vector<TVxFieldListItem> Options; // in display order
};

// "D" and the var's bytes as "%2X" each (a byte below 16: a space and one digit).
WideString FieldControlName(const WideString& var);
// A boolean field's value reads as checked: "1" or "true", in any case.
bool IsTrueValue(const WideString& value);

class TfrmDataForm : public TVxFrame {
public:
    static constexpr int FirstTop = 10, LeftMargin = 20, Gap = 10;

    explicit TfrmDataForm(QWidget* owner = nullptr);

    // Keeps the form and builds its controls.
    void SetDataForm(IVxXMPPDataForm* form);
    IVxXMPPDataForm* DataForm() const { return FDataForm.Get(); }
    // Writes the entries back into the kept form's fields; fields without a
    // control (hidden, fixed) stay as they are.
    void StoreValues();

    // Each built field with its control, in the form's order (two fields
    // sharing a var keep their own control).
    struct TFieldControl {
        ComPtr<IVxXMPPDataFormField> Field;
        QWidget* Control;
        // A text box of the server's values: what it showed (marked and
        // bounded) and the values themselves, sent back while the user leaves
        // the box as it was.
        std::optional<QString> Shown;
        std::vector<WideString> Original;
    };
    const std::vector<TFieldControl>& FieldControls() const { return FControls; }

    QLabel* lblInstraction;
    QGroupBox* grpFields;
    QScrollArea* scbFields;
    QWidget* pnlFields;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void ClearFields();
    void AddField(IVxXMPPDataFormField* field);
    void AddFieldControl(QWidget* control, const WideString& name, QLabel* boundLabel);
    // Labelled controls follow the panel's width.
    void FitWidths();

    ComPtr<IVxXMPPDataForm> FDataForm;
    std::vector<TFieldControl> FControls;
    int FCursor = FirstTop;
};

} // namespace vx::host
