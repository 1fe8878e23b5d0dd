// The dual interfaces of the type library SHRB, members in slot order.
#pragma once

#include "propertyset/SharboxClasses.h"
#include "propertyset/ValueType.h"

#include "platform/disp/Dispatch.h"

namespace sharbox {

using vx::HRESULT;
using vx::Variant;
using vx::WideString;
using vx::WordBool;

// The fixed 32-bit type and the explicit numbers are part of the binary interface, so existing
// values must not be renumbered.
enum ESaveFormat : std::int32_t {
    sfReject = 0,
    sfDynamic = 1,
    sfXMLFile = 2,
    sfRegister = 3,
    sfINIFile = 4,
};
using TSaveFormat = ESaveFormat;

// Declared ahead because the two interfaces refer to each other: a property can hand out a set,
// and a set hands out properties.
struct IPropertySet;

// One named, typed value of a property set.
struct IProperty : vx::IDispatch {
    // QueryInterface in SharboxObject compares the requested id with this constant, so each
    // interface must carry its own.
    static constexpr vx::GUID iid = IID_IProperty;
    // Native callers reach members by their position in the vtable. Inserting or reordering one
    // shifts those after it and breaks clients that are already built.
    virtual HRESULT Get_Name(WideString* value) = 0;
    virtual HRESULT Get_Explain(WideString* value) = 0;
    virtual HRESULT Get_Value(Variant* value) = 0;
    // Shares DISPID 3 with Get_Value in the type library; the invoke flags tell reading from
    // writing.
    virtual HRESULT Set_Value(const Variant& value) = 0;
    virtual HRESULT Get_CanRead(WordBool* value) = 0;
    virtual HRESULT Get_CanWrite(WordBool* value) = 0;
    // Under COM's rules an interface handed out through such a pointer carries a reference that
    // the caller releases.
    virtual HRESULT Get_Optional(IPropertySet** value) = 0;
    virtual HRESULT Get_Changed(WordBool* value) = 0;
    virtual HRESULT Set_Changed(WordBool value) = 0;
    virtual HRESULT Get_ValueType(TValueType* value) = 0;
    virtual HRESULT Get_ValueMaxSize(std::int32_t* value) = 0;

protected:
    // Protected and not virtual: nobody can delete through the interface, and no destructor takes
    // up a vtable slot. Lifetime runs through Release.
    ~IProperty() = default;
};

// An ordered table of properties with its storage format and location.
struct IPropertySet : vx::IDispatch {
    static constexpr vx::GUID iid = IID_IPropertySet;
    virtual HRESULT Get_Count(std::int32_t* value) = 0;
    virtual HRESULT Get_Name(WideString* value) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_Explain(WideString* value) = 0;
    virtual HRESULT Set_Explain(const WideString& value) = 0;
    virtual HRESULT Get_SaveFormat(TSaveFormat* value) = 0;
    virtual HRESULT Set_SaveFormat(TSaveFormat value) = 0;
    virtual HRESULT Get_SaveLocation(WideString* value) = 0;
    virtual HRESULT Set_SaveLocation(const WideString& value) = 0;
    // canWrite comes before canRead, the reverse of the getters' order in IProperty. Both are
    // WordBool, so swapped arguments still compile. Through IDispatch the eight arguments are
    // stored last to first, which puts optional at rgvarg[0].
    virtual HRESULT AddNew(const WideString& propName, const WideString& propExplain, const Variant& propValue,
                           TValueType valueType, std::int32_t valueMaxSize, WordBool canWrite, WordBool canRead,
                           IPropertySet* optional) = 0;
    // The Variant key lets one member accept a name or an index. This one yields the property
    // object, while GetValue yields a bare value.
    virtual HRESULT Get(const Variant& nameOrIndex, IProperty** property) = 0;
    virtual HRESULT Lock() = 0;
    // The Variant result needs the special invoker in the type library's member table.
    virtual HRESULT GetValue(const Variant& nameOrIndex, Variant* value) = 0;
    virtual HRESULT SetValue(const Variant& nameOrIndex, const Variant& value) = 0;
    virtual HRESULT Clone(IPropertySet** retVal) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Load(WordBool fullLoad) = 0;
    virtual HRESULT LoadFromXML(const WideString& xml, WordBool fullLoad) = 0;
    virtual HRESULT Copy(IPropertySet* primary) = 0;
    // Takes the same kind of key as Get and also has an out parameter for an IProperty.
    virtual HRESULT Delete(const Variant& nameOrIndex, IProperty** property) = 0;

protected:
    ~IPropertySet() = default;
};

// None of the type library's coclasses lists this interface, so a client must know its IID to ask
// for it.
struct IInteriorHelper : vx::IDispatch {
    static constexpr vx::GUID iid = IID_IInteriorHelper;
    virtual HRESULT PasswordAccessionalGen(IPropertySet* propertySet, WideString* value) = 0;

protected:
    ~IInteriorHelper() = default;
};

// The first of the two interfaces that the type library lists for the ConfigData coclass. Its
// DISPIDs differ from its slot numbers, because each getter and setter pair shares one DISPID.
struct IConfigData : vx::IDispatch {
    static constexpr vx::GUID iid = IID_IConfigData;
    virtual HRESULT Get_Name(WideString* value) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_Explain(WideString* value) = 0;
    virtual HRESULT Set_Explain(const WideString& value) = 0;
    virtual HRESULT Get_stringValue(WideString* value) = 0;
    virtual HRESULT Set_stringValue(const WideString& value) = 0;
    virtual HRESULT Get_longValue(std::int32_t* value) = 0;
    virtual HRESULT Set_longValue(std::int32_t value) = 0;
    virtual HRESULT Get_doubleValue(double* value) = 0;
    virtual HRESULT Set_doubleValue(double value) = 0;
    virtual HRESULT Get_ChildItems(std::int32_t* value) = 0;
    // The child is chosen by its interface pointer here, but by a Variant key in GetChildItem.
    virtual HRESULT RemoveChildItem(IConfigData* childItem) = 0;
    virtual HRESULT GetChildItem(const Variant& nameOrIndex, IConfigData** childItem) = 0;
    virtual HRESULT Binding(IPropertySet* propertySet, IPropertySet** oldPropertySet) = 0;

protected:
    ~IConfigData() = default;
};

// Repeats the first thirteen members of IConfigData, but with its own child type, and differs in
// the last: DISPID 9 is Save here and Binding there. Neither interface derives from the other, so
// a pointer to one must not be cast to the other; use QueryInterface.
struct IVELDConfigData : vx::IDispatch {
    static constexpr vx::GUID iid = IID_IVELDConfigData;
    virtual HRESULT Get_Name(WideString* value) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_Explain(WideString* value) = 0;
    virtual HRESULT Set_Explain(const WideString& value) = 0;
    virtual HRESULT Get_stringValue(WideString* value) = 0;
    virtual HRESULT Set_stringValue(const WideString& value) = 0;
    virtual HRESULT Get_longValue(std::int32_t* value) = 0;
    virtual HRESULT Set_longValue(std::int32_t value) = 0;
    virtual HRESULT Get_doubleValue(double* value) = 0;
    virtual HRESULT Set_doubleValue(double value) = 0;
    virtual HRESULT Get_ChildItems(std::int32_t* value) = 0;
    virtual HRESULT RemoveChildItem(IVELDConfigData* childItem) = 0;
    virtual HRESULT GetChildItem(const Variant& nameOrIndex, IVELDConfigData** childItem) = 0;
    virtual HRESULT Save() = 0;

protected:
    ~IVELDConfigData() = default;
};

// Declared by the library; no class implements it.
struct IConfigurator : vx::IDispatch {
    // The id is still needed, because the type library describes this interface to clients.
    static constexpr vx::GUID iid = IID_IConfigurator;
    virtual HRESULT Get_Config(IConfigData** value) = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT QueryGeneralConfig(const WideString& name, Variant* value) = 0;

protected:
    ~IConfigurator() = default;
};

// Language is a Variant, so its getter goes through the invoker made for Variant results.
struct IErrorMessage : vx::IDispatch {
    static constexpr vx::GUID iid = IID_IErrorMessage;
    virtual HRESULT Get_Language(Variant* value) = 0;
    virtual HRESULT Set_Language(const Variant& value) = 0;
    // hr is the code to look up, not an outcome; the return value tells whether the lookup itself
    // worked.
    virtual HRESULT GetErrorMessage(HRESULT hr, WideString* errorMessage) = 0;

protected:
    ~IErrorMessage() = default;
};

} // namespace sharbox
