// A small module serving one class, as any plugin module does.
#include "VxCommon/VxComServer.h"
#include "VxCommon/VxDebug.h"
#include "platform/sys/PaintTarget.h"

#include <cstdint>

using namespace vx;

namespace {

constexpr CLSID kTestServiceClass = "{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C10}"_guid;

class TTestService : public VxImplements<TVxDispatchObject, IVxService> {
public:
    HRESULT Get_ID(WideString* r) override { return SafeCall([&] { *r = u"test.service"; }); }
    HRESULT Get_Name(WideString* r) override { return SafeCall([&] { *r = u"Test service"; }); }
    HRESULT Get_Description(WideString* r) override { return SafeCall([&] { *r = u"served by a module"; }); }
};

// Every member fails with a message raised inside the module.
class TFailingService : public VxImplements<TVxDispatchObject, IVxService> {
public:
    HRESULT Get_ID(WideString*) override { return SafeCall([&] { RaiseVxError(u"failed inside the module"); }); }
    HRESULT Get_Name(WideString*) override { return SafeCall([&] { RaiseHResult(MakeHResult(0x80049D0C)); }); }
    HRESULT Get_Description(WideString*) override { return E_NOTIMPL; }
};

constexpr CLSID kFailingServiceClass = "{7A1D3C52-2B44-4C0E-9E61-0D5F3A9B7C11}"_guid;

const VxModuleClass kClasses[] = {
    {kTestServiceClass, "KelvoTest.Service", &VxCreateInstance<TTestService>},
    {kFailingServiceClass, "KelvoTest.Failing", &VxCreateInstance<TFailingService>},
};
const char gHere = 0;

} // namespace

VX_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** ppv)
{
    return VxModuleGetClassObject(kClasses, clsid, iid, ppv);
}
VX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
VX_EXPORT HRESULT DllRegisterServer() { return VxModuleRegister(kClasses, nullptr, &gHere); }
VX_EXPORT HRESULT DllUnregisterServer() { return VxModuleUnregister(kClasses, nullptr); }

// Paints one pixel into a target the loading program registered, as a media or
// desktop object of a plugin does; false when the handle is unknown here.
VX_EXPORT bool TestModulePaint(std::int64_t handle)
{
    const std::uint8_t blueGreenRed[3] = {0x10, 0x20, 0x30};
    return StretchToPaintTarget(handle, 0, 0, 1, 1, blueGreenRed, 1, 1);
}
