/*
 * Implements a property set: a table of named properties whose values may be further sets, kept in
 * an XML file that can be enciphered with a password. Methods that work on properties mostly take
 * a copy of the table under mutex_ and go on without the lock, so calls into properties and nested
 * sets do not run while it is held. Saving takes the set's internal mutex, saves nested sets,
 * builds the document in memory and then writes it under a mutex named after the file. Loading
 * reads the file under that same mutex, releases it and then parses. A nested set owns a reference
 * to the property holding it, and Detach breaks that cycle when properties leave a table.
 */
#include "propertyset/PropertySet.h"

#include "propertyset/AccessToken.h"
#include "propertyset/AtomicFile.h"
#include "propertyset/FileCipher.h"
#include "propertyset/PropertySetAccess.h"
#include "propertyset/PropertySetXml.h"
#include "propertyset/ReportError.h"
#include "propertyset/ResultCodes.h"
#include "propertyset/SaveLocation.h"
#include "propertyset/ValueTypeRules.h"
#include "platform/sys/WaitLock.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

namespace sharbox {

using vx::ComPtr;
using vx::E_INVALIDARG;
using vx::E_POINTER;
using vx::S_OK;

namespace fs = std::filesystem;

namespace {

// Counted in ANSI bytes, not characters, and applied after an access token has been cut off the
// password.
constexpr std::int32_t kMaxPasswordBytes = 24;

// Lets a failing branch raise the error under this class's CLSID and return in one statement.
vx::HRESULT Report(vx::HRESULT code)
{
    return ReportError(CLSID_PropertySet, code);
}

// Uses the same WideToAnsi conversion as the CheckLocation calls, so the path that was checked and
// the path that is opened come from the same text.
fs::path PathOf(vx::WideStringView path)
{
    return fs::path(vx::WideToAnsi(path));
}

// In Automation numbering the first range is 2 to 5 and the second starts at 16. Currency, date,
// string and boolean lie between them, so a boolean is not taken as index 0 or 1.
bool IsIndexType(std::uint16_t vt)
{
    return (vt >= vx::VT_I2 && vt <= vx::VT_R8) || (vt >= vx::VT_I1 && vt <= vtUINT);
}

// Files being loaded on this thread, outermost first: a nested reference to
// one of them would load without end.
thread_local std::vector<std::string> loadingFiles;

// Keeps a file's key on the list for the lifetime of a scope. Scopes on one thread end in reverse
// order, so pop_back removes the key this object pushed, also when an exception unwinds.
class LoadingFile {
public:
    explicit LoadingFile(std::string key) { loadingFiles.push_back(std::move(key)); }
    ~LoadingFile() { loadingFiles.pop_back(); }
    // A copy would pop a second key that it never pushed.
    LoadingFile(const LoadingFile&) = delete;
    LoadingFile& operator=(const LoadingFile&) = delete;
};

// Gives different spellings of one file the same key, so that "a/../set.xml" and "set.xml" are
// seen as one when a is a plain folder. Without this a circular reference could hide behind
// another spelling.
std::string FileKey(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // weakly_canonical also accepts a path whose last parts do not exist yet. The call sets ec
    // anew, so the test below concerns this step alone.
    const fs::path canonical = fs::weakly_canonical(ec ? path : absolute, ec);
    return (ec ? absolute.lexically_normal() : canonical).string();
}

// The identity feeds MakeAccessToken, which ties a set's tokens to this one object.
ByteBuffer RandomIdentity()
{
    ByteBuffer identity(16);
    // RAND_bytes reports success with 1 exactly; after any other result the whole buffer is filled
    // again from random_device, one draw per byte.
    if (RAND_bytes(identity.data(), static_cast<int>(identity.size())) != 1) {
        std::random_device device;
        for (auto& byte : identity)
            byte = static_cast<std::uint8_t>(device());
    }
    return identity;
}

// A copy of a set's table and attributes, nested sets cloned.
ComPtr<IPropertySet> CloneSet(IPropertySet* source);

// Fills the copy through the implementation object instead of the interface. Nested and optional
// sets are cloned as well, so changes to them in the copy do not reach the source.
ComPtr<IProperty> CloneProperty(IProperty* source)
{
    ComPtr<IProperty> copy;
    vx::OleCheck(Property::CreateInstance(IProperty::iid, copy.VoidAddress()));
    Property* target = Property::From(copy.Get());
    Variant value = PropertyValueOf(source);
    ComPtr<IPropertySet> nested = NestedSetOf(source);
    // The value read above still points to the source's own nested set; it is replaced by a clone
    // before it is stored.
    if (nested) {
        nested = CloneSet(nested.Get());
        value = Variant(static_cast<vx::IDispatch*>(nested.Get()));
    }
    const auto optional = PropertyOptionalOf(source);
    target->SetName(PropertyNameOf(source));
    target->SetExplain(PropertyExplainOf(source));
    target->SetValueType(PropertyTypeOf(source));
    target->SetRawValue(std::move(value));
    target->SetValueMaxSize(PropertyMaxSizeOf(source));
    target->SetCanRead(PropertyCanReadOf(source));
    target->SetCanWrite(PropertyCanWriteOf(source));
    target->SetOptional(optional ? CloneSet(optional.Get()) : nullptr);
    // Comes after the setters, so the copy starts unchanged whatever they did to the flag.
    target->SetOwnChanged(false);
    // From returns null for a plain value. The clone's parent must be the new property, not the
    // one it was copied from.
    if (auto* nestedSet = PropertySet::From(nested.Get()))
        nestedSet->SetParentProperty(copy);
    return copy;
}

// Goes through the interface, so the source need not be this implementation. Clone, CloneProperty
// and this function call each other for nested sets; the nesting guard in Clone ends the
// recursion.
ComPtr<IPropertySet> CloneSet(IPropertySet* source)
{
    ComPtr<IPropertySet> copy;
    vx::OleCheck(source->Clone(copy.ReleaseAndGetAddressOf()));
    return copy;
}

// Every property of `self` with a partner of the same name in `primary` has
// that partner's type; nested sets held on both sides agree the same way.
bool SameStructure(IPropertySet* self, IPropertySet* primary)
{
    NestingGuard guard;
    // Nesting beyond the limit counts as a difference, so Copy refuses such sets before it has
    // written anything.
    if (guard.TooDeep())
        return false;
    const auto theirs = PropertiesOf(primary);
    for (const auto& mine : PropertiesOf(self)) {
        const WideString name = PropertyNameOf(mine.Get());
        const auto partner = std::find_if(theirs.begin(), theirs.end(), [&](const ComPtr<IProperty>& p) {
            return SamePropertyName(PropertyNameOf(p.Get()), name);
        });
        // Extra properties on either side do no harm: A and B here against A and C there agree as
        // long as both As have the same type.
        if (partner == theirs.end())
            continue;
        if (PropertyTypeOf(mine.Get()) != PropertyTypeOf(partner->Get()))
            return false;
        const auto mineSet = NestedSetOf(mine.Get());
        const auto theirSet = NestedSetOf(partner->Get());
        if (mineSet && theirSet && !SameStructure(mineSet.Get(), theirSet.Get()))
            return false;
    }
    return true;
}

// The source drives the copy: properties found in the destination alone stay as they are, matching
// ones are updated and missing ones are added. Nested sets are copied recursively.
vx::HRESULT CopyValues(IPropertySet* destination, IPropertySet* source)
{
    if (!destination || !source)
        return vx::E_FAIL;
    NestingGuard guard;
    if (guard.TooDeep())
        return vx::E_FAIL;
    vx::HRESULT hr = S_OK;
    for (const auto& from : PropertiesOf(source)) {
        const WideString name = PropertyNameOf(from.Get());
        const TValueType type = PropertyTypeOf(from.Get());
        const Variant value = PropertyValueOf(from.Get());
        ComPtr<IProperty> partner;
        if (vx::Failed(destination->Get(Variant(name), partner.ReleaseAndGetAddressOf())))
            partner = nullptr;
        // The interface covers the value; rights, size limit and raw value can be set just through
        // the implementation, so these steps are skipped when partnerImpl is null.
        Property* partnerImpl = Property::From(partner.Get());
        const WordBool canWrite = vx::ToWordBool(PropertyCanWriteOf(from.Get()));
        const WordBool canRead = vx::ToWordBool(PropertyCanReadOf(from.Get()));

        if (type == vtIPropertySet) {
            const auto fromSet = NestedSetOf(from.Get());
            if (partner) {
                const auto toSet = NestedSetOf(partner.Get());
                // With a set on both sides the values go into the existing one, so references that
                // others hold to the destination's nested set stay good.
                if (fromSet && toSet) {
                    hr = CopyValues(toSet.Get(), fromSet.Get());
                } else if (partnerImpl) {
                    // The destination gets a clone, since storing the source's own set would leave
                    // both tables sharing it.
                    const auto copied = fromSet ? CloneSet(fromSet.Get()) : nullptr;
                    partnerImpl->SetRawValue(copied ? Variant(static_cast<vx::IDispatch*>(copied.Get())) : value);
                    partnerImpl->SetValueType(vtIPropertySet);
                    partnerImpl->SetOwnChanged(true);
                    // SetRawValue bypasses AddNew, which would otherwise have made this link to
                    // the parent.
                    if (auto* copiedSet = PropertySet::From(copied.Get()))
                        copiedSet->SetParentProperty(partner);
                    hr = S_OK;
                } else {
                    hr = vx::E_FAIL;
                }
            } else {
                // AddNew links the clone to its new property, so no parent is set here.
                const auto copied = fromSet ? CloneSet(fromSet.Get()) : nullptr;
                hr = destination->AddNew(name, PropertyExplainOf(from.Get()),
                                         copied ? Variant(static_cast<vx::IDispatch*>(copied.Get())) : value, type,
                                         PropertyMaxSizeOf(from.Get()), canWrite, canRead, nullptr);
            }
            continue;
        }
        if (partner) {
            hr = partner->Set_Value(value);
            // Rights and size limit follow the source, but the partner keeps its own explanation
            // and the spelling of its name.
            if (partnerImpl) {
                partnerImpl->SetCanRead(canRead != vx::VARIANT_FALSE);
                partnerImpl->SetCanWrite(canWrite != vx::VARIANT_FALSE);
                partnerImpl->SetValueMaxSize(PropertyMaxSizeOf(from.Get()));
            }
        } else {
            const auto optional = PropertyOptionalOf(from.Get());
            const auto optionalCopy = optional ? CloneSet(optional.Get()) : nullptr;
            hr = destination->AddNew(name, PropertyExplainOf(from.Get()), value, type, PropertyMaxSizeOf(from.Get()),
                                     canWrite, canRead, optionalCopy.Get());
        }
    }
    return hr;
}

} // namespace

// Compares without regard to case: "Width" matches "WIDTH" but not "Width " with its trailing
// blank. The length test comes first because it spares two conversions.
bool SamePropertyName(vx::WideStringView a, vx::WideStringView b)
{
    return a.size() == b.size() && vx::WideUpperCase(a) == vx::WideUpperCase(b);
}

PropertySet::PropertySet() : identity_(RandomIdentity()) {}

// A nested set may outlive this one through a reference held elsewhere. Without the Detach it and
// its property would keep each other alive.
PropertySet::~PropertySet()
{
    for (const auto& property : properties_)
        Detach(property);
}

ComPtr<IPropertySet> PropertySet::New()
{
    ComPtr<IPropertySet> set;
    vx::OleCheck(CreateInstance(IPropertySet::iid, set.VoidAddress()));
    return set;
}

// Gets from an interface pointer to the class behind it, or null if the object is null or of
// another implementation.
PropertySet* PropertySet::From(vx::IUnknown* object)
{
    if (!object)
        return nullptr;
    void* self = nullptr;
    if (vx::Failed(object->QueryInterface(IID_PropertySetImplementation, &self)) || !self)
        return nullptr;
    auto* set = static_cast<PropertySet*>(self);
    // Gives back the reference QueryInterface took. The result is therefore borrowed, and the
    // caller must hold the object by some other reference while using it.
    set->Release();
    return set;
}

bool PropertySet::QueryOwn(const vx::IID& riid, void** ppv)
{
    // Must store the PropertySet pointer itself, because From casts the void pointer straight back
    // to that type; an interface pointer could have a different address.
    if (riid == IID_PropertySetImplementation)
        *ppv = this;
    else if (riid == ISetChangeState::iid)
        *ppv = static_cast<ISetChangeState*>(this);
    else if (riid == IInteriorHelper::iid)
        *ppv = static_cast<IInteriorHelper*>(&interior_);
    else
        return false;
    return true;
}

// Breaks the parent links of contents that are dropped without being adopted; the nested sets in
// them would otherwise keep their properties alive.
SetContents::~SetContents()
{
    for (const auto& property : properties)
        PropertySet::Detach(property);
}

// Undoes the link made by SetParentProperty when a property leaves its table. Property and nested
// set own references to each other, so neither would be freed while the link stands. The local
// value keeps the nested set alive throughout.
void PropertySet::Detach(const ComPtr<IProperty>& property)
{
    // Any set held as the value, whatever the declared type says.
    const Variant value = PropertyValueOf(property.Get());
    if (!value.IsInterface())
        return;
    auto* nested = PropertySet::From(value.ToUnknown().Get());
    if (!nested)
        return;
    std::unique_lock lock(nested->mutex_);
    // A set that has since been placed under another property keeps that newer link.
    if (nested->parent_.Get() == property.Get()) {
        // Moved out first and released after the unlock, since dropping the last reference may run
        // a destructor that should not meet a held mutex.
        ComPtr<IProperty> released = std::move(nested->parent_);
        lock.unlock();
    }
}

// The answer holds for the moment of the check alone. Set_SaveLocation uses it to refuse early and
// tests locked_ again when it stores its result.
vx::HRESULT PropertySet::RefuseWhenLocked() const
{
    std::lock_guard lock(mutex_);
    return locked_ ? Report(SHRB_E_LOCKED) : S_OK;
}

// Adds the matching table positions to slots, which callers pass in empty. A number gives one
// position, a name gives each match in table order: SetValue uses them all, while Get, GetValue
// and Delete take the first.
vx::HRESULT PropertySet::Select(const Variant& nameOrIndex, const std::vector<ComPtr<IProperty>>& table,
                                std::vector<std::size_t>& slots)
{
    // A reference is followed; an empty, boolean or other selector selects nothing.
    const Variant& selector = nameOrIndex.Deref();
    const std::uint16_t vt = selector.Type();
    if (IsIndexType(vt)) {
        std::int64_t index = -1;
        try {
            // A number that does not fit 32 bits is reported like any other bad index.
            index = selector.ToInt32();
        } catch (const vx::Exception&) {
            return E_INVALIDARG;
        }
        // Indexes start at zero: in a table of three, 2 gives the last property, while 3 and -1
        // are refused.
        if (index < 0 || index >= static_cast<std::int64_t>(table.size()))
            return E_INVALIDARG;
        slots.push_back(static_cast<std::size_t>(index));
        return S_OK;
    }
    if (vt != vx::VT_BSTR)
        return E_INVALIDARG;
    const WideString& name = selector.RawString();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (SamePropertyName(PropertyNameOf(table[i].Get()), name))
            slots.push_back(i);
    // Success promises at least one slot, which is what lets callers use slots.front() unchecked.
    return slots.empty() ? E_INVALIDARG : S_OK;
}

vx::HRESULT PropertySet::Get_Count(std::int32_t* value)
{
    if (!value)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *value = static_cast<std::int32_t>(properties_.size());
    return S_OK;
}

vx::HRESULT PropertySet::Get_Name(WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&] { *value = Name(); return S_OK; });
}

vx::HRESULT PropertySet::Set_Name(const WideString& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        std::lock_guard lock(mutex_);
        if (locked_)
            return Report(SHRB_E_LOCKED);
        name_ = value;
        return S_OK;
    });
}

vx::HRESULT PropertySet::Get_Explain(WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&] { *value = Explain(); return S_OK; });
}

vx::HRESULT PropertySet::Set_Explain(const WideString& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        std::lock_guard lock(mutex_);
        if (locked_)
            return Report(SHRB_E_LOCKED);
        explain_ = value;
        return S_OK;
    });
}

vx::HRESULT PropertySet::Get_SaveFormat(TSaveFormat* value)
{
    if (!value)
        return E_POINTER;
    *value = Format();
    return S_OK;
}

vx::HRESULT PropertySet::Set_SaveFormat(TSaveFormat value)
{
    return SafeCall([&]() -> vx::HRESULT {
        std::lock_guard lock(mutex_);
        if (locked_)
            return Report(SHRB_E_LOCKED);
        // Storing the format already in use does not mark the set as changed.
        if (value != format_)
            changed_ = true;
        format_ = value;
        return S_OK;
    });
}

vx::HRESULT PropertySet::Get_SaveLocation(WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&] { *value = Path(); return S_OK; });
}

// Sets tokenLength even when it returns false, because the caller needs the length to tell a long
// password from a short one.
bool PropertySet::EndsWithToken(vx::WideStringView candidate, std::size_t& tokenLength) const
{
    // The token of the current window, or of the one before it.
    const auto now = std::chrono::system_clock::now();
    const std::int64_t window = AccessTokenWindow(now);
    // Trying the earlier window too keeps a token usable across a window change: one made in
    // window 7 is accepted in 7 and 8 and no longer in 9.
    for (const std::int64_t w : {window, window - 1}) {
        const WideString token = vx::AnsiToWide(MakeAccessToken(identity_, w));
        tokenLength = token.size();
        // The candidate must be longer than the token, so a token with no password before it does
        // not match.
        if (candidate.size() > token.size() && candidate.substr(candidate.size() - token.size()) == token)
            return true;
    }
    return false;
}

// Splits the text into path and password, strips the access token, checks the path and then stores
// path, password and the joined form together. Nothing is stored until the checks have passed, so
// a refusal leaves the old location whole.
vx::HRESULT PropertySet::Set_SaveLocation(const WideString& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        if (const vx::HRESULT hr = RefuseWhenLocked(); vx::Failed(hr))
            return hr;
        LocationText location = SplitLocation(value);
        WideString password = std::move(location.password);
        std::size_t tokenLength = 0;
        const bool withToken = EndsWithToken(password, tokenLength);
        // Text no longer than a token is taken as it stands. If a token had 32 characters, "abc"
        // followed by it would have 35, and cutting 32 leaves "abc".
        if (password.size() > tokenLength) {
            // A long password must carry the token; it is never dropped silently.
            if (!withToken)
                return vx::E_ACCESSDENIED;
            password.resize(password.size() - tokenLength);
        }
        // Cut after the token is gone, so the limit applies to the password itself.
        password = CutToAnsiBytes(password, kMaxPasswordBytes);
        // The joined form is rebuilt without the token. Tokens differ from window to window, and
        // keeping one here would make the same location look changed on a later call.
        WideString full = location.path;
        if (!password.empty())
            full += u"?" + password;
        // A location that cannot hold a file keeps the old one.
        if (!location.path.empty() && !CheckLocation(vx::WideToAnsi(location.path), false))
            return Report(SHRB_E_BAD_LOCATION);
        std::lock_guard lock(mutex_);
        // Lock may have been called since the first check, while this method held no mutex.
        if (locked_)
            return Report(SHRB_E_LOCKED);
        if (full != fullLocation_)
            changed_ = true;
        path_ = std::move(location.path);
        fullLocation_ = std::move(full);
        password_ = std::move(password);
        return S_OK;
    });
}

// Builds the property outside the mutex and adds it at the end, so a failure on the way leaves the
// table untouched. Names are not compared with those present: duplicates are allowed, and a lookup
// for one property finds the first.
vx::HRESULT PropertySet::AddNew(const WideString& propName, const WideString& propExplain, const Variant& propValue,
                                TValueType valueType, std::int32_t valueMaxSize, WordBool canWrite, WordBool canRead,
                                IPropertySet* optional)
{
    return SafeCall([&]() -> vx::HRESULT {
        {
            // Refuses early to spare the work below. The same tests are repeated under the lock
            // that covers the insertion, and those are the ones that count.
            std::lock_guard lock(mutex_);
            if (locked_)
                return Report(SHRB_E_LOCKED);
            if (properties_.size() >= static_cast<std::size_t>(kMaxProperties))
                return vx::E_OUTOFMEMORY;
        }
        ComPtr<IProperty> property;
        if (const vx::HRESULT hr = Property::CreateInstance(IProperty::iid, property.VoidAddress()); vx::Failed(hr))
            return hr;
        Property* impl = Property::From(property.Get());
        impl->SetCanRead(false);
        // Writing is opened for the initial value, since a property requested as read-only must
        // still receive it. The requested rights follow once the value is in.
        impl->SetCanWrite(true);
        impl->SetName(propName);
        impl->SetExplain(propExplain);
        impl->SetOptional(optional);
        // Type and size limit are in place before Set_Value, so the value is set on a property
        // that already has them.
        impl->SetValueType(valueType);
        impl->SetValueMaxSize(valueMaxSize);
        const vx::HRESULT hr = property->Set_Value(propValue);
        if (vx::Failed(hr))
            return hr;
        impl->SetCanRead(canRead != vx::VARIANT_FALSE);
        impl->SetCanWrite(canWrite != vx::VARIANT_FALSE);
        impl->SetOwnChanged(false);
        {
            std::lock_guard lock(mutex_);
            if (locked_)
                return Report(SHRB_E_LOCKED);
            if (properties_.size() >= static_cast<std::size_t>(kMaxProperties))
                return vx::E_OUTOFMEMORY;
            properties_.push_back(property);
            changed_ = true;
        }
        // Done after mutex_ is released, because SetParentProperty takes the nested set's mutex
        // and the two need not be held together.
        if (auto* nested = PropertySet::From(NestedSetOf(property.Get()).Get()))
            nested->SetParentProperty(property);
        // Returns what Set_Value gave, so a success code other than S_OK reaches the caller.
        return hr;
    });
}

vx::HRESULT PropertySet::Get(const Variant& nameOrIndex, IProperty** property)
{
    if (!property)
        return E_POINTER;
    *property = nullptr;
    return SafeCall([&]() -> vx::HRESULT {
        // The copied table holds references, so the chosen property stays alive even if another
        // thread deletes it from the set meanwhile.
        const auto table = Properties();
        std::vector<std::size_t> slots;
        if (const vx::HRESULT hr = Select(nameOrIndex, table, slots); vx::Failed(hr))
            return hr;
        return table[slots.front()].CopyTo(property);
    });
}

// Sets a flag that the changing methods test; it does not hold a mutex. No method here clears it
// again.
vx::HRESULT PropertySet::Lock()
{
    std::lock_guard lock(mutex_);
    locked_ = true;
    return S_OK;
}

vx::HRESULT PropertySet::GetValue(const Variant& nameOrIndex, Variant* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        *value = Variant();
        const auto table = Properties();
        std::vector<std::size_t> slots;
        if (const vx::HRESULT hr = Select(nameOrIndex, table, slots); vx::Failed(hr))
            return hr;
        IProperty* property = table[slots.front()].Get();
        // The read right is enforced for this caller-facing path; internal work such as cloning
        // reads values with PropertyValueOf regardless of it.
        if (!PropertyCanReadOf(property))
            return Report(SHRB_E_READ_REFUSED);
        *value = PropertyValueOf(property);
        return S_OK;
    });
}

// Writes to each property with the given name, not just the first. It stops at the first failure,
// and properties already written keep the new value.
vx::HRESULT PropertySet::SetValue(const Variant& nameOrIndex, const Variant& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        const auto table = Properties();
        std::vector<std::size_t> slots;
        if (const vx::HRESULT hr = Select(nameOrIndex, table, slots); vx::Failed(hr))
            return hr;
        vx::HRESULT hr = S_OK;
        for (const std::size_t slot : slots) {
            hr = table[slot]->Set_Value(value);
            if (vx::Failed(hr))
                break;
        }
        return hr;
    });
}

// Makes a deep copy with its location, password, name and explanation. The lock flag and the
// identity are not carried over, so a token made for the source does not fit the clone.
vx::HRESULT PropertySet::Clone(IPropertySet** retVal)
{
    if (!retVal)
        return E_POINTER;
    *retVal = nullptr;
    return SafeCall([&]() -> vx::HRESULT {
        NestingGuard guard;
        if (guard.TooDeep())
            return vx::E_FAIL;
        const ComPtr<IPropertySet> copy = New();
        PropertySet* target = From(copy.Get());
        for (const auto& property : Properties())
            target->Append(CloneProperty(property.Get()));
        {
            // Takes both mutexes with the deadlock-avoiding lock of the standard library, so the
            // order in which two threads meet the two sets does not matter.
            std::scoped_lock lock(mutex_, target->mutex_);
            target->format_ = format_;
            target->path_ = path_;
            target->fullLocation_ = fullLocation_;
            // The clone keeps the password, so it is never stored in clear.
            target->password_ = password_;
            target->name_ = name_;
            target->explain_ = explain_;
        }
        return copy.CopyTo(retVal);
    });
}

// Saves nested and optional sets first, then this set if it needs it. The file is not touched
// until the whole document has been built.
vx::HRESULT PropertySet::Save()
{
    return SafeCall([&]() -> vx::HRESULT {
        // Goes on even when the internal mutex cannot be had in time.
        WaitLock guard(lockable_.InternalMutex(), LockableObject::kInternalWait);
        NestingGuard nesting;
        if (nesting.TooDeep())
            return vx::E_FAIL;
        TSaveFormat format;
        WideString path, password;
        {
            // Read together under one lock, so format, path and password belong to the same state
            // even if the location changes during the save.
            std::lock_guard lock(mutex_);
            format = format_;
            path = path_;
            password = password_;
        }
        // sfReject and sfDynamic sets have no file of their own here, so a missing or bad location
        // does not stop them.
        if (!CheckLocation(vx::WideToAnsi(path), true) && format != sfReject && format != sfDynamic)
            return Report(SHRB_E_BAD_LOCATION);
        // Must be asked before the nested saves, which may clear flags that this answer depends
        // on.
        const bool changed = IsSetChanged();
        // Nested sets first: those kept in their own files write them now.
        for (const auto& property : Properties()) {
            if (const auto nested = NestedSetOf(property.Get()))
                nested->Save();
            if (const auto optional = PropertyOptionalOf(property.Get()))
                optional->Save();
        }
        const bool ownFile = format == sfXMLFile || format == sfRegister || format == sfINIFile;
        if (!changed) {
            std::error_code ec;
            // An unchanged set is still written when it should have a file and the file is gone.
            // With a path of "a.xml" and no such file the code goes on; once the file exists it
            // returns here.
            if (!ownFile || path.empty() || fs::exists(PathOf(path), ec))
                return S_OK;
        }
        if (format != sfXMLFile)
            return S_OK;
        std::string document;
        if (const vx::HRESULT hr = WritePropertySetXml(this, document); vx::Failed(hr))
            return hr;
        if (const vx::HRESULT hr = WriteFile(path, password, document); vx::Failed(hr))
            return hr;
        // Reached after a successful write alone, so a failed save leaves the properties marked as
        // changed.
        ClearChangedFlags();
        return S_OK;
    });
}

// The environment can shorten the wait but not lengthen it. "250" gives 250 ms if that is below
// kFileWait, and "0" is accepted; "250ms", a negative number or one too large gives the default.
std::chrono::milliseconds PropertySet::FileWait()
{
    const char* value = std::getenv("KELVO_FILE_LOCK_WAIT_MS");
    if (!value || !*value)
        return kFileWait;
    char* end = nullptr;
    const long long wait = std::strtoll(value, &end, 10);
    // A character left after the digits, or text without digits, leaves end on something other
    // than the terminator. Overflow makes strtoll return its extreme values, which the two range
    // tests catch.
    if (*end || wait < 0 || wait >= kFileWait.count())
        return kFileWait;
    return std::chrono::milliseconds(wait);
}

// Enciphers before taking the file mutex, so other processes wait for the file work alone.
vx::HRESULT PropertySet::WriteFile(const WideString& path, const WideString& password, const std::string& document)
{
    ByteBuffer bytes;
    if (password.empty()) {
        bytes.assign(document.begin(), document.end());
    } else {
        ByteBuffer plain(document.begin(), document.end());
        // Marks the end of the text: LoadFile cuts the deciphered bytes at the first zero and so
        // drops whatever follows it.
        plain.push_back(0);
        const auto enciphered = EncipherFile(plain, BytesOf(vx::WideToAnsi(password)));
        if (!enciphered || enciphered->empty())
            return Report(SHRB_E_SAVE_FAILED);
        bytes = std::move(*enciphered);
    }
    const fs::path file = PathOf(path);
    NamedMutex fileMutex(file);
    WaitLock lock(fileMutex, FileWait());
    if (lock.Failed())
        return SHRB_E_MUTEX_TIMEOUT; // a lock file that cannot be made is no fault of the file
    // Has to run while the mutex is held, since a temporary of another writer using the same mutex
    // could still be in use otherwise.
    RemoveStaleTemporaries(file); // left by a writer that died before its rename
    if (WriteFileAtomically(file, bytes) != 0)
        return Report(SHRB_E_SAVE_FAILED);
    return S_OK;
}

vx::HRESULT PropertySet::Load(WordBool fullLoad)
{
    return SafeCall([&]() -> vx::HRESULT {
        WaitLock guard(lockable_.InternalMutex(), LockableObject::kInternalWait);
        TSaveFormat format;
        WideString path, password;
        {
            std::lock_guard lock(mutex_);
            if (locked_)
                return Report(SHRB_E_LOCKED);
            format = format_;
            path = path_;
            password = password_;
        }
        // A failure returns from here, before the changed flag is cleared.
        if (format == sfXMLFile) {
            if (const vx::HRESULT hr = LoadFile(path, password, fullLoad != vx::VARIANT_FALSE); vx::Failed(hr))
                return hr;
        }
        SetOwnChanged(false);
        return S_OK;
    });
}

// Reads the file under its mutex, deciphers it if there is a password, and hands the text to the
// XML loader, which fills this set.
vx::HRESULT PropertySet::LoadFile(const WideString& path, const WideString& password, bool fullLoad)
{
    if (path.empty())
        return Report(SHRB_E_LOAD_FAILED);
    const fs::path file = PathOf(path);
    std::string key = FileKey(file);
    // Looked up before the key is added, or each file would find itself. The key stays listed
    // until the loader returns, so references met while parsing are tested against it.
    if (std::find(loadingFiles.begin(), loadingFiles.end(), key) != loadingFiles.end())
        return Report(SHRB_E_XML_LOAD_FAILED); // a set that holds its own file
    LoadingFile loading(std::move(key));

    std::optional<std::string> bytes;
    {
        // This scope ends before parsing, so the file's mutex is not held while referenced files
        // take theirs.
        NamedMutex fileMutex(file);
        WaitLock lock(fileMutex, FileWait());
        if (lock.Failed())
            return SHRB_E_MUTEX_TIMEOUT; // as on save: the file was never looked at
        RemoveStaleTemporaries(file);
        int error = 0;
        bytes = ReadWholeFile(file, kMaxSetFileSize, error);
    }
    if (!bytes)
        return Report(SHRB_E_LOAD_FAILED);
    std::string text;
    if (password.empty()) {
        text = std::move(*bytes);
    } else {
        // WriteFile does not produce an empty enciphered file, as it adds a zero byte and refuses
        // an empty result.
        if (bytes->empty())
            return Report(SHRB_E_LOAD_FAILED);
        const auto plain = DecipherFile(BytesOf(*bytes), BytesOf(vx::WideToAnsi(password)));
        if (!plain || plain->empty())
            return Report(SHRB_E_LOAD_FAILED);
        // For "<a/>" the writer enciphered five bytes, and the cut gives back the first four.
        // Without a zero the whole buffer is the text.
        const auto end = std::find(plain->begin(), plain->end(), std::uint8_t{0});
        text.assign(plain->begin(), end);
    }
    std::error_code ec;
    XmlLoadOptions options;
    options.fullLoad = fullLoad;
    // References are resolved from the set's own folder, not the current one, so the path is made
    // absolute before its parent is taken.
    options.referenceFolder = fs::absolute(file, ec).parent_path();
    return LoadPropertySetXml(*this, text, options);
}

// Fills the set from text in memory, leaving the file mutex and the password out of it.
vx::HRESULT PropertySet::LoadFromXML(const WideString& xml, WordBool fullLoad)
{
    return SafeCall([&]() -> vx::HRESULT {
        WaitLock guard(lockable_.InternalMutex(), LockableObject::kInternalWait);
        if (const vx::HRESULT hr = RefuseWhenLocked(); vx::Failed(hr))
            return hr;
        // The text is always a document, never a path. References may name
        // files beside the set's own file only.
        XmlLoadOptions options;
        options.fullLoad = fullLoad != vx::VARIANT_FALSE;
        // Without a path the reference folder keeps its default. A path of "sets/main.xml" gives
        // the sets folder under the current one.
        if (const WideString path = Path(); !path.empty()) {
            std::error_code ec;
            options.referenceFolder = fs::absolute(PathOf(path), ec).parent_path();
        }
        if (const vx::HRESULT hr = LoadPropertySetXml(*this, vx::WideToUtf8(xml), options); vx::Failed(hr))
            return hr;
        SetOwnChanged(false);
        return S_OK;
    });
}

// Takes over the values of another set. The structures are compared in full before the first
// write, so a mismatch leaves this set as it was.
vx::HRESULT PropertySet::Copy(IPropertySet* primary)
{
    return SafeCall([&]() -> vx::HRESULT {
        if (!primary)
            return vx::E_FAIL;
        // Copying a set onto itself succeeds without work, and without marking it as changed.
        if (vx::SameObject(static_cast<IPropertySet*>(this), primary))
            return S_OK;
        if (!SameStructure(this, primary))
            return Report(SHRB_E_SHAPES_DIFFER);
        const vx::HRESULT hr = CopyValues(this, primary);
        if (vx::Succeeded(hr))
            SetOwnChanged(true);
        return hr;
    });
}

// Removes the first match and passes its reference to the caller, so the property lives on outside
// the set.
vx::HRESULT PropertySet::Delete(const Variant& nameOrIndex, IProperty** property)
{
    if (!property)
        return E_POINTER;
    *property = nullptr;
    return SafeCall([&]() -> vx::HRESULT {
        ComPtr<IProperty> removed;
        {
            std::lock_guard lock(mutex_);
            if (locked_)
                return Report(SHRB_E_LOCKED);
            std::vector<std::size_t> slots;
            // Searches the live table, not a copy, because the position found must still be right
            // when the entry is erased under the same lock.
            if (const vx::HRESULT hr = Select(nameOrIndex, properties_, slots); vx::Failed(hr))
                return hr;
            const auto at = properties_.begin() + static_cast<std::ptrdiff_t>(slots.front());
            removed = std::move(*at);
            properties_.erase(at);
            changed_ = true;
        }
        // Runs after the unlock, as it takes the nested set's mutex and may release objects.
        Detach(removed);
        *property = removed.Detach();
        return S_OK;
    });
}

// Checks the set's own flag first and stops at the first changed property. A property that fails
// to answer counts as unchanged.
bool PropertySet::IsSetChanged()
{
    if (OwnChanged())
        return true;
    for (const auto& property : Properties()) {
        WordBool changed = vx::VARIANT_FALSE;
        if (vx::Succeeded(property->Get_Changed(&changed)) && changed != vx::VARIANT_FALSE)
            return true;
    }
    return false;
}

// Resets the flags of the properties after a save, going down into nested sets that share this
// set's document.
void PropertySet::ClearChangedFlags()
{
    NestingGuard guard;
    if (guard.TooDeep())
        return;
    for (const auto& property : Properties()) {
        if (auto* impl = Property::From(property.Get()))
            impl->SetOwnChanged(false);
        else
            property->Set_Changed(vx::VARIANT_FALSE);
        if (auto* nested = From(NestedSetOf(property.Get()).Get())) {
            const TSaveFormat format = nested->Format();
            // Sets of these two formats have no file of their own; the others clear their flags in
            // their own Save.
            if (format == sfReject || format == sfDynamic)
                nested->ClearChangedFlags();
        }
    }
}

// Later additions and deletions do not show in the copy, so callers can loop over it without
// holding the mutex.
std::vector<ComPtr<IProperty>> PropertySet::Properties() const
{
    std::lock_guard lock(mutex_);
    return properties_;
}

WideString PropertySet::Name() const { std::lock_guard lock(mutex_); return name_; }
WideString PropertySet::Explain() const { std::lock_guard lock(mutex_); return explain_; }
TSaveFormat PropertySet::Format() const { std::lock_guard lock(mutex_); return format_; }
WideString PropertySet::Path() const { std::lock_guard lock(mutex_); return path_; }
WideString PropertySet::FullLocation() const { std::lock_guard lock(mutex_); return fullLocation_; }
bool PropertySet::OwnChanged() const { std::lock_guard lock(mutex_); return changed_; }
void PropertySet::SetOwnChanged(bool changed) { std::lock_guard lock(mutex_); changed_ = changed; }
// Returns an owning pointer, so the parent stays alive for the caller even if it is detached right
// after.
ComPtr<IProperty> PropertySet::ParentProperty() const { std::lock_guard lock(mutex_); return parent_; }

// Does not test locked_ as Set_Name does, so callers must decide for themselves whether the change
// is allowed.
void PropertySet::SetNameDirect(WideString name)
{
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void PropertySet::SetExplainDirect(WideString explain)
{
    std::lock_guard lock(mutex_);
    explain_ = std::move(explain);
}

// Passing null clears the link. The reference taken here closes a cycle with the property, which
// Detach has to break later.
void PropertySet::SetParentProperty(ComPtr<IProperty> property)
{
    std::unique_lock lock(mutex_);
    std::swap(parent_, property);
    lock.unlock(); // the earlier parent is released outside the lock
}

// Unlike AddNew it neither tests locked_ nor links a nested set to its property; CloneProperty has
// made that link before. A full table gives false and the property is dropped.
bool PropertySet::Append(ComPtr<IProperty> property)
{
    std::lock_guard lock(mutex_);
    if (properties_.size() >= static_cast<std::size_t>(kMaxProperties))
        return false;
    properties_.push_back(std::move(property));
    changed_ = true;
    return true;
}

// Swaps in the table, name, explanation and format under one lock, so another thread does not see
// old and new parts mixed.
void PropertySet::Adopt(SetContents contents)
{
    // Declared outside the locked scope, so the old properties are detached and released after the
    // mutex is free.
    std::vector<ComPtr<IProperty>> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(properties_, std::move(contents.properties));
        name_ = std::move(contents.name);
        explain_ = std::move(contents.explain);
        format_ = contents.format;
        // A location already set wins over the one in the contents. If "a.xml" is taken over while
        // the password is "pw", the joined form becomes "a.xml?pw".
        if (path_.empty() && contents.path) {
            path_ = std::move(*contents.path);
            fullLocation_ = password_.empty() ? path_ : path_ + u"?" + password_;
        }
    }
    for (const auto& property : previous)
        Detach(property);
}

// Uses the same identity and window count as EndsWithToken, which is why a token made here is
// recognised there.
std::string PropertySet::AccessToken(std::chrono::system_clock::time_point now) const
{
    return MakeAccessToken(identity_, AccessTokenWindow(now));
}

vx::HRESULT PropertySet::InteriorHelper::PasswordAccessionalGen(IPropertySet* propertySet, WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        value->clear();
        // From returns null for a null or foreign set; the result is then an empty string with
        // S_OK, not an error.
        if (const auto* set = PropertySet::From(propertySet))
            *value = vx::AnsiToWide(set->AccessToken(std::chrono::system_clock::now()));
        return S_OK;
    });
}

} // namespace sharbox
