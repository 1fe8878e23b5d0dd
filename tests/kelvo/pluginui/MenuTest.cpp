// Image lists and menus through the test plugin and through their interfaces.
#include "PluginFixtureUI.h"
#include "TestPictures.h"

#include "VxCommon/VxPicture.h"
#include "kelvo/pluginui/VxVCLMenus.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using Lines = std::vector<std::string>;

namespace {

// SetUp files the menu and the image list under these ids. The plugin's probe, Hook and ByName
// reach the objects by them, and recorded lines show them in parentheses.
constexpr const char16_t* kMenu = u"/object/test/popup";
constexpr const char16_t* kImages = u"/object/test/images";

using vxtest::PictureOf;
using vxtest::Square;

// Every test starts from a menu of Open, a separator and Quit, and from a list of three 16x16
// pictures. What the program's own handlers note and what a hooked sink hears land in one record,
// so comparing Taken() with a list checks the order between them as well as the content.
class MenuTest : public vxtest::PluginUIFixture {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for before anything here uses the probe.
        PluginUIFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The program's own slots are connected before any wrapper exists.
        menu = std::make_unique<QMenu>();
        QAction* open = menu->addAction("Open");
        open->setObjectName("miOpen");
        // The count and the note serve different checks: programClicks shows that the slot ran,
        // the note shows when it ran in relation to the sinks.
        QObject::connect(open, &QAction::triggered, [this] {
            ++programClicks;
            OleCheck(probe->Note(u"program.triggered"));
        });
        QObject::connect(menu.get(), &QMenu::aboutToShow, [this] { OleCheck(probe->Note(u"program.aboutToShow")); });
        menu->addSeparator();
        menu->addAction("Quit");
        File(menu.get(), kMenu);
        images = std::make_unique<TVxPngImageList>(16, 16);
        // The pictures stand as red 0, green 1, blue 2; the image test counts on this order when
        // it reads a picture back after its inserts.
        for (const QColor c : {Qt::red, Qt::green, Qt::blue})
            images->Add(Square(16, c));
        File(images.get(), kImages);
    }
    void TearDown() override
    {
        // The menu's handlers use the probe, so the menu goes while the base fixture is still up.
        // Resetting a pointer that a test has already emptied does nothing.
        menu.reset();
        images.reset();
        PluginUIFixture::TearDown();
    }

    // Goes through the popup's interface rather than the QMenu, so each test that calls it also
    // exercises Items. The caller holds its own reference to the root item.
    ComPtr<IVxVCLMenuItem> Root()
    {
        ComPtr<IVxVCLMenuItem> root;
        OleCheck(WrapperOf<IVxVCLPopupMenu>(menu.get())->Get_Items(root.ReleaseAndGetAddressOf()));
        return root;
    }

    std::unique_ptr<QMenu> menu;
    std::unique_ptr<TVxPngImageList> images;
    int programClicks = 0;
};

TEST_F(MenuTest, ThePluginWalksTheMenuAndHearsItsClicks)
{
    WideString captions;
    // The separator counts as an item and reads as "-", hence three captions.
    OleCheck(probe->Early(kMenu, u"menu", &captions));
    EXPECT_EQ(captions, u"Open|-|Quit");

    // The item's wrapper is the one Items of its parent hands out.
    const ComPtr<IVxVCLMenuItem> root = Root();
    ComPtr<IVxVCLMenuItem> open;
    OleCheck(root->Get_Items(0, open.ReleaseAndGetAddressOf()));
    // Pointer equality matters here: the id set below through this reference has to be the one
    // seen when the item is reached in another way.
    EXPECT_EQ(open.Get(), WrapperOf<IVxVCLMenuItem>(menu->actions()[0]).Get());
    // Only the menu was filed in SetUp. The item gets its id first and is then registered, after
    // which Hook and ByName can find it.
    OleCheck(QueryAs<IVxVCLBaseObject>(open.Get())->Set_ID(u"/object/test/open"));
    OleCheck(UI()->RegisterUIObject(QueryAs<IVxVCLBaseObject>(open.Get()).Get()));

    Hook(u"/object/test/open", u"record", u"S");
    menu->actions()[0]->trigger();
    // Qt runs slots in the order they were connected. The program's slot was connected in SetUp,
    // before the wrapper existed, so its line comes first.
    EXPECT_EQ(Taken(), (Lines{"program.triggered", "S.OnClick(/object/test/open)"}));
    EXPECT_EQ(programClicks, 1);

    // By name: the item's caption and its sub-items.
    ByName(u"/object/test/open", u"Caption", DISPATCH_PROPERTYPUT, Variant(u"&Open file"));
    EXPECT_EQ(menu->actions()[0]->text(), "&Open file");
    EXPECT_EQ(ByName(u"/object/test/open", u"Count", DISPATCH_PROPERTYGET).ToInt32(), 0);
    Variant none;
    // The menu has no image list yet. The read still succeeds, and either an object variant
    // holding nothing or a null pointer will do as its result.
    EXPECT_EQ(probe->CallByName(kMenu, u"Images", DISPATCH_PROPERTYGET, {}, &none), S_OK);
    EXPECT_TRUE(none.IsNothing() || !none.ToUnknown());
}

TEST_F(MenuTest, ItemIndexesAndNewItemsAsTables)
{
    const ComPtr<IVxVCLMenuItem> root = Root();
    std::int32_t count = 0;
    OleCheck(root->Get_Count(&count));
    EXPECT_EQ(count, 3);
    // With three items, 3 is the first index past the end. A refused read must also leave the out
    // pointer null.
    for (const std::int32_t bad : {-1, 3, 100}) {
        ComPtr<IVxVCLMenuItem> item;
        EXPECT_EQ(root->Get_Items(bad, item.ReleaseAndGetAddressOf()), E_UNEXPECTED) << bad;
        EXPECT_FALSE(item);
    }
    // NewMenuItem: negative first, past the end last, else at the index.
    struct Row {
        std::int32_t index;
        int expectedAt;
    } rows[] = {{-5, 0}, {100, 4}, {2, 2}, {5, 5}};
    for (const Row& row : rows) {
        ComPtr<IVxVCLMenuItem> created;
        OleCheck(root->NewMenuItem(row.index, created.ReleaseAndGetAddressOf()));
        ASSERT_TRUE(created) << row.index;
        ComPtr<IVxVCLMenuItem> at;
        OleCheck(root->Get_Items(row.expectedAt, at.ReleaseAndGetAddressOf()));
        EXPECT_EQ(at.Get(), created.Get()) << row.index;
        // Starts as "x" so that a getter which leaves its argument alone is not mistaken for an
        // empty caption.
        WideString caption = u"x";
        OleCheck(created->Get_Caption(&caption));
        EXPECT_TRUE(caption.empty());
    }
    EXPECT_EQ(menu->actions().size(), 7);

    // An item without sub-items becomes a sub-menu.
    ComPtr<IVxVCLMenuItem> quit;
    // After the rows above, index 6 holds the item that index 100 appended; the program's Quit has
    // moved to 4.
    OleCheck(root->Get_Items(6, quit.ReleaseAndGetAddressOf()));
    ComPtr<IVxVCLMenuItem> child;
    // The action had no menu of its own. Adding a sub-item gives it one, which the check on the
    // QAction below confirms.
    OleCheck(quit->NewMenuItem(0, child.ReleaseAndGetAddressOf()));
    OleCheck(child->Set_Caption(u"Really"));
    ASSERT_TRUE(menu->actions()[6]->menu());
    EXPECT_EQ(menu->actions()[6]->menu()->actions()[0]->text(), "Really");
    OleCheck(quit->Get_Count(&count));
    EXPECT_EQ(count, 1);

    // A menu bar's root item is hidden; its sub-items are the bar's entries.
    QMenuBar bar;
    bar.addAction("File");
    const ComPtr<IVxVCLMenu> main = WrapperOf<IVxVCLMenu>(&bar);
    ComPtr<IVxVCLMenuItem> barRoot;
    OleCheck(main->Get_Items(barRoot.ReleaseAndGetAddressOf()));
    OleCheck(barRoot->Get_Count(&count));
    EXPECT_EQ(count, 1);
    ComPtr<IVxVCLMenuItem> help;
    // Index 1 equals the bar's count, so Help is appended after File.
    OleCheck(barRoot->NewMenuItem(1, help.ReleaseAndGetAddressOf()));
    OleCheck(help->Set_Caption(u"Help"));
    ASSERT_EQ(bar.actions().size(), 2);
    EXPECT_EQ(bar.actions()[1]->text(), "Help");
}

TEST_F(MenuTest, ItemMembersAndShortcutRoundTrips)
{
    const ComPtr<IVxVCLMenuItem> open = WrapperOf<IVxVCLMenuItem>(menu->actions()[0]);
    // Shortcut codes: Ctrl+O, Shift+F5, Alt+Ctrl+Del, F1, none.
    for (const std::int32_t code : {0x4000 | 'O', 0x2000 | 0x74, 0x8000 | 0x4000 | 0x2E, 0x70, 0}) {
        OleCheck(open->Set_ShortCut(code));
        // Starts at -1, so that the last code, 0, has to be written by the getter to match.
        std::int32_t back = -1;
        OleCheck(open->Get_ShortCut(&back));
        EXPECT_EQ(back, code);
    }
    OleCheck(open->Set_ShortCut(0x4000 | 'O'));
    EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    // Cut to 16 bits; a key the table does not know is refused and changes nothing.
    OleCheck(open->Set_ShortCut(0x10000 | 0x4000 | 'S'));
    std::int32_t code = 0;
    OleCheck(open->Get_ShortCut(&code));
    EXPECT_EQ(code, 0x4000 | 'S');
    EXPECT_EQ(open->Set_ShortCut(0x4000 | 0xFF), E_INVALIDARG);
    OleCheck(open->Get_ShortCut(&code));
    EXPECT_EQ(code, 0x4000 | 'S');

    // Any truth put as 1 reads back as VARIANT_TRUE, which is -1.
    OleCheck(open->Set_Checked(1));
    WordBool flag = 0;
    OleCheck(open->Get_Checked(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);
    OleCheck(open->Set_Default(VARIANT_TRUE));
    EXPECT_EQ(menu->defaultAction(), menu->actions()[0]);
    // The caption "-" turns an ordinary item into a separator, and the QAction has to follow.
    OleCheck(open->Set_Caption(u"-"));
    EXPECT_TRUE(menu->actions()[0]->isSeparator());
    EXPECT_EQ(open->Set_Break(static_cast<EVxVCLMenuBreak>(3)), E_INVALIDARG);
    EXPECT_EQ(open->Set_AutoHotkeys(MenuItemAutoFlagmaManual), S_OK);

    const ComPtr<IVxVCLPopupMenu> popup = WrapperOf<IVxVCLPopupMenu>(menu.get());
    EXPECT_EQ(popup->Set_TrackButton(static_cast<EVxVCLTrackButton>(2)), E_INVALIDARG);
    EXPECT_EQ(popup->Set_Alignment(PopupAlignmentpaCenter), S_OK);
    ComPtr<IVxVCLImageList> none;
    OleCheck(popup->Get_Images(none.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(none);
    SetMenuImages(*menu, images.get());
    ComPtr<IVxVCLImageList> shown;
    OleCheck(popup->Get_Images(shown.ReleaseAndGetAddressOf()));
    EXPECT_EQ(shown.Get(), WrapperOf<IVxVCLImageList>(images.get()).Get());
    // The menu still refers to the list when it is destroyed. The getter must then succeed with
    // null, and the previous reference in shown is released before the call.
    images.reset();
    OleCheck(popup->Get_Images(shown.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(shown);

    // A gone item fails.
    delete menu->actions()[2];
    const ComPtr<IVxVCLMenuItem> first = WrapperOf<IVxVCLMenuItem>(menu->actions()[0]);
    // The menu owns the actions it created, so both the item and the popup are gone while their
    // wrappers are still held here.
    menu.reset();
    EXPECT_EQ(first->Set_Visible(0), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(popup->Set_AutoPopup(0), VX_E_VCLOBJECT_DESTROYED);
}

TEST_F(MenuTest, ThePopupsChangeNamesTheItemAndItsPopupIsHeard)
{
    Hook(kMenu, u"record", u"S");
    // The last value recorded is 0 when only an item's text changed and -1 when items were added
    // or removed. A removal names no item, so the sink gets null.
    menu->actions()[2]->setText("Exit");
    menu->addAction("Added");
    QAction* gone = menu->actions()[1];
    // removeAction takes the separator out without deleting it; it stays a child of the menu.
    menu->removeAction(gone);
    EXPECT_EQ(Taken(), (Lines{"S.OnChange(/object/test/popup, Exit, 0)", "S.OnChange(/object/test/popup, Added, -1)",
                              "S.OnChange(/object/test/popup, (null), -1)"}));
    // Emitting the signal runs the handlers without putting a menu on the screen.
    emit menu->aboutToShow();
    EXPECT_EQ(Taken(), (Lines{"program.aboutToShow", "S.OnPopup(/object/test/popup)"}));
}

TEST_F(MenuTest, ImagesAreInsertedOfEveryKindAndReadBack)
{
    const ComPtr<IVxVCLImageList> list = WrapperOf<IVxVCLImageList>(images.get());
    Hook(kImages, u"record", u"S");
    // Again cumulative, starting from three pictures: 100 is cut to the end, place 3, and 6 equals
    // the count at that point, so it appends. Unlike NewMenuItem, a negative index is refused.
    struct Row {
        const char* format;
        std::int32_t index;
        HRESULT result;
        int count;     // afterwards
        int changedAt; // the new image's place, -1 when none
    } rows[] = {
        {"ICO", 100, S_OK, 4, 3}, {"PNG", 0, S_OK, 5, 0}, {"BMP", 2, S_OK, 6, 2},
        {"JPG", 6, S_OK, 7, 6},   {"PNG", -1, E_UNEXPECTED, 7, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(list->InsertImage(row.index, PictureOf(Square(32, Qt::yellow), row.format).Get()), row.result);
        std::int32_t count = 0;
        OleCheck(list->Get_Count(&count));
        EXPECT_EQ(count, row.count);
        if (row.changedAt >= 0) {
            // The inserted squares are 32 pixels wide, so the list has scaled them to its own
            // size.
            EXPECT_EQ(images->Get(row.changedAt).size(), QSize(16, 16));
            EXPECT_EQ(images->Get(row.changedAt).pixelColor(8, 8).red(), 255);
        }
    }
    // Unknown kind and bad bytes add nothing.
    const ComPtr<TVxPicture> empty = MakeCom<TVxPicture>();
    EXPECT_EQ(list->InsertImage(0, static_cast<IVxPicture*>(empty.Get())), E_INVALIDARG);
    EXPECT_EQ(list->InsertImage(0, nullptr), E_POINTER);
    EXPECT_EQ(images->Count(), 7);
    // Each event carries the count after the insert. The three refused inserts leave no line.
    EXPECT_EQ(Taken(), (Lines{"S.OnChange(/object/test/images, 4)", "S.OnChange(/object/test/images, 5)",
                              "S.OnChange(/object/test/images, 6)", "S.OnChange(/object/test/images, 7)"}));

    // Images: a new bitmap picture each call, equal content; outside the list it fails.
    ComPtr<IVxPicture> a, b;
    // Index 1 is the original red picture: the insert at 0 moved it up by one, and the later ones
    // went in behind it.
    OleCheck(list->Get_Images(1, a.ReleaseAndGetAddressOf()));
    OleCheck(list->Get_Images(1, b.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.Get(), b.Get());
    TVxPictureType type = VxptUnknown;
    OleCheck(a->Get_PictureType(&type));
    EXPECT_EQ(type, VxptBmp);
    EXPECT_EQ(*InterfaceToObject<TVxPicture>(a.Get())->Bitmap(), *InterfaceToObject<TVxPicture>(b.Get())->Bitmap());
    EXPECT_EQ(InterfaceToObject<TVxPicture>(a.Get())->Bitmap()->pixelColor(0, 0), QColor(Qt::red));
    for (const std::int32_t bad : {-1, 7}) {
        ComPtr<IVxPicture> none;
        EXPECT_EQ(list->Get_Images(bad, none.ReleaseAndGetAddressOf()), E_UNEXPECTED);
        EXPECT_FALSE(none);
    }

    // By name: the size; a new size scales every picture.
    ByName(kImages, u"Width", DISPATCH_PROPERTYPUT, Variant(std::int32_t{24}));
    ByName(kImages, u"Height", DISPATCH_PROPERTYPUT, Variant(std::int32_t{24}));
    EXPECT_EQ(images->Get(0).size(), QSize(24, 24));
    EXPECT_EQ(ByName(kImages, u"Count", DISPATCH_PROPERTYGET).ToInt32(), 7);
    Variant result;
    EXPECT_EQ(probe->CallByName(kImages, u"Width", DISPATCH_PROPERTYPUT, Variant(std::int32_t{0}), &result),
              E_INVALIDARG);
    EXPECT_EQ(ByName(kImages, u"Masked", DISPATCH_PROPERTYGET).RawInt(), -1);
}

} // namespace
