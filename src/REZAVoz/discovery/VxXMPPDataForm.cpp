/*
 * Turns a received data form element into field and row objects that the host can read and fill
 * in, and turns them back into an element to send. SetDataFormTag copies the element and makes one
 * field object per "field" child; each of these loads its values and options into lists of its
 * own. From then on the host works on the lists, while captions, types and the like are written
 * straight into the field's element. GetDataFormTag drops the old "field" children and asks every
 * field object for a fresh one, so what the host changed comes along. It has nothing to give until
 * SetDataFormTag has run.
 */
#include "REZAVoz/discovery/VxXMPPDataForm.h"

namespace vx {

namespace {

// The loop relies on QueryTags having gathered its matches before the first removal. Without a
// match the tag stays as it is.
void RemoveChildren(TXMLTag& tag, WideStringView name)
{
    for (TXMLTag* child : tag.QueryTags(name))
        tag.RemoveTag(child);
}

// A missing tag, a missing child and an empty child all give an empty text; of several children
// with the name the first one counts.
WideString FirstChildText(const TXMLTag* tag, WideStringView name)
{
    if (!tag)
        return {};
    const TXMLTag* child = tag->GetFirstTag(name);
    return child ? child->Data() : WideString();
}

// The field works on its own copy, so the tag passed in may go away afterwards.
ComPtr<TVxXMPPDataFormField> NewField(const TXMLTag& tag)
{
    ComPtr<TVxXMPPDataFormField> field = MakeCom<TVxXMPPDataFormField>();
    field->SetFieldTag(tag);
    return field;
}

} // namespace

// --- field ----------------------------------------------------------------------

TVxXMPPDataFormField::TVxXMPPDataFormField()
    : FValues(MakeCom<TVxWideStringList>()), FOptions(MakeCom<TVxWideStringList>())
{
}

// The setters write through this, so a field made without an element gets one at the first write.
// The getters test FFieldTag instead and create nothing.
TXMLTag& TVxXMPPDataFormField::Tag()
{
    if (!FFieldTag)
        FFieldTag = std::make_unique<TXMLTag>(u"field");
    return *FFieldTag;
}

void TVxXMPPDataFormField::SetFieldTag(const TXMLTag& tag)
{
    // The lists are filled from the copy and cleared first, so a second call replaces the earlier
    // field completely.
    FFieldTag = std::make_unique<TXMLTag>(tag);
    OleCheck(FValues->Clear());
    for (const TXMLTag* value : FFieldTag->QueryTags(u"value"))
        FValues->AddString(value->Data());
    OleCheck(FOptions->Clear());
    // Each option becomes one "label=value" line: label "Red" with value "r" gives "Red=r", and an
    // option without a label gives "=r".
    for (const TXMLTag* option : FFieldTag->QueryTags(u"option"))
        FOptions->AddString(option->GetAttribute(u"label") + u"=" + FirstChildText(option, u"value"));
}

std::unique_ptr<TXMLTag> TVxXMPPDataFormField::GetFieldTag() const
{
    auto tag = FFieldTag ? std::make_unique<TXMLTag>(*FFieldTag) : std::make_unique<TXMLTag>(u"field");
    // The list holds the current values, so the old children must go first: with "a" in the
    // element and "a", "b" in the list the answer would otherwise carry a, a, b.
    RemoveChildren(*tag, u"value");
    RemoveChildren(*tag, u"option"); // options never go back to the server
    for (const WideString& value : FValues->List())
        tag->AddBasicTag(u"value", value);
    return tag;
}

HRESULT TVxXMPPDataFormField::Get_FieldType(TVxXMPPDataFormFieldType* result)
{
    return SafeCall([&] {
        *result = XMPPdfftTextSingle;
        if (!FFieldTag)
            return;
        // A missing or unknown type keeps text-single, which is also the protocol's default. The
        // position in the table is the enumeration's value: "list-multi" is found at 5.
        const WideStringView type = FFieldTag->AttributeView(u"type");
        for (int i = 0; i < 10; ++i)
            if (WideSameText(type, C_DATAFORM_FIELD_TYPE_ARRAY[i]))
                *result = static_cast<TVxXMPPDataFormFieldType>(i);
    });
}

HRESULT TVxXMPPDataFormField::Set_FieldType(TVxXMPPDataFormFieldType value)
{
    return SafeCall([&] {
        // The value is used as an index into the table, so one outside it is dropped; the call
        // still succeeds and the type stays as it was.
        if (value >= XMPPdfftBoolean && value <= XMPPdfftTextSingle)
            Tag().setAttribute(u"type", C_DATAFORM_FIELD_TYPE_ARRAY[value]);
    });
}

HRESULT TVxXMPPDataFormField::Get_VarID(WideString* result)
{
    return SafeCall([&] { *result = FFieldTag ? FFieldTag->GetAttribute(u"var") : WideString(); });
}

HRESULT TVxXMPPDataFormField::Set_VarID(const WideString& value)
{
    return SafeCall([&] { Tag().setAttribute(u"var", value); });
}

HRESULT TVxXMPPDataFormField::Get_Caption(WideString* result)
{
    return SafeCall([&] { *result = FFieldTag ? FFieldTag->GetAttribute(u"label") : WideString(); });
}

HRESULT TVxXMPPDataFormField::Set_Caption(const WideString& value)
{
    return SafeCall([&] { Tag().setAttribute(u"label", value); });
}

HRESULT TVxXMPPDataFormField::Get_Description(WideString* result)
{
    return SafeCall([&] { *result = FirstChildText(FFieldTag.get(), u"desc"); });
}

HRESULT TVxXMPPDataFormField::Set_Description(const WideString& value)
{
    return SafeCall([&] {
        TXMLTag* desc = Tag().GetFirstTag(u"desc");
        // An existing description is reused and emptied first; otherwise the new text would be
        // added behind the old one.
        if (!desc)
            desc = Tag().AddTag(u"desc");
        desc->ClearCData();
        desc->AddCData(value);
    });
}

HRESULT TVxXMPPDataFormField::Get_Value(IVxWideStringList** result)
{
    // The host gets the field's own list, not a copy: what it changes there is what GetFieldTag
    // writes out.
    return ComPtr<IVxWideStringList>(FValues).CopyTo(result);
}

HRESULT TVxXMPPDataFormField::Get_Required(WordBool* result)
{
    // The presence of the child alone makes a field required; its content does not matter.
    return SafeCall([&] { *result = FFieldTag && FFieldTag->TagExists(u"required") ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TVxXMPPDataFormField::Set_Required(WordBool value)
{
    return SafeCall([&] {
        // Removed first, so that setting it twice leaves one marker. Any value other than 0 counts
        // as true, not only VARIANT_TRUE.
        RemoveChildren(Tag(), u"required");
        if ((static_cast<std::uint16_t>(value)) != 0)
            Tag().AddTag(u"required");
    });
}

HRESULT TVxXMPPDataFormField::Get_Options(IVxWideStringList** result)
{
    // Also the field's own list, but changes to it go nowhere, since GetFieldTag leaves the
    // options out.
    return ComPtr<IVxWideStringList>(FOptions).CopyTo(result);
}

// --- form -------------------------------------------------------------------------

TVxXMPPDataForm::TVxXMPPDataForm() : FFields(MakeCom<TVxInterfaceList>()), FResults(MakeCom<TVxInterfaceList>()) {}

// Without a form, or with a type outside the table, the form reads as cancelled, so it is taken
// neither for a form to fill in nor for a result.
TVxXMPPDataFormType TVxXMPPDataForm::FormType() const
{
    if (!FDataFormTag)
        return XMPPdftCancel;
    const WideStringView type = FDataFormTag->AttributeView(u"type");
    for (int i = 0; i < 4; ++i)
        if (WideSameText(type, C_DATAFORM_TYPE_ARRAY[i]))
            return static_cast<TVxXMPPDataFormType>(i);
    return XMPPdftCancel;
}

void TVxXMPPDataForm::SetDataFormTag(const TXMLTag& tag)
{
    FDataFormTag = std::make_unique<TXMLTag>(tag);
    const bool result = FormType() == XMPPdftResult;
    // A result form describes its columns in "reported" and its rows in "item" children. Without
    // "reported" the fields directly under the form are taken, as for the other types.
    const TXMLTag* reported = result ? FDataFormTag->GetFirstTag(u"reported") : nullptr;
    FFields->ClearItems();
    for (const TXMLTag* field : (reported ? reported : FDataFormTag.get())->QueryTags(u"field"))
        FFields->AddItem(NewField(*field).As<IUnknown>().Get());
    // Rows of an earlier result form stay in the list here; Get_Results gives them out only while
    // the type is "result".
    if (!result)
        return;
    FResults->ClearItems();
    for (const TXMLTag* item : FDataFormTag->QueryTags(u"item")) {
        // Every row is a list of its own: two items of three fields each give two lists with three
        // fields in each.
        ComPtr<TVxInterfaceList> row = MakeCom<TVxInterfaceList>();
        for (const TXMLTag* field : item->QueryTags(u"field"))
            row->AddItem(NewField(*field).As<IUnknown>().Get());
        FResults->AddItem(row.As<IUnknown>().Get());
    }
}

std::unique_ptr<TXMLTag> TVxXMPPDataForm::GetDataFormTag()
{
    if (!FDataFormTag)
        return nullptr;
    // This changes the kept element itself, so calling it again gives the same fields and not
    // doubled ones. The fields end up behind the other children.
    RemoveChildren(*FDataFormTag, u"field");
    for (std::int32_t i = 0; i < FFields->Count(); ++i) {
        auto* field = InterfaceToObject<TVxXMPPDataFormField>(FFields->Items(i).Get());
        // An entry that is not one of our field objects gives null and is left out.
        if (field)
            FDataFormTag->AddTag(field->GetFieldTag());
    }
    // Only the copy is stripped for sending; the kept form still has its title and labels, so the
    // host can go on showing it.
    auto copy = std::make_unique<TXMLTag>(*FDataFormTag);
    if (FormType() == XMPPdftSubmit) {
        RemoveChildren(*copy, u"instructions");
        RemoveChildren(*copy, u"title");
        for (TXMLTag* field : copy->QueryTags(u"field")) {
            RemoveChildren(*field, u"desc");
            RemoveChildren(*field, u"option");
            field->removeAttribute(u"label");
        }
    }
    return copy;
}

bool TVxXMPPDataForm::HasPrivateValue() const
{
    for (std::int32_t i = 0; i < FFields->Count(); ++i) {
        const ComPtr<IVxXMPPDataFormField> field = FFields->Items(i).As<IVxXMPPDataFormField>();
        TVxXMPPDataFormFieldType type = XMPPdfftTextSingle;
        ComPtr<IVxWideStringList> values;
        std::int32_t count = 0;
        // The order of the tests counts: values is set only once Get_Value has succeeded. An entry
        // with an empty text counts as a value too.
        if (field && Succeeded(field->Get_FieldType(&type)) && type == XMPPdfftTextPrivate &&
            Succeeded(field->Get_Value(values.ReleaseAndGetAddressOf())) && Succeeded(values->Get_Count(&count)) &&
            count > 0)
            return true;
    }
    return false;
}

void TVxXMPPDataForm::Set_FormType(TVxXMPPDataFormType type)
{
    if (FDataFormTag && type >= XMPPdftForm && type <= XMPPdftResult)
        FDataFormTag->setAttribute(u"type", C_DATAFORM_TYPE_ARRAY[type]);
}

HRESULT TVxXMPPDataForm::FieldByVar(const WideString& valVar, IVxXMPPDataFormField** result)
{
    // The name must match exactly, and the first of several fields with the same name wins. When
    // none matches the call succeeds with null, so the host must test the result.
    return SafeCall([&] {
        *result = nullptr;
        for (std::int32_t i = 0; i < FFields->Count(); ++i) {
            const ComPtr<IVxXMPPDataFormField> field = FFields->Items(i).As<IVxXMPPDataFormField>();
            WideString var;
            if (field && Succeeded(field->Get_VarID(&var)) && var == valVar) {
                *result = ComPtr<IVxXMPPDataFormField>(field).Detach();
                return;
            }
        }
    });
}

HRESULT TVxXMPPDataForm::Get_FormType(TVxXMPPDataFormType* result)
{
    return SafeCall([&] { *result = FormType(); });
}

HRESULT TVxXMPPDataForm::Get_Title(WideString* result)
{
    return SafeCall([&] { *result = FirstChildText(FDataFormTag.get(), u"title"); });
}

HRESULT TVxXMPPDataForm::Get_Instructions(WideString* result)
{
    return SafeCall([&] { *result = FirstChildText(FDataFormTag.get(), u"instructions"); });
}

HRESULT TVxXMPPDataForm::Get_Fields(IVxInterfaceSet** result)
{
    return ComPtr<IVxInterfaceSet>(FFields).CopyTo(result);
}

HRESULT TVxXMPPDataForm::Get_Results(IVxInterfaceSet** result)
{
    // For every other type the call succeeds with null rather than with an empty set.
    return SafeCall([&] {
        *result = nullptr;
        if (FormType() == XMPPdftResult)
            OleCheck(ComPtr<IVxInterfaceSet>(FResults).CopyTo(result));
    });
}

} // namespace vx
