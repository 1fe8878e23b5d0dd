#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vxtest {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path BinDir()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

} // namespace vxtest
