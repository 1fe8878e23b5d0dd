// Main thread only.
#include "kelvo/plugins/PluginManager.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ComServer.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/XMPPSession.h"
#include "platform/com/ComCreate.h"
#include "platform/disp/TypeLibrary.h"
#include "platform/sys/TrustedFile.h"

#include <algorithm>

namespace vx::host {

namespace {

// Finds, loads and unloads the plugin modules of one folder. The manager's constructor registers
// the two module events and reads the ignore list before LoadPlugins runs, because loading uses
// both. LoadPlugins checks the folder and its modules, asks FindPluginProgID for an object of the
// module's class, lists it as a TVxPlugin and calls its Load. A TVxPlugin unloads itself when
// destroyed and announces that through the manager, so the manager and its events must outlive the
// plugins.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

std::string Trim(std::string_view text)
{
    // For "  {A} " first is 2 and the last kept character is at 4, so 3 characters from 2 on
    // remain. Blank text has no first character and gives an empty string.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The message of whatever was raised.
std::string MessageOf(std::exception_ptr e)
{
    // Rethrowing is the way to look inside an exception_ptr; it must not be null, so callers pass
    // current_exception() from within a catch block.
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    // Compares the files themselves, not the spelling of the paths, so a link and its target count
    // as the same. An empty path or a failed lookup counts as different.
    return !a.empty() && std::filesystem::equivalent(a, b, ec);
}

} // namespace

// ---- TVxPlugin

TVxPlugin::TVxPlugin(TVxPluginManager& manager, std::string path, TVxFoundPlugin found)
    : FPath(std::move(path)), FManager(manager), FPlugin(std::move(found.Object)), FProgID(std::move(found.ProgID)),
      FClassID(found.ClassID)
{
    DebugMsg(kDebugNormal, "发现一个插件：progid: %s path: %s", FProgID.c_str(), FPath.c_str());
}

TVxPlugin::~TVxPlugin()
{
    // An exception leaving a destructor would end the program, so a failure of Unload stops here
    // in the log. For a plugin that never finished loading, Unload returns at once.
    try {
        Unload();
    } catch (...) {
        DebugMsg(kDebugError, "unload plugin %s faild!, error message: %s", FProgID.c_str(),
                 MessageOf(std::current_exception()).c_str());
    }
}

void TVxPlugin::Load()
{
    if (FLoaded)
        return;
    if (!FPlugin)
        throw Exception("The plugin object is gone");
    FResource = FManager.CreatePluginResource(*this);
    const HRESULT hr = FPlugin->Load(FResource.Get());
    if (Failed(hr)) {
        // FLoaded is still false here, so neither UnLoad nor an unload event follows a failed
        // Load. OleCheck then raises the error.
        FResource.Reset();
        OleCheck(hr);
    }
    // Set before the steps below, so that if one of them raises, destroying the object still calls
    // the plugin's UnLoad.
    FLoaded = true;
    // The XMPP library hands its entry for the user's hand to the one who
    // loaded it, once: the host keeps it, before any other plugin runs.
    if (FClassID == CLSID_CoVxREZAVoz)
        if (const ComPtr<IVxXMPPHandEntrySource> source = FPlugin.As<IVxXMPPHandEntrySource>()) {
            ComPtr<IVxXMPPHandEntry> entry;
            if (Succeeded(source->TakeHandEntry(entry.ReleaseAndGetAddressOf())))
                SetHandEntry(std::move(entry));
        }
    FManager.FireModuleEvent(GetCLSIDString(), true);
}

// A failing UnLoad is put aside until the references are dropped, the state is reset and the event
// is fired; only then is it raised. Afterwards the plugin object is gone, so a second Load raises,
// while information already read stays available.
void TVxPlugin::Unload()
{
    if (!FLoaded)
        return;
    std::exception_ptr failure;
    // The host lets go of the hand entry before the plugin that supplied it is unloaded.
    if (FClassID == CLSID_CoVxREZAVoz)
        SetHandEntry(nullptr);
    if (FPlugin) {
        try {
            OleCheck(FPlugin->UnLoad());
        } catch (...) {
            failure = std::current_exception();
        }
        // The plugin is released before the resource it was given, so the resource is still held
        // here during UnLoad.
        FPlugin.Reset();
    }
    FResource.Reset();
    FLoaded = false;
    FManager.FireModuleEvent(GetCLSIDString(), false);
    if (failure)
        std::rethrow_exception(failure);
}

const TVxPluginInfo& TVxPlugin::GetPluginInfo()
{
    if (!FInfo) {
        if (!FPlugin)
            throw Exception("The plugin object is gone");
        // Read into a local first: a failed call leaves FInfo empty, and the next call asks the
        // plugin again.
        TVxPluginInfo info;
        OleCheck(FPlugin->Get_PluginInfo(&info));
        FInfo = std::move(info);
    }
    return *FInfo;
}

WideString TVxPlugin::GetCLSIDString() const { return Utf8ToWide(FClassID.ToString()); }

// ---- TVxPluginManager

TVxPluginManager::TVxPluginManager() : PluginFolder(PluginPath)
{
    (void)RegisterEvent(kModuleLoadedEvent, &LoadedEvent);
    (void)RegisterEvent(kModuleUnLoadEvent, &UnLoadEvent);
    if (TVxConfigData* config = GlobalConfigData()) {
        const std::string text = WideToUtf8(config->Get(config->MainStore(), Con_Main_IgnorePlugins));
        std::size_t start = 0;
        // For "{A},,{B}" the commas are found at 3 and 4: the first piece is "{A}", the empty
        // second one is skipped, and the last search finds none and takes the end, 8 minus 0
        // characters read up to "{B}".
        while (start <= text.size()) {
            const std::size_t comma = std::min(text.find(',', start), text.size());
            if (std::string item = Trim(std::string_view(text).substr(start, comma - start)); !item.empty())
                IgnoreList.push_back(Lower(std::move(item)));
            start = comma + 1;
        }
    }
    LoadPlugins();
}

TVxPluginManager::~TVxPluginManager()
{
    // The plugins go before the events are removed, because unloading them fires UnLoadEvent.
    IgnoreList.clear();
    FreePlugins();
    (void)RemoveEvent(LoadedEvent);
    (void)RemoveEvent(UnLoadEvent);
}

void TVxPluginManager::LoadPlugins()
{
    std::error_code ec;
    if (PluginFolder.empty() || !std::filesystem::is_directory(PluginFolder, ec))
        return;
    // The folder decides which code runs as this user: one that others may
    // write (or that is another user's), or that lies in such a folder,
    // loads nothing.
    const std::filesystem::path folder = std::filesystem::canonical(PluginFolder, ec);
    const TrustedFile verdict = OpenTrustedFolder(ec ? std::filesystem::path(PluginFolder) : folder);
    NoteCodeVerdict(folder.empty() ? std::filesystem::path(PluginFolder) : folder, verdict);
    // An empty Reason means accepted; the same holds for the modules below.
    if (!verdict.Reason.empty()) {
        DebugMsg(kDebugError, "plugins: none loaded: %s",
                 RefusedCodeText({PluginFolder, verdict.Reason, verdict.Changeable}).c_str());
        return;
    }
    // By name, so that the order of loading is the same at every start. A
    // link may lead only to a module of the folder itself; each module is
    // this user's or root's, writable by nobody else.
    std::vector<std::filesystem::path> modules;
    for (const auto& entry : std::filesystem::directory_iterator(PluginFolder, ec)) {
        // Looks at the last extension in exact case: "a.so" is taken, "a.so.1" is not.
        if (entry.path().extension() != ".so")
            continue;
        std::error_code real;
        // Links are resolved before the parent folder is compared, so the test is about where the
        // file really lies.
        const std::filesystem::path module = std::filesystem::canonical(entry.path(), real);
        TrustedFile judged;
        if (real)
            judged.Reason = "missing";
        else if (module.parent_path() != folder)
            judged.Reason = "outside the plugin folder";
        else
            judged = OpenTrustedFile(module);
        NoteCodeVerdict(entry.path(), judged);
        if (!judged.Reason.empty()) {
            DebugMsg(kDebugError, "plugins: %s",
                     RefusedCodeText({entry.path().string(), judged.Reason, judged.Changeable}).c_str());
            continue;
        }
        modules.push_back(entry.path());
    }
    std::sort(modules.begin(), modules.end());

    for (const auto& module : modules) {
        std::optional<TVxFoundPlugin> found = FindPluginProgID(module);
        if (!found)
            continue;
        // The class id is known only after the search, so an ignored plugin's object already
        // exists here; it is released without Load when found goes out of scope.
        const std::string classId = Lower(found->ClassID.ToString());
        if (std::find(IgnoreList.begin(), IgnoreList.end(), classId) != IgnoreList.end())
            continue;
        // Copied because found is moved from below, and the log in the outer catch still needs the
        // name.
        const std::string progId = found->ProgID;
        try {
            auto owned = std::make_unique<TVxPlugin>(*this, module.string(), std::move(*found));
            TVxPlugin* plugin = owned.get();
            // Listed before Load, so whoever hears the loaded event can already find the plugin in
            // the manager.
            AddPlugin(std::move(owned));
            try {
                plugin->Load();
            } catch (...) {
                // The returned owner is dropped at once, which destroys the plugin. The outer
                // catch logs the error and the loop goes on with the next module.
                RemovePlugin(plugin);
                throw;
            }
        } catch (...) {
            DebugMsg(kDebugError, "load plugin %s faild!, error message: %s", progId.c_str(),
                     MessageOf(std::current_exception()).c_str());
        }
    }
}

std::optional<TVxFoundPlugin> TVxPluginManager::FindPluginProgID(const std::filesystem::path& module)
{
    ComPtr<ITypeLib> lib;
    if (Failed(LoadTypeLib(module, lib.ReleaseAndGetAddressOf())) || !lib)
        return std::nullopt;
    for (std::uint32_t i = 0; i < lib->GetTypeInfoCount(); ++i) {
        // A failure inside concerns one class; the search goes on with the next type.
        try {
            ComPtr<ITypeInfo> info;
            OleCheck(lib->GetTypeInfo(i, info.ReleaseAndGetAddressOf()));
            TypeAttr attr{};
            OleCheck(info->GetTypeAttr(&attr));
            if (attr.kind != TypeKind::CoClass)
                continue;
            for (std::uint32_t j = 0; j < attr.implTypeCount; ++j) {
                ImplTypeDesc impl{};
                if (Failed(info->GetImplType(j, &impl)) || impl.iid != IVxPlugin::iid)
                    continue;
                // Already registered to this file, so there is nothing to do. A registration to
                // another file is replaced, as creating by class id would otherwise load that one.
                if (IsClassRegistered(attr.guid) && SameFileName(GetInprocServerPath(attr.guid), module))
                    continue;
                RegisterComServer(module);
                break;
            }
            // The object has the last word: a class that does not answer IVxPlugin is passed over.
            // The first that does ends the search, so a module yields at most one plugin.
            ComPtr<IVxPlugin> plugin = CreateComObject(attr.guid).As<IVxPlugin>();
            if (!plugin)
                continue;
            WideString progId;
            OleCheck(ProgIDFromCLSID(attr.guid, &progId));
            return TVxFoundPlugin{WideToUtf8(progId), attr.guid, std::move(plugin)};
        } catch (...) {
            // This class is no plugin; look at the next.
        }
    }
    return std::nullopt;
}

int TVxPluginManager::AddPlugin(std::unique_ptr<TVxPlugin> plugin)
{
    // Asked before Load, so a plugin must be able to describe itself unloaded. If it fails, the
    // list is unchanged and the plugin is freed.
    const TVxPluginInfo& info = plugin->GetPluginInfo();
    std::size_t at = 0;
    while (at < Plugins.size()) {
        const TVxPluginInfo& other = Plugins[at]->GetPluginInfo();
        // Both values must be smaller. With (type 2, priority 5) listed, (1, 3) goes before it,
        // but (1, 7) goes to the end; the list is therefore not a plain sort and depends on the
        // order of adding.
        if (info.PluginType < other.PluginType && info.Priority < other.Priority)
            break;
        ++at;
    }
    Plugins.insert(Plugins.begin() + static_cast<std::ptrdiff_t>(at), std::move(plugin));
    return static_cast<int>(at);
}

// Hands ownership to the caller, so the plugin is out of the list before it unloads. An unknown
// pointer gives null and changes nothing.
std::unique_ptr<TVxPlugin> TVxPluginManager::RemovePlugin(TVxPlugin* plugin)
{
    const auto it = std::find_if(Plugins.begin(), Plugins.end(), [&](const auto& p) { return p.get() == plugin; });
    if (it == Plugins.end())
        return nullptr;
    std::unique_ptr<TVxPlugin> owned = std::move(*it);
    Plugins.erase(it);
    return owned;
}

// Runs backwards through the list order, which can differ from the order of loading because
// AddPlugin may insert in front.
void TVxPluginManager::FreePlugins()
{
    // Each plugin unloads (and logs a failing UnLoad) as it is freed.
    while (!Plugins.empty())
        Plugins.pop_back();
}

ComPtr<TVxPluginResource> TVxPluginManager::CreatePluginResource(const TVxPlugin& plugin) const
{
    return MakeCom<TVxPluginResource>(plugin.GetCLSIDString());
}

void TVxPluginManager::FireModuleEvent(const WideString& classId, bool loaded) const
{
    (void)FireEvent(loaded ? LoadedEvent : UnLoadEvent, Variant(classId), Variant(std::int32_t{0}), &EMPTYRESULT(),
                    false);
}

} // namespace vx::host
