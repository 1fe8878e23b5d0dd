// Any thread.
#include "kelvo/com/ComObject.h"

namespace vx::host {

// Answers the type information, name lookup and call requests of IDispatch with E_NOTIMPL, reading
// no argument and writing no out parameter, so callers must test the result first.
HRESULT TVxAutoObject::GetTypeInfoCount(std::uint32_t*) { return E_NOTIMPL; }

HRESULT TVxAutoObject::GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT TVxAutoObject::GetIDsOfNames(const IID&, const WideString*, std::uint32_t, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT TVxAutoObject::Invoke(DISPID, const IID&, LCID, std::uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*,
                              std::uint32_t*)
{
    return E_NOTIMPL;
}

} // namespace vx::host
