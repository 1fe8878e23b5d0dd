// Loading shared objects (dlopen) and finding where code lives.
#pragma once

#include "platform/sys/FileDescriptor.h"
#include "platform/sys/TrustedFile.h"

#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

// Keeps every module it loaded for the life of the process: objects of a
// module may outlive any one user of it, so modules are never unloaded.
class ModuleLoader {
public:
    static ModuleLoader& Instance();

    // The module's handle, loading it on first use; null with LastError() set
    // on failure. Only a module owned by this user or root that nobody else
    // may write, in folders of the same kind up to the root, is loaded
    // (OpenTrustedFile), and it is loaded from the very file that was
    // judged.
    void* Load(const std::filesystem::path& path);
    // An exported symbol of the module, or null.
    void* Symbol(const std::filesystem::path& path, const char* name);
    std::string LastError() const;

private:
    ModuleLoader() = default;
    struct Module {
        void* Handle = nullptr;
        // The descriptor it was loaded through, open as long as the module.
        FileDescriptor File;
        // The loader's own name for it, which the module's name replaced:
        // nothing else holds that string once replaced.
        struct FreeName {
            void operator()(char* name) const { std::free(name); }
        };
        std::unique_ptr<char, FreeName> LoadedName;
    };

    mutable std::mutex lock_;
    std::map<std::string, Module> modules_;
    std::string lastError_;
};

// Full path of the shared object (or program) that contains `address`.
std::filesystem::path ModulePathOf(const void* address);
// Full path of the running program, and its folder.
std::filesystem::path ProgramPath();
std::filesystem::path ProgramDir();

// The program's own file, every library it was loaded with (or has loaded
// since) where it really is, and the program's folder as one tree (JudgeTree:
// every file in it, and whatever a link in it leads to), each judged as a
// module is (OpenTrustedFile) and noted (NoteCodeVerdict): those refused.
// What was loaded before `main` has run already; the judgement cannot undo
// it, but it keeps a setup that lets another account change the program
// from going on unnoticed. Any thread.
std::vector<RefusedCode> JudgeProgramCode();

} // namespace vx
