// The plugin manager: finds every plugin module in Plugins/ beside the
// program, makes sure its class is registered to that very file, loads it
// with a plugin resource of its own, announces it on the bus and unloads
// every plugin again at its end. Main thread only.
#pragma once

#include "kelvo/com/EventController.h"
#include "kelvo/plugins/PluginResource.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::host {

inline constexpr const char16_t* kModuleLoadedEvent = u"/event/main/moudle/loaded";
inline constexpr const char16_t* kModuleUnLoadEvent = u"/event/main/moudle/unLoad";

class TVxPluginManager;

// The plugin class a module serves, with the one object of it the program uses.
struct TVxFoundPlugin {
    std::string ProgID;
    CLSID ClassID;
    ComPtr<IVxPlugin> Object;
};

// One loaded plugin.
class TVxPlugin : public TVxObject {
public:
    TVxPlugin(TVxPluginManager& manager, std::string path, TVxFoundPlugin found);
    // Unloads; a failing UnLoad is logged.
    ~TVxPlugin() override;

    // Hands the plugin its resource and announces it; raises when its Load fails.
    void Load();
    // Calls the plugin's UnLoad, lets go of it and announces it; raises
    // afterwards when UnLoad failed.
    void Unload();
    // Read from the plugin once and kept.
    const TVxPluginInfo& GetPluginInfo();
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    WideString GetCLSIDString() const;

    const std::string& Path() const { return FPath; }
    const std::string& ProgID() const { return FProgID; }
    bool Loaded() const { return FLoaded; }
    IVxPlugin* Plugin() const { return FPlugin.Get(); }
    TVxPluginResource* Resource() const { return FResource.Get(); }

private:
    std::string FPath;
    TVxPluginManager& FManager;
    ComPtr<IVxPlugin> FPlugin;
    ComPtr<TVxPluginResource> FResource;
    std::optional<TVxPluginInfo> FInfo;
    bool FLoaded = false;
    std::string FProgID;
    CLSID FClassID;
};

class TVxPluginManager : public TVxObject {
public:
    // Registers both events, reads the Main key main\ignoreplugins and loads
    // every plugin of PluginPath.
    TVxPluginManager();
    // Unloads the plugins from the last to the first, then removes the events.
    ~TVxPluginManager() override;

    int GetCount() const { return static_cast<int>(Plugins.size()); }
    TVxPlugin* GetPlugin(int index) const { return Plugins.at(static_cast<std::size_t>(index)).get(); }

    // The module's plugin class: its type library read without registering,
    // the class registered to this very file (registering it when not), one
    // object created by class id that answers IVxPlugin. None otherwise.
    static std::optional<TVxFoundPlugin> FindPluginProgID(const std::filesystem::path& module);

    ComPtr<TVxPluginResource> CreatePluginResource(const TVxPlugin& plugin) const;
    void FireModuleEvent(const WideString& classId, bool loaded) const;

private:
    void LoadPlugins();
    // Before the first plugin of both a greater type and a greater priority; else last.
    int AddPlugin(std::unique_ptr<TVxPlugin> plugin);
    std::unique_ptr<TVxPlugin> RemovePlugin(TVxPlugin* plugin);
    void FreePlugins();

    std::int32_t LoadedEvent = 0;
    std::int32_t UnLoadEvent = 0;
    std::vector<std::string> IgnoreList; // class ids with braces, compared in any letter case
    std::vector<std::unique_ptr<TVxPlugin>> Plugins;
    std::string PluginFolder;
};

} // namespace vx::host
