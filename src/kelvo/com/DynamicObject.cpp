// Main thread only.
#include "kelvo/com/DynamicObject.h"

#include <algorithm>

namespace vx::host {

namespace {

// The name as an 8-bit short text: at most 255 characters, each above 255 turned into 0.
std::string ShortName(const WideString& name)
{
    std::string text;
    // A code unit above 255 becomes a zero byte instead of being dropped, so the length is kept:
    // 'a' followed by U+4E2D gives two bytes, 'a' and 0. U+00E9 stays the single byte 0xE9.
    for (const char16_t c : name.substr(0, 255))
        text.push_back(c > 255 ? '\0' : static_cast<char>(static_cast<unsigned char>(c)));
    return text;
}

// Only A to Z are folded; bytes from 128 up must match exactly. The sizes are compared first
// because std::equal reads as many characters of b as a has.
bool SameText(const std::string& a, const std::string& b)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

} // namespace

TVxDynamicObject::TVxDynamicObject() = default;

TVxDynamicObject::~TVxDynamicObject()
{
    // Destroys the handlers last added first, an order the vector's own destructor does not
    // promise.
    while (!FList.empty())
        FList.pop_back();
}

DISPID TVxDynamicObject::AddMethod(std::string name, TVxDynamicMethod handler)
{
    // Each handler has its own heap block, so its address survives a growing list. InvokeByDispID
    // relies on this when a running handler calls AddMethod.
    FList.emplace_back(std::move(name), std::make_unique<TVxDynamicMethod>(std::move(handler)));
    return static_cast<DISPID>(FList.size() - 1);
}

HRESULT TVxDynamicObject::GetIDsOfNames(const IID&, const WideString* names, std::uint32_t count, LCID,
                                        DISPID* dispids)
{
    if (count == 0 || !names || !dispids)
        return E_NOTIMPL;
    const std::string wanted = ShortName(names[0]);
    // Searching from the front makes the earliest of equal names win. Only dispids[0] is ever
    // written.
    for (std::size_t i = 0; i < FList.size(); ++i) {
        if (SameText(FList[i].first, wanted)) {
            dispids[0] = static_cast<DISPID>(i);
            return S_OK;
        }
    }
    return E_NOTIMPL;
}

HRESULT TVxDynamicObject::Invoke(DISPID dispid, const IID&, LCID, std::uint16_t, DISPPARAMS* params,
                                 Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr)
{
    return InvokeByDispID(dispid, params, result, excepInfo, argErr);
}

HRESULT TVxDynamicObject::InvokeByDispID(DISPID DispID, DISPPARAMS* Params, Variant* VarResult,
                                         EXCEPINFO* ExcepInfo, std::uint32_t*)
{
    // With three methods added, ids 0 to 2 pass; -1 and 3 are refused.
    if (DispID < 0 || static_cast<std::size_t>(DispID) >= FList.size())
        return E_NOTIMPL;
    const TVxDynamicMethod* handler = FList[static_cast<std::size_t>(DispID)].second.get();
    // Calling an empty std::function would throw std::bad_function_call, so an entry without a
    // handler is answered here.
    if (!handler || !*handler)
        return E_NOTIMPL;
    return (*handler)(this, DispID, Params, VarResult, ExcepInfo);
}

} // namespace vx::host
