// Key files in both styles: what is read, what is kept, what is written.
#include "platform/sys/KeyFile.h"
#include "platform/sys/XdgFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace vx;

namespace {

// Binary, so the comparison sees the exact bytes; a file that cannot be opened reads as empty.
std::string Read(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KeyFileTest, DesktopEntriesEscapeValuesAndKeepOtherLines)
{
    vxtest::TempDir dir;
    // Nothing here creates "sub"; Save has to do it.
    const auto file = dir.Path() / "sub" / "a.desktop";
    KeyFile entry;
    entry.Set("Desktop Entry", "Name", " two\nlines\\");
    // Two layers of escaping: quoting turns " into \" and $ into \$, then saving doubles each
    // backslash, so the file holds two before each. Load undoes only the second layer.
    entry.Set("Desktop Entry", "Exec", QuoteExecArgument("/opt/my \"app\"/$x") + " /URI %u");
    ASSERT_TRUE(entry.Save(file));
    EXPECT_EQ(Read(file), "[Desktop Entry]\nName=\\stwo\\nlines\\\\\n"
                          "Exec=\"/opt/my \\\\\"app\\\\\"/\\\\$x\" /URI %u\n");
    const KeyFile back = KeyFile::Load(file);
    EXPECT_EQ(back.Get("Desktop Entry", "Name"), " two\nlines\\");
    EXPECT_EQ(back.Get("Desktop Entry", "name"), std::nullopt); // exact names

    // The temporary stream closes at the end of the statement, so Load finds the whole text on
    // disk.
    std::ofstream(file) << "# keep me\n[Default Applications]\ntext/html=b.desktop\n\n[Other]\nx=1\n";
    KeyFile list = KeyFile::Load(file);
    list.Set("Default Applications", "x-scheme-handler/xmpp", "k.desktop;");
    EXPECT_TRUE(list.Remove("Other", "x"));
    EXPECT_FALSE(list.Remove("Other", "x"));
    ASSERT_TRUE(list.Save(file));
    // The new key goes after the last entry of its section, before the blank line, and a section
    // left without keys keeps its header.
    EXPECT_EQ(Read(file), "# keep me\n[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/xmpp=k.desktop;\n\n"
                          "[Other]\n");
}

TEST(KeyFileTest, IniFilesIgnoreLetterCaseAndTakeValuesAsWritten)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "LastLogin.ini";
    // Holds a byte order mark, CRLF and LF line ends, and spaces around one equals sign; none of
    // these may end up in a name or value.
    std::ofstream(file) << "\xEF\xBB\xBF; comment\n[Login]\r\nLastTime = 2024-01-02 9:00:00\r\nUserNameList=a;;b\\c\r\n";
    KeyFile ini = KeyFile::Load(file, KeyFileStyle::Ini);
    EXPECT_EQ(ini.Get("LOGIN", "lasttime"), "2024-01-02 9:00:00");
    EXPECT_EQ(ini.Get("Login", "UserNameList"), "a;;b\\c");
    ini.Set("login", "LOGINNAME", "bob\nx");
    ini.Set("Login", "lasttime", "2025-01-01 0:00:00");
    ASSERT_TRUE(ini.Save(file));
    // Saving drops the mark and writes LF. The changed key stays in its place but takes the
    // spelling of the last Set, and the line break in "bob\nx" becomes a space, since a value is
    // written without escapes.
    EXPECT_EQ(Read(file), "; comment\n[Login]\nlasttime=2025-01-01 0:00:00\nUserNameList=a;;b\\c\nLOGINNAME=bob x\n");
}

TEST(XdgFolderTest, AbsoluteVariablesElseHome)
{
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(XdgFolder(XdgKind::Data), "/x/data");
    // A relative path does not count, so the folder falls back to HOME, which the cache check
    // below relies on as well.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(XdgFolder(XdgKind::Config), "/home/u/.config");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(XdgFolder(XdgKind::Cache), "/home/u/.cache");
}

} // namespace
