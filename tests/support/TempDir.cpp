#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vxtest {

namespace {

// The list of every folder made under a test program and the programs it
// starts, one a line; the first test program of the tree names it in its
// environment, which the others inherit.
constexpr char kListVariable[] = "KELVO_TEST_FOLDERS";

// Set before main's first call registers the exit handler, so destroyed after it ran.
std::filesystem::path gProgramFolder;
std::filesystem::path gList; // this program's own list: it started the tree
pid_t gProgramOwner = -1;

std::filesystem::path MakeFolder()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void Remember(const std::filesystem::path& folder)
{
    const char* list = std::getenv(kListVariable);
    if (!list || list[0] != '/')
        return;
    const int fd = ::open(list, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line = folder.string() + '\n';
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void RemoveProgramFolders()
{
    if (getpid() != gProgramOwner)
        return; // a forked child's exit: the folders are its parent's
    std::error_code ec;
    if (!gList.empty()) {
        std::ifstream in(gList);
        for (std::string folder; std::getline(in, folder);)
            if (!folder.empty())
                std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::remove_all(gProgramFolder, ec);
}

} // namespace

TempDir::TempDir() : path_(MakeFolder()), owner_(getpid()) { Remember(path_); }

TempDir::~TempDir()
{
    if (getpid() != owner_)
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path MakeProgramFolder()
{
    if (!gProgramFolder.empty())
        return gProgramFolder;
    gProgramFolder = MakeFolder();
    gProgramOwner = getpid();
    std::atexit(RemoveProgramFolders);
    if (const char* list = std::getenv(kListVariable); list && list[0] == '/') {
        Remember(gProgramFolder);
    } else {
        gList = gProgramFolder / "made-folders";
        setenv(kListVariable, gList.c_str(), 1);
    }
    return gProgramFolder;
}

std::filesystem::path BinDir()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

} // namespace vxtest
