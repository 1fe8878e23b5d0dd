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
    }
    return {};
}

} // namespace vx::host
