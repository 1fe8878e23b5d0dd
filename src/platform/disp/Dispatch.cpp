/*
 * Calls members of automation objects by name. Both callers first ask the target for the id of the
 * name, then copy the arguments into a reversed vector, which must outlive Invoke because
 * DISPPARAMS only points into it. They differ in how a failure is told: DispatchCallByName hands
 * back result codes, while DispatchInvokeByName throws and, through its flags, can also read and
 * write properties. DispGetIDsOfNames looks names up in a type description instead.
 */
#include "platform/disp/Dispatch.h"

#include "platform/com/Errors.h"

#include <vector>

namespace vx {

HRESULT DispGetIDsOfNames(ITypeInfo* info, const WideString* names, std::uint32_t count, DISPID* dispids)
{
    if (!info)
        return E_INVALIDARG;
    return info->GetIDsOfNames(names, count, dispids);
}

HRESULT DispatchCallByName(IDispatch* target, const WideString& name, std::span<Variant> args, Variant* result,
                           EXCEPINFO* excepInfo)
{
    if (!target)
        return E_POINTER;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id);
    if (Failed(hr))
        return hr;
    // An object without type information answers the lookup with success and
    // no id; its Invoke then succeeds without effect, so the call goes on.
    // Automation takes the arguments last-first.
    std::vector<Variant> reversed;
    reversed.reserve(args.size());
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(*it);
    DISPPARAMS params{reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0};
    EXCEPINFO local;
    std::uint32_t argErr = 0;
    // The local EXCEPINFO stands in when the caller passed none, so the target gets a valid one
    // either way.
    return target->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, result, excepInfo ? excepInfo : &local,
                          &argErr);
}

Variant DispatchInvokeByName(IDispatch* target, const WideString& name, std::span<Variant> args, std::uint16_t flags)
{
    if (!target)
        throw EOleSysError("No object to call " + WideToUtf8(name), E_POINTER);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id);
    if (Failed(hr))
        throw EOleSysError("Unknown name " + WideToUtf8(name), hr);
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0};
    // A property write must mark its new value with the named id DISPID_PROPERTYPUT. That value is
    // the last of args, so the reversal has put it in rgvarg[0], the slot the single named id
    // belongs to.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    Variant result;
    EXCEPINFO info;
    std::uint32_t argErr = 0;
    hr = target->Invoke(id, GUID_NULL, 0, flags, &params, &result, &info, &argErr);
    if (Failed(hr)) {
        // A description from GetErrorInfo comes first, then the one in EXCEPINFO, then a text made
        // from the name.
        if (ComPtr<IErrorInfo> err = GetErrorInfo()) {
            WideString d;
            err->GetDescription(&d);
            throw EOleException(WideToUtf8(d), hr);
        }
        throw EOleException(info.bstrDescription.empty() ? "Invoke of " + WideToUtf8(name) + " failed"
                                                         : WideToUtf8(info.bstrDescription),
                            hr);
    }
    return result;
}

} // namespace vx
