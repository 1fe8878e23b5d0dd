// Main thread only.
#include "kelvo/core/StartCheck.h"

#include "kelvo/core/Folders.h"
#include "platform/com/ModuleLoader.h"
#include "platform/sys/TrustedFile.h"

namespace vx::host {

std::string RefusedAtStart()
{
    std::string text;
    for (const RefusedCode& code : JudgeProgramCode())
        text += RefusedCodeText(code) + "\n";
    // Each read through the same gate every later read of them passes.
    for (const std::string* file : {&DeploymentFile, &SystemConfigFile})
        if (!file->empty())
            if (const TrustedRead read = ReadTrustedFile(*file); !read.Refusal.empty())
                text += read.Refusal + "\n";
    return text;
}

} // namespace vx::host
