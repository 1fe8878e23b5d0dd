#include "platform/com/ModuleLoader.h"

#include "platform/sys/TrustedFile.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace vx {

ModuleLoader& ModuleLoader::Instance()
{
    static ModuleLoader loader;
    return loader;
}

void* ModuleLoader::Load(const std::filesystem::path& path)
{
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    const std::string key = ec ? path.string() : canonical.string();
    {
        std::lock_guard guard(lock_);
        if (auto it = modules_.find(key); it != modules_.end())
            return it->second.Handle;
    }
    // Not under the lock: a module's own start may load another, or log
    // through the debug-log library, which is loaded here too.
    // Code another local user could have written never runs as this one.
    TrustedFile file = OpenTrustedFile(key);
    NoteCodeVerdict(key, file);
    if (!file.Reason.empty()) {
        std::lock_guard guard(lock_);
        lastError_ = "not loading " + key + ": " + file.Reason;
        return nullptr;
    }
    // Loaded through the descriptor that was judged, so no other file can
    // take the name's place between the judgement and the load.
    const std::string name = "/proc/self/fd/" + std::to_string(file.Fd.Get());
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        std::string why = err ? err : "cannot load " + key;
        if (why.compare(0, name.size(), name) == 0)
            why = key + why.substr(name.size());
        std::lock_guard guard(lock_);
        lastError_ = why;
        return nullptr;
    }
    Module module{handle, std::move(file.Fd), nullptr};
    // The module goes by its file's name, as one loaded by name does: in
    // module lists, stack traces, crash reports and a debugger. A file the
    // process had loaded already keeps the name it has.
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && name == map->l_name) {
        if (char* own = ::strdup(key.c_str())) {
            module.LoadedName.reset(map->l_name);
            map->l_name = own;
        }
    }
    std::lock_guard guard(lock_);
    // Loaded meanwhile by another thread: the same object, kept once.
    modules_.emplace(key, std::move(module));
    return handle;
}

void* ModuleLoader::Symbol(const std::filesystem::path& path, const char* name)
{
    void* handle = Load(path);
    if (!handle)
        return nullptr;
    return dlsym(handle, name);
}

std::string ModuleLoader::LastError() const
{
    std::lock_guard guard(lock_);
    return lastError_;
}

std::filesystem::path ModulePathOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0]) {
        std::error_code ec;
        auto p = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec)
            return p;
    }
    return ProgramPath();
}

std::filesystem::path ProgramPath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path ProgramDir() { return ProgramPath().parent_path(); }

std::vector<RefusedCode> JudgeProgramCode()
{
    std::vector<std::filesystem::path> files{ProgramPath()};
    // The dynamic linker's own list: what it actually mapped, by the names
    // it found them under (a module loaded here goes by its judged file's).
    (void)dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::filesystem::path>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &files);
    std::vector<RefusedCode> refused;
    std::vector<std::string> judged;
    // Each library where it really is: a link beside the program (as the
    // demo lays its program out) leads to a file judged where it lies.
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(file, ec);
        if (ec || std::find(judged.begin(), judged.end(), real.string()) != judged.end())
            continue;
        judged.push_back(real.string());
        const TrustedFile verdict = OpenTrustedFile(real);
        NoteCodeVerdict(real, verdict);
        if (!verdict.Reason.empty() && verdict.Reason != "missing")
            refused.push_back({real.string(), verdict.Reason, verdict.Changeable});
    }
    // And the program's folder as one tree: Qt, the linker's later loads, the
    // preferences and the program read from it by name, whatever the name.
    const std::filesystem::path folder = ProgramDir();
    if (folder.empty())
        return refused;
    for (RefusedCode& code : JudgeTree(folder)) {
        if (std::find(judged.begin(), judged.end(), code.File) != judged.end())
            continue;
        judged.push_back(code.File);
        TrustedFile verdict;
        verdict.Reason = code.Reason;
        verdict.Changeable = code.Changeable;
        NoteCodeVerdict(code.File, verdict, code.Steers);
        refused.push_back(std::move(code));
    }
    return refused;
}

} // namespace vx
