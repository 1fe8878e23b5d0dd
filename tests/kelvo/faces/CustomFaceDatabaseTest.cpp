// The custom-face store in a temporary folder: names by content, the IDs it
// finds and refuses, pictures of every kind, GIF bytes kept, and a folder
// that cannot be written.
#include "kelvo/faces/CustomFaceDatabase.h"

#include "VxCommon/VxPicture.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace faces_test {

// A 1x1 GIF.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of the folder, hidden ones (the partial folder) left out.
inline std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string()[0] != '.')
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace faces_test

namespace {

using namespace faces_test;

class CustomFaceDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(folder);
        database = MakeCom<TVxCustomFaceDatabase>(folder.string() + "/");
    }

    WideString Insert(const fs::path& file, HRESULT expected = S_OK)
    {
        WideString id = u"unset";
        EXPECT_EQ(database->InsertFile(Utf8ToWide(file.string()), &id), expected) << file;
        return id;
    }

    vxtest::TempDir dir;
    fs::path folder = dir.Path() / "CustomFace";
    ComPtr<TVxCustomFaceDatabase> database;
};

TEST_F(CustomFaceDatabaseTest, FilesAreNamedByTheirContentAndStoredOnce)
{
    // MD5("picture bytes") in lower case, then the extension in its own case.
    const std::string digest = "37c13a379c47c97b9847a7882b175c5a";
    WriteFile(dir.Path() / "in" / "one.png", "picture bytes");
    WriteFile(dir.Path() / "in" / "two.PNG", "picture bytes");
    WriteFile(dir.Path() / "in" / "plain", "picture bytes");
    EXPECT_EQ(FaceFileDigest((dir.Path() / "in" / "one.png").string()), digest);

    const WideString id = Insert(dir.Path() / "in" / "one.png");
    EXPECT_EQ(id, Utf8ToWide(digest + ".png"));
    EXPECT_EQ(Insert(dir.Path() / "in" / "one.png"), id);
    EXPECT_EQ(Insert(dir.Path() / "in" / "two.PNG"), Utf8ToWide(digest + ".PNG"));
    EXPECT_EQ(Insert(dir.Path() / "in" / "plain"), Utf8ToWide(digest));
    EXPECT_EQ(Names(folder), (std::vector<std::string>{digest, digest + ".PNG", digest + ".png"}));
    EXPECT_EQ(ReadFile(folder / (digest + ".png")), "picture bytes");
    EXPECT_EQ(database->FindFace(id), (folder / (digest + ".png")).string());
    EXPECT_TRUE(fs::is_empty(folder / ".partial")); // nothing left half-written

    // No file at the path: no ID and no error.
    EXPECT_EQ(Insert(dir.Path() / "in" / "missing.png"), u"");
    EXPECT_EQ(Insert(dir.Path() / "in"), u"");
}

TEST_F(CustomFaceDatabaseTest, OnlyPlainBaseNamesInsideTheFolderAreFound)
{
    const std::string digits = "0123456789abcdef0123456789abcdef";
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    const std::string extension200 = "." + std::string(199, 'x');
    WriteFile(dir.Path() / "x", "outside");
    WriteFile(folder / "a" / "b", "in a sub-folder");
    fs::create_symlink(dir.Path() / "x", folder / "link");
    struct Case {
        std::string id;
        bool found;  // a file of that name exists in the folder and is served
        bool digest; // the ID claims to name its content
    };
    const Case cases[] = {
        {"../x", false, false},
        {(dir.Path() / "x").string(), false, false}, // absolute
        {"a/b", false, false},
        {"a\\b", false, false},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {".partial", false, false}, // a folder, not a face
        {"link", false, false},     // leads outside
        {"bad\nname", false, false},
        {"bad\x7fname", false, false},
        {digits, true, true},
        {digits + ".png", true, true},
        {digits + ".GIF", true, true},
        {digits.substr(0, 31), true, false},
        {digits + "0", true, false},
        {digits + "0.png", true, false},
        {upper + ".png", true, false}, // a random name
        {digits + extension200, true, true},
        {digits + extension200 + std::string(30, 'x'), false, true}, // longer than a file name may be
        {"Smile face.jpg", true, false},
    };
    for (const Case& c : cases) {
        const WideString id = Utf8ToWide(c.id);
        if (c.found)
            WriteFile(folder / c.id, "face");
        EXPECT_EQ(database->FindFace(id), c.found ? (folder / c.id).string() : "") << c.id;
        EXPECT_EQ(IsSafeFaceId(id), c.found || c.id == ".partial" || c.id == "link") << c.id;
        EXPECT_EQ(IsDigestFaceId(id), c.digest) << c.id;
    }
    // Half a surrogate pair would not map back to one name.
    EXPECT_FALSE(IsSafeFaceId(std::u16string(u"a") + char16_t(0xD800)));
    EXPECT_TRUE(IsSafeFaceId(u"\U0001F600.png"));
}

TEST_F(CustomFaceDatabaseTest, PicturesAreStoredUnderNewNamesByTheirKind)
{
    // A GIF keeps its very bytes, whether it comes as a picture or a graphic.
    auto gif = MakeCom<TVxPicture>();
    gif->LoadFromData(kGif);
    WideString id;
    ASSERT_EQ(database->InsertObject(gif.Get(), &id), S_OK);
    ASSERT_EQ(id.size(), 36u) << WideToUtf8(id);
    EXPECT_EQ(id.substr(32), u".gif");
    EXPECT_EQ(ReadFile(folder / WideToUtf8(id)), kGif);

    TVxGraphic graphic;
    graphic.Class = TVxGraphicClass::GifImage;
    graphic.Image.loadFromData(reinterpret_cast<const uchar*>(kGif.data()), static_cast<int>(kGif.size()));
    graphic.GifBytes = QByteArray(kGif.data(), static_cast<qsizetype>(kGif.size()));
    WideString second;
    ASSERT_EQ(database->InsertGraphicFile(graphic, &second), S_OK);
    EXPECT_NE(second, id);
    EXPECT_EQ(ReadFile(folder / WideToUtf8(second)), kGif);
    graphic.GifBytes.clear();
    EXPECT_LT(database->InsertGraphicFile(graphic, &second), 0);
    EXPECT_EQ(second, u"");

    // Other graphics are written in their own format.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (const auto& [cls, extension, format] : {std::tuple{TVxGraphicClass::PNGObject, ".png", "PNG"},
                                                 std::tuple{TVxGraphicClass::JPEGImage, ".jpg", "JPEG"},
                                                 std::tuple{TVxGraphicClass::Bitmap, ".bmp", "BMP"}}) {
        graphic = TVxGraphic{cls, image};
        ASSERT_EQ(database->InsertGraphicFile(graphic, &id), S_OK) << extension;
        EXPECT_EQ(WideToUtf8(id.substr(32)), extension);
        QImage back;
        EXPECT_TRUE(back.load(QString::fromStdString((folder / WideToUtf8(id)).string()), format)) << extension;
        EXPECT_EQ(back.size(), QSize(4, 3));
    }

    // Icons and other kinds are not taken, without an error.
    auto icon = MakeCom<TVxPicture>();
    icon->Set_PictureType(VxptICO);
    id = u"unset";
    EXPECT_EQ(database->InsertObject(icon.Get(), &id), S_OK);
    EXPECT_EQ(id, u"");
    graphic.Class = TVxGraphicClass::Icon;
    EXPECT_EQ(database->InsertGraphicFile(graphic, &id), S_OK);
    EXPECT_EQ(id, u"");
    EXPECT_EQ(Names(folder).size(), 5u);
}

TEST_F(CustomFaceDatabaseTest, AFolderThatCannotBeWrittenFailsWithoutAnId)
{
    // A file where the folder should be: nothing can be made inside it
    // (a folder without write permission would not stop root).
    fs::remove_all(folder);
    WriteFile(folder, "not a folder");
    WriteFile(dir.Path() / "in" / "one.png", "picture bytes");
    const WideString id = Insert(dir.Path() / "in" / "one.png", MakeHResult(0x80070000u | ENOTDIR));
    EXPECT_EQ(id, u"");

    auto gif = MakeCom<TVxPicture>();
    gif->LoadFromData(kGif);
    WideString objectId = u"unset";
    EXPECT_LT(database->InsertObject(gif.Get(), &objectId), 0);
    EXPECT_EQ(objectId, u"");
    EXPECT_EQ(ReadFile(folder), "not a folder");
}

} // namespace
