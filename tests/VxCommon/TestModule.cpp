// A small module serving one class, as any plugin module does.
#include "VxCommon/VxComServer.h"

using namespace vx;

namespace {

constexpr CLSID kTestServiceClass = "{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C10}"_guid;

class TTestService : public VxImplements<TVxDispatchObject, IVxService> {
public:
    HRESULT Get_ID(WideString* r) override { return SafeCall([&] { *r = u"test.service"; }); }
    HRESULT Get_Name(WideString* r) override { return SafeCall([&] { *r = u"Test service"; }); }
    HRESULT Get_Description(WideString* r) override { return SafeCall([&] { *r = u"served by a module"; }); }
};

const VxModuleClass kClasses[] = {{kTestServiceClass, "KelvoTest.Service", &VxCreateInstance<TTestService>}};
const char gHere = 0;

} // namespace

VX_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** ppv)
{
    return VxModuleGetClassObject(kClasses, clsid, iid, ppv);
}
VX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
VX_EXPORT HRESULT DllRegisterServer() { return VxModuleRegister(kClasses, nullptr, &gHere); }
VX_EXPORT HRESULT DllUnregisterServer() { return VxModuleUnregister(kClasses, nullptr); }
