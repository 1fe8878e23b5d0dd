// A small plugin module for the plugin manager's tests and benchmark, built
// once per index. KELVO_TESTPLUGIN_<index> sets its behaviour:
// "type,priority[,flags]" with the flags raise (its constructor raises),
// failload and failunload. Its description tells how many of its objects live.
#include "VxCommon/VxComServer.h"
#include "platform/disp/TypeLibrary.h"
#include "support/TestPluginModule.h"

#include <atomic>
#include <cstdlib>
#include <string>

using namespace vx;

#ifndef KELVO_TEST_PLUGIN_INDEX
#error "KELVO_TEST_PLUGIN_INDEX names the module"
#endif
// Builds a COM plugin module whose class id, library id and names carry a compile-time index, so
// that several builds can be loaded side by side. The class table creates a plugin object that
// reads its settings from the environment again at each step: when it is made, loaded, unloaded
// and asked for its info. A test can therefore change the behaviour between those steps. A counter
// shared by the module's objects is reported through the plugin info.
#define KTP_TEXT2(x) #x
// The extra step expands the argument first: with index 3 this gives the text 3, while KTP_TEXT2
// alone would give the macro's name.
#define KTP_TEXT(x) KTP_TEXT2(x)

namespace {

constexpr std::uint8_t kIndex = KELVO_TEST_PLUGIN_INDEX;
// The index goes into the first field and the last byte: index 2 gives 0x6B1E5C02 and a final 2.
constexpr CLSID kClass{0x6B1E5C00u + kIndex, 0x2A4D, 0x4E71, {0x9C, 0x3B, 0x51, 0x0D, 0x7E, 0x22, 0x40, kIndex}};
constexpr GUID kLibrary{0x6B1E5D00u + kIndex, 0x2A4D, 0x4E71, {0x9C, 0x3B, 0x51, 0x0D, 0x7E, 0x22, 0x41, kIndex}};

struct TConfig {
    std::int32_t type = VxptNormal;
    std::int32_t priority = 0;
    std::string flags;
    // A plain substring search, so separators between flags do not matter. Neither failload nor
    // failunload contains the other.
    bool Has(const char* flag) const { return flags.find(flag) != std::string::npos; }
};

// For "2,5,raise" the first strtol stops at the comma after 2, the second reads 5, and the rest
// becomes the flags. An unset variable leaves the defaults, and so does each part that is left out
// at the end.
TConfig ReadConfig()
{
    TConfig config;
    const char* text = std::getenv("KELVO_TESTPLUGIN_" KTP_TEXT(KELVO_TEST_PLUGIN_INDEX));
    if (!text)
        return config;
    char* end = nullptr;
    config.type = static_cast<std::int32_t>(std::strtol(text, &end, 10));
    if (*end == ',')
        config.priority = static_cast<std::int32_t>(std::strtol(end + 1, &end, 10));
    if (*end == ',')
        config.flags = end + 1;
    return config;
}

std::atomic<int> gLive{0};

class TTestPlugin : public VxImplements<TVxDispatchObject, IVxPlugin> {
public:
    TTestPlugin()
    {
        // Throws before the count goes up. C++ runs no destructor for an object whose constructor
        // threw, so the count stays balanced.
        if (ReadConfig().Has("raise"))
            throw Exception("the test plugin refuses to be made");
        ++gLive;
    }
    ~TTestPlugin() override { --gLive; }

    HRESULT Load(IVxPluginResource* resource) override
    {
        // Refuses before the resource is stored, so a failed load keeps no reference to it.
        if (ReadConfig().Has("failload"))
            return E_ACCESSDENIED;
        FResource = resource;
        return S_OK;
    }
    HRESULT UnLoad() override
    {
        // Let go before the result is chosen, so the resource is released even when failunload
        // makes the call report E_ABORT.
        FResource.Reset();
        return ReadConfig().Has("failunload") ? E_ABORT : S_OK;
    }
    HRESULT Get_PluginInfo(TVxPluginInfo* result) override
    {
        return SafeCall([&] {
            const TConfig config = ReadConfig();
            *result = TVxPluginInfo{};
            result->Name = u"Test plugin " KTP_TEXT(KELVO_TEST_PLUGIN_INDEX);
            // The answering object counts itself, so the text reads at least live=1.
            result->Description = Utf8ToWide("live=" + std::to_string(gLive.load()));
            result->Priority = config.priority;
            result->PluginType = static_cast<TVxVxPluginType>(config.type);
        });
    }

private:
    ComPtr<IVxPluginResource> FResource;
};

const VxModuleClass kClasses[] = {
    {kClass, "KelvoTestPlugin" KTP_TEXT(KELVO_TEST_PLUGIN_INDEX) ".Plugin", &VxCreateInstance<TTestPlugin>},
};

constexpr ImplTypeDesc kPluginImpl[] = {{IVxPlugin::iid, true, false}};
// Uses the same kClass as the class table, so the type library describes the class that the module
// creates.
constexpr TypeDesc kTypes[] = {TypeDesc{TypeKind::CoClass, u"Plugin", kClass, {}, kPluginImpl}};
constexpr const TypeDesc* kTypeList[] = {&kTypes[0]};
constexpr TypeLibDesc kTypeLib{u"KelvoTestPlugin" KTP_TEXT(KELVO_TEST_PLUGIN_INDEX), kLibrary, 1, 0, kTypeList};

} // namespace

KELVO_TEST_PLUGIN_MODULE(kClasses, kTypeLib)
