// Head pictures offscreen: index files with bad entries, the user list's
// limit and its index after every change, and the dialog's grid.
#include "../GuiTestApp.h"
#include "../plugins/PluginFixture.h"
#include "MemoryCard.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "kelvo/capture/ModifyGraphic.h"
#include "kelvo/capture/ScreenImage.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/vcard/VCardFrame.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/HeadPhotoCenter.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since QImage::save does not create them. ASSERT_TRUE in a void
// helper leaves only the helper: after a failed save the calling test runs on with its failure
// recorded.
void SavePicture(const fs::path& path, QColor colour)
{
    fs::create_directories(path.parent_path());
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// Keeps the list's order, so comparing the result checks the order as well as the content.
std::vector<std::string> Names(const TVxHeadImageList& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.GetItem(i)->FileName());
    return names;
}

// Goes to the disk each time, so it shows what was really written and not what a center holds in
// memory. An index that cannot be opened reads as empty text and gives no names.
std::vector<std::string> IndexNames(const std::string& indexFile)
{
    std::ifstream in(indexFile, std::ios::binary);
    std::vector<std::string> names;
    for (const auto& entry : ParseHeadImageIndex(std::string(std::istreambuf_iterator<char>(in), {})))
        names.push_back(entry.first);
    return names;
}

TEST(HeadImageIndexTest, EntriesLackingAnAttributeOrAPlainNameAreLeftOut)
{
    // A path is cut down to what follows its last slash or backslash: "../up.png" becomes
    // "up.png". "sub/" leaves nothing and ".." is no file name, so both entries go. The character
    // reference must come out as the three UTF-8 bytes E4 B8 AD, because file names are byte
    // strings while descriptions are wide.
    const auto entries = ParseHeadImageIndex(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><headimages>"
        "<image filename=\"a.png\" description=\"first\"/>"
        "<image filename=\"nodesc.png\"/>"
        "<image description=\"no name\"/>"
        "<image filename=\"../up.png\" description=\"\"/>"
        "<image filename=\"..\\\\back.png\" description=\"\"/>"
        "<image filename=\"..\" description=\"\"/>"
        "<image filename=\"sub/\" description=\"\"/>"
        "<image filename=\"&#x4E2D;.png\" description=\"&lt;&amp;&gt;\"/>"
        "<other filename=\"x.png\" description=\"\"/>"
        "</headimages>");
    const std::vector<THeadImageIndexEntry> expected = {
        {"a.png", u"first"}, {"up.png", u""}, {"back.png", u""}, {"\xE4\xB8\xAD.png", u"<&>"}};
    EXPECT_EQ(entries, expected);
    // Empty text, plain text, an index cut off inside a tag and a foreign root element all give an
    // empty list, not an error.
    for (const char* text : {"", "not xml", "<headimages><image filename='a'", "<other/>"})
        EXPECT_TRUE(ParseHeadImageIndex(text).empty()) << text;
    // What is written reads back the same.
    EXPECT_EQ(ParseHeadImageIndex(HeadImageIndexText(expected)), expected);
    // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
    // text begins with the declaration. An empty list gets it too.
    EXPECT_EQ(HeadImageIndexText({}).rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
}

class HeadImagesTest : public vxtest::PluginFixture {
protected:
    void SetUp() override
    {
        // Qt needs its application object before any widget or pixmap is made, so this comes
        // before the rest of the set-up.
        vxtest::GuiApp();
        PluginFixture::SetUp();
        // Only the path is set and no folder is made: a test that skips DeploySystem runs without
        // a system list.
        system = programFolder / "Images" / "HeadImages";
    }
    void TearDown() override
    {
        // The global center goes first, while the base fixture still stands. Tests that call
        // CreateHeadImageCenter therefore need no clean-up of their own.
        FreeHeadImageCenter();
        PluginFixture::TearDown();
    }
    // The system list: `count` pictures named s0.png ...
    void DeploySystem(int count)
    {
        std::vector<THeadImageIndexEntry> entries;
        for (int i = 0; i < count; ++i) {
            // Steps of 30 in the hue give each picture its own colour. A hue ends at 359, so this
            // works for up to 12 pictures.
            SavePicture(system / ("s" + std::to_string(i) + ".png"), QColor::fromHsv(i * 30, 200, 200));
            entries.emplace_back("s" + std::to_string(i) + ".png", u"system");
        }
        // The index is written through the program's own writer, after the pictures, whose saving
        // has made the folder.
        WriteFile(system / "HeadImages.xml", HeadImageIndexText(entries));
    }
    // Logs a user in as far as the configuration goes.
    std::string OpenUser()
    {
        // The returned path ends with a separator: callers append "HeadImages/" to it directly.
        GlobalConfigData()->OpenUserConfig(u"heads@kelvo.local");
        return GlobalConfigData()->GetUserPath();
    }

    // Dereferences the global center, so CreateHeadImageCenter must have run before.
    static TVxHeadImageCenter& center() { return *HeadImageCenter(); }

    fs::path system;
};

TEST_F(HeadImagesTest, AnIndexSkipsBadEntriesAndKeepsEveryFileInsideItsFolder)
{
    const fs::path folder = dir.Path() / "list";
    SavePicture(folder / "a.png", Qt::red);
    SavePicture(folder / "b.png", Qt::green);
    // A real picture one level above the list. "../outside.png" would load if its path were
    // followed; cut to "outside.png" it names nothing inside the folder and is left out.
    SavePicture(dir.Path() / "outside.png", Qt::blue);
    WriteFile(folder / "text.png", "not a picture");
    WriteFile(folder / "HeadImages.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><headimages>"
              "<image filename=\"a.png\" description=\"red\"/>"
              "<image filename=\"gone.png\" description=\"missing file\"/>"
              "<image filename=\"text.png\" description=\"no picture\"/>"
              "<image filename=\"b.png\"/>"
              "<image filename=\"../outside.png\" description=\"outside\"/>"
              "<image filename=\"../list/b.png\" description=\"green\"/>"
              "</headimages>");
    TVxHeadImageList list;
    list.LoadFromFile((folder / "HeadImages.xml").string());
    EXPECT_EQ(list.Folder(), folder.string() + "/");
    // b.png is here through the last entry, "../list/b.png" cut to its file name. The earlier
    // entry for it lacks a description and does not count, so the name appears once.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(list.GetItem(0)->Description(), u"red");
    EXPECT_EQ(list.GetItem(1)->FullPath(), (folder / "b.png").string());
    ASSERT_TRUE(list.GetItem(0)->Picture()->Bitmap());

    // Deleting never reaches outside the folder.
    EXPECT_TRUE(list.Delete(list.GetItem(1)));
    // Delete takes the picture's file off the disk as well.
    EXPECT_FALSE(fs::exists(folder / "b.png"));
    EXPECT_TRUE(fs::exists(dir.Path() / "outside.png"));
    EXPECT_FALSE(list.Delete(nullptr));

    // A missing index is an empty list.
    list.LoadFromFile((dir.Path() / "none" / "HeadImages.xml").string());
    // a.png was not deleted above, so the zero also shows that a load drops the former entries
    // instead of adding to them.
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(HeadImagesTest, TheNinthPictureEvictsTheOldestAndTheIndexFollowsEveryChange)
{
    TVxHeadImageCenter center;
    EXPECT_EQ(center.GetDefaultImage(), nullptr); // no system list deployed
    EXPECT_FALSE(fs::exists(system)); // and none made beside the program
    EXPECT_EQ(center.AddUserImage(QImage(8, 8, QImage::Format_RGB32)), nullptr); // nobody logged in
    const std::string user = OpenUser();
    // Without an argument the user's folder comes from the global configuration, so OpenUser has
    // to run first.
    center.LoadUserImages();
    const std::string folder = user + "HeadImages/";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(center.UserIndexFile(), folder + "HeadImages.xml");

    std::vector<std::string> added;
    for (int i = 0; i < 9; ++i) {
        QImage picture(20, 20, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 40, 255, 255));
        TVxHeadImage* entry = center.AddUserImage(picture);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->FileName().size(), 36u); // 32 hexadecimal digits + ".jpg"
        added.push_back(entry->FileName());
        // Checked in every round, so the index must already be right after each single addition,
        // including the ninth, which also evicts.
        EXPECT_EQ(IndexNames(center.UserIndexFile()), Names(center.UserImages())) << i;
    }
    EXPECT_EQ(center.UserImages().Count(), 8);
    EXPECT_FALSE(fs::exists(folder + added[0]));
    // The limit is eight: the ninth picture pushes out added[0], file and all, and added[1] to
    // added[8] stay in their order.
    EXPECT_EQ(Names(center.UserImages()), std::vector<std::string>(added.begin() + 1, added.end()));

    // After the eviction every picture has moved up by one, so item 3 of the list is added[4].
    ASSERT_TRUE(center.DeleteUserImage(center.UserImages().GetItem(3)));
    EXPECT_FALSE(fs::exists(folder + added[4]));
    EXPECT_EQ(IndexNames(center.UserIndexFile()), Names(center.UserImages()));
    EXPECT_EQ(center.UserImages().Count(), 7);
    // Only the pictures and the index are left: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 8);

    // The next login reads the same list.
    TVxHeadImageCenter again;
    // A second center shares no memory with the first and takes the folder as an argument, so an
    // equal list can only come from the disk.
    again.LoadUserImages(user);
    EXPECT_EQ(Names(again.UserImages()), Names(center.UserImages()));
}

TEST_F(HeadImagesTest, TheDialogPreselectsTheLastChoiceAndDeletesOnlyUserPictures)
{
    DeploySystem(5);
    CreateHeadImageCenter();
    TVxHeadImageCenter& center = *HeadImageCenter();
    // The system list is expected right after the creation, which is why DeploySystem runs before
    // CreateHeadImageCenter.
    ASSERT_EQ(center.SystemImages().Count(), 5);
    EXPECT_EQ(center.GetDefaultImage()->FileName(), "s0.png");
    OpenUser();
    center.LoadUserImages();
    std::vector<std::string> users;
    for (int i = 0; i < 5; ++i)
        users.push_back(center.AddUserImage(QImage(10, 10, QImage::Format_RGB32))->FileName());

    // The grid holds four pictures a row in columns 1 to 4. System pictures take rows 1 and 2,
    // user pictures rows 4 and 5.
    struct Case {
        std::string last;
        int row, column;
    };
    // The cell follows from the picture's index: s4 has index 4, so its row is 1 + 4 / 4 = 2 and
    // its column 1 + 4 % 4 = 1. For users[2] it is row 4 + 2 / 4 = 4 and column 1 + 2 % 4 = 3.
    const Case cases[] = {
        {"", 1, 1},                                               // nothing chosen yet: the first system picture
        {"nothing.png", 1, 1},                                    // a name that is not listed
        {"S4.PNG", 2, 1},                                         // the fifth system picture, any case
        {users[2], 4, 3},                                         // a user picture
        {users[4], 5, 1},                                         // the fifth user picture
    };
    for (const Case& c : cases) {
        // Set before the dialog is made, because the dialog picks its cell while it is being
        // constructed.
        GlobalConfigData()->SetUserConfigString(Con_User_HeadImageLastSelect.Key, Utf8ToWide(c.last));
        TfrmHeadPhotoCenter dialog(nullptr);
        EXPECT_EQ(dialog.dgHeadPhoto->currentRow(), c.row) << c.last;
        EXPECT_EQ(dialog.dgHeadPhoto->currentColumn(), c.column) << c.last;
        ASSERT_TRUE(dialog.SelectedImage()) << c.last;
        EXPECT_FALSE(dialog.imgBrowse->IsEmpty());
        EXPECT_EQ(dialog.btnDelete->isEnabled(), c.row > 3) << c.last;
        EXPECT_TRUE(dialog.btnLoad->isEnabled());
    }

    // Cells without a picture cannot be chosen; system rows cannot be deleted.
    TfrmHeadPhotoCenter dialog(nullptr);
    // Column 0, row 0 and row 3 hold no pictures: the column is hidden, and the rows are thin
    // strips above the system block and between the two blocks.
    EXPECT_EQ(dialog.dgHeadPhoto->columnWidth(0), 0);
    EXPECT_EQ(dialog.dgHeadPhoto->rowHeight(0), 8);
    EXPECT_EQ(dialog.dgHeadPhoto->rowHeight(3), 2);
    // Cell (2, 2) would be the sixth system picture, but only five are deployed.
    EXPECT_EQ(dialog.dgHeadPhoto->item(2, 2)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(dialog.dgHeadPhoto->item(0, 1)->flags(), Qt::NoItemFlags);
    dialog.dgHeadPhoto->setCurrentCell(1, 3);
    EXPECT_FALSE(dialog.btnDelete->isEnabled());
    // A click on a disabled button does nothing in Qt, so the system list must keep its five
    // pictures.
    dialog.btnDelete->click();
    EXPECT_EQ(center.SystemImages().Count(), 5);

    dialog.dgHeadPhoto->setCurrentCell(4, 2);
    ASSERT_TRUE(dialog.btnDelete->isEnabled());
    // The path is copied before the click, because the entry must not be used once its picture is
    // deleted.
    const std::string gone = dialog.SelectedImage()->FullPath();
    dialog.btnDelete->click();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(center.UserImages().Count(), 4);
    EXPECT_EQ(IndexNames(center.UserIndexFile()), Names(center.UserImages()));
    // users[4] moved up into the first user row.
    EXPECT_EQ(dialog.dgHeadPhoto->item(5, 1)->flags(), Qt::NoItemFlags);
}

TEST_F(HeadImagesTest, TheDeployedSystemPicturesAllLoad)
{
    // This center is given a list of its own instead of the one beside the test's program folder,
    // so the pictures themselves are checked.
    TVxHeadImageCenter deployed(KELVO_SYSTEM_HEADIMAGES);
    // Entries that do not load are left out of a list, so the full count means that all eight
    // loaded. It also keeps the loop below from asking for an item that is not there.
    ASSERT_EQ(deployed.SystemImages().Count(), 8);
    EXPECT_EQ(deployed.GetDefaultImage()->FileName(), "head01.png");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(deployed.SystemImages().GetItem(i)->Picture()->Bitmap()->size(), QSize(64, 64));
}

TEST_F(HeadImagesTest, WithoutAnyPictureNothingIsChosen)
{
    // Neither a system list nor a logged-in user, so the dialog opens on an empty grid.
    CreateHeadImageCenter();
    TfrmHeadPhotoCenter dialog(nullptr);
    EXPECT_EQ(dialog.SelectedImage(), nullptr);
    EXPECT_TRUE(dialog.imgBrowse->IsEmpty());
    EXPECT_FALSE(dialog.btnDelete->isEnabled());
}

// Acts on the modal window of that kind once it is up.
template <class T>
void WhenModal(std::function<void(T*)> act)
{
    // Must be armed before the click that opens the window, since a modal call returns only when
    // its window closes; the timer then fires inside that window's own event loop. While no window
    // or one of another kind is active, it posts itself again, and it goes on doing so if the
    // wanted kind never appears. act is captured by value because this call has long returned by
    // then.
    QTimer::singleShot(0, [act] {
        if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget()))
            act(window);
        else
            WhenModal<T>(act);
    });
}

void ChooseFile(const QString& file)
{
    WhenModal<QFileDialog>([file](QFileDialog* dialog) {
        // An empty name stands for the user cancelling the dialog.
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(file);
        // accept is a protected slot of QFileDialog, so it is called by name through the meta
        // object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

TEST_F(HeadImagesTest, AddCropsAPictureFileIntoANewUserPicture)
{
    DeploySystem(1);
    CreateHeadImageCenter();
    OpenUser();
    center().LoadUserImages();
    const fs::path folder = programFolder / "pictures";
    fs::create_directories(folder);
    const QString photo = QString::fromStdString((folder / "photo.png").string());
    // Saved as PNG, which is lossless, so any shift in the green found at the end comes from the
    // stored JPEG.
    QImage big(570, 396, QImage::Format_RGB32);
    big.fill(Qt::green);
    ASSERT_TRUE(big.save(photo));
    const QString junk = QString::fromStdString((folder / "junk.jpg").string());
    WriteFile(folder / "junk.jpg", "not a picture");

    TfrmHeadPhotoCenter dialog(nullptr);
    ASSERT_TRUE(dialog.btnLoad->isEnabled());
    // Cancelling either dialog changes nothing.
    ChooseFile({});
    dialog.btnLoad->click();
    ChooseFile(photo);
    // Both waiters are armed before the one click. This one keeps posting itself while the file
    // dialog is up and acts when the crop window follows.
    WhenModal<TfrmModifyGraphic>([](TfrmModifyGraphic* crop) { crop->btnCancel->click(); });
    dialog.btnLoad->click();
    EXPECT_EQ(center().UserImages().Count(), 0);
    // A file that is no picture: the crop's error, nothing added.
    QString error;
    ChooseFile(junk);
    // The box has to be accepted here, or the click below would not return. Capturing error by
    // reference works because the test is still inside that click when this runs.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        error = box->text();
        box->accept();
    });
    dialog.btnLoad->click();
    EXPECT_EQ(error, "Invaid picture format!");
    EXPECT_EQ(center().UserImages().Count(), 0);

    ChooseFile(photo);
    WhenModal<TfrmModifyGraphic>([](TfrmModifyGraphic* crop) {
        EXPECT_EQ(crop->ScreenImage->Zoom(), 50);
        crop->btnOK->click();
    });
    dialog.btnLoad->click();
    ASSERT_EQ(center().UserImages().Count(), 1);
    // The new picture is the first user picture, so it takes cell (4, 1), and the dialog moves the
    // selection there.
    EXPECT_EQ(dialog.dgHeadPhoto->currentRow(), 4);
    EXPECT_EQ(dialog.dgHeadPhoto->currentColumn(), 1);
    ASSERT_EQ(dialog.SelectedImage(), center().UserImages().GetItem(0));
    const QImage added = *dialog.SelectedImage()->Picture()->Bitmap();
    EXPECT_EQ(added.size(), QSize(120, 120));
    // Kept as a JPEG: green within its loss.
    const QColor middle = added.pixelColor(60, 60);
    EXPECT_TRUE(middle.green() > 240 && middle.red() < 16 && middle.blue() < 16) << middle.name().toStdString();
    EXPECT_EQ(IndexNames(center().UserIndexFile()), Names(center().UserImages()));
}

// The card frame without a card: what the System store shows, and the
// picture without a photo.
TEST_F(HeadImagesTest, TheCardFrameFollowsTheSystemKeysAndShowsTheDefaultPicture)
{
    {
        TfrmVCard frame;
        EXPECT_TRUE(frame.pgcVCard->isTabVisible(frame.pgcVCard->indexOf(frame.tbsClient)));
        // The frame is never shown, so isVisible would be false in any case. isVisibleTo tells
        // whether the label would appear if the frame did.
        EXPECT_TRUE(frame.lblSaveas->isVisibleTo(&frame));
        frame.ShowPicture(); // nothing deployed: a drawn head
        EXPECT_FALSE(frame.imgPicture->IsEmpty());
    }
    {
        // The inner block releases the store before the global configuration is made anew below.
        const ComPtr<IVxConfigData> store = OpenConfigData(SystemConfigFile, {});
        ASSERT_TRUE(store);
        for (const char16_t* key : {Con_Sys_ShowClientInfo.Key, Con_Sys_ShowVCardSaveAs.Key}) {
            ComPtr<IVxConfigData> node;
            ASSERT_EQ(store->GetChildItem(Variant(WideString(key)), node.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(node->Set_LongValue(0), S_OK);
        }
        ASSERT_EQ(store->Save(), S_OK);
    }
    // The keys were changed in the file behind the global configuration's back, so it is dropped
    // and created again to read them.
    FreeGlobalConfigData();
    CreateGlobalConfigData();
    DeploySystem(2);
    CreateHeadImageCenter();
    TfrmVCard frame;
    EXPECT_FALSE(frame.pgcVCard->isTabVisible(frame.pgcVCard->indexOf(frame.tbsClient)));
    EXPECT_FALSE(frame.lblSaveas->isVisibleTo(&frame));
    frame.ShowPicture();
    const QImage shown = frame.imgPicture->pixmap().toImage();
    // Each deployed picture has a single colour, so one pixel is enough to recognise the first
    // system picture.
    EXPECT_EQ(shown.pixelColor(4, 4), center().SystemImages().GetItem(0)->Picture()->Bitmap()->pixelColor(4, 4));
}


// Types the text key by key into the widget, as the user would.
void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // The key code is the same for every character; the edits insert the event's text.
        // sendEvent delivers at once and does not take the event over, so it may live on the stack
        // and the text can be checked right after the call.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// Longer values than the user may type are shown whole and written back
// whole when another field changes; typing still stops at the limit.
TEST_F(HeadImagesTest, TheCardFrameKeepsLongValuesAndLimitsOnlyTyping)
{
    // 40 and 300 lie above the typing limits of 30 and 255 that are checked further down.
    const WideString long40(40, u'n');
    const WideString long300(300, u'd');
    const auto card = MakeCom<vxtest::MemoryCard>();
    card->Nick = long40;
    card->Email = long40 + u"@kelvo.local";
    card->Title = long40;
    card->Desc = long300;
    card->Work.Locality = long40;
    card->Org.OrgName = long300;
    card->Name.Given = long40;
    TfrmVCard frame;
    frame.SetVCard(card.Get());
    EXPECT_EQ(frame.edtNickName->text().toStdU16String(), long40);
    EXPECT_EQ(frame.edtDescription->toPlainText().toStdU16String(), long300);
    frame.edtWebsite->setText("https://kelvo.local"); // the change the user updates
    frame.SaveToVCard();
    // Only the website was changed, yet SaveToVCard writes the other fields too, so a value cut
    // while loading would show up here.
    EXPECT_EQ(card->Nick, long40);
    EXPECT_EQ(card->Email, long40 + u"@kelvo.local");
    EXPECT_EQ(card->Title, long40);
    EXPECT_EQ(card->Desc, long300);
    EXPECT_EQ(card->Work.Locality, long40);
    EXPECT_EQ(card->Org.OrgName, long300);
    EXPECT_EQ(card->Name.Given, long40);
    EXPECT_EQ(card->Url, u"https://kelvo.local");

    // Typing cannot lengthen a field past its limit ...
    frame.ClearFields();
    frame.edtNickName->setFocus();
    // Loading the card had made room for 40 characters. Clearing must bring the limit back to 30,
    // so the last five of these 35 are refused.
    Type(frame.edtNickName, QString(35, u'x'));
    EXPECT_EQ(frame.edtNickName->text().size(), 30);
    frame.edtDescription->setFocus();
    Type(frame.edtDescription, QString(260, u'y'));
    EXPECT_EQ(frame.edtDescription->toPlainText().size(), 255);
    // ... nor a loaded longer value past its length.
    frame.SetVCard(card.Get());
    // Puts the cursor at the end with nothing selected, so the typed letters could only lengthen
    // the text and not replace part of it.
    frame.edtNickName->end(false);
    Type(frame.edtNickName, QStringLiteral("zz"));
    EXPECT_EQ(frame.edtNickName->text().toStdU16String(), long40);
}

// A contact's card is the peer's text: each field shows marked and bounded.
// The own card shows its values as they are, for an update writes them back.
class ClientInfo : public VxImplements<TVxDispatchObject, IVxXMPPClientInfo> {
public:
    // Every text getter returns this one value, so a single assignment covers all the client
    // fields.
    WideString Text;
    HRESULT Fetch() override { return S_OK; }
    HRESULT Get_Name(WideString* r) override { return *r = Text, S_OK; }
    HRESULT Get_Version(WideString* r) override { return *r = Text, S_OK; }
    HRESULT Get_IdleTime(std::int32_t* r) override { return *r = 0, S_OK; }
    HRESULT Get_LocalTime(WideString* r) override { return *r = Text, S_OK; }
    HRESULT Get_OS(WideString* r) override { return *r = Text, S_OK; }
};

TEST_F(HeadImagesTest, AContactsCardShowsMarkedTheOwnAsItIs)
{
    // U+202E turns the direction of what follows, so this would display as "exe.jpg" if shown raw.
    const WideString turned = u"\u202Egpj.exe";
    const auto card = MakeCom<vxtest::MemoryCard>();
    card->Nick = turned;
    card->Desc = turned;
    card->Work.Locality = turned;
    card->Org.OrgName = WideString(3 * kOutsideHeadingLimit, u'o');
    const auto client = MakeCom<ClientInfo>();
    client->Text = turned;
    TfrmVCard frame;
    frame.SetVCard(card.Get());
    // Comes after SetVCard on purpose: changing the mode must also redo the fields that are
    // already loaded.
    frame.SetReadOnly(true);
    frame.ShowClientInfo(client.Get());
    const QString marked = QStringLiteral("[U+202E]gpj.exe");
    const struct {
        const char* what;
        QString shown;
    } rows[] = {
        {"nickname", frame.edtNickName->text()},   {"description", frame.edtDescription->toPlainText()},
        {"city", frame.edtWorkCity->text()},       {"client", frame.edtClient->text()},
        {"version", frame.edtVersion->text()},     {"system", frame.edtOS->text()},
        {"local time", frame.edtLocalTime->text()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.shown, marked) << row.what;
    // The shown text may be one character longer than the limit itself.
    EXPECT_LE(frame.edtCompany->text().size(), kOutsideHeadingLimit + 1);

    // The own card: as it is, and written back as it came.
    frame.SetReadOnly(false);
    // Back in own-card mode the fields must hold the raw values again. If the marked text stayed,
    // the save below would write "[U+202E]" into the card.
    EXPECT_EQ(frame.edtNickName->text().toStdU16String(), turned);
    EXPECT_EQ(frame.edtCompany->text().size(), 3 * kOutsideHeadingLimit);
    frame.SaveToVCard();
    EXPECT_EQ(card->Nick, turned);
    EXPECT_EQ(card->Work.Locality, turned);
}

} // namespace
