// The smiley packs: an index read whole, in part or not at all, names found
// exactly, and the pack the program ships.
#include "kelvo/core/HostFixture.h"
#include "kelvo/smiley/SmileyAddList.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

const char* const kInfo = "<info><name>Pack</name><version>2.1</version><author>Ann</author>"
                          "<date>2026-01-02</date><preview>p.png</preview></info>";
const char* const kGrid = R"(<images width="24" height="20" row="3" column="10">)";
const char* const kSmile = "<a><file>smile.png</file><explain>Smile</explain><texts><t>:)</t><t>:-)</t></texts></a>";
const char* const kWink = "<b><file>wink.png</file><explain>Wink</explain><texts/></b>";

// The grid argument has to be an opening images tag, since the closing one is appended here; the
// case without an images element therefore writes its XML by hand. An empty info leaves the info
// element out altogether.
std::string Index(const std::string& grid, const std::string& smileys, const std::string& info = kInfo)
{
    return "<?xml version=\"1.0\"?><smileyadd>" + info + grid + smileys + "</images></smileyadd>";
}

class SmileyAddListTest : public vxtest::HostFixture {
protected:
    // Only builds the path and creates nothing; the tests write the index there before they load
    // the pack by the same name.
    fs::path Pack(const char* name = "Default") { return programFolder / "Images" / "Smiley" / name; }
    TVxSmileyAddList list;
};

TEST_F(SmileyAddListTest, AnIndexIsReadWholeInPartOrNotAtAll)
{
    struct Case {
        const char* rule;
        std::string index; // none: no index file
        // Smileys kept after the load, which can be above zero even when loaded is false: reading
        // stops at the first bad smiley and keeps those before it. With two good ones, one without
        // file and another good one, the count is 2, not 3.
        int count;
        bool loaded;
    } cases[] = {
        {"a good pack", Index(kGrid, std::string(kSmile) + kWink), 2, true},
        {"no index: an empty list", "", 0, false},
        {"not XML", "<smileyadd><images>", 0, false},
        {"a word for a number", Index(R"(<images width="24" height="twenty" row="3" column="10">)", kSmile), 0, false},
        {"a number with a space", Index(R"(<images width="24" height="20 " row="3" column="10">)", kSmile), 0, false},
        {"an empty number", Index(R"(<images width="" height="20" row="3" column="10">)", kSmile), 0, false},
        {"a grid without columns", Index(R"(<images width="24" height="20" row="3" column="0">)", kSmile), 0, false},
        {"a missing attribute", Index(R"(<images width="24" height="20" row="3">)", kSmile), 0, false},
        {"no images element", "<smileyadd>" + std::string(kInfo) + "</smileyadd>", 0, false},
        {"a smiley without file after two good ones",
         Index(kGrid, std::string(kSmile) + kWink + "<c><explain>x</explain><texts/></c>" + kSmile), 2, false},
        {"a smiley without explain", Index(kGrid, std::string(kSmile) + "<c><file>c.png</file><texts/></c>"), 1, false},
        {"a smiley without texts", Index(kGrid, "<c><file>c.png</file><explain>x</explain></c>"), 0, false},
        {"a shortcut without text",
         Index(kGrid, std::string(kSmile) + "<c><file>c.png</file><explain>x</explain><texts><t/></texts></c>"), 1,
         false},
        {"no info: its values empty", Index(kGrid, kSmile, ""), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Without this, the case with no index would still find the good pack's index written one
        // turn earlier.
        fs::remove_all(Pack());
        if (!c.index.empty())
            WriteFile(Pack() / "Smiley.xml", c.index);
        // One list serves all cases, so each load must also drop what the last one left: the good
        // pack's 2 smileys have to be 0 in the next case.
        list.LoadPack("Default");
        EXPECT_EQ(list.GetCount(), c.count);
        // The pack's name is given only after a complete load, which is how a partly read pack is
        // told from a whole one.
        EXPECT_EQ(list.LoadedPack(), c.loaded ? "Default" : "");
    }
}

TEST_F(SmileyAddListTest, AGoodPackGivesItsInformationGridAndSmileysInOrder)
{
    WriteFile(Pack("Other") / "Smiley.xml", Index(kGrid, std::string(kSmile) + kWink));
    list.LoadPack("Other");
    EXPECT_EQ(list.Name(), u"Pack");
    EXPECT_EQ(list.Version(), u"2.1");
    EXPECT_EQ(list.Author(), u"Ann");
    EXPECT_EQ(list.Date(), u"2026-01-02");
    EXPECT_EQ(list.PreviewPath(), Pack("Other").string() + "/p.png");
    EXPECT_EQ(std::vector<int>({list.Width(), list.Height(), list.Row(), list.Column()}),
              std::vector<int>({24, 20, 3, 10}));
    // Stops the test here if smileys are missing, as items 0 and 1 are read below.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetItem(0).FileName, "smile.png");
    EXPECT_EQ(list.GetItem(0).FullPath, Pack("Other").string() + "/smile.png");
    EXPECT_EQ(list.GetItem(0).Explain, u"Smile");
    EXPECT_EQ(list.GetItem(0).Texts, (std::vector<WideString>{u":)", u":-)"}));
    // An empty texts element is valid and gives no shortcuts, while a missing one ends the load.
    EXPECT_TRUE(list.GetItem(1).Texts.empty());

    // File names are compared exactly.
    EXPECT_EQ(list.GetFilePath("wink.png"), Pack("Other").string() + "/wink.png");
    // Wrong case, no extension, no name, and a path leading back into this pack's folder: none
    // equals a listed name, so each gives an empty path.
    for (const char* other : {"Wink.png", "wink", "", "../Other/wink.png"})
        EXPECT_EQ(list.GetFilePath(other), "") << other;

    // Loading again starts from nothing.
    list.LoadPack("Missing");
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Name(), u"");
    EXPECT_EQ(list.Width(), 0);
}

TEST_F(SmileyAddListTest, TheShippedPackLoadsWithAPictureForEverySmiley)
{
    // Set before the load, so that the pack is read from the shipped folder and not from the
    // fixture's.
    SmileyPath = KELVO_SHIPPED_SMILEYS "/";
    list.LoadPack("Default");
    ASSERT_EQ(list.LoadedPack(), "Default");
    // An empty pack would let the loop below pass without checking anything.
    ASSERT_GT(list.GetCount(), 0);
    // Every smiley needs a cell of its own: a grid of 3 rows and 10 columns, for example, has room
    // for 30.
    EXPECT_LE(list.GetCount(), list.Row() * list.Column());
    for (int i = 0; i < list.GetCount(); ++i) {
        const QImage picture(QString::fromStdString(list.GetItem(i).FullPath));
        // A missing or unreadable picture gives a null image of size 0 x 0, which would pass both
        // size checks below.
        EXPECT_FALSE(picture.isNull()) << list.GetItem(i).FileName;
        EXPECT_LE(picture.width(), list.Width());
        EXPECT_LE(picture.height(), list.Height());
        EXPECT_FALSE(list.GetItem(i).Explain.empty());
    }
}

} // namespace
