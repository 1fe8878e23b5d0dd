// Data forms ("jabber:x:data") between the server and the host:
// TVxXMPPDataFormField wraps one "field" element with its values and options,
// TVxXMPPDataForm one "x" element with its fields and result rows. Each keeps
// its own copy of the element and writes the host's values back into it when
// the form is sent. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxInterfaceList.h"
#include "VxCommon/VxWideStringList.h"

#include <memory>

namespace vx {

class TVxXMPPDataFormField : public VxImplements<TVxDispatchObject, IVxXMPPDataFormField> {
public:
    TVxXMPPDataFormField();

    // Keeps a copy of the element; values and options are read from it.
    void SetFieldTag(const TXMLTag& tag);
    // A new copy carrying the current values and no options.
    std::unique_ptr<TXMLTag> GetFieldTag() const;

    HRESULT Get_FieldType(TVxXMPPDataFormFieldType* result) override;
    HRESULT Set_FieldType(TVxXMPPDataFormFieldType value) override;
    HRESULT Get_VarID(WideString* result) override;
    HRESULT Set_VarID(const WideString& value) override;
    HRESULT Get_Caption(WideString* result) override;
    HRESULT Set_Caption(const WideString& value) override;
    HRESULT Get_Description(WideString* result) override;
    HRESULT Set_Description(const WideString& value) override;
    HRESULT Get_Value(IVxWideStringList** result) override;
    HRESULT Get_Required(WordBool* result) override;
    HRESULT Set_Required(WordBool value) override;
    HRESULT Get_Options(IVxWideStringList** result) override;

private:
    TXMLTag& Tag();

    std::unique_ptr<TXMLTag> FFieldTag;
    ComPtr<TVxWideStringList> FValues;
    ComPtr<TVxWideStringList> FOptions;
    TVxModuleObject FModuleObject;
};

class TVxXMPPDataForm : public VxImplements<TVxDispatchObject, IVxXMPPDataForm> {
public:
    TVxXMPPDataForm();

    // Keeps a copy of the "x" element and rebuilds the fields (and rows).
    void SetDataFormTag(const TXMLTag& tag);
    // A copy carrying the host's values; a submit form is stripped of what
    // only the user needs to read. None without a form.
    std::unique_ptr<TXMLTag> GetDataFormTag();
    // Writes the form's type; nothing without a form or for a value outside the table.
    void Set_FormType(TVxXMPPDataFormType type);
    bool HasForm() const noexcept { return FDataFormTag != nullptr; }
    // A private field (a password) holds a value.
    bool HasPrivateValue() const;

    HRESULT FieldByVar(const WideString& valVar, IVxXMPPDataFormField** result) override;
    HRESULT Get_FormType(TVxXMPPDataFormType* result) override;
    HRESULT Get_Title(WideString* result) override;
    HRESULT Get_Instructions(WideString* result) override;
    HRESULT Get_Fields(IVxInterfaceSet** result) override;
    HRESULT Get_Results(IVxInterfaceSet** result) override;

    TVxXMPPDataFormType FormType() const;

private:
    std::unique_ptr<TXMLTag> FDataFormTag;
    ComPtr<TVxInterfaceList> FFields;
    ComPtr<TVxInterfaceList> FResults;
    TVxModuleObject FModuleObject;
};

// The type texts, indexed by the enumerations.
inline constexpr const char16_t* C_DATAFORM_FIELD_TYPE_ARRAY[10] = {
    u"boolean", u"fixed", u"hidden", u"jid-multi", u"jid-single",
    u"list-multi", u"list-single", u"text-multi", u"text-private", u"text-single"};
inline constexpr const char16_t* C_DATAFORM_TYPE_ARRAY[4] = {u"form", u"submit", u"cancel", u"result"};

} // namespace vx
