// The composer's picture hooks over the store: files and pasted pictures
// stored as faces, what its editor shows for a picture URL (a stored face,
// a smiley, nothing for anything else), and a failing store raising.
#include "kelvo/chat/FormSend.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/SmileyLookup.h"
#include "kelvo/facescomposer/ComposerPictures.h"
#include "support/TempDir.h"

#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

// Puts the ID in unescaped, so a case can pass a path such as "../in/photo.png" as the sid. The
// protocol says where to look: "jingle" for a stored face, "smiley" for the smiley lookup.
QUrl PictureUrl(const WideString& id, const char* protocol)
{
    return QUrl(QString::fromStdU16String(u"xmpp:me@kelvo.test/Kelvo?recvfile;sid=" + id + u"|protocol=") +
                QString::fromLatin1(protocol));
}

// The side length doubles as the picture's identity: the tests tell by the width alone which
// picture came back.
QImage Square(int side, Qt::GlobalColor colour)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// Store, smiley lookup and composer hooks are all global, so SetUp installs what the hooks need
// and TearDown clears all three. The lookup matters most, as a test's lambda holds references to
// that test's locals.
class ComposerPicturesTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(folder);
        database = MakeCom<TVxCustomFaceDatabase>(folder.string() + "/");
        SetCustomFaceDatabase(database.Get());
        InstallComposerPictures();
    }
    void TearDown() override
    {
        SetComposerServices({});
        SetSmileyFileLookup({});
        SetCustomFaceDatabase(nullptr);
    }

    // Order matters here: `folder` is initialised from `dir`, and the database reference is
    // dropped before the temporary directory goes.
    vxtest::TempDir dir;
    fs::path folder = dir.Path() / "CustomFace";
    ComPtr<TVxCustomFaceDatabase> database;
};

TEST_F(ComposerPicturesTest, PicturesAreStoredAndShownFromTheStore)
{
    const TVxComposerServices& services = ComposerServices();
    ASSERT_TRUE(services.InsertFaceFile && services.InsertFacePicture && services.LoadPicture && services.PictureFile);

    const fs::path file = dir.Path() / "in" / "photo.png";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(Square(7, Qt::red).save(QString::fromStdString(file.string())));
    const WideString fileId = services.InsertFaceFile(Utf8ToWide(file.string()));
    // 32 hex digits of the content's MD5 plus the four characters of ".png".
    ASSERT_EQ(fileId.size(), 32u + 4u);
    EXPECT_FALSE(database->FindFace(fileId).empty());
    EXPECT_EQ(services.InsertFaceFile(u"/no/such/file.png"), u""); // nothing stored, nothing inserted

    // A pasted picture has no file name to take an extension from, yet its ID must still end in
    // one.
    const WideString pastedId = services.InsertFacePicture(Square(9, Qt::blue));
    ASSERT_TRUE(pastedId.ends_with(u".png"));
    EXPECT_FALSE(database->FindFace(pastedId).empty());

    const fs::path smiley = dir.Path() / "Smiley" / "smile.png";
    fs::create_directories(smiley.parent_path());
    ASSERT_TRUE(Square(5, Qt::yellow).save(QString::fromStdString(smiley.string())));
    // An empty path means there is no such smiley.
    SetSmileyFileLookup([&](const WideString& name) { return name == u"smile.png" ? smiley.string() : ""; });

    // The sides 7, 9 and 5 differ, so a picture taken from the wrong source fails too.
    // "../in/photo.png" names a file that really exists next to the store's folder, so its 0 shows
    // that the name is refused and not merely absent.
    struct Case {
        const char* rule;
        QUrl url;
        int side; // 0: nothing shown
    } cases[] = {
        {"a stored file", PictureUrl(fileId, "jingle"), 7},
        {"a pasted picture", PictureUrl(pastedId, "jingle"), 9},
        {"a smiley", PictureUrl(u"smile.png", "smiley"), 5},
        {"a smiley's name is no face", PictureUrl(u"smile.png", "jingle"), 0},
        {"a face's id is no smiley", PictureUrl(fileId, "smiley"), 0},
        {"a face not in the store", PictureUrl(u"0123456789abcdef0123456789abcdef.png", "jingle"), 0},
        {"out of the folder", PictureUrl(u"../in/photo.png", "jingle"), 0},
        {"no sid", QUrl(QStringLiteral("xmpp:me@kelvo.test/Kelvo?recvfile;protocol=jingle")), 0},
        {"another command", QUrl(QString::fromStdU16String(u"xmpp:me@kelvo.test/Kelvo?chat;sid=" + fileId)), 0},
        {"a file URL", QUrl::fromLocalFile(QString::fromStdString(file.string())), 0},
    };
    for (const Case& c : cases) {
        // A null image counts as width 0, which lets one number cover both "shown" and "nothing
        // shown".
        const QImage shown = services.LoadPicture(c.url);
        EXPECT_EQ(shown.isNull() ? 0 : shown.width(), c.side) << c.rule;
        // "Save as" copies the very file that is shown.
        const QString saved = services.PictureFile(c.url);
        EXPECT_EQ(saved.isEmpty() ? 0 : QImage(saved).width(), c.side) << c.rule;
    }
}

TEST_F(ComposerPicturesTest, AStoreThatFailsRaisesItsCode)
{
    // A plain file takes the folder's place, so creating anything below it fails with ENOTDIR,
    // even for root, whom missing write permission would not stop.
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    const fs::path file = dir.Path() / "photo.png";
    ASSERT_TRUE(Square(3, Qt::red).save(QString::fromStdString(file.string())));
    // Both ways of storing, by file and by picture, must report the failure alike.
    for (const auto& store : std::vector<std::function<WideString()>>{
             [&] { return ComposerServices().InsertFaceFile(Utf8ToWide(file.string())); },
             [&] { return ComposerServices().InsertFacePicture(Square(3, Qt::red)); }}) {
        try {
            (void)store();
            ADD_FAILURE() << "stored";
        } catch (const EOleSysError& e) {
            // The errno sits in the low bits of a Win32-facility HRESULT: on Linux ENOTDIR is 20,
            // which gives 0x80070014.
            EXPECT_EQ(e.ErrorCode(), MakeHResult(0x80070000u | ENOTDIR));
        }
    }
    // The hooks stay installed while the store is gone: storing has to raise, but showing a
    // picture just yields a null image.
    SetCustomFaceDatabase(nullptr); // no main window: no store
    EXPECT_THROW((void)ComposerServices().InsertFacePicture(Square(3, Qt::red)), EOleSysError);
    EXPECT_TRUE(ComposerServices().LoadPicture(PictureUrl(u"x.png", "jingle")).isNull());
}

} // namespace
