// Automation objects on a page's web channel. Main thread only.
#include "Components/VxComponent/VxPageExternal.h"

#include "platform/com/Errors.h"
#include "platform/disp/Dispatch.h"
#include "Components/VxComponent/VxLocalDateTime.h"

#include <QDateTime>

#include <cmath>
#include <vector>

namespace vx {

namespace {

// The member of that name in any letter case, from the object's type
// description; objects without one resolve the name themselves.
bool Resolve(IDispatch* object, const QString& name, DISPID& id, MemberKind& kind)
{
    // Property setters are passed over, as the caller only calls or reads: a property with both
    // getter and setter is found by its getter.
    ComPtr<ITypeInfo> info;
    if (Succeeded(object->GetTypeInfo(0, 0, info.ReleaseAndGetAddressOf())) && info) {
        TypeAttr attr{};
        if (Succeeded(info->GetTypeAttr(&attr)))
            for (std::uint32_t i = 0; i < attr.memberCount; ++i) {
                const MemberDesc* m = nullptr;
                if (Succeeded(info->GetMember(i, &m)) && m && m->kind != MemberKind::PropPut &&
                    m->kind != MemberKind::PropPutRef &&
                    QString::fromUtf16(m->name).compare(name, Qt::CaseInsensitive) == 0) {
                    id = m->dispid;
                    kind = m->kind;
                    return true;
                }
            }
    }
    const WideString wide = name.toStdU16String();
    // Without a description the kind is unknown; Method makes invoke ask for a call or a property
    // read at once.
    kind = MemberKind::Method;
    return Succeeded(object->GetIDsOfNames(GUID_NULL, &wide, 1, 0, &id));
}

Variant ToVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return Variant(v.toBool());
    case QMetaType::Double: {
        // Whole numbers stay whole: sizes and offsets of files pass 32 bits.
        const double d = v.toDouble();
        // 5.0 goes over as 32-bit, 3000000000.0 as 64-bit and 1.5 as a double. From 2 to the power
        // of 53 on, a double no longer holds every whole number, so it stays a double; so do NaN
        // and the infinities.
        if (std::trunc(d) == d && std::abs(d) < 2147483648.0)
            return Variant(static_cast<std::int32_t>(d));
        if (std::trunc(d) == d && std::abs(d) < 9007199254740992.0)
            return Variant(static_cast<std::int64_t>(d));
        return Variant(d);
    }
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qlonglong n = v.toLongLong();
        if (n >= INT32_MIN && n <= INT32_MAX)
            return Variant(static_cast<std::int32_t>(n));
        return Variant(static_cast<std::int64_t>(n));
    }
    case QMetaType::Nullptr:
    case QMetaType::UnknownType: return Variant::Null();
    default: return Variant(v.toString().toStdU16String());
    }
}

QDateTime FromOleDate(double date)
{
    // A time the clocks skipped names no local time: the page gets the instant the store reads it as.
    const QDateTime local = LocalDateTime(date);
    if (local.isValid() || LocalTimeOfDay(date).isNull())
        return local;
    return QDateTime::fromMSecsSinceEpoch(LocalMSecsSinceEpoch(date));
}

} // namespace

namespace {

// An object in a result becomes a new TVxPageExternal with the same permission question; its
// parent is owner, so it goes when owner does at the latest. Nothing, a null object and a
// conversion that throws all give an empty QVariant.
QVariant FromVariant(const Variant& v, QObject* owner, const std::function<bool()>& allowed)
{
    try {
        if (v.IsNothing())
            return {};
        if (v.IsInterface()) {
            const ComPtr<IDispatch> d = v.ToDispatch();
            return d ? QVariant::fromValue<QObject*>(new TVxPageExternal(d.Get(), {}, owner, allowed)) : QVariant();
        }
        switch (v.Deref().Type()) {
        case VT_BOOL: return v.ToBool();
        case VT_DATE: return FromOleDate(v.ToDouble());
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL: return v.ToDouble();
        default: return v.IsNumeric() ? QVariant(static_cast<qlonglong>(v.ToInt64())) : QVariant(QString::fromStdU16String(v.ToString()));
        }
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

struct TVxPageExternal::TObject {
    ComPtr<IDispatch> Object;
};

// Stands after TObject is defined, since a std::unique_ptr needs the complete type to delete it.
TVxPageExternal::~TVxPageExternal() = default;

// Reads the properties without arguments once into the snapshot; later changes of the object do
// not show there, but invoke reads the current value. An object without a type description leaves
// the snapshot as known gave it and can still be reached by invoke.
TVxPageExternal::TVxPageExternal(IDispatch* object, const QVariantMap& known, QObject* parent,
                                 std::function<bool()> allowed)
    : QObject(parent), FObject(std::make_unique<TObject>(TObject{ComPtr<IDispatch>(object)})), FSnapshot(known),
      FAllowed(std::move(allowed))
{
    ComPtr<ITypeInfo> info;
    TypeAttr attr{};
    if (!object || Failed(object->GetTypeInfo(0, 0, info.ReleaseAndGetAddressOf())) || !info ||
        Failed(info->GetTypeAttr(&attr)))
        return;
    for (std::uint32_t i = 0; i < attr.memberCount; ++i) {
        const MemberDesc* m = nullptr;
        if (Failed(info->GetMember(i, &m)) || !m || m->kind != MemberKind::PropGet || m->paramCount != 0)
            continue;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant result;
        EXCEPINFO excep;
        std::uint32_t argErr = 0;
        // A property that cannot be read is left out; the rest are still taken.
        if (Failed(object->Invoke(m->dispid, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &excep, &argErr)) ||
            result.IsInterface())
            continue; // objects are reached through calls, not the snapshot
        const QString name = QString::fromUtf16(m->name);
        // The values given in known win over the object's own, for names of the same letter case.
        if (!FSnapshot.contains(name))
            FSnapshot.insert(name, FromVariant(result, this, FAllowed));
    }
}

// Each outcome is a map with one key: "value" with the result or "error" with a text. The
// permission is asked on every call, before the name is looked up, so an object handed out earlier
// stops answering once it is withdrawn.
QVariantMap TVxPageExternal::invoke(const QString& name, const QVariantList& args)
{
    DISPID id = DISPID_UNKNOWN;
    MemberKind kind = MemberKind::Method;
    IDispatch* object = FObject->Object.Get();
    if (FAllowed && !FAllowed())
        return {{QStringLiteral("error"), QStringLiteral("%1 is not available to this page").arg(name)}};
    if (!object || !Resolve(object, name, id, kind))
        return {{QStringLiteral("error"), QStringLiteral("no member %1").arg(name)}};
    std::vector<Variant> reversed;
    // Automation takes arguments last first: a call with (1, 2, 3) goes over as {3, 2, 1}.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(ToVariant(*it));
    DISPPARAMS params{reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0};
    Variant result;
    EXCEPINFO excep;
    std::uint32_t argErr = 0;
    // A name found through GetIDsOfNames may be either a method or a property, so both flags are
    // given unless the description said property.
    const std::uint16_t flags =
        kind == MemberKind::PropGet ? DISPATCH_PROPERTYGET : (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    const HRESULT hr = object->Invoke(id, GUID_NULL, 0, flags, &params, &result, &excep, &argErr);
    if (Failed(hr))
        return {{QStringLiteral("error"), QStringLiteral("%1 failed (0x%2)").arg(name).arg(
                                              static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'))}};
    return {{QStringLiteral("value"), FromVariant(result, this, FAllowed)}};
}

} // namespace vx
