// The folders of Qt's plugins beside the program, judged. Any thread.
#include "kelvo/core/QtPluginFolders.h"

#include "platform/com/ModuleLoader.h"
#include "platform/sys/TrustedFile.h"

#include <filesystem>

namespace vx::host {

std::string UntrustedQtPluginFolders()
{
    // The plugin kinds Qt 6 looks for in each of its library folders.
    static constexpr const char* kKinds[] = {
        "platforms",         "platformthemes", "platforminputcontexts", "xcbglintegrations", "egldeviceintegrations",
        "imageformats",      "iconengines",    "styles",                "generic",           "tls",
        "networkinformation", "multimedia",    "printsupport",          "sqldrivers",        "position",
        "wayland-decoration-client", "wayland-graphics-integration-client", "wayland-shell-integration",
    };
    std::error_code ec;
    for (const char* kind : kKinds) {
        const std::filesystem::path folder = ProgramDir() / kind;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
            continue;
        const TrustedFile verdict = OpenTrustedFolder(folder);
        if (!verdict.Reason.empty())
            return RefusedCodeText({folder.string(), verdict.Reason, verdict.Changeable});
        // And every file Qt may load from it, as a module: nobody else can
        // put one there, but one there may be writable by others, or a link
        // to such a file elsewhere.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code type;
            if (it->is_directory(type))
                continue;
            std::error_code real;
            const std::filesystem::path file = std::filesystem::canonical(it->path(), real);
            if (real)
                return RefusedCodeText({it->path().string(), "a link that leads nowhere", false});
            if (const TrustedFile judged = OpenTrustedFile(file); !judged.Reason.empty())
                return RefusedCodeText({it->path().string(), judged.Reason, judged.Changeable});
        }
    }
    return {};
}

} // namespace vx::host
