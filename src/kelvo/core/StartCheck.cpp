// Main thread only.
#include "kelvo/core/StartCheck.h"

#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/TrustedFile.h"
#include "platform/sys/XdgFolder.h"

#include <QApplication>
#include <QLibraryInfo>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

namespace vx::host {

std::string RefusedAtStart()
{
    std::string text;
    for (const RefusedCode& code : JudgeProgramCode())
        text += RefusedCodeText(code) + "\n";
    // The key of the stores' locations, read by sharbox.so through the same
    // gate, when there is one.
    try {
        const std::filesystem::path key = XdgFolder(XdgKind::Config) / "kelvo" / "sharbox.conf";
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(key, ec)))
            if (const TrustedRead read = ReadTrustedFile(key); !read.Refusal.empty())
                text += read.Refusal + "\n";
    } catch (const std::exception&) {
        // No home folder: no setting either.
    }
    return text;
}

int ShowRefusalAtStart(int& argc, char** argv, const std::string& refused)
{
    const std::string text = refused + "The program stops.";
    std::fprintf(stderr, "%s\n", text.c_str());
    // Without a screen (an ssh login) the line above is all the user can get.
    const auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return 1;
    // Qt's folders come from the program's own resources (qt.conf there);
    // its plugins only from Qt's own folder, never from beside the program.
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
    QApplication application(argc, argv);
    ShowMessageBox(AppName.empty() ? WideString(kDefaultAppName) : AppName, Utf8ToWide(text), 1);
    return 1;
}

} // namespace vx::host
