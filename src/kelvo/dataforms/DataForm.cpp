// Main thread only. The values of text-private fields are never logged.
#include "kelvo/dataforms/DataForm.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Translate.h"
#include "kelvo/core/TextRoutines.h"

#include <QEvent>
#include <QGroupBox>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include <cstdio>

namespace vx::host {

namespace {

// Copies the strings out, so the result stays as it was when SetValues later clears the field's
// list. StoreValues relies on this for the original values it writes back.
std::vector<WideString> Values(IVxXMPPDataFormField* field)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(field->Get_Value(list.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    OleCheck(list->Get_Count(&count));
    std::vector<WideString> values(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        OleCheck(list->Get_Strings(i, &values[static_cast<std::size_t>(i)]));
    return values;
}

WideString FirstValue(IVxXMPPDataFormField* field)
{
    const std::vector<WideString> values = Values(field);
    return values.empty() ? WideString() : values.front();
}

// The list is emptied and refilled in place and not handed back to the field, so this relies on
// Get_Value giving out the field's own list and not a copy.
void SetValues(IVxXMPPDataFormField* field, const std::vector<WideString>& values)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(field->Get_Value(list.ReleaseAndGetAddressOf()));
    OleCheck(list->Clear());
    for (const WideString& value : values)
        OleCheck(list->Add(value));
}

// Each entry "label=value" split at its first equals sign.
std::vector<TVxFieldListItem> Options(IVxXMPPDataFormField* field)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(field->Get_Options(list.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    OleCheck(list->Get_Count(&count));
    std::vector<TVxFieldListItem> options;
    for (std::int32_t i = 0; i < count; ++i) {
        WideString entry;
        OleCheck(list->Get_Strings(i, &entry));
        // Further equals signs belong to the value: "a=b=c" gives the caption "a" and the value
        // "b=c". An entry without one is all caption and has an empty value.
        const std::size_t eq = entry.find(u'=');
        if (eq == WideString::npos)
            options.push_back({entry, {}});
        else
            options.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
    return options;
}

WideString Caption(IVxXMPPDataFormField* field)
{
    WideString caption;
    OleCheck(field->Get_Caption(&caption));
    return caption;
}

} // namespace

// Spells the UTF-8 bytes of var in hex after a "D": "ab" gives "D6162". Each byte takes two
// places, a space standing for a leading zero, and an empty var gives "D" alone.
WideString FieldControlName(const WideString& var)
{
    std::string name = "D";
    // Unsigned, or a byte above 7F could be widened as a negative number and print as eight
    // digits, of which hex holds three.
    for (const unsigned char byte : WideToUtf8(var)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%2X", byte);
        name += hex;
    }
    return Utf8ToWide(name);
}

bool IsTrueValue(const WideString& value)
{
    const QString text = Q(value);
    return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

TfrmDataForm::TfrmDataForm(QWidget* owner) : TVxFrame(owner)
{
    setObjectName("frmDataForm");
    lblInstraction = new QLabel(this);
    lblInstraction->setObjectName("lblInstraction");
    lblInstraction->setWordWrap(true);
    lblInstraction->setTextFormat(Qt::PlainText);
    grpFields = new QGroupBox("Fields", this);
    grpFields->setObjectName("grpFields");
    scbFields = new QScrollArea(grpFields);
    scbFields->setObjectName("scbFields");
    scbFields->setFrameShape(QFrame::NoFrame);
    scbFields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget takes ownership. The scroll area is not set to
    // resize it, so its width comes from FitWidths and its height from ClearFields and
    // AddFieldControl.
    pnlFields = new QWidget;
    pnlFields->setObjectName("pnlFields");
    scbFields->setWidget(pnlFields);
    // The viewport is watched and not the frame, because its width also changes when the vertical
    // scroll bar comes or goes.
    scbFields->viewport()->installEventFilter(this);
    (new QVBoxLayout(grpFields))->addWidget(scbFields);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lblInstraction);
    layout->addWidget(grpFields, 1);
}

// A null form is allowed and empties the frame. The controls are built anew each time, so edits
// that StoreValues has not written are lost.
void TfrmDataForm::SetDataForm(IVxXMPPDataForm* form)
{
    FDataForm = form;
    BuildControls();
}

void TfrmDataForm::BuildControls()
{
    WideString title, instructions;
    if (FDataForm) {
        OleCheck(FDataForm->Get_Title(&title));
        OleCheck(FDataForm->Get_Instructions(&instructions));
    }
    SetOutsideWindowTitle(*this, Q(title));
    ShowOutsideText(*lblInstraction, instructions);
    lblInstraction->setVisible(!instructions.empty());
    ClearFields();
    if (!FDataForm)
        return;
    ComPtr<IVxInterfaceSet> fields;
    OleCheck(FDataForm->Get_Fields(fields.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (fields)
        OleCheck(fields->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        OleCheck(fields->Get_Items(i, item.ReleaseAndGetAddressOf()));
        if (const ComPtr<IVxXMPPDataFormField> field = item.As<IVxXMPPDataFormField>())
            AddField(field.Get());
    }
    TranslateComponent(pnlFields);
}

void TfrmDataForm::ClearFields()
{
    FCursor = FirstTop;
    // Emptied before the widgets go, as its entries hold plain pointers to them that FitWidths and
    // StoreValues would follow.
    FControls.clear();
    // A labelled control deletes its label with it: each child is deleted
    // only while it is still there.
    std::vector<QPointer<QWidget>> children;
    for (QWidget* child : pnlFields->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        children.emplace_back(child);
    for (const QPointer<QWidget>& child : children)
        delete child.data();
    pnlFields->setFixedHeight(FCursor + 4);
}

// Makes the control for the field's type. StoreValues writes back just the controls entered in
// FControls: texts other than passwords enter themselves with the text shown and the original
// values, the others share the entry at the end. Fixed and hidden fields get no entry, so their
// values stay in the form as they are, and a type without a case adds nothing.
void TfrmDataForm::AddField(IVxXMPPDataFormField* field)
{
    TVxXMPPDataFormFieldType type = XMPPdfftTextSingle;
    OleCheck(field->Get_FieldType(&type));
    WideString var;
    OleCheck(field->Get_VarID(&var));
    const WideString name = FieldControlName(var);
    QWidget* control = nullptr;
    switch (type) {
    case XMPPdfftBoolean: {
        // A button's "&" marks its shortcut: the server's stands as itself.
        auto* box = new TVxFieldCheckBox(OutsideText(Caption(field), kOutsideHeadingLimit).replace(u'&', QStringLiteral("&&")),
                                         pnlFields);
        box->setChecked(IsTrueValue(FirstValue(field)));
        box->setMinimumWidth(pnlFields->width());
        AddFieldControl(box, name, nullptr);
        control = box;
        break;
    }
    case XMPPdfftFixed: {
        auto* label = new TVxFieldLabel(pnlFields);
        ShowOutsideText(*label, FirstValue(field));
        label->adjustSize();
        // Never found by var: fixed fields send nothing.
        AddFieldControl(label, u"D" + CreateSimpleGUID(), nullptr);
        return;
    }
    case XMPPdfftHidden:
        return;
    case XMPPdfftJidSingle:
    case XMPPdfftTextSingle:
    case XMPPdfftTextPrivate: {
        TVxLabeledEdit* edit = nullptr;
        if (type == XMPPdfftTextPrivate)
            edit = new TVxFieldPrivateText(pnlFields);
        else
            edit = new TVxFieldSingleText(pnlFields);
        if (type == XMPPdfftTextPrivate) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setStyleSheet("lineedit-password-character: 42;"); // "*"
        }
        edit->EditLabel()->SetCaption(OutsideText(Caption(field), kOutsideHeadingLimit));
        AddFieldControl(edit, name, edit->EditLabel());
        control = edit;
        // A password is shown as stars: it is set as it is.
        if (type == XMPPdfftTextPrivate) {
            edit->setText(Q(FirstValue(field)));
            break;
        }
        edit->setText(OutsideText(FirstValue(field), kOutsideHeadingLimit));
        // Shown is read back from the box, so a change the box itself makes to the text does not
        // count as an edit. Original keeps the field's values apart from what OutsideText made of
        // them.
        FControls.push_back({field, control, edit->text(), Values(field)});
        return;
    }
    case XMPPdfftJidMulti:
    case XMPPdfftTextMulti: {
        auto* memo = new TVxFieldTextMulti(pnlFields);
        memo->EditLabel()->SetCaption(OutsideText(Caption(field), kOutsideHeadingLimit));
        const std::vector<WideString> values = Values(field);
        WideString lines;
        for (std::size_t i = 0; i < values.size(); ++i)
            lines += (i == 0 ? WideString() : WideString(u"\n")) + values[i];
        memo->setPlainText(OutsideText(lines));
        memo->setFixedHeight(80);
        AddFieldControl(memo, name, memo->EditLabel());
        // Left as shown, a text goes back as the one value the box would send, a JID list as it came.
        FControls.push_back({field, memo, memo->toPlainText(),
                             type == XMPPdfftJidMulti ? values : std::vector<WideString>{lines}});
        return;
    }
    case XMPPdfftListSingle: {
        auto* combo = new TVxFieldListSingle(pnlFields);
        combo->EditLabel()->SetCaption(OutsideText(Caption(field), kOutsideHeadingLimit));
        // The options are kept as they came, in the order of the items, since StoreValues finds
        // the value by index and not by the caption shown.
        combo->Options = Options(field);
        const WideString value = FirstValue(field);
        int selected = -1;
        for (std::size_t i = 0; i < combo->Options.size(); ++i) {
            combo->addItem(OutsideText(combo->Options[i].Caption, kOutsideHeadingLimit));
            if (selected < 0 && combo->Options[i].Value == value)
                selected = static_cast<int>(i);
        }
        // Set even when nothing matched: a combo box makes the first item added to it current by
        // itself, and -1 undoes that, so no option looks chosen that the form did not name.
        combo->setCurrentIndex(selected);
        AddFieldControl(combo, name, combo->EditLabel());
        control = combo;
        break;
    }
    case XMPPdfftListMulti: {
        auto* list = new TVxFieldListMulti(pnlFields);
        list->EditLabel()->SetCaption(OutsideText(Caption(field), kOutsideHeadingLimit));
        // Set before the items are selected: in the default single mode, selecting one would
        // deselect the one before.
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        list->Options = Options(field);
        const std::vector<WideString> values = Values(field);
        for (const TVxFieldListItem& option : list->Options) {
            auto* item = new QListWidgetItem(OutsideText(option.Caption, kOutsideHeadingLimit), list);
            item->setSelected(std::find(values.begin(), values.end(), option.Value) != values.end());
        }
        list->setFixedHeight(90);
        AddFieldControl(list, name, list->EditLabel());
        control = list;
        break;
    }
    }
    if (control)
        FControls.push_back({field, control, std::nullopt, {}});
}

// Places the control at FCursor and moves FCursor past it. With a label of height 15 above a
// control of height 25, the control lands at FCursor + 15 and the next one starts at FCursor + 40
// + Gap. The control's height must be final before the call.
void TfrmDataForm::AddFieldControl(QWidget* control, const WideString& name, QLabel* boundLabel)
{
    control->setObjectName(Q(name));
    control->move(LeftMargin, FCursor);
    control->show();
    FCursor += control->height() + Gap;
    if (boundLabel) {
        // The label sits above its control.
        control->resize(std::max(pnlFields->width() - 2 * LeftMargin, 100), control->height());
        control->move(LeftMargin, control->y() + boundLabel->height());
        boundLabel->show();
        FCursor += boundLabel->height();
    }
    pnlFields->setFixedHeight(FCursor + 4);
}

// The panel comes first, as the controls take their widths from it. Heights are kept, so the
// positions AddFieldControl worked out still hold. Fixed labels are not in FControls and keep
// their size.
void TfrmDataForm::FitWidths()
{
    pnlFields->setFixedWidth(scbFields->viewport()->width());
    for (const TFieldControl& entry : FControls) {
        if (qobject_cast<QCheckBox*>(entry.Control))
            entry.Control->resize(pnlFields->width() - LeftMargin, entry.Control->height());
        else
            entry.Control->resize(std::max(pnlFields->width() - 2 * LeftMargin, 100), entry.Control->height());
    }
}

bool TfrmDataForm::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport already has its new size when this event arrives, so FitWidths can read it.
    if (watched == scbFields->viewport() && event->type() == QEvent::Resize)
        FitWidths();
    return TVxFrame::eventFilter(watched, event);
}

void TfrmDataForm::StoreValues()
{
    for (const TFieldControl& entry : FControls) {
        IVxXMPPDataFormField* field = entry.Field.Get();
        std::vector<WideString> values;
        // A password has no Shown, so it never counts as untouched and goes back as the box holds
        // it. A text edited and then restored does count as untouched.
        const auto untouched = [&](const QString& now) { return entry.Shown && now == *entry.Shown; };
        if (auto* box = dynamic_cast<TVxFieldCheckBox*>(entry.Control)) {
            values.push_back(box->isChecked() ? u"1" : u"0");
        } else if (auto* edit = dynamic_cast<TVxLabeledEdit*>(entry.Control)) {
            // With the values "a" and "b" the box shows "a": left alone, both go back; changed to
            // "c", only "c" does. A box the user emptied gives one empty value.
            if (untouched(edit->text()))
                values = entry.Original;
            else
                values.push_back(W(edit->text()));
        } else if (auto* memo = dynamic_cast<TVxFieldTextMulti*>(entry.Control)) {
            TVxXMPPDataFormFieldType type = XMPPdfftTextMulti;
            OleCheck(field->Get_FieldType(&type));
            const QString text = memo->toPlainText();
            if (untouched(text)) {
                values = entry.Original;
            } else if (type == XMPPdfftJidMulti) {
                // One JID a line; an empty line is no JID and sends no value.
                for (const QString& line : text.split(QLatin1Char('\n'))) {
                    const QString jid = line.trimmed();
                    if (!jid.isEmpty())
                        values.push_back(W(jid));
                }
            } else {
                // The lines stay together as one value with its newlines, unlike a JID list.
                values.push_back(W(text));
            }
        } else if (auto* combo = dynamic_cast<TVxFieldListSingle*>(entry.Control)) {
            // With nothing chosen the index is -1 and the field gets one empty value, not none.
            const int index = combo->currentIndex();
            values.push_back(index >= 0 && static_cast<std::size_t>(index) < combo->Options.size()
                                 ? combo->Options[static_cast<std::size_t>(index)].Value
                                 : WideString());
        } else if (auto* list = dynamic_cast<TVxFieldListMulti*>(entry.Control)) {
            // Rows and Options have the same order, so the row number finds the value. With no row
            // selected the field ends up with no values.
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->isSelected())
                    values.push_back(list->Options[static_cast<std::size_t>(i)].Value);
        } else {
            // A control of another class leaves its field as it was, where going on to SetValues
            // would clear it.
            continue;
        }
        SetValues(field, values);
    }
}

} // namespace vx::host
