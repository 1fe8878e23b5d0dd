// A data form as any service or peer sends it: every field and result row is
// read through the interfaces, and the form the host sends back reads again
// with the same fields, types and values (options and, for a submit, what only
// the user reads are left out).
#include "REZAVoz/discovery/VxXMPPDataForm.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "../ReceivedText.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace vx;

struct FieldShape {
    TVxXMPPDataFormFieldType type{};
    WideString var;
    std::vector<WideString> values;
    bool operator==(const FieldShape&) const = default;
};

// Characters XML forbids (a reference may name one) are not written, so
// they do not come back.
WideString Written(WideString text)
{
    std::erase_if(text, [](char16_t c) { return IsForbiddenXmlChar(c); });
    return text;
}

std::vector<WideString> Strings(IVxWideStringList* list)
{
    std::vector<WideString> out;
    std::int32_t count = 0;
    if (list->Get_Count(&count) != S_OK)
        std::abort();
    for (std::int32_t i = 0; i < count; ++i) {
        WideString s;
        if (list->Get_Strings(i, &s) != S_OK)
            std::abort();
        out.push_back(std::move(s));
    }
    return out;
}

FieldShape ReadField(IVxXMPPDataFormField* field)
{
    FieldShape shape;
    WideString caption, description;
    WordBool required = VARIANT_FALSE;
    ComPtr<IVxWideStringList> values, options;
    if (field->Get_FieldType(&shape.type) != S_OK || field->Get_VarID(&shape.var) != S_OK ||
        field->Get_Caption(&caption) != S_OK || field->Get_Description(&description) != S_OK ||
        field->Get_Required(&required) != S_OK || field->Get_Value(values.ReleaseAndGetAddressOf()) != S_OK ||
        field->Get_Options(options.ReleaseAndGetAddressOf()) != S_OK)
        std::abort();
    shape.var = Written(shape.var);
    for (WideString& value : Strings(values.Get()))
        shape.values.push_back(Written(std::move(value)));
    (void)Strings(options.Get());
    return shape;
}

std::vector<FieldShape> ReadSet(IVxInterfaceSet* set)
{
    std::vector<FieldShape> out;
    std::int32_t count = 0;
    if (set->Get_Count(&count) != S_OK)
        std::abort();
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        if (set->Get_Items(i, item.ReleaseAndGetAddressOf()) != S_OK || !item)
            std::abort();
        if (ComPtr<IVxXMPPDataFormField> field = item.As<IVxXMPPDataFormField>())
            out.push_back(ReadField(field.Get()));
        else if (ComPtr<IVxInterfaceSet> row = item.As<IVxInterfaceSet>())
            (void)ReadSet(row.Get());
        else
            std::abort();
    }
    return out;
}

std::vector<FieldShape> ReadForm(TVxXMPPDataForm& form)
{
    WideString title, instructions;
    TVxXMPPDataFormType type{};
    ComPtr<IVxInterfaceSet> fields, results;
    if (form.Get_FormType(&type) != S_OK || form.Get_Title(&title) != S_OK ||
        form.Get_Instructions(&instructions) != S_OK || form.Get_Fields(fields.ReleaseAndGetAddressOf()) != S_OK ||
        form.Get_Results(results.ReleaseAndGetAddressOf()) != S_OK)
        std::abort();
    if (results)
        (void)ReadSet(results.Get());
    (void)form.HasPrivateValue();
    return ReadSet(fields.Get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;
    const auto wide = fuzz::ReceivedText({reinterpret_cast<const char*>(data), size});
    if (!wide)
        return 0;
    const std::unique_ptr<TXMLTag> x = CreateTagFromXML(*wide);
    if (!x)
        return 0;
    ComPtr<TVxXMPPDataForm> form = MakeCom<TVxXMPPDataForm>();
    form->SetDataFormTag(*x);
    const std::vector<FieldShape> fields = ReadForm(*form);
    IVxXMPPDataFormField* found = nullptr;
    if (!fields.empty() && form->FieldByVar(fields.front().var, &found) == S_OK && found)
        found->Release();

    // What goes back to the service, read as the service reads it.
    const std::unique_ptr<TXMLTag> sent = form->GetDataFormTag();
    const std::unique_ptr<TXMLTag> back = sent ? CreateTagFromXML(sent->XML()) : nullptr;
    if (!back)
        std::abort();
    ComPtr<TVxXMPPDataForm> again = MakeCom<TVxXMPPDataForm>();
    again->SetDataFormTag(*back);
    if (ReadForm(*again) != fields)
        std::abort();
    return 0;
}
