/*
 * Describes the library's interfaces and coclasses in constant tables and serves IDispatch from
 * them. Each member table ties a script name and DISPID to an invoker for a C++ member, kTypes
 * gathers these tables, and kLibrary publishes them as one type library. The functions at the end
 * find the type information for an interface id and let it resolve names or call the member on the
 * given instance. SharboxInvoke also copies a failure's error information into the caller's
 * exception record.
 */
#include "propertyset/SharboxTypeLibrary.h"

#include "propertyset/SharboxInterfaces.h"

#include "platform/com/Errors.h"
#include "platform/disp/MemberTable.h"

namespace sharbox {

namespace {

using vx::DISPPARAMS;
using vx::MemberDesc;
using vx::MemberKind;
using vx::VxMethod;
using vx::VxPropGet;
using vx::VxPropPut;

// Left undefined, so a pointer that does not fit the specialization below fails to compile.
template <class T>
struct ClassOf;
// Takes the interface type out of a member pointer: for &IProperty::Get_Value it yields IProperty.
// The invokers need it to turn the void instance back into the right interface.
template <class C, class... A>
struct ClassOf<HRESULT (C::*)(A...)> {
    using type = C;
};

// Members whose result is a VARIANT: the member tables of the platform take
// a Variant* as an in-out argument, so these have invokers of their own.
template <auto M>
HRESULT InvokeVariantResult(void* instance, DISPPARAMS* p, Variant* result, std::uint32_t*)
{
    // The result is not counted as an argument, so a getter must receive none.
    if (!p || p->cArgs != 0)
        return vx::DISP_E_BADPARAMCOUNT;
    // The member writes to a local value, so the caller's result stays untouched if the call
    // fails.
    Variant value;
    const HRESULT hr = (static_cast<typename ClassOf<decltype(M)>::type*>(instance)->*M)(&value);
    // A caller that discards the value passes a null result; the member has run all the same.
    if (vx::Succeeded(hr) && result)
        *result = std::move(value);
    return hr;
}

// As above, for members with one input before the result. GetValue has two C++ parameters but
// takes one script argument: GetValue("x") arrives with cArgs 1 and "x" in rgvarg[0]. Arg decides
// whether that argument is passed on as text or as a Variant.
template <class Arg, auto M>
HRESULT InvokeVariantResultWithArg(void* instance, DISPPARAMS* p, Variant* result, std::uint32_t* argErr)
{
    if (!p || p->cArgs != 1)
        return vx::DISP_E_BADPARAMCOUNT;
    Variant value;
    HRESULT hr;
    // The try covers the conversion and the member call, so a cast error escaping from either
    // becomes a type mismatch.
    try {
        const Variant& given = p->rgvarg[0].Deref();
        // Chosen at compile time, because only one of the two calls fits the member's signature.
        if constexpr (std::is_same_v<Arg, WideString>)
            hr = (static_cast<typename ClassOf<decltype(M)>::type*>(instance)->*M)(given.ToString(), &value);
        else
            hr = (static_cast<typename ClassOf<decltype(M)>::type*>(instance)->*M)(given, &value);
    } catch (const vx::EVariantTypeCastError&) {
        // Index 0 names the only argument there is.
        if (argErr)
            *argErr = 0;
        return vx::DISP_E_TYPEMISMATCH;
    }
    if (vx::Succeeded(hr) && result)
        *result = std::move(value);
    return hr;
}

// The 0 agrees with the argument count that the invoker accepts.
template <auto M>
constexpr MemberDesc VariantGet(const char16_t* name, vx::DISPID id)
{
    return MemberDesc{name, id, MemberKind::PropGet, 0, &InvokeVariantResult<M>};
}
// The 1 agrees with the single argument that the invoker demands. Arg must match the member's
// first parameter: Variant for GetValue, WideString for QueryGeneralConfig.
template <class Arg, auto M>
constexpr MemberDesc VariantMethod(const char16_t* name, vx::DISPID id)
{
    return MemberDesc{name, id, MemberKind::Method, 1, &InvokeVariantResultWithArg<Arg, M>};
}

// A getter and its setter share a name and a DISPID, so Value appears twice with 3. Clients may
// have stored these numbers, so an existing one must keep its meaning.
constexpr MemberDesc kIPropertyMembers[] = {
    VxPropGet<&IProperty::Get_Name>(u"Name", 1),
    VxPropGet<&IProperty::Get_Explain>(u"Explain", 2),
    VariantGet<&IProperty::Get_Value>(u"Value", 3),
    VxPropPut<&IProperty::Set_Value>(u"Value", 3),
    VxPropGet<&IProperty::Get_CanRead>(u"CanRead", 4),
    VxPropGet<&IProperty::Get_CanWrite>(u"CanWrite", 5),
    VxPropGet<&IProperty::Get_Optional>(u"Optional", 6),
    VxPropGet<&IProperty::Get_Changed>(u"Changed", 7),
    VxPropPut<&IProperty::Set_Changed>(u"Changed", 7),
    VxPropGet<&IProperty::Get_ValueType>(u"ValueType", 8),
    VxPropGet<&IProperty::Get_ValueMaxSize>(u"ValueMaxSize", 9),
};

// GetValue is the one entry here with a Variant result and so uses VariantMethod. SetValue takes
// its Variants only as input and can use the platform's own wrapper.
constexpr MemberDesc kIPropertySetMembers[] = {
    VxPropGet<&IPropertySet::Get_Count>(u"Count", 1),
    VxPropGet<&IPropertySet::Get_Name>(u"Name", 2),
    VxPropPut<&IPropertySet::Set_Name>(u"Name", 2),
    VxPropGet<&IPropertySet::Get_Explain>(u"Explain", 3),
    VxPropPut<&IPropertySet::Set_Explain>(u"Explain", 3),
    VxPropGet<&IPropertySet::Get_SaveFormat>(u"SaveFormat", 4),
    VxPropPut<&IPropertySet::Set_SaveFormat>(u"SaveFormat", 4),
    VxPropGet<&IPropertySet::Get_SaveLocation>(u"SaveLocation", 5),
    VxPropPut<&IPropertySet::Set_SaveLocation>(u"SaveLocation", 5),
    VxMethod<&IPropertySet::AddNew>(u"AddNew", 6),
    VxMethod<&IPropertySet::Get>(u"Get", 7),
    VxMethod<&IPropertySet::Lock>(u"Lock", 8),
    VariantMethod<Variant, &IPropertySet::GetValue>(u"GetValue", 9),
    VxMethod<&IPropertySet::SetValue>(u"SetValue", 10),
    VxMethod<&IPropertySet::Clone>(u"Clone", 11),
    VxMethod<&IPropertySet::Save>(u"Save", 12),
    VxMethod<&IPropertySet::Load>(u"Load", 13),
    VxMethod<&IPropertySet::LoadFromXML>(u"LoadFromXML", 14),
    VxMethod<&IPropertySet::Copy>(u"Copy", 15),
    VxMethod<&IPropertySet::Delete>(u"Delete", 16),
};

// Kept as a table although it has one member, because each type entry below refers to a member
// array.
constexpr MemberDesc kIInteriorHelperMembers[] = {
    VxMethod<&IInteriorHelper::PasswordAccessionalGen>(u"PasswordAccessionalGen", 1),
};

// Names such as stringValue keep their small first letter, since they are the names clients look
// up.
constexpr MemberDesc kIConfigDataMembers[] = {
    VxPropGet<&IConfigData::Get_Name>(u"Name", 1),
    VxPropPut<&IConfigData::Set_Name>(u"Name", 1),
    VxPropGet<&IConfigData::Get_Explain>(u"Explain", 2),
    VxPropPut<&IConfigData::Set_Explain>(u"Explain", 2),
    VxPropGet<&IConfigData::Get_stringValue>(u"stringValue", 3),
    VxPropPut<&IConfigData::Set_stringValue>(u"stringValue", 3),
    VxPropGet<&IConfigData::Get_longValue>(u"longValue", 4),
    VxPropPut<&IConfigData::Set_longValue>(u"longValue", 4),
    VxPropGet<&IConfigData::Get_doubleValue>(u"doubleValue", 5),
    VxPropPut<&IConfigData::Set_doubleValue>(u"doubleValue", 5),
    VxPropGet<&IConfigData::Get_ChildItems>(u"ChildItems", 6),
    VxMethod<&IConfigData::RemoveChildItem>(u"RemoveChildItem", 7),
    VxMethod<&IConfigData::GetChildItem>(u"GetChildItem", 8),
    VxMethod<&IConfigData::Binding>(u"Binding", 9),
};

// Matches the IConfigData table up to DISPID 8. Number 9 differs, so a DISPID is only meaningful
// together with the interface it was looked up on.
constexpr MemberDesc kIVELDConfigDataMembers[] = {
    VxPropGet<&IVELDConfigData::Get_Name>(u"Name", 1),
    VxPropPut<&IVELDConfigData::Set_Name>(u"Name", 1),
    VxPropGet<&IVELDConfigData::Get_Explain>(u"Explain", 2),
    VxPropPut<&IVELDConfigData::Set_Explain>(u"Explain", 2),
    VxPropGet<&IVELDConfigData::Get_stringValue>(u"stringValue", 3),
    VxPropPut<&IVELDConfigData::Set_stringValue>(u"stringValue", 3),
    VxPropGet<&IVELDConfigData::Get_longValue>(u"longValue", 4),
    VxPropPut<&IVELDConfigData::Set_longValue>(u"longValue", 4),
    VxPropGet<&IVELDConfigData::Get_doubleValue>(u"doubleValue", 5),
    VxPropPut<&IVELDConfigData::Set_doubleValue>(u"doubleValue", 5),
    VxPropGet<&IVELDConfigData::Get_ChildItems>(u"ChildItems", 6),
    VxMethod<&IVELDConfigData::RemoveChildItem>(u"RemoveChildItem", 7),
    VxMethod<&IVELDConfigData::GetChildItem>(u"GetChildItem", 8),
    VxMethod<&IVELDConfigData::Save>(u"Save", 9),
};

// QueryGeneralConfig takes text, so its invoker converts the argument with ToString before the
// call; a failed cast returns DISP_E_TYPEMISMATCH.
constexpr MemberDesc kIConfiguratorMembers[] = {
    VxPropGet<&IConfigurator::Get_Config>(u"Config", 1),
    VxMethod<&IConfigurator::Apply>(u"Apply", 2),
    VariantMethod<WideString, &IConfigurator::QueryGeneralConfig>(u"QueryGeneralConfig", 3),
};

// Reading Language needs the Variant invoker, while writing it passes the Variant as plain input.
constexpr MemberDesc kIErrorMessageMembers[] = {
    VariantGet<&IErrorMessage::Get_Language>(u"Language", 1),
    VxPropPut<&IErrorMessage::Set_Language>(u"Language", 1),
    VxMethod<&IErrorMessage::GetErrorMessage>(u"GetErrorMessage", 2),
};

constexpr vx::ImplTypeDesc kPropertyImpl[] = {{IID_IProperty, true, false}};
constexpr vx::ImplTypeDesc kPropertySetImpl[] = {{IID_IPropertySet, true, false}};
// The only coclass here with two interfaces; the first flag is set just for IConfigData.
constexpr vx::ImplTypeDesc kConfigDataImpl[] = {{IID_IConfigData, true, false}, {IID_IVELDConfigData, false, false}};
constexpr vx::ImplTypeDesc kErrorMessageImpl[] = {{IID_IErrorMessage, true, false}};

using vx::TypeKind;
// Interfaces carry a member table and no implemented types; coclasses carry the reverse. An
// interface missing here has no type information, and SharboxInvoke then returns
// TYPE_E_ELEMENTNOTFOUND for it.
constexpr vx::TypeDesc kTypes[] = {
    {TypeKind::Dispatch, u"IInteriorHelper", IID_IInteriorHelper, kIInteriorHelperMembers, {}},
    {TypeKind::Dispatch, u"IPropertySet", IID_IPropertySet, kIPropertySetMembers, {}},
    {TypeKind::Dispatch, u"IProperty", IID_IProperty, kIPropertyMembers, {}},
    {TypeKind::Dispatch, u"IConfigurator", IID_IConfigurator, kIConfiguratorMembers, {}},
    {TypeKind::Dispatch, u"IConfigData", IID_IConfigData, kIConfigDataMembers, {}},
    {TypeKind::Dispatch, u"IVELDConfigData", IID_IVELDConfigData, kIVELDConfigDataMembers, {}},
    {TypeKind::Dispatch, u"IErrorMessage", IID_IErrorMessage, kIErrorMessageMembers, {}},
    {TypeKind::CoClass, u"Property", CLSID_Property, {}, kPropertyImpl},
    {TypeKind::CoClass, u"PropertySet", CLSID_PropertySet, {}, kPropertySetImpl},
    {TypeKind::CoClass, u"ConfigData", CLSID_ConfigData, {}, kConfigDataImpl},
    {TypeKind::CoClass, u"ErrorMessage", CLSID_ErrorMessage, {}, kErrorMessageImpl},
};

// The library description takes pointers, so each of the eleven entries above is listed again. A
// type added to kTypes must be added here as well, or the library will not contain it.
constexpr const vx::TypeDesc* kTypeList[] = {
    &kTypes[0], &kTypes[1], &kTypes[2], &kTypes[3], &kTypes[4], &kTypes[5],
    &kTypes[6], &kTypes[7], &kTypes[8], &kTypes[9], &kTypes[10],
};

// The id and version 1.0 are the same as those RegisterSharbox writes to the registry.
constexpr vx::TypeLibDesc kLibrary{u"SHRB", LIBID_SHRB, 1, 0, kTypeList};

} // namespace

// Adds no reference for the caller. VxGetTypeLibrary therefore calls AddRef before it hands the
// pointer out.
vx::ITypeLib* SharboxTypeLib()
{
    return vx::StaticTypeLib(kLibrary);
}

// Gives an empty pointer if the library has no type with this id, because the lookup's result code
// is dropped. SharboxInvoke tests for that.
vx::ComPtr<vx::ITypeInfo> SharboxTypeInfo(const vx::GUID& guid)
{
    vx::ComPtr<vx::ITypeInfo> info;
    SharboxTypeLib()->GetTypeInfoOfGuid(guid, info.ReleaseAndGetAddressOf());
    return info;
}

// Each object reports one type description through GetTypeInfoCount, so 0 is the only valid index.
// The out pointer is cleared before the index is checked, so a bad index leaves null behind.
vx::HRESULT SharboxGetTypeInfo(const vx::GUID& iid, std::uint32_t index, vx::ITypeInfo** info)
{
    if (!info)
        return vx::E_POINTER;
    *info = nullptr;
    if (index != 0)
        return vx::DISP_E_BADINDEX;
    return SharboxTypeInfo(iid).CopyTo(info);
}

// Names are resolved against the one interface given by iid. SharboxObject passes its default
// interface, so names found only on a further interface are not seen here.
vx::HRESULT SharboxGetIDsOfNames(const vx::GUID& iid, const vx::WideString* names, std::uint32_t count,
                                 vx::DISPID* dispids)
{
    return vx::DispGetIDsOfNames(SharboxTypeInfo(iid).Get(), names, count, dispids);
}

// The instance must point to the very interface that iid names, because the invokers cast it back
// from void without a check. SharboxObject ensures this by casting to Default before the call and
// passing Default's id.
vx::HRESULT SharboxInvoke(const vx::GUID& iid, void* instance, vx::DISPID dispid, std::uint16_t flags,
                          vx::DISPPARAMS* params, vx::Variant* result, vx::EXCEPINFO* excepInfo,
                          std::uint32_t* argErr)
{
    const auto info = SharboxTypeInfo(iid);
    if (!info)
        return vx::TYPE_E_ELEMENTNOTFOUND;
    const vx::HRESULT hr = info->Invoke(instance, dispid, flags, params, result, excepInfo, argErr);
    // A caller without an exception record gets just the result code, and the thread's error
    // information is left alone.
    if (vx::Failed(hr) && excepInfo) {
        // Automation callers read the failure from the exception record; the
        // thread's error information stays set as well.
        if (const auto error = vx::GetErrorInfo()) {
            // The record takes the code returned by the call, with the source and text that
            // ReportError may have set.
            excepInfo->scode = hr;
            error->GetSource(&excepInfo->bstrSource);
            error->GetDescription(&excepInfo->bstrDescription);
            // Reading the error information also clears it from the thread, so it is put back for
            // callers that ask for it later.
            vx::SetErrorInfo(error);
        }
    }
    return hr;
}

} // namespace sharbox
