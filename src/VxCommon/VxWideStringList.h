// A COM list of wide texts with a delimiter, names and values, a default
// index and a read-only flag that owners set to refuse changes from outside.
#pragma once

#include "VxCommon/VxComObj.h"

#include <vector>

namespace vx {

// "The content is read-only": a change of a list its owner keeps read-only.
inline constexpr HRESULT VX_E_CONTENT_READONLY = MakeHResult(0x80044FB1);

class TVxWideStringList : public VxImplements<TVxDispatchObject, IVxWideStringList> {
public:
    TVxWideStringList() = default;

    // IVxWideStringList
    HRESULT Add(const WideString& valStr) override;
    HRESULT Insert(std::int32_t valIndex, const WideString& valStr) override;
    HRESULT Delete(const Variant& IndexOrStr) override;
    HRESULT IndexOf(const WideString& valStr, std::int32_t* result) override;
    HRESULT Clear() override;
    HRESULT Copy(IVxWideStringList* valStrList) override;
    HRESULT Clone(IVxWideStringList** result) override;
    HRESULT SaveToFile(const WideString& valFilePath) override;
    HRESULT LoadFromFile(const WideString& valFilePath) override;
    HRESULT Get_Strings(std::int32_t Index, WideString* result) override;
    HRESULT Set_Strings(std::int32_t Index, const WideString& value) override;
    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Delimiter(WideString* result) override;
    HRESULT Set_Delimiter(const WideString& value) override;
    HRESULT Get_DelimitedText(WideString* result) override;
    HRESULT Set_DelimitedText(const WideString& value) override;
    HRESULT Get_Names(std::int32_t Index, WideString* result) override;
    HRESULT Get_Values(const WideString& valName, WideString* result) override;
    HRESULT Get_Default(WideString* result) override;
    HRESULT Get_DefaultIndex(std::int32_t* result) override;
    HRESULT Set_DefaultIndex(std::int32_t value) override;
    HRESULT Get_Progress(std::int32_t* result) override;

    // Raising forms for owners inside the module.
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool value) noexcept { FReadOnly = value; }
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FList.size()); }
    const WideString& Strings(std::int32_t index) const;
    void AddString(const WideString& text) { DoInsert(Count(), text); }
    std::int32_t Find(WideStringView text) const;
    WideString DelimitedText() const;
    WideString Names(std::int32_t index) const;
    WideString Values(WideStringView name) const;
    const std::vector<WideString>& List() const noexcept { return FList; }

protected:
    // The operations subclasses override; every change of the entries goes
    // through them (Add through DoInsert, deleting by text through DoDelete).
    virtual void DoClear();
    virtual void DoDelete(std::int32_t index);
    virtual void DoInsert(std::int32_t index, const WideString& text);
    virtual void DoLoadFromFile(const WideString& path);
    virtual void DoSaveToFile(const WideString& path);
    virtual void DoSetDelimitedText(const WideString& text);
    virtual void DoSetDelimiter(const WideString& delimiter);
    virtual void DoSetStrings(std::int32_t index, const WideString& text);

    // A new, empty list of the same class, for Clone.
    virtual ComPtr<TVxWideStringList> NewInstance() const;

    // Raises "out of bounds" for an index below 0 or above Count.
    void CheckIndex(std::int32_t index) const;
    // Raises VX_E_CONTENT_READONLY while the list is read-only.
    void CheckReadOnly() const;

    std::vector<WideString> FList;
    WideString FDelimiter = u",";
    std::int32_t FDefaultIndex = 0;
    std::int32_t FProgress = 0;
    bool FReadOnly = false;
};

} // namespace vx
