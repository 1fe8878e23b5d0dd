// IDispatch, and the type descriptions that drive it.
#pragma once

#include "platform/com/Variant.h"

#include <cstdint>
#include <span>

namespace vx {

using DISPID = std::int32_t;
using LCID = std::uint32_t;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr std::uint16_t DISPATCH_METHOD = 0x1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 0x4;
constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments of Invoke. As in COM, rgvarg holds them in reverse order: the last
// argument is rgvarg[0].
struct DISPPARAMS {
    Variant* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    std::uint32_t cArgs = 0;
    std::uint32_t cNamedArgs = 0;
};

struct EXCEPINFO {
    std::uint16_t wCode = 0;
    WideString bstrSource;
    WideString bstrDescription;
    WideString bstrHelpFile;
    std::uint32_t dwHelpContext = 0;
    HRESULT scode = S_OK;
};

struct ITypeInfo;
struct ITypeLib;

struct IDispatch : IUnknown {
    static constexpr GUID iid = "{00020400-0000-0000-C000-000000000046}"_guid;
    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& riid, const WideString* names, std::uint32_t count, LCID lcid,
                                  DISPID* dispids) = 0;
    virtual HRESULT Invoke(DISPID dispid, const IID& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                           Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) = 0;
};

// Constant: a value of an enumeration (its dispid holds the value); never invoked.
enum class MemberKind : std::uint8_t { Method, PropGet, PropPut, PropPutRef, Constant };

// Calls one member on an interface pointer, converting the variants.
using MemberInvokeFn = HRESULT (*)(void* instance, DISPPARAMS* params, Variant* result, std::uint32_t* argErr);

struct MemberDesc {
    const char16_t* name;
    DISPID dispid;
    MemberKind kind;
    std::uint16_t paramCount; // arguments seen through automation (the return value excluded)
    MemberInvokeFn invoke;    // null for members automation cannot reach (buffers, records)
};

// Enum: an enumeration, whose members are its named values (MemberKind::Constant).
enum class TypeKind : std::uint8_t { Dispatch, CoClass, Enum };

struct ImplTypeDesc {
    GUID iid;
    bool isDefault;
    bool isSource;
};

struct TypeDesc {
    TypeKind kind;
    const char16_t* name;
    GUID guid;
    std::span<const MemberDesc> members;   // interfaces
    std::span<const ImplTypeDesc> implTypes; // coclasses
};

struct TypeAttr {
    GUID guid;
    TypeKind kind;
    WideString name;
    std::uint32_t memberCount;
    std::uint32_t implTypeCount;
};

struct LibAttr {
    GUID libid;
    std::uint16_t majorVersion;
    std::uint16_t minorVersion;
    WideString name;
};

// Our stand-in for a type description: member table of one interface, the
// implemented interfaces of one coclass, or the named values of one enumeration.
struct ITypeInfo : IUnknown {
    static constexpr GUID iid = "{00020401-0000-0000-C000-000000000046}"_guid;
    virtual HRESULT GetTypeAttr(TypeAttr* attr) = 0;
    virtual HRESULT GetIDsOfNames(const WideString* names, std::uint32_t count, DISPID* dispids) = 0;
    virtual HRESULT Invoke(void* instance, DISPID dispid, std::uint16_t flags, DISPPARAMS* params, Variant* result,
                           EXCEPINFO* excepInfo, std::uint32_t* argErr) = 0;
    virtual HRESULT GetImplType(std::uint32_t index, ImplTypeDesc* impl) = 0;
    virtual HRESULT GetMember(std::uint32_t index, const MemberDesc** member) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib) = 0;
};

struct ITypeLib : IUnknown {
    static constexpr GUID iid = "{00020402-0000-0000-C000-000000000046}"_guid;
    virtual HRESULT GetLibAttr(LibAttr* attr) = 0;
    virtual std::uint32_t GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
};

// Looks names up in a type description (DispGetIDsOfNames).
HRESULT DispGetIDsOfNames(ITypeInfo* info, const WideString* names, std::uint32_t count, DISPID* dispids);

// Calls a member by name with the given arguments in natural order. Arguments
// are passed as given (wrap with Variant::ByRef for by-reference passing).
// Failures come back as the result code; `excepInfo` gets the details.
HRESULT DispatchCallByName(IDispatch* target, const WideString& name, std::span<Variant> args, Variant* result,
                           EXCEPINFO* excepInfo = nullptr);

// Same, raising EOleException for a failure.
Variant DispatchInvokeByName(IDispatch* target, const WideString& name, std::span<Variant> args,
                             std::uint16_t flags = DISPATCH_METHOD);

} // namespace vx
