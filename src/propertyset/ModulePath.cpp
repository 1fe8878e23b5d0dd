/*
 * Asks the dynamic linker which loaded file holds an address, resolves that name to a canonical
 * path where it can, and cuts the path after its last slash to get the folder.
 */
#include "propertyset/ModulePath.h"

#include <dlfcn.h>
#include <filesystem>

namespace sharbox {

namespace {
void AnchorOfThisModule() {}
} // namespace

std::string GetModulePath(const void* address)
{
    Dl_info info{};
    // A function in this file supplies the address when the caller gives none.
    const void* anchor = address ? address : reinterpret_cast<const void*>(&AnchorOfThisModule);
    if (dladdr(anchor, &info) == 0 || !info.dli_fname || !info.dli_fname[0])
        return {};
    std::error_code ec;
    const auto path = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : path.string();
}

std::string GetModuleFolder(const void* address)
{
    const std::string path = GetModulePath(address);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace sharbox
