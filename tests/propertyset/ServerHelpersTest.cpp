// Small helpers of the library: folder chains, path inspection, module path.
#include "propertyset/DirectoryChain.h"
#include "propertyset/FilePathInfo.h"
#include "propertyset/ModulePath.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace sharbox {
namespace {

// Tries the helpers on real files and folders in a temporary directory, and on the running
// module's own path. CreateDirectoryChain reports an errno value, with 0 for success, and
// FilePathInfo has to tell a usable path from text that is really a document.
TEST(ServerHelpersTest, DirectoryChainCreatesMissingParents)
{
    vxtest::TempDir dir;
    const auto deep = dir.Path() / "a" / "b" / "c";
    EXPECT_EQ(CreateDirectoryChain(deep.string()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // Calling it again is no error, so callers need not check first.
    EXPECT_EQ(CreateDirectoryChain(deep.string()), 0); // all exist
    EXPECT_EQ(CreateDirectoryChain(deep.string() + "/"), 0);
    EXPECT_EQ(CreateDirectoryChain(""), EINVAL);

    std::ofstream(dir.Path() / "file") << "x";
    // A plain file stands where a folder is needed, so the chain cannot go on.
    EXPECT_EQ(CreateDirectoryChain((dir.Path() / "file" / "sub").string()), ENOTDIR);
}

TEST(ServerHelpersTest, FilePathInfoTellsPathsFromDocumentText)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "main.xml";
    std::ofstream(file) << "<x/>";

    const FilePathInfo existing(file.string());
    EXPECT_TRUE(existing.Exists());
    EXPECT_TRUE(existing.IsFile());
    EXPECT_EQ(existing.FileName(), "main.xml");
    EXPECT_EQ(existing.Extension(), ".xml");
    EXPECT_EQ(existing.Folder(), dir.Path().string() + "/");

    const FilePathInfo doubled(dir.Path().string() + "//main.xml");
    EXPECT_TRUE(doubled.Exists());
    // The double slash is folded, so both spellings give the same folder.
    EXPECT_EQ(doubled.Folder(), dir.Path().string() + "/");

    const FilePathInfo missing((dir.Path() / "none.xml").string());
    EXPECT_FALSE(missing.Exists());
    // Usable does not mean existing: a file still to be written passes.
    EXPECT_TRUE(missing.IsUsable());

    const FilePathInfo document("<?xml version=\"1.0\"?><XMLConfig/>");
    EXPECT_FALSE(document.Exists());
    // Too long to be a path, though it holds only ordinary letters.
    EXPECT_FALSE(FilePathInfo(std::string(5000, 'x')).IsUsable());
    EXPECT_FALSE(FilePathInfo("").IsUsable());
    EXPECT_FALSE(FilePathInfo(dir.Path().string()).IsFile());
}

TEST(ServerHelpersTest, ModuleFolderKeepsItsTrailingSlash)
{
    const std::string path = GetModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    const std::string folder = GetModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The folder is an exact prefix of the path, so a file name can be appended directly.
    EXPECT_EQ(path.substr(0, folder.size()), folder);
}

} // namespace
} // namespace sharbox
