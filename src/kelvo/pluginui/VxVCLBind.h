// How a wrapper class binds the rows of its interface. Adding a wrapper is
// its interface's list (pluginuiintf/VxVCLLibrary.h) and one class:
//
//   VX_VCL_AUTO(IVxVCLFoo)                  // once, for the interface
//   class TVxVCLFoo : public IVxVCLFooAuto<TVxVCLFoo, TVxVCLWrapper<TVxVCLFoo, QFoo, IVxVCLFoo>> {
//   public:
//       static constexpr bool Windowed = true;
//       struct Rows : TVxControlRows {      // one binding per PROP and GET row
//           static constexpr TVxRow<QFoo, WideString> Caption{getter, setter};
//           static constexpr TVxStored<WordBool> WordWrap{"vcl.WordWrap", 0};
//       };
//       // GETI and METHOD rows: written by hand (special code)
//   };
//
// A row is bound to a Qt accessor (TVxRow, converting on the way), stored
// only (TVxStored, TVxStoredText: a dynamic property of the object that
// every wrapper of it reads back), or special code (a TVxRow over lambdas).
// A row without a binding does not compile.
#pragma once

#include "kelvo/pluginui/VxVCLComObject.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <type_traits>

namespace vx::host {

// --- text and values ------------------------------------------------------

inline QString ToQt(const WideString& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline WideString FromQt(const QString& text)
{
    return WideString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}
inline WordBool ToBOOL(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// Refuses an enumeration value outside its range with E_INVALIDARG.
template <class E>
E CheckEnum(E value)
{
    const auto v = static_cast<std::int32_t>(value);
    if (v < 0 || v >= VxEnumCount<E>)
        throw EOleSysError("The value " + std::to_string(v) + " lies outside its enumeration", E_INVALIDARG);
    return value;
}

// An enumeration put of the edit, memo, check box, list box and combo box
// wrappers: the low byte is the value (259 is 3), then checked against the range.
template <class E>
E LowByte(E value)
{
    return CheckEnum(static_cast<E>(static_cast<std::int32_t>(value) & 0xFF));
}

// --- bindings ---------------------------------------------------------------

// A row bound to code on the Qt object Q (any base of the wrapper's class).
template <class Q, class T>
struct TVxRow {
    T (*get)(Q&);
    void (*set)(Q&, const T&) = nullptr;
};

// A row kept as a dynamic property of the object: integers, BOOLs and
// enumerations (checked against their range).
template <class T>
struct TVxStored {
    const char* key;
    std::int32_t defaultValue;
};
struct TVxStoredText {
    const char* key;
};
// A stored enumeration whose put keeps the low byte (LowByte).
template <class E>
struct TVxStoredByte {
    const char* key;
    std::int32_t defaultValue;
};

// Reads a stored value of any object (what every wrapper of it sees).
inline std::int32_t StoredInt(const QObject& object, const char* key, std::int32_t defaultValue)
{
    const QVariant v = object.property(key);
    return v.isValid() ? v.toInt() : defaultValue;
}

// Hands a value out through an out parameter: references are given away.
template <class T>
T GiveOut(T value)
{
    return value;
}
template <class I>
I* GiveOut(ComPtr<I> value)
{
    return value.Detach();
}

// The wrapper of a Qt class Q with the wrapper interface Intf. Derived is
// the final class (it names the rows).
template <class Derived, class Q, class Intf>
class TVxVCLWrapper : public VxImplements<TVxVCLComObject, Intf> {
public:
    using QtClass = Q;
    using WrapperInterface = Intf;

    explicit TVxVCLWrapper(QObject* control) : VxImplements<TVxVCLComObject, Intf>(control) {}

    // The object as the wrapper's Qt class; raises VX_E_VCLOBJECT_DESTROYED.
    Q& GetControl() const { return this->template ControlAs<Q>(); }
    // What sinks receive as Sender.
    Intf* Sender() { return static_cast<Intf*>(static_cast<Derived*>(this)); }

    template <class Out, class RQ, class T>
    HRESULT RowGet(Out* out, const TVxRow<RQ, T>& row)
    {
        if (!out)
            return E_POINTER;
        *out = Out{};
        return this->Member([&] { *out = GiveOut(row.get(GetControl())); });
    }
    template <class In, class RQ, class T>
    HRESULT RowSet(const In& value, const TVxRow<RQ, T>& row)
    {
        return this->Member([&] { row.set(GetControl(), value); });
    }

    template <class T>
    HRESULT RowGet(T* out, const TVxStored<T>& row)
    {
        if (!out)
            return E_POINTER;
        *out = T{};
        return this->Member([&] { *out = static_cast<T>(StoredInt(GetControl(), row.key, row.defaultValue)); });
    }
    template <class T>
    HRESULT RowSet(T value, const TVxStored<T>& row)
    {
        return this->Member([&] {
            std::int32_t v = static_cast<std::int32_t>(value);
            if constexpr (std::is_enum_v<T>)
                CheckEnum(value);
            else if constexpr (std::is_same_v<T, WordBool>)
                v = ToBOOL(value != 0);
            GetControl().setProperty(row.key, v);
        });
    }
    template <class E>
    HRESULT RowGet(E* out, const TVxStoredByte<E>& row)
    {
        return RowGet(out, TVxStored<E>{row.key, row.defaultValue});
    }
    template <class E>
    HRESULT RowSet(E value, const TVxStoredByte<E>& row)
    {
        return this->Member([&] { GetControl().setProperty(row.key, static_cast<std::int32_t>(LowByte(value))); });
    }
    HRESULT RowGet(WideString* out, const TVxStoredText& row)
    {
        if (!out)
            return E_POINTER;
        out->clear();
        return this->Member([&] { *out = FromQt(GetControl().property(row.key).toString()); });
    }
    HRESULT RowSet(const WideString& value, const TVxStoredText& row)
    {
        return this->Member([&] { GetControl().setProperty(row.key, ToQt(value)); });
    }

protected:
    // Special code of a member: on the own thread, with the object.
    template <class Body>
    HRESULT With(Body&& body)
    {
        return this->Member([&] { body(GetControl()); });
    }
};

// --- generated overrides of the PROP and GET rows -----------------------------

#define VX_AUTO_PROP(n, id, T)                                                                                  \
    HRESULT Get_##n(::vx::VxOut<T> result) override { return this->RowGet(result, Derived::Rows::n); }         \
    HRESULT Set_##n(::vx::VxIn<T> value) override { return this->RowSet(value, Derived::Rows::n); }
#define VX_AUTO_GET(n, id, T)                                                                                   \
    HRESULT Get_##n(::vx::VxOut<T> result) override { return this->RowGet(result, Derived::Rows::n); }
#define VX_AUTO_GETI(n, id, P)
#define VX_AUTO_METHOD(n, id, P)
#define VX_AUTO_EVENT(n, id, P)
#define VX_AUTO(kind, ...) VX_AUTO_##kind(__VA_ARGS__)

// Declares I##Auto<Derived, Base>: Base with every PROP and GET row of I bound
// to Derived::Rows.
#define VX_VCL_AUTO(I)                                                                                          \
    template <class Derived, class Base>                                                                        \
    class I##Auto : public Base {                                                                               \
    public:                                                                                                     \
        using Base::Base;                                                                                       \
        VX_LIST_##I(VX_AUTO)                                                                                    \
    };

} // namespace vx::host
