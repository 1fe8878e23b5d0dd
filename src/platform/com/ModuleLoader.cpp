#include "platform/com/ModuleLoader.h"

#include "platform/sys/TrustedFile.h"

#include <dlfcn.h>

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
    std::lock_guard guard(lock_);
    if (auto it = modules_.find(key); it != modules_.end())
        return it->second;
    // Code another local user could have written never runs as this one.
    if (const std::string reason = UntrustedReason(key); !reason.empty()) {
        lastError_ = "not loading " + key + ": " + reason;
        return nullptr;
    }
    void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        lastError_ = err ? err : "cannot load " + key;
        return nullptr;
    }
    modules_.emplace(key, handle);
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

} // namespace vx
