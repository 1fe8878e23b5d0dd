// The data-form frame and dialog on Qt's offscreen platform over the XMPP
// library's own data-form objects read from a fixture form: every field type
// built and stored back, and a transaction the test scripts (a second form,
// a failure).
#include "../GuiTestApp.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "REZAVoz/discovery/VxXMPPDataForm.h"
#include "kelvo/core/Folders.h"
#include "kelvo/dataforms/DataFormView.h"

#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

// The XML must be well-formed, because the parsed tag is dereferenced right away.
ComPtr<TVxXMPPDataForm> Form(WideStringView xml)
{
    ComPtr<TVxXMPPDataForm> form = MakeCom<TVxXMPPDataForm>();
    form->SetDataFormTag(*CreateTagFromXML(xml));
    return form;
}

// The expected values further down go by a field's position here, 0 to 15, so new fields belong at
// the end. Of the 16 fields, the fixed and the hidden one get no control, which leaves 14. Some
// values are awkward on purpose: "purple" and "xx" are not among their options, "fri" stands
// before "mon" against the order of the options, and two fields share the var "twice".
constexpr char16_t kFixture[] =
    u"<x xmlns='jabber:x:data' type='form'><title>Settings</title><instructions>Fill it in</instructions>"
    u"<field type='fixed'><value>Section one</value></field>"
    u"<field type='hidden' var='FORM_TYPE'><value>urn:test</value></field>"
    u"<field type='boolean' var='yes' label='Server said true'><value>true</value></field>"
    u"<field type='boolean' var='one' label='Server said 1'><value>1</value></field>"
    u"<field type='boolean' var='no' label='Server said 0'><value>0</value></field>"
    u"<field type='boolean' var='none' label='No value'/>"
    u"<field type='text-single' var='name' label='Name'><value>Amy</value></field>"
    u"<field type='jid-single' var='owner' label='Owner'><value>amy@kelvo.test</value></field>"
    u"<field type='text-private' var='secret' label='Password'><value>s3cret</value></field>"
    u"<field type='text-multi' var='about' label='About'><value>line one</value><value>line two</value></field>"
    u"<field type='jid-multi' var='admins' label='Admins'><value>a@kelvo.test</value><value>b@kelvo.test</value></field>"
    u"<field type='list-single' var='lang' label='Language'><value>de</value>"
    u"<option label='English'><value>en</value></option><option label='German'><value>de</value></option></field>"
    u"<field type='list-single' var='color' label='Colour'><value>purple</value>"
    u"<option label='Red'><value>red</value></option></field>"
    u"<field type='list-multi' var='days' label='Days'><value>fri</value><value>mon</value><value>xx</value>"
    u"<option label='Monday'><value>mon</value></option><option label='Tuesday'><value>tue</value></option>"
    u"<option label='Friday'><value>fri</value></option></field>"
    u"<field type='text-single' var='twice' label='First'><value>1st</value></field>"
    u"<field type='text-single' var='twice' label='Second'><value>2nd</value></field>"
    u"</x>";

std::vector<WideString> Values(IVxXMPPDataFormField* field)
{
    ComPtr<IVxWideStringList> list;
    // OleCheck turns a failed call into an exception, so a broken field stops the test instead of
    // reading as empty.
    OleCheck(field->Get_Value(list.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    OleCheck(list->Get_Count(&count));
    std::vector<WideString> values(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        OleCheck(list->Get_Strings(i, &values[static_cast<std::size_t>(i)]));
    return values;
}

// The field at that place of the form.
ComPtr<IVxXMPPDataFormField> Field(IVxXMPPDataForm* form, std::int32_t index)
{
    ComPtr<IVxInterfaceSet> fields;
    OleCheck(form->Get_Fields(fields.ReleaseAndGetAddressOf()));
    ComPtr<IUnknown> item;
    OleCheck(fields->Get_Items(index, item.ReleaseAndGetAddressOf()));
    // The set hands out plain IUnknown pointers, so the field interface has to be asked for.
    return item.As<IVxXMPPDataFormField>();
}

template <class Control>
Control* ControlOf(TfrmDataForm& frame, const WideString& var, int nth = 0)
{
    // `nth` counts among the controls with the same var: the && lowers it on a match alone. For
    // "twice" with nth 1, the first match brings it to 0 and the second is returned. The result is
    // null if there is no such control or if it has another type.
    for (const auto& entry : frame.FieldControls()) {
        WideString v;
        OleCheck(entry.Field->Get_VarID(&v));
        if (v == var && nth-- == 0)
            return dynamic_cast<Control*>(entry.Control);
    }
    return nullptr;
}

// The labels of fixed fields (the labelled controls' own labels are plain labels).
std::vector<TVxFieldLabel*> FixedLabels(TfrmDataForm& frame)
{
    std::vector<TVxFieldLabel*> labels;
    // The search takes in the captions of the edit boxes too, and the cast sorts them out.
    for (QLabel* label : frame.pnlFields->findChildren<QLabel*>())
        if (auto* fixed = dynamic_cast<TVxFieldLabel*>(label))
            labels.push_back(fixed);
    return labels;
}

} // namespace

TEST(DataFormTest, ControlNames)
{
    // The name is 'D' followed by the var's UTF-8 bytes in hex: "muc#" begins 6D 75 63 23. This
    // makes any var usable as a name. A byte below 16 is padded with a blank, not a zero, so a tab
    // gives "D 9".
    EXPECT_EQ(FieldControlName(u"muc#roomconfig"), u"D6D756323726F6F6D636F6E666967");
    EXPECT_EQ(FieldControlName(u"\t"), u"D 9");
    EXPECT_EQ(FieldControlName(u"é"), u"DC3A9"); // the UTF-8 bytes
    // Just "1" and "true" in any letter case count. Blanks are not trimmed, so " 1" is false.
    for (const char16_t* checked : {u"1", u"true", u"TRUE", u"True"})
        EXPECT_TRUE(IsTrueValue(checked)) << WideToUtf8(checked);
    for (const char16_t* unchecked : {u"0", u"false", u"", u"yes", u" 1"})
        EXPECT_FALSE(IsTrueValue(unchecked)) << WideToUtf8(unchecked);
}

TEST(DataFormTest, EveryFieldTypeIsBuiltAndStoredBack)
{
    // Widgets need the application object, so this comes before the first of them is made.
    vxtest::GuiApp();
    // Kept for the whole test, since the stored values are read back from this same form.
    const ComPtr<TVxXMPPDataForm> form = Form(kFixture);
    TfrmDataForm frame;
    frame.resize(400, 600);
    frame.SetDataForm(form.Get());
    frame.show();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(frame.lblInstraction->text(), QStringLiteral("Fill it in"));
    // Hidden and fixed fields have no control of their own to store from; the
    // fixed one shows as a label that no var finds.
    EXPECT_EQ(frame.FieldControls().size(), 14u);
    const auto labels = FixedLabels(frame);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Section one"));
    EXPECT_EQ(labels[0]->objectName().size(), 33);
    // The control carries the encoded var as its object name and can be found by it.
    EXPECT_TRUE(frame.pnlFields->findChild<QWidget*>(QString::fromStdU16String(FieldControlName(u"name"))));

    // What the controls show.
    EXPECT_TRUE(ControlOf<TVxFieldCheckBox>(frame, u"yes")->isChecked()); // "true" counts as checked
    EXPECT_TRUE(ControlOf<TVxFieldCheckBox>(frame, u"one")->isChecked());
    EXPECT_FALSE(ControlOf<TVxFieldCheckBox>(frame, u"no")->isChecked());
    EXPECT_FALSE(ControlOf<TVxFieldCheckBox>(frame, u"none")->isChecked());
    EXPECT_EQ(ControlOf<TVxFieldCheckBox>(frame, u"yes")->text(), QStringLiteral("Server said true"));
    auto* name = ControlOf<TVxFieldSingleText>(frame, u"name");
    EXPECT_EQ(name->text(), QStringLiteral("Amy"));
    EXPECT_EQ(name->EditLabel()->text(), QStringLiteral("Name"));
    EXPECT_LT(name->EditLabel()->geometry().bottom(), name->geometry().top()); // the label above
    EXPECT_EQ(ControlOf<TVxFieldPrivateText>(frame, u"secret")->echoMode(), QLineEdit::Password);
    // The field's two values become two lines of one memo.
    EXPECT_EQ(ControlOf<TVxFieldTextMulti>(frame, u"about")->toPlainText(), QStringLiteral("line one\nline two"));
    EXPECT_EQ(ControlOf<TVxFieldListSingle>(frame, u"lang")->currentText(), QStringLiteral("German"));
    EXPECT_EQ(ControlOf<TVxFieldListSingle>(frame, u"color")->currentIndex(), -1); // no option matches
    auto* days = ControlOf<TVxFieldListMulti>(frame, u"days");
    // Items follow the options: Monday, Tuesday, Friday. The order of the values does not matter,
    // and "xx" selects nothing as it has no option.
    EXPECT_TRUE(days->item(0)->isSelected());
    EXPECT_FALSE(days->item(1)->isSelected());
    EXPECT_TRUE(days->item(2)->isSelected());
    // Controls stand one below the other.
    int bottom = 0;
    for (const auto& entry : frame.FieldControls()) {
        // Relies on the controls being listed in the order of the form: each top edge must lie
        // below the bottom of the one before.
        EXPECT_GT(entry.Control->y(), bottom);
        bottom = entry.Control->geometry().bottom();
    }
    // The panel has to reach below the last control, or scrolling could not bring that one into
    // view.
    EXPECT_GE(frame.pnlFields->height(), bottom);

    // The user's changes, then the values as they go back.
    ControlOf<TVxFieldCheckBox>(frame, u"none")->setChecked(true);
    ControlOf<TVxFieldSingleText>(frame, u"twice", 1)->setText("second!");
    ControlOf<TVxFieldTextMulti>(frame, u"admins")->setPlainText("a@kelvo.test\nc@kelvo.test");
    // Writes into the form's own field objects, so the form can be read afterwards without
    // fetching anything from the frame.
    frame.StoreValues();
    // Three kinds of value do not return as they came: "true" is sent as "1", the unmatched
    // "purple" gives way to an empty value, and "fri, mon, xx" becomes "mon, fri". The two lines
    // of "about" go back joined in one value, while "admins" is split into one value per line.
    const struct {
        int index;
        std::vector<WideString> values;
    } expected[] = {
        {0, {u"Section one"}},                        // fixed: unchanged
        {1, {u"urn:test"}},                           // hidden: unchanged
        {2, {u"1"}},                                  // "true" stays true
        {3, {u"1"}},
        {4, {u"0"}},
        {5, {u"1"}},                                  // checked by the user
        {6, {u"Amy"}},
        {7, {u"amy@kelvo.test"}},
        {8, {u"s3cret"}},
        {9, {u"line one\nline two"}},                 // text-multi: one value
        {10, {u"a@kelvo.test", u"c@kelvo.test"}},     // jid-multi: one per line
        {11, {u"de"}},
        {12, {u""}},                                  // no selection: an empty value
        {13, {u"mon", u"fri"}},                       // in list order
        {14, {u"1st"}},                               // same var: each keeps its own
        {15, {u"second!"}},
    };
    for (const auto& row : expected)
        EXPECT_EQ(Values(Field(form.Get(), row.index).Get()), row.values) << "field " << row.index;
}

// A JID list sends one value per JID: empty lines, a trailing newline and an
// empty memo send none.
TEST(DataFormTest, EmptyLinesOfAJidListSendNoValue)
{
    vxtest::GuiApp();
    // A line of blanks counts as empty, and \r\n leaves no \r at the end of a JID. In the first
    // two rows no value at all remains, so the old one is gone as well.
    const struct {
        const char* memo;
        std::vector<WideString> values;
    } cases[] = {
        {"", {}},
        {"\n", {}},
        {"a@kelvo.test\n", {u"a@kelvo.test"}},
        {"\na@kelvo.test\n\n  \nb@kelvo.test", {u"a@kelvo.test", u"b@kelvo.test"}},
        {"a@kelvo.test\r\nb@kelvo.test\r\n", {u"a@kelvo.test", u"b@kelvo.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memo);
        const ComPtr<TVxXMPPDataForm> form =
            Form(u"<x xmlns='jabber:x:data' type='form'><field type='jid-multi' var='admins'>"
                 u"<value>old@kelvo.test</value></field></x>");
        TfrmDataForm frame;
        frame.SetDataForm(form.Get());
        ControlOf<TVxFieldTextMulti>(frame, u"admins")->setPlainText(QString::fromUtf8(c.memo));
        frame.StoreValues();
        EXPECT_EQ(Values(Field(form.Get(), 0).Get()), c.values);
    }
}

// The server's captions and values show marked (a U+202E turns nothing
// around) and bounded; a box left as it was shown sends the server's values
// back as they came, one the user changed sends what the user wrote.
TEST(DataFormTest, TheServersTextsShowMarkedAndGoBackUntouchedAsTheyCame)
{
    vxtest::GuiApp();
    // Far longer than a box shows, so a value sent back from the shortened display would be
    // noticed.
    const WideString huge(30000, u'x');
    const ComPtr<TVxXMPPDataForm> form = Form(
        u"<x xmlns='jabber:x:data' type='form'>"
        u"<field type='fixed'><value>\u202Efixed</value></field>"
        u"<field type='boolean' var='b' label='\u202Echeck &amp; go'><value>1</value></field>"
        u"<field type='text-single' var='t' label='\u202Elabel'><value>\u202Etext</value></field>"
        u"<field type='jid-single' var='j'><value>" + huge + u"</value></field>"
        u"<field type='text-multi' var='m'><value>\u202Eone</value><value>two</value></field>"
        u"<field type='jid-multi' var='a'><value>\u202Ea@kelvo.test</value></field>"
        u"<field type='list-single' var='l'><value>v</value><option label='\u202Eoption'><value>v</value></option></field>"
        u"<field type='list-multi' var='lm'><option label='\u202Eitem'><value>w</value></option></field>"
        u"</x>");
    TfrmDataForm frame;
    frame.SetDataForm(form.Get());
    // The marking replaces the control character by its visible code. In the check box the
    // ampersand is doubled as well, because Qt would take a single one as the mark of a shortcut
    // key.
    const struct {
        const char* what;
        QString shown;
        QString expected;
    } rows[] = {
        {"a fixed field", FixedLabels(frame).at(0)->text(), QStringLiteral("[U+202E]fixed")},
        {"a check box", ControlOf<TVxFieldCheckBox>(frame, u"b")->text(), QStringLiteral("[U+202E]check && go")},
        {"a caption", ControlOf<TVxFieldSingleText>(frame, u"t")->EditLabel()->text(), QStringLiteral("[U+202E]label")},
        {"a value", ControlOf<TVxFieldSingleText>(frame, u"t")->text(), QStringLiteral("[U+202E]text")},
        {"lines", ControlOf<TVxFieldTextMulti>(frame, u"m")->toPlainText(), QStringLiteral("[U+202E]one\ntwo")},
        {"an option", ControlOf<TVxFieldListSingle>(frame, u"l")->currentText(), QStringLiteral("[U+202E]option")},
        {"an item", ControlOf<TVxFieldListMulti>(frame, u"lm")->item(0)->text(), QStringLiteral("[U+202E]item")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.shown, row.expected) << row.what;
    EXPECT_LE(ControlOf<TVxFieldSingleText>(frame, u"j")->text().size(), kOutsideHeadingLimit + 3);

    frame.StoreValues();
    // The display differs from these values: the marks are missing here and the long JID is
    // complete. They come from the form and not from the boxes. Even so, the two lines at index 4
    // are sent as one value.
    const struct {
        int index;
        std::vector<WideString> values;
    } untouched[] = {
        {2, {u"\u202Etext"}}, {3, {huge}}, {4, {u"\u202Eone\ntwo"}}, {5, {u"\u202Ea@kelvo.test"}},
    };
    for (const auto& row : untouched)
        EXPECT_EQ(Values(Field(form.Get(), row.index).Get()), row.values) << "field " << row.index;
    // Differs from what was shown, so the box now counts as changed and its text is sent
    // literally, with "[U+202E]" as plain characters.
    ControlOf<TVxFieldSingleText>(frame, u"t")->setText(QStringLiteral("[U+202E]text!"));
    frame.StoreValues();
    EXPECT_EQ(Values(Field(form.Get(), 2).Get()), std::vector<WideString>{u"[U+202E]text!"});
}

TEST(DataFormTest, OnlyHiddenAndFixedFieldsWriteNothing)
{
    vxtest::GuiApp();
    const ComPtr<TVxXMPPDataForm> form =
        Form(u"<x xmlns='jabber:x:data' type='form'><field type='fixed'><value>Read me</value></field>"
             u"<field type='hidden' var='h'><value>kept</value></field></x>");
    TfrmDataForm frame;
    frame.SetDataForm(form.Get());
    EXPECT_TRUE(frame.FieldControls().empty());
    EXPECT_EQ(FixedLabels(frame).size(), 1u);
    frame.StoreValues();
    // Storing passes over fields without a control and must not empty them.
    EXPECT_EQ(Values(Field(form.Get(), 1).Get()), std::vector<WideString>{u"kept"});
    // A new form replaces every control.
    frame.SetDataForm(Form(kFixture).Get());
    // One label and not two: "Read me" from the first form is gone.
    EXPECT_EQ(FixedLabels(frame).size(), 1u);
    EXPECT_EQ(frame.FieldControls().size(), 14u);
}

namespace {

// A transaction whose answers the test gives: each Commit takes the next
// step (a state and a form).
class TScriptedTransaction : public VxImplements<TVxDispatchObject, IVxXMPPTransaction> {
public:
    // What the transaction reports until the next Commit. A waiting or failed step has no form.
    struct TStep {
        TVxXMPPTransactionState State;
        ComPtr<IVxXMPPDataForm> Form;
    };
    std::vector<TStep> Steps;
    // Must stay below the number of steps while the view looks at the transaction, since the
    // getters index without a check.
    std::size_t Current = 0;
    std::vector<std::vector<WideString>> Committed; // the first field's values at each commit

    HRESULT Commit() override
    {
        // Recorded before moving on, so `Committed` holds what the view stored into the form just
        // before this call. A step without a form records nothing.
        if (ComPtr<IVxXMPPDataForm> form = Steps[Current].Form) {
            ComPtr<IVxInterfaceSet> fields;
            OleCheck(form->Get_Fields(fields.ReleaseAndGetAddressOf()));
            Committed.push_back(Values(Field(form.Get(), 0).Get()));
        }
        ++Current;
        return S_OK;
    }
    HRESULT Cancel() override { return S_OK; }
    HRESULT Get_DataForm(IVxXMPPDataForm** result) override
    {
        *result = Steps[Current].Form.Get();
        // The caller receives a reference of its own and releases it. Without a form the answer is
        // null and still a success.
        if (*result)
            (*result)->AddRef();
        return S_OK;
    }
    HRESULT Get_State(TVxXMPPTransactionState* result) override
    {
        *result = Steps[Current].State;
        return S_OK;
    }
};

ComPtr<IVxXMPPDataForm> OneField(const char16_t* title, const char16_t* value)
{
    // The text field is the first and sole one, so it is the field whose values
    // TScriptedTransaction records.
    return Form(u"<x xmlns='jabber:x:data' type='form'><title>" + WideString(title) +
                u"</title><field type='text-single' var='q' label='Query'><value>" + value +
                u"</value></field></x>")
        .As<IVxXMPPDataForm>();
}

} // namespace

TEST(DataFormTest, TransactionViewRunsFormsUntilResultOrFailure)
{
    vxtest::GuiApp();
    // Becomes the title of the message box checked at the end.
    AppName = u"Kelvo";
    // The step that uses this form has the same state as the ones before it. The form's type
    // "result" is what tells the view to finish instead of asking again.
    const ComPtr<IVxXMPPDataForm> result =
        Form(u"<x xmlns='jabber:x:data' type='result'><title>Done</title></x>").As<IVxXMPPDataForm>();
    auto transaction = MakeCom<TScriptedTransaction>();
    transaction->Steps = {{XMPPrsWaiting, nullptr},
                          {XMPPrsComplete, OneField(u"First", u"a")},
                          {XMPPrsComplete, OneField(u"Second", u"b")},
                          {XMPPrsComplete, result}};
    // The waiting step is taken by hand: the view looks at the transaction as its timer would.
    TfrmDataFormView view;
    view.SetTransaction(transaction.Get());
    // While waiting the timer runs and OK is disabled. Both turn around once a form is there to
    // fill in.
    EXPECT_TRUE(view.timCheck.isActive());
    EXPECT_FALSE(view.btnOK->isEnabled());
    // No event loop runs in this part, so the timer cannot fire in between and each look at the
    // transaction happens exactly where it is called.
    view.CheckTransaction();
    EXPECT_EQ(view.lblWaiting->text(), QStringLiteral("please waiting ..."));
    // Moved on by hand and not by Commit(), which stands for the user's OK.
    transaction->Current = 1;
    view.CheckTransaction();
    EXPECT_TRUE(view.btnOK->isEnabled());
    EXPECT_FALSE(view.timCheck.isActive());
    EXPECT_EQ(view.grpDataForm->title(), QStringLiteral("First"));
    // OK stores, commits and waits again; the second form is shown to be filled again.
    view.btnOK->click();
    // The click has already committed: the transaction stands at the second form, but the view
    // does not show it before its next check.
    EXPECT_FALSE(view.btnOK->isEnabled());
    EXPECT_TRUE(view.timCheck.isActive());
    view.CheckTransaction();
    EXPECT_EQ(view.grpDataForm->title(), QStringLiteral("Second"));
    // Takes the first text box below the panel, so the first form's box must be gone by now. The
    // value "changed" in the second commit confirms it.
    view.frmDataForm->pnlFields->findChild<TVxFieldSingleText*>()->setText("changed");
    view.btnOK->click();
    EXPECT_EQ(transaction->Committed, (std::vector<std::vector<WideString>>{{u"a"}, {u"changed"}}));
    // A result ends the dialog with OK.
    view.CheckTransaction();
    // The dialog accepted itself without another click on OK.
    EXPECT_EQ(view.result(), QDialog::Accepted);

    // Through ShowTransactionView with its timer: a failure shows "faild" and cancels.
    auto failing = MakeCom<TScriptedTransaction>();
    failing->Steps = {{XMPPrsComplete, OneField(u"Register", u"")}, {XMPPrsFaild, nullptr}};
    std::vector<QString> boxes;
    // ShowTransactionView blocks in its modal loop, so a timer inside that loop has to play the
    // user. It looks every 5 ms at whichever window is on top.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Checked first, because the message box stands over the view and has to be closed before
        // the view can end.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->windowTitle() + ": " + box->text());
            box->accept();
        } else if (auto* shown = dynamic_cast<TfrmDataFormView*>(modal); shown && shown->btnOK->isEnabled())
            shown->btnOK->click();
    });
    answer.start();
    EXPECT_EQ(ShowTransactionView(u"Register", failing.Get()), QDialog::Rejected);
    EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("Kelvo: faild")});
    // One OK was committed. The failure ended the view without a second one.
    EXPECT_EQ(failing->Current, 1u);
}
