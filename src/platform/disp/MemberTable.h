// Member tables: one entry per interface member, each with an invoker that
// converts automation arguments and calls the member through the vtable.
//
//   inline constexpr MemberDesc kIVxFooMembers[] = {
//       VxMethod<&IVxFoo::Start>(u"Start", 1),
//       VxPropGet<&IVxFoo::Get_Name>(u"Name", 2),
//       VxPropPut<&IVxFoo::Set_Name>(u"Name", 2),
//   };
//
// A member returns its value through a last out-parameter `T*` (T neither an
// interface nor a variant nor void); that parameter is the automation result.
#pragma once

#include "platform/com/Errors.h"
#include "platform/disp/Dispatch.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace vx {

namespace disp_detail {

template <class T>
struct MemberTraits;
// Takes a member pointer type apart into its class and parameter list. Only non-const members that
// return HRESULT and are not noexcept match; others meet the undefined primary template and fail
// to compile.
template <class C, class... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr size_t Count = sizeof...(A);
};

template <class T>
constexpr bool IsInterface = std::is_class_v<T> && std::is_base_of_v<IUnknown, T>;

// Is `T` (the last parameter) the return-value slot?
template <class T>
constexpr bool IsRetvalParam = [] {
    // Decides by type alone, so a last parameter that is a plain writable pointer becomes the
    // result. WideString* and IVxFoo** qualify; IVxFoo* is an interface argument, Variant* is
    // in-out, and const or void pointers are buffers.
    if constexpr (!std::is_pointer_v<T>) {
        return false;
    } else {
        using P = std::remove_pointer_t<T>;
        return !std::is_const_v<P> && !std::is_void_v<P> && !IsInterface<P> && !std::is_same_v<P, Variant>;
    }
}();

template <class Tr>
constexpr bool HasRetval = [] {
    // The empty case needs its own branch: Count - 1 would wrap around for a member without
    // parameters and the tuple lookup would not compile.
    if constexpr (Tr::Count == 0)
        return false;
    else
        return IsRetvalParam<std::tuple_element_t<Tr::Count - 1, typename Tr::Args>>;
}();

// Argument holders: built from a variant, give the parameter value.
template <class T, class = void>
struct Arg {
    // The fallback for parameter types without a holder. It makes AllSupported false, which leaves
    // the member's invoker null.
    static constexpr bool supported = false;
};

template <class T>
struct Arg<T, std::enable_if_t<std::is_same_v<std::remove_cvref_t<T>, WideString>>> {
    static constexpr bool supported = true;
    WideString v;
    explicit Arg(const Variant& x) : v(x.ToString()) {}
    const WideString& get() { return v; }
};
// A 16-bit parameter is read as a truth value, not as a number, so a member that takes a real
// 16-bit count would lose it here and needs another integer type.
template <>
struct Arg<std::int16_t> { // 16-bit COM boolean
    static constexpr bool supported = true;
    std::int16_t v;
    explicit Arg(const Variant& x) : v(ToWordBool(x.ToBool())) {}
    std::int16_t get() { return v; }
};
template <class T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, std::int16_t> && !std::is_same_v<T, bool>>> {
    static constexpr bool supported = true;
    T v;
    // Eight-byte types go through ToInt64 so that values beyond 32 bits survive; smaller ones go
    // through ToInt32.
    explicit Arg(const Variant& x) : v(static_cast<T>(sizeof(T) > 4 ? x.ToInt64() : x.ToInt32())) {}
    T get() { return v; }
};
template <>
struct Arg<bool> {
    static constexpr bool supported = true;
    bool v;
    explicit Arg(const Variant& x) : v(x.ToBool()) {}
    bool get() { return v; }
};
template <class T>
struct Arg<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr bool supported = true;
    T v;
    explicit Arg(const Variant& x) : v(static_cast<T>(x.ToDouble())) {}
    T get() { return v; }
};
template <class T>
struct Arg<T, std::enable_if_t<std::is_enum_v<T>>> {
    static constexpr bool supported = true;
    T v;
    explicit Arg(const Variant& x) : v(static_cast<T>(x.ToInt32())) {}
    T get() { return v; }
};
template <class T>
struct Arg<T*, std::enable_if_t<IsInterface<T>>> {
    static constexpr bool supported = true;
    // Holds a reference for as long as the holder lives, which covers the whole call.
    ComPtr<T> v;
    explicit Arg(const Variant& x) : v(x.template ToInterface<T>())
    {
        // Empty, Null and a null interface all mean "none".
        if (!v && !x.IsNothing() && !(x.IsInterface() && !x.ToUnknown()))
            throw EVariantTypeCastError("Interface not supported");
    }
    T* get() { return v.Get(); }
};
template <class T>
struct Arg<T, std::enable_if_t<std::is_same_v<std::remove_cvref_t<T>, Variant> && !std::is_pointer_v<T>>> {
    static constexpr bool supported = true;
    Variant v;
    // Copies the variant behind a reference, so the callee sees a plain value and never a
    // by-reference variant.
    explicit Arg(const Variant& x) : v(x.Deref()) {}
    const Variant& get() { return v; }
};
// Points straight into the argument array, or at the variant a by-reference argument refers to.
// DispatchCallByName and DispatchInvokeByName pass copies, so a change reaches their caller only
// if the argument was wrapped with Variant::ByRef.
template <>
struct Arg<Variant*> { // in-out: the callee changes the caller's variant
    static constexpr bool supported = true;
    Variant* v;
    explicit Arg(Variant& x) : v(&x.Deref()) {}
    Variant* get() { return v; }
};
template <>
struct Arg<const GUID&> {
    static constexpr bool supported = true;
    GUID v;
    explicit Arg(const Variant& x)
    {
        auto g = GUID::Parse(WideToUtf8(x.ToString()));
        if (!g)
            throw EVariantTypeCastError("Not a GUID");
        v = *g;
    }
    const GUID& get() { return v; }
};

// Return values: T* slot to variant.
template <class T, class = void>
struct Ret {
    static constexpr bool supported = false;
};
template <class T>
struct Ret<T, std::enable_if_t<std::is_same_v<T, WideString>>> {
    static constexpr bool supported = true;
    static Variant To(T&& v) { return Variant(std::move(v)); }
};
// The mirror of the 16-bit argument: the result becomes a boolean variant, so a returned 5 arrives
// as true.
template <>
struct Ret<std::int16_t> {
    static constexpr bool supported = true;
    static Variant To(std::int16_t v) { return Variant(v != 0); }
};
template <class T>
struct Ret<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, std::int16_t>) || std::is_floating_point_v<T>>> {
    static constexpr bool supported = true;
    static Variant To(T v) { return Variant(v); }
};
template <class T>
struct Ret<T, std::enable_if_t<std::is_enum_v<T>>> {
    static constexpr bool supported = true;
    // Enumerations travel as 32-bit integers both ways, matching the ToInt32 of their argument
    // holder.
    static Variant To(T v) { return Variant(static_cast<std::int32_t>(v)); }
};
template <class T>
struct Ret<T*, std::enable_if_t<IsInterface<T>>> {
    static constexpr bool supported = true;
    static Variant To(T* v)
    {
        // The member handed out a reference of its own: the variant adopts it.
        if constexpr (std::is_base_of_v<IDispatch, T>)
            return Variant::AdoptDispatch(static_cast<IDispatch*>(v));
        else
            return Variant::AdoptUnknown(static_cast<IUnknown*>(v));
    }
};
template <>
struct Ret<Variant> {
    static constexpr bool supported = true;
    static Variant To(Variant&& v) { return std::move(v); }
};

template <class T>
constexpr bool ArgSupported = Arg<T>::supported;

template <auto M, size_t... I>
HRESULT Call(void* instance, DISPPARAMS* p, Variant* result, std::index_sequence<I...>)
{
    using Tr = MemberTraits<decltype(M)>;
    using C = typename Tr::Class;
    constexpr size_t n = sizeof...(I);
    // A cast from void* adjusts nothing, so instance must be the address of the C interface
    // itself, not of an object that has C as a later base.
    auto* self = static_cast<C*>(instance);
    // Arguments arrive last-first.
    std::tuple<Arg<std::tuple_element_t<I, typename Tr::Args>>...> args{
        Arg<std::tuple_element_t<I, typename Tr::Args>>(p->rgvarg[n - 1 - I])...};
    // With three arguments, parameter 0 comes from rgvarg[2] and parameter 2 from rgvarg[0]. The
    // holders stay in args until the member returns, which keeps the references and pointers given
    // by get() valid.
    if constexpr (HasRetval<Tr>) {
        using R = std::remove_pointer_t<std::tuple_element_t<Tr::Count - 1, typename Tr::Args>>;
        // Starts as zero, null or empty. It is passed on only when the member succeeds, so a
        // failure leaves the caller's result untouched.
        R value{};
        const HRESULT hr = (self->*M)(std::get<I>(args).get()..., &value);
        if (Succeeded(hr) && result)
            *result = Ret<R>::To(std::move(value));
        else if (Succeeded(hr))
            (void)Ret<R>::To(std::move(value)); // drop a returned reference
        return hr;
    } else {
        return (self->*M)(std::get<I>(args).get()...);
    }
}

template <auto M>
constexpr size_t InCount()
{
    using Tr = MemberTraits<decltype(M)>;
    // The number of arguments a caller must supply. A member with two inputs and a WideString*
    // result has three parameters and counts 2.
    return Tr::Count - (HasRetval<Tr> ? 1 : 0);
}

template <auto M, size_t... I>
constexpr bool AllSupported(std::index_sequence<I...>)
{
    using Tr = MemberTraits<decltype(M)>;
    // Without any arguments the fold yields true, so such a member depends only on its result
    // type.
    bool ok = (ArgSupported<std::tuple_element_t<I, typename Tr::Args>> && ...);
    if constexpr (HasRetval<Tr>)
        ok = ok && Ret<std::remove_pointer_t<std::tuple_element_t<Tr::Count - 1, typename Tr::Args>>>::supported;
    return ok;
}

template <auto M>
HRESULT Invoke(void* instance, DISPPARAMS* p, Variant* result, std::uint32_t* argErr)
{
    constexpr size_t n = InCount<M>();
    // The count must match exactly, so an optional argument still has to be present. This check
    // also keeps Call from reading past the end of rgvarg.
    if (!p || p->cArgs != n)
        return DISP_E_BADPARAMCOUNT;
    try {
        // Only cast errors become a result code here; other exceptions pass through to the caller.
        return Call<M>(instance, p, result, std::make_index_sequence<n>{});
    } catch (const EVariantTypeCastError&) {
        if (argErr)
            *argErr = 0;
        return DISP_E_TYPEMISMATCH;
    }
}

template <auto M>
constexpr MemberInvokeFn InvokerFor()
{
    // The branch must be taken at compile time: naming Invoke for an unsupported parameter would
    // instantiate a holder that has no constructor and break the build. Such a member keeps its
    // table entry, with a null invoker.
    if constexpr (AllSupported<M>(std::make_index_sequence<InCount<M>()>{}))
        return &Invoke<M>;
    else
        return nullptr;
}

} // namespace disp_detail

// Derives the parameter count and the invoker from the member pointer, so a table entry cannot
// drift from the interface's signature. The name, dispid and kind are taken as given; a property's
// get and put share a dispid and are told apart by kind.
template <auto M>
constexpr MemberDesc VxMember(const char16_t* name, DISPID dispid, MemberKind kind)
{
    return MemberDesc{name, dispid, kind, static_cast<std::uint16_t>(disp_detail::InCount<M>()),
                      disp_detail::InvokerFor<M>()};
}
template <auto M>
constexpr MemberDesc VxMethod(const char16_t* name, DISPID dispid) { return VxMember<M>(name, dispid, MemberKind::Method); }
template <auto M>
constexpr MemberDesc VxPropGet(const char16_t* name, DISPID dispid) { return VxMember<M>(name, dispid, MemberKind::PropGet); }
template <auto M>
constexpr MemberDesc VxPropPut(const char16_t* name, DISPID dispid) { return VxMember<M>(name, dispid, MemberKind::PropPut); }
// One named value of an enumeration.
constexpr MemberDesc VxConstant(const char16_t* name, std::int32_t value)
{
    // The value sits in the dispid field, so it may equal a reserved id such as -1; kind has to be
    // checked before dispid is read as an id.
    return MemberDesc{name, value, MemberKind::Constant, 0, nullptr};
}

} // namespace vx
