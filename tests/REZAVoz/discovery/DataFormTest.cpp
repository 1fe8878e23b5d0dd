// Data forms read from and written back to their elements, through their COM
// interfaces: field and form types, options, values, result rows, and what a
// submitted form keeps.
#include "REZAVoz/discovery/VxXMPPDataForm.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// Builds a form from its XML. The text has to parse, because the resulting tag is used without a
// check.
ComPtr<TVxXMPPDataForm> Form(WideStringView xml)
{
    ComPtr<TVxXMPPDataForm> form = MakeCom<TVxXMPPDataForm>();
    form->SetDataFormTag(*CreateTagFromXML(xml));
    return form;
}

// Index counts from zero in the order of Get_Fields. The set holds plain IUnknown pointers, so the
// field interface has to be asked for.
ComPtr<IVxXMPPDataFormField> Field(IVxXMPPDataForm* form, std::int32_t index)
{
    ComPtr<IVxInterfaceSet> fields;
    OleCheck(form->Get_Fields(fields.ReleaseAndGetAddressOf()));
    ComPtr<IUnknown> item;
    OleCheck(fields->Get_Items(index, item.ReleaseAndGetAddressOf()));
    return item.As<IVxXMPPDataFormField>();
}

std::int32_t Count(IVxInterfaceSet* set)
{
    // Starts at -1, so a getter that succeeds without writing is not mistaken for an empty set.
    std::int32_t n = -1;
    OleCheck(set->Get_Count(&n));
    return n;
}

} // namespace

// A missing type and an unknown one must both end at the same defaults, cancel for the form and
// single-line text for the field.
TEST(DataFormTest, TypesAreReadWithoutRegardToCaseAndDefault)
{
    const struct {
        const char16_t* xml;
        TVxXMPPDataFormType form;
        TVxXMPPDataFormFieldType field;
    } cases[] = {
        {u"<x xmlns='jabber:x:data' type='FORM'><field var='a' type='Boolean'/></x>", XMPPdftForm, XMPPdfftBoolean},
        {u"<x xmlns='jabber:x:data'><field var='a'/></x>", XMPPdftCancel, XMPPdfftTextSingle},
        {u"<x xmlns='jabber:x:data' type='odd'><field var='a' type='odd'/></x>", XMPPdftCancel, XMPPdfftTextSingle},
        {u"<x xmlns='jabber:x:data' type='submit'><field var='a' type='text-private'/></x>", XMPPdftSubmit,
         XMPPdfftTextPrivate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.xml));
        ComPtr<TVxXMPPDataForm> form = Form(c.xml);
        TVxXMPPDataFormType type{};
        ASSERT_EQ(form->Get_FormType(&type), S_OK);
        EXPECT_EQ(type, c.form);
        TVxXMPPDataFormFieldType fieldType{};
        // Each form holds a single field, so index 0 is the one under test.
        ASSERT_EQ(Field(form.Get(), 0)->Get_FieldType(&fieldType), S_OK);
        EXPECT_EQ(fieldType, c.field);
    }
    // A fresh form has no element: cancel, and no rows.
    ComPtr<TVxXMPPDataForm> empty = MakeCom<TVxXMPPDataForm>();
    TVxXMPPDataFormType type{};
    ASSERT_EQ(empty->Get_FormType(&type), S_OK);
    EXPECT_EQ(type, XMPPdftCancel);
    ComPtr<IVxInterfaceSet> rows;
    ASSERT_EQ(empty->Get_Results(rows.ReleaseAndGetAddressOf()), S_OK);
    // Null rather than an empty set, so a caller has to test the pointer before counting.
    EXPECT_FALSE(rows);
    EXPECT_FALSE(empty->GetDataFormTag());
}

// Columns and rows come from different parts of the element, and neither may leak into the other.
TEST(DataFormTest, ResultFormsGiveColumnsAndRows)
{
    ComPtr<TVxXMPPDataForm> form = Form(
        u"<x xmlns='jabber:x:data' type='result'><reported><field var='jid'/><field var='nick'/></reported>"
        u"<item><field var='jid'><value>a@b</value></field><field var='nick'><value>A</value></field></item>"
        u"<item><field var='jid'><value>c@d</value></field><field var='nick'><value>C</value></field></item></x>");
    ComPtr<IVxInterfaceSet> fields;
    ASSERT_EQ(form->Get_Fields(fields.ReleaseAndGetAddressOf()), S_OK);
    // Only the two columns of 'reported' count; the four fields inside the items belong to the
    // rows.
    EXPECT_EQ(Count(fields.Get()), 2);
    ComPtr<IVxInterfaceSet> rows;
    ASSERT_EQ(form->Get_Results(rows.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(rows);
    ASSERT_EQ(Count(rows.Get()), 2);
    ComPtr<IUnknown> row;
    ASSERT_EQ(rows->Get_Items(1, row.ReleaseAndGetAddressOf()), S_OK);
    // A row is itself a set of fields, in the order of its item: row 1, cell 1 is the nick of the
    // second item, 'C'.
    ComPtr<IVxInterfaceSet> cells = row.As<IVxInterfaceSet>();
    ASSERT_TRUE(cells);
    ComPtr<IUnknown> cell;
    ASSERT_EQ(cells->Get_Items(1, cell.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxWideStringList> values;
    ASSERT_EQ(cell.As<IVxXMPPDataFormField>()->Get_Value(values.ReleaseAndGetAddressOf()), S_OK);
    WideString value;
    ASSERT_EQ(values->Get_Strings(0, &value), S_OK);
    EXPECT_EQ(value, u"C");

    // Without "reported" the columns are the form's own fields.
    ComPtr<TVxXMPPDataForm> flat =
        Form(u"<x xmlns='jabber:x:data' type='result'><field var='only'/><item><field var='only'/></item></x>");
    ASSERT_EQ(flat->Get_Fields(fields.ReleaseAndGetAddressOf()), S_OK);
    // The field inside the item is not counted as a column, otherwise this would be 2.
    EXPECT_EQ(Count(fields.Get()), 1);
}

// The host edits the lists a field gives out, and the form's element must then carry those edits.
// The form type decides how much of the rest is written.
TEST(DataFormTest, WrittenBackFormsCarryTheHostsValues)
{
    ComPtr<TVxXMPPDataForm> form = Form(
        u"<x xmlns='jabber:x:data' type='form'><title>T</title><instructions>I</instructions>"
        u"<field var='color' type='list-multi' label='Colour'><desc>d</desc><required/>"
        u"<option label='Red'><value>r</value></option><option><value>g</value></option><value>r</value></field>"
        u"<field var='note'><value>keep</value></field></x>");
    ComPtr<IVxXMPPDataFormField> color = Field(form.Get(), 0);
    ComPtr<IVxWideStringList> options;
    ASSERT_EQ(color->Get_Options(options.ReleaseAndGetAddressOf()), S_OK);
    WideString text;
    ASSERT_EQ(options->Get_Strings(0, &text), S_OK);
    // An option is given as label, equals sign and value. One without a label keeps the sign, so
    // the second reads '=g' and the value can always be split off.
    EXPECT_EQ(text, u"Red=r");
    ASSERT_EQ(options->Get_Strings(1, &text), S_OK);
    EXPECT_EQ(text, u"=g");
    ComPtr<IVxWideStringList> values;
    ASSERT_EQ(color->Get_Value(values.ReleaseAndGetAddressOf()), S_OK);
    // The list is the field's own, so these edits count without being handed back. The values go
    // in as g, r, the reverse of the options, to show that the host's order is kept.
    ASSERT_EQ(values->Clear(), S_OK);
    ASSERT_EQ(values->Add(u"g"), S_OK);
    ASSERT_EQ(values->Add(u"r"), S_OK);
    ComPtr<IVxWideStringList> noteValues;
    ASSERT_EQ(Field(form.Get(), 1)->Get_Value(noteValues.ReleaseAndGetAddressOf()), S_OK);
    // Leaves the field without a value, which is not the same as leaving the field out.
    ASSERT_EQ(noteValues->Clear(), S_OK);

    // Not submitted: everything stays for the user.
    EXPECT_NE(form->GetDataFormTag()->XML().find(u"<title>"), WideString::npos);
    form->Set_FormType(XMPPdftSubmit);
    const WideString sent = form->GetDataFormTag()->XML();
    // Submitting drops title, instructions, label, description and options, while the type, the
    // required mark and the chosen values stay. The emptied 'note' is still sent, just without a
    // value.
    EXPECT_EQ(sent, u"<x type=\"submit\" xmlns=\"jabber:x:data\"><field type=\"list-multi\" var=\"color\"><required/>"
                    u"<value>g</value><value>r</value></field><field var=\"note\"/></x>");

    ComPtr<IVxXMPPDataFormField> found;
    // Field names are matched with regard to case, unlike the type names, and a name not found is
    // S_OK with null.
    ASSERT_EQ(form->FieldByVar(u"Color", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(found);
    ASSERT_EQ(form->FieldByVar(u"color", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(found);
    // Required off and on again; a type outside the table changes nothing.
    ASSERT_EQ(found->Set_Required(VARIANT_FALSE), S_OK);
    // Starts as true, so the false read below can only come from the getter.
    WordBool required = VARIANT_TRUE;
    ASSERT_EQ(found->Get_Required(&required), S_OK);
    EXPECT_EQ(required, VARIANT_FALSE);
    // The call reports success although the type is not taken over, so only reading it back shows
    // that the field is still list-multi.
    ASSERT_EQ(found->Set_FieldType(static_cast<TVxXMPPDataFormFieldType>(12)), S_OK);
    TVxXMPPDataFormFieldType type{};
    ASSERT_EQ(found->Get_FieldType(&type), S_OK);
    EXPECT_EQ(type, XMPPdfftListMulti);
}
