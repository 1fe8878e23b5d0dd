// An ordered table of at most 256 named, typed properties with a name, an
// explanation, a storage format and a location; it can be locked, cloned,
// filled from a set of the same shape, saved to its XML file (enciphered
// when it has a password) and loaded again.
#pragma once

#include "propertyset/ByteBuffer.h"
#include "propertyset/DispatchTearOff.h"
#include "propertyset/LockableObject.h"
#include "propertyset/Property.h"
#include "propertyset/SharboxInterfaces.h"
#include "propertyset/SharboxObject.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sharbox {

constexpr vx::GUID IID_PropertySetImplementation = "{C3F1E0A4-7B2D-4E61-9A38-5D04B7C2E915}"_guid;

// What the file reader read for one set, taken over whole on success.
struct SetContents {
    WideString name;
    WideString explain;
    TSaveFormat format = sfDynamic;
    std::optional<WideString> path; // the document's location, when the set has none
    std::vector<vx::ComPtr<IProperty>> properties;

    SetContents() = default;
    SetContents(SetContents&&) = default;
    SetContents& operator=(SetContents&&) = default;
    // Contents never adopted (a load that failed part-way) break the links
    // from their nested sets back to the properties that hold them.
    ~SetContents();
};

class PropertySet final : public SharboxObject<IPropertySet>, public ISetChangeState {
public:
    static constexpr std::int32_t kMaxProperties = 256;
    // How long a save or a load waits for another process's lock on the file.
    static constexpr std::chrono::milliseconds kFileWait{60000};
    // kFileWait, or the shorter wait the environment names in milliseconds
    // (KELVO_FILE_LOCK_WAIT_MS, for the tests that wait a lock out).
    static std::chrono::milliseconds FileWait();

    PropertySet();
    ~PropertySet() override;

    static vx::HRESULT CreateInstance(const vx::IID& riid, void** ppv) { return Create<PropertySet>(riid, ppv); }
    // A new empty set; raises on failure.
    static vx::ComPtr<IPropertySet> New();
    // The object behind an interface of this library, or null.
    static PropertySet* From(vx::IUnknown* object);

    vx::HRESULT QueryInterface(const vx::IID& riid, void** ppv) override
    {
        return SharboxObject::QueryInterface(riid, ppv);
    }
    std::uint32_t AddRef() override { return SharboxObject::AddRef(); }
    std::uint32_t Release() override { return SharboxObject::Release(); }

    // IPropertySet
    vx::HRESULT Get_Count(std::int32_t* value) override;
    vx::HRESULT Get_Name(WideString* value) override;
    vx::HRESULT Set_Name(const WideString& value) override;
    vx::HRESULT Get_Explain(WideString* value) override;
    vx::HRESULT Set_Explain(const WideString& value) override;
    vx::HRESULT Get_SaveFormat(TSaveFormat* value) override;
    vx::HRESULT Set_SaveFormat(TSaveFormat value) override;
    vx::HRESULT Get_SaveLocation(WideString* value) override;
    vx::HRESULT Set_SaveLocation(const WideString& value) override;
    vx::HRESULT AddNew(const WideString& propName, const WideString& propExplain, const Variant& propValue,
                       TValueType valueType, std::int32_t valueMaxSize, WordBool canWrite, WordBool canRead,
                       IPropertySet* optional) override;
    vx::HRESULT Get(const Variant& nameOrIndex, IProperty** property) override;
    vx::HRESULT Lock() override;
    vx::HRESULT GetValue(const Variant& nameOrIndex, Variant* value) override;
    vx::HRESULT SetValue(const Variant& nameOrIndex, const Variant& value) override;
    vx::HRESULT Clone(IPropertySet** retVal) override;
    vx::HRESULT Save() override;
    vx::HRESULT Load(WordBool fullLoad) override;
    vx::HRESULT LoadFromXML(const WideString& xml, WordBool fullLoad) override;
    vx::HRESULT Copy(IPropertySet* primary) override;
    vx::HRESULT Delete(const Variant& nameOrIndex, IProperty** property) override;

    // ISetChangeState: the own mark, or any property reports Changed.
    bool IsSetChanged() override;

    // Direct access for the file format and configuration nodes.
    std::vector<vx::ComPtr<IProperty>> Properties() const;
    WideString Name() const;
    // Writes the name even on a locked set.
    void SetNameDirect(WideString name);
    WideString Explain() const;
    void SetExplainDirect(WideString explain);
    TSaveFormat Format() const;
    WideString Path() const;
    // The path, with "?" and the password when there is one.
    WideString FullLocation() const;
    bool OwnChanged() const;
    void SetOwnChanged(bool changed);
    vx::ComPtr<IProperty> ParentProperty() const;
    void SetParentProperty(vx::ComPtr<IProperty> property);
    // Appends a property as it is (no value rules); false when the table is full.
    bool Append(vx::ComPtr<IProperty> property);
    // Replaces the table and attributes with what the reader read; the path
    // only when the set has none.
    void Adopt(SetContents contents);
    // The token that a long password must end with, for the window of `now`.
    std::string AccessToken(std::chrono::system_clock::time_point now) const;

protected:
    bool QueryOwn(const vx::IID& riid, void** ppv) override;

private:
    class InteriorHelper final : public DispatchTearOff<IInteriorHelper> {
    public:
        using DispatchTearOff::DispatchTearOff;
        vx::HRESULT PasswordAccessionalGen(IPropertySet* propertySet, WideString* value) override;
    };

    // Slots that NameOrIndex selects: the slot of an index, or every slot
    // of a name in order. E_INVALIDARG when it selects none.
    static vx::HRESULT Select(const Variant& nameOrIndex, const std::vector<vx::ComPtr<IProperty>>& table,
                              std::vector<std::size_t>& slots);
    vx::HRESULT RefuseWhenLocked() const;
    // Clears every property's mark, and those of nested sets kept inline.
    void ClearChangedFlags();
    vx::HRESULT WriteFile(const WideString& path, const WideString& password, const std::string& document);
    vx::HRESULT LoadFile(const WideString& path, const WideString& password, bool fullLoad);
    bool EndsWithToken(vx::WideStringView candidate, std::size_t& tokenLength) const;
    // Drops the back link of a nested set held by a property leaving the table.
    static void Detach(const vx::ComPtr<IProperty>& property);
    friend SetContents;

    mutable std::mutex mutex_;
    std::vector<vx::ComPtr<IProperty>> properties_;
    bool locked_ = false;
    WideString name_;
    WideString explain_;
    WideString path_;
    WideString fullLocation_;
    WideString password_;
    TSaveFormat format_ = sfDynamic;
    bool changed_ = true;
    vx::ComPtr<IProperty> parent_;
    ByteBuffer identity_;
    LockableObject lockable_;
    InteriorHelper interior_{*static_cast<IPropertySet*>(this)};
};

// Names compare upper-cased in the system code page; two empty names match.
bool SamePropertyName(vx::WideStringView a, vx::WideStringView b);

} // namespace sharbox
