// The factory's class table and one wrapper per object, orphaning, the
// common members and their conventions, fonts, threads, and the type library.
#include "ForeignFont.h"
#include "PluginUITestApp.h"
#include "TypeLibraryCheck.h"

#include "Components/VxComponent/VxButtonEdit.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxPlainControls.h"
#include "Components/VxComponent/VxPngSpeedButton.h"
#include "kelvo/com/VxMainLibrary.h"
#include "kelvo/skin/PngImageList.h"
#include "kelvo/pluginui/VxVCLButton.h"
#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLControls.h"
#include "platform/disp/TypeLibrary.h"
#include "platform/loop/MessageLoop.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <thread>

using namespace vx;
using namespace vx::host;

namespace {

// Tests the factory that gives Qt objects their COM wrappers, calling it directly without a
// plugin. The factory looks up the object's class, makes a wrapper on the first request and
// returns the same one afterwards, until the object dies or the factory is freed. A wrapper can
// outlive its object, so the tests look at what an orphan still answers and on which thread a
// wrapper may be used and destroyed. The last tests read the type library, which must agree with
// the interfaces that plugins call. The factory is shared by the whole process and is freed after
// each test.
class FactoryTest : public testing::Test {
protected:
    // Qt needs its application object before the first widget is made.
    static void SetUpTestSuite() { vxtest::PluginUIApp(); }
    // Drops the wrappers, so the next test starts with a new factory.
    void TearDown() override { FreeVCLComObjectFactory(); }

    // Asks for both a success code and a pointer. QueryInterface adds a reference, which the local
    // ComPtr gives back.
    static bool Answers(IUnknown* object, const IID& iid)
    {
        ComPtr<IUnknown> found;
        return Succeeded(object->QueryInterface(iid, found.VoidAddress())) && found;
    }
};

// ID, Description and the event hooks belong to the base object's interface, so a wrapper held by
// its control interface is queried for it first.
template <class I>
ComPtr<IVxVCLBaseObject> Base(const ComPtr<I>& wrapper)
{
    return QueryAs<IVxVCLBaseObject>(wrapper.Get());
}

// An object that offers only IDispatch (and the dispatch base's own interfaces).
ComPtr<IDispatch> PlainSink()
{
    // Each call makes a new object, so two calls give two different sinks.
    const ComPtr<TVxDispatchObject> object = MakeCom<TVxDispatchObject>();
    // The cast names the base through which IUnknown is reached, which settles the path when
    // several bases bring one.
    return QueryAs<IDispatch>(static_cast<IUnknown*>(static_cast<TVxInterfacedObject*>(object.Get())));
}

TEST_F(FactoryTest, ClassTablePicksTheNearestRegisteredClass)
{
    QWidget form;
    auto* button = new QPushButton("OK", &form);
    auto* edit = new QLineEdit(&form);
    auto* label = new QLabel("text", &form);
    auto* speed = new TVxPngSpeedButton(&form);
    auto* panel = new QFrame(&form);
    auto* tree = new QTreeView(&form);
    // Without Q_OBJECT this class reports the meta-object of QPushButton, so the lookup by class
    // finds the row for push buttons.
    struct TOwnButton : QPushButton {
        using QPushButton::QPushButton;
    };
    auto* subclass = new TOwnButton("Own", &form);
    auto* buttonEdit = new TVxButtonEdit(&form);
    auto* clickLabel = new TVxClickLabel(&form);
    auto* plainEdit = new TVxEdit(&form);
    auto* checkBox = new TVxCheckBox(&form);
    auto* qtCheckBox = new QCheckBox(&form);
    auto* memo = new TVxMemo(&form);
    auto* list = new TVxListBox(&form);
    auto* combo = new TVxComboBox(&form);
    QTimer timer;
    // A child on the stack works because it is declared after the form: it is destroyed first and
    // takes itself off its parent, which then does not delete it.
    QMenuBar bar(&form);
    QMenu menu;
    QAction action;
    TVxPngImageList images(16, 16);
    // The nearest class decides: QLabel derives from QFrame and QWidget, yet it answers the
    // windowless control interface. QFrame, QTreeView and Qt's own QCheckBox are expected to fall
    // back to the general windowed control.
    struct Row {
        QObject* object;
        const IID* iid; // the interface the wrapper answers; none: no wrapper
    } rows[] = {
        {button, &IVxVCLButton::iid},      {edit, &IVxVCLWinControl::iid}, {&form, &IVxVCLWinControl::iid},
        {label, &IVxVCLControl::iid},      {speed, &IVxVCLControl::iid},   {&timer, nullptr},
        {panel, &IVxVCLWinControl::iid},   {tree, &IVxVCLWinControl::iid}, {subclass, &IVxVCLButton::iid},
        {buttonEdit, &IVxVCLWinControl::iid}, {clickLabel, &IVxVCLControl::iid},
        {&bar, &IVxVCLMenu::iid},          {&menu, &IVxVCLPopupMenu::iid}, {&action, &IVxVCLMenuItem::iid},
        {&images, &IVxVCLImageList::iid},
        {plainEdit, &IVxVCLEdit::iid},     {checkBox, &IVxVCLCheckBox::iid}, {qtCheckBox, &IVxVCLWinControl::iid},
        {memo, &IVxVCLMemo::iid},          {list, &IVxVCLListBox::iid},      {combo, &IVxVCLComboBox::iid},
    };
    // The loop below compares addresses of these ids, so an interface used in a row must be listed
    // here as well, or its presence would go unchecked.
    const IID* all[] = {&IVxVCLButton::iid,    &IVxVCLWinControl::iid, &IVxVCLControl::iid, &IVxVCLMenu::iid,
                        &IVxVCLPopupMenu::iid, &IVxVCLMenuItem::iid,   &IVxVCLImageList::iid,
                        &IVxVCLEdit::iid,      &IVxVCLCheckBox::iid,   &IVxVCLMemo::iid,    &IVxVCLListBox::iid,
                        &IVxVCLComboBox::iid};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.object->metaObject()->className());
        const ComPtr<IVxVCLBaseObject> wrapper = VCLComObjectFactory().GetVCLComObject(row.object);
        // A class without a row, such as the timer, gives a null wrapper and no exception.
        if (!row.iid) {
            EXPECT_FALSE(wrapper);
            continue;
        }
        ASSERT_TRUE(wrapper);
        // Its own interface only, besides the base ones.
        for (const IID* iid : all)
            EXPECT_EQ(Answers(wrapper.Get(), *iid), iid == row.iid) << iid->ToString();
        EXPECT_TRUE(Answers(wrapper.Get(), IVxVCLWindow::iid));
        EXPECT_TRUE(Answers(wrapper.Get(), IDispatch::iid));
    }
}

TEST_F(FactoryTest, OneWrapperPerObjectAndTheFirstRegistrationWins)
{
    QPushButton button("OK");
    auto& factory = VCLComObjectFactory();
    const ComPtr<IVxVCLBaseObject> first = factory.GetVCLComObject(&button);
    ASSERT_TRUE(first);
    // Set through the first pointer and read through the second, which shows that the ID and the
    // hook are kept in one shared wrapper.
    OleCheck(first->Set_ID(u"/object/test/button"));
    OleCheck(first->HookEvent(PlainSink().Get()));
    const ComPtr<IVxVCLBaseObject> second = factory.GetVCLComObject(&button);
    EXPECT_EQ(first.Get(), second.Get());
    WideString id;
    OleCheck(second->Get_ID(&id));
    EXPECT_EQ(id, u"/object/test/button");
    EXPECT_EQ(factory.FindObjectItem(&button)->EventHookCount(), 1);

    // A second row for push buttons is ignored.
    factory.RegisterVCLClass<TVxVCLWinControl>(&QPushButton::staticMetaObject);
    // A new button is needed because the first one already has its wrapper, which would hide a
    // change in the class table.
    QPushButton other("Other");
    EXPECT_TRUE(factory.GetWrapper<IVxVCLButton>(&other));
    EXPECT_FALSE(factory.GetWrapper<IVxVCLWinControl>(&other));
}

TEST_F(FactoryTest, HookingIsByInterfacePointer)
{
    QPushButton button("OK");
    const ComPtr<IVxVCLBaseObject> w = VCLComObjectFactory().GetVCLComObject(&button);
    const ComPtr<IDispatch> sink = PlainSink();
    // Hooking null is an error, while unhooking null further down is a success that does nothing.
    EXPECT_EQ(w->HookEvent(nullptr), E_POINTER);
    OleCheck(w->HookEvent(sink.Get()));
    // The same pointer a second time is accepted but not added, so one unhook is enough to bring
    // the count to 0.
    OleCheck(w->HookEvent(sink.Get()));
    EXPECT_EQ(VCLComObjectFactory().FindObjectItem(&button)->EventHookCount(), 1);
    // A sink that was never hooked: unhooking it succeeds and must leave the hooked one in place.
    EXPECT_EQ(w->UnHookEvent(PlainSink().Get()), S_OK);
    EXPECT_EQ(w->UnHookEvent(nullptr), S_OK);
    OleCheck(w->UnHookEvent(sink.Get()));
    EXPECT_EQ(VCLComObjectFactory().FindObjectItem(&button)->EventHookCount(), 0);
}

TEST_F(FactoryTest, AWrapperOutlivingItsWidgetIsAnOrphanAndANewWidgetGetsANewOne)
{
    // Raw storage lets the test build a second button at the very address of the first. A factory
    // that looks objects up by address must have forgotten the old one by then.
    alignas(QPushButton) unsigned char place[sizeof(QPushButton)];
    auto* button = new (place) QPushButton("OK");
    const ComPtr<IVxVCLButton> orphan = WrapperOf<IVxVCLButton>(button);
    ASSERT_TRUE(orphan);
    OleCheck(Base(orphan)->Set_ID(u"/object/test/orphan"));
    OleCheck(Base(orphan)->Set_Description(u"held by a plugin"));
    OleCheck(Base(orphan)->HookEvent(PlainSink().Get()));
    // An object built with placement new is ended by calling its destructor; delete would try to
    // free the array.
    button->~QPushButton();

    // The text has content beforehand to show that a failing getter empties its out parameter.
    WideString text = u"unchanged";
    EXPECT_EQ(orphan->Get_Name(&text), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(orphan->Set_Caption(u"x"), VX_E_VCLOBJECT_DESTROYED);
    std::int32_t count = -1;
    EXPECT_EQ(orphan->Get_Left(&count), VX_E_VCLOBJECT_DESTROYED);
    // The ID, the description and the hooks are kept in the wrapper and not in the widget, so they
    // can still be answered.
    OleCheck(Base(orphan)->Get_ID(&text));
    EXPECT_EQ(text, u"/object/test/orphan");
    OleCheck(Base(orphan)->Get_Description(&text));
    EXPECT_EQ(text, u"held by a plugin");
    std::int32_t hwnd = -1;
    // Hwnd is the exception among the widget's members: it succeeds with 0 when there is no
    // widget.
    EXPECT_EQ(QueryAs<IVxVCLWindow>(orphan.Get())->Get_Hwnd(&hwnd), S_OK);
    EXPECT_EQ(hwnd, 0);
    // Reads the count from the wrapper itself, because the button by which the factory would be
    // asked is gone.
    EXPECT_EQ(static_cast<TVxVCLButton*>(orphan.Get())->EventHookCount(), 1);

    // A new widget at the same address gets a wrapper of its own.
    auto* again = new (place) QPushButton("Again");
    const ComPtr<IVxVCLButton> fresh = WrapperOf<IVxVCLButton>(again);
    ASSERT_TRUE(fresh);
    // The orphan is still held here, so its memory cannot have been reused and the two pointers
    // can be compared.
    EXPECT_NE(fresh.Get(), orphan.Get());
    OleCheck(fresh->Get_Caption(&text));
    EXPECT_EQ(text, u"Again");
    OleCheck(Base(fresh)->Get_ID(&text));
    // The new wrapper must not inherit the ID that was set for the old widget at this address.
    EXPECT_TRUE(text.empty());
    // Ended by hand, since the raw array has no destructor to do it.
    again->~QPushButton();
}

TEST_F(FactoryTest, FreeingTheFactoryGivesListsTheirOwnItemDelegatesBack)
{
    TVxListBox list;
    TVxComboBox combo;
    QStyledItemDelegate listDelegate;
    QStyledItemDelegate comboDelegate;
    // Qt does not take ownership of a delegate; these two belong to the test and stay alive
    // through the factory's life.
    list.setItemDelegate(&listDelegate);
    combo.view()->setItemDelegate(&comboDelegate);
    ASSERT_TRUE(WrapperOf<IVxVCLListBox>(&list));
    ASSERT_TRUE(WrapperOf<IVxVCLComboBox>(&combo));
    // Making the wrapper puts a delegate of its own on the list, and on the combo box's drop-down
    // view.
    EXPECT_NE(list.itemDelegate(), &listDelegate);
    EXPECT_NE(combo.view()->itemDelegate(), &comboDelegate);
    // The wrappers' delegates go with the wrappers, so the lists must get their former ones back
    // or they would point to freed objects. TearDown frees the factory once more, so a second call
    // has to work too.
    FreeVCLComObjectFactory();
    EXPECT_EQ(list.itemDelegate(), &listDelegate);
    EXPECT_EQ(combo.view()->itemDelegate(), &comboDelegate);
}

TEST_F(FactoryTest, FreeingTheFactoryLeavesTheProgramsSlotsWorking)
{
    QPushButton button("OK");
    int programClicks = 0;
    // Connected before a wrapper exists. When the wrapper goes it may cut its own connections, but
    // a blanket disconnect of the button would silence this slot.
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++programClicks; });
    ASSERT_TRUE(WrapperOf<IVxVCLButton>(&button));
    FreeVCLComObjectFactory();
    button.click();
    EXPECT_EQ(programClicks, 1);
    // A new factory makes a new wrapper; the program's slot still runs once per click.
    ASSERT_TRUE(WrapperOf<IVxVCLButton>(&button));
    // The total of 2 means one call per click, so the wrapper neither repeats nor swallows the
    // signal.
    button.click();
    EXPECT_EQ(programClicks, 2);
}

TEST_F(FactoryTest, CommonMembersFollowTheTypeConventions)
{
    QWidget form;
    auto* button = new QPushButton("OK", &form);
    const ComPtr<IVxVCLButton> b = WrapperOf<IVxVCLButton>(button);
    ASSERT_TRUE(b);

    // BOOL: any nonzero puts true, get answers -1.
    OleCheck(b->Set_Default(1));
    // Starts as false so that a getter that writes nothing would fail the check.
    WordBool flag = 0;
    OleCheck(b->Get_Default(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_TRUE(button->isDefault());
    OleCheck(b->Set_WordWrap(7));
    OleCheck(b->Get_WordWrap(&flag));
    EXPECT_EQ(flag, VARIANT_TRUE);

    // Cursor ids, negative ones too; an unknown id is refused and changes nothing.
    for (const std::int32_t id : {-21, -2, -17, -11, 0, -22}) {
        OleCheck(b->Set_Cursor(id));
        // 99 is not among the ids tried, so an out parameter left untouched would be noticed.
        std::int32_t back = 99;
        OleCheck(b->Get_Cursor(&back));
        EXPECT_EQ(back, id);
    }
    OleCheck(b->Set_Cursor(-21));
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(b->Set_Cursor(-5), E_INVALIDARG);
    // 17 is refused like -5; afterwards the widget must still show the hand set before the two
    // calls.
    EXPECT_EQ(b->Set_Cursor(17), E_INVALIDARG);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    // Cut to 16 bits: 0x1FFEB is -21.
    OleCheck(b->Set_Cursor(0x1FFEB));
    std::int32_t cursor = 0;
    OleCheck(b->Get_Cursor(&cursor));
    EXPECT_EQ(cursor, -21);

    // Text is UTF-16 unchanged, outside the BMP too.
    const WideString hint = u"\U0001F600 \u4F60\u597D";
    OleCheck(b->Set_Hint(hint));
    WideString text;
    OleCheck(b->Get_Hint(&text));
    EXPECT_EQ(text, hint);
    OleCheck(b->Set_Caption(hint));
    EXPECT_EQ(button->text(), QString::fromUtf16(hint.data(), static_cast<qsizetype>(hint.size())));

    // Values without a Qt meaning are kept on the object: every wrapper sees them.
    OleCheck(b->Set_Tag(42));
    OleCheck(b->Set_HelpType(HelpTypehtKeyword));
    // A second wrapper for the same button, reached as the form's child 0 and not through the
    // factory's one wrapper.
    const ComPtr<IVxVCLControl> direct = DirectControlWrapper(form, 0);
    std::int32_t tag = 0;
    OleCheck(direct->Get_Tag(&tag));
    EXPECT_EQ(tag, 42);
    // Starts with the other value, so the check cannot pass unless the getter writes.
    EVxVCLHelpType helpType = HelpTypehtContext;
    OleCheck(direct->Get_HelpType(&helpType));
    EXPECT_EQ(helpType, HelpTypehtKeyword);
    // Enumerations refuse values outside.
    EXPECT_EQ(b->Set_HelpType(static_cast<EVxVCLHelpType>(2)), E_INVALIDARG);
    EXPECT_EQ(b->Set_DragKind(static_cast<EVxVCLDragKind>(-1)), E_INVALIDARG);
    EXPECT_EQ(b->Set_BiDiMode(static_cast<EVxVCLBiDiMode>(4)), E_INVALIDARG);
    // Qt knows two directions, while this property has four values. The exact value must therefore
    // be stored; reading layoutDirection back could not tell this one from the other right-to-left
    // values.
    OleCheck(b->Set_BiDiMode(BiDiModebdRightToLeftReadingOnly));
    EVxVCLBiDiMode mode = BiDiModebdLeftToRight;
    OleCheck(b->Get_BiDiMode(&mode));
    EXPECT_EQ(mode, BiDiModebdRightToLeftReadingOnly);
    EXPECT_EQ(button->layoutDirection(), Qt::RightToLeft);

    // Names: a valid identifier not taken by a sibling; a refused name changes nothing.
    OleCheck(b->Set_Name(u"btnOK"));
    // Shares the parent with the first button, which makes its object name count as taken.
    auto* other = new QPushButton(&form);
    other->setObjectName("btnCancel");
    // Names are compared without regard to case, so BTNCANCEL collides with btnCancel.
    EXPECT_EQ(b->Set_Name(u"BTNCANCEL"), E_UNEXPECTED);
    // An identifier may not begin with a digit, nor contain a space as in the next check.
    EXPECT_EQ(b->Set_Name(u"1st"), E_UNEXPECTED);
    EXPECT_EQ(b->Set_Name(u"has space"), E_UNEXPECTED);
    OleCheck(b->Get_Name(&text));
    EXPECT_EQ(text, u"btnOK");

    // Geometry.
    OleCheck(b->Set_Left(12));
    OleCheck(b->Set_Width(80));
    EXPECT_EQ(button->x(), 12);
    EXPECT_EQ(button->width(), 80);
}

TEST_F(FactoryTest, TabOrderVisibilityAndEnablingAreTheControlsOwn)
{
    QWidget form;
    // Made in a row under one form, which gives them the tab order 0, 1, 2.
    QPushButton* buttons[3];
    for (int i = 0; i < 3; ++i)
        buttons[i] = new QPushButton(QString::number(i), &form);
    const ComPtr<IVxVCLButton> last = WrapperOf<IVxVCLButton>(buttons[2]);
    std::int32_t order = -1;
    OleCheck(last->Get_TabOrder(&order));
    EXPECT_EQ(order, 2);
    OleCheck(last->Set_TabOrder(0));
    OleCheck(last->Get_TabOrder(&order));
    EXPECT_EQ(order, 0);
    // The move must reach Qt's own focus chain, where the first stop after the form is now the
    // button that was last.
    EXPECT_EQ(form.nextInFocusChain(), buttons[2]);
    OleCheck(WrapperOf<IVxVCLButton>(buttons[0])->Get_TabOrder(&order));
    // Moving the last button to the front pushes the others back by one: 0, 1, 2 becomes 2, 0, 1.
    EXPECT_EQ(order, 1);
    // Past the end: last.
    OleCheck(last->Set_TabOrder(99));
    // 99 is cut to the last place instead of being refused, which is 2 with three buttons.
    OleCheck(last->Get_TabOrder(&order));
    EXPECT_EQ(order, 2);

    WordBool flag = 0;
    OleCheck(last->Set_TabStop(VARIANT_FALSE));
    // TabStop stands for the Tab bit of the focus policy.
    EXPECT_FALSE(buttons[2]->focusPolicy() & Qt::TabFocus);
    OleCheck(last->Get_TabStop(&flag));
    EXPECT_EQ(flag, VARIANT_FALSE);

    // Visible and Enabled are the control's own, whatever its parent is.
    OleCheck(last->Get_Visible(&flag));
    // The form is never shown, so Qt's isVisible would say false here. The property reports
    // whether the control itself is hidden.
    EXPECT_EQ(flag, VARIANT_TRUE);
    form.setEnabled(false);
    OleCheck(last->Get_Enabled(&flag));
    // Disabling the form makes Qt's isEnabled false for its children, but the property must still
    // report the button's own setting.
    EXPECT_EQ(flag, VARIANT_TRUE);
    // Set while the parent is disabled, when the widget looks no different. The setting must be
    // remembered, so that enabling the form again does not enable this button.
    OleCheck(last->Set_Enabled(VARIANT_FALSE));
    form.setEnabled(true);
    EXPECT_FALSE(buttons[2]->isEnabled());
    OleCheck(last->Set_Visible(VARIANT_FALSE));
    // isHidden tells an explicit hide from a parent that is not shown; isVisible would be false
    // either way.
    EXPECT_TRUE(buttons[2]->isHidden());
}

TEST_F(FactoryTest, ControlsAreFreshWrappersEveryCall)
{
    QWidget form;
    auto* button = new QPushButton("OK", &form);
    auto* label = new QLabel("label", &form);
    (void)label;
    const ComPtr<IVxVCLWinControl> w = WrapperOf<IVxVCLWinControl>(&form);
    ASSERT_TRUE(w);
    std::int32_t count = 0;
    OleCheck(w->Get_ControlCount(&count));
    // The count covers the label as well, although it has no window of its own in the wrapper's
    // terms.
    EXPECT_EQ(count, 2);
    ComPtr<IVxVCLControl> a, b;
    OleCheck(w->Get_Controls(0, a.ReleaseAndGetAddressOf()));
    OleCheck(w->Get_Controls(0, b.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(a && b);
    // Two calls with the same index give two objects, unlike the factory. An ID set on one is
    // therefore absent on the other, as the next lines check.
    EXPECT_NE(a.Get(), b.Get());
    // Such a wrapper offers the general control interface even though the child is a button.
    EXPECT_FALSE(Answers(a.Get(), IVxVCLButton::iid));
    OleCheck(Base(a)->Set_ID(u"first"));
    WideString id;
    OleCheck(Base(b)->Get_ID(&id));
    EXPECT_TRUE(id.empty());
    WideString caption;
    OleCheck(a->Get_Hint(&caption));

    ComPtr<IVxVCLControl> none;
    // Valid indexes run from 0 to count - 1, so with two children 2 is already outside, and the
    // pointer must stay null.
    EXPECT_EQ(w->Get_Controls(2, none.ReleaseAndGetAddressOf()), E_UNEXPECTED);
    EXPECT_FALSE(none);
    EXPECT_EQ(w->Get_Controls(-1, none.ReleaseAndGetAddressOf()), E_UNEXPECTED);

    // The child dies: the direct wrapper fails like an orphan.
    delete button;
    std::int32_t left = 0;
    EXPECT_EQ(a->Get_Left(&left), VX_E_VCLOBJECT_DESTROYED);
    // Qt takes a deleted child off its parent, so the count drops without help from the wrapper.
    OleCheck(w->Get_ControlCount(&count));
    EXPECT_EQ(count, 1);
}

TEST_F(FactoryTest, FontsAreBoundToTheWidgetBothWays)
{
    QPushButton button("OK");
    const ComPtr<IVxVCLButton> b = WrapperOf<IVxVCLButton>(&button);
    ComPtr<IFont> font;
    OleCheck(b->Get_Font(font.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(font);
    // Through the font into the widget.
    OleCheck(font->put_Bold(VARIANT_TRUE));
    // Size is a currency value, an integer scaled by 10,000: 180000 is 18 points.
    OleCheck(font->put_Size(180000));
    EXPECT_TRUE(button.font().bold());
    EXPECT_DOUBLE_EQ(button.font().pointSizeF(), 18.0);
    // From the widget into the font.
    QFont f = button.font();
    f.setItalic(true);
    f.setFamily("DejaVu Sans Mono");
    button.setFont(f);
    WordBool italic = 0;
    // The font object was fetched before this change. It must read the widget's current font
    // instead of a copy taken earlier.
    OleCheck(font->get_Italic(&italic));
    EXPECT_EQ(italic, VARIANT_TRUE);
    WideString name;
    OleCheck(font->get_Name(&name));
    EXPECT_EQ(name, u"DejaVu Sans Mono");
    // By name too.
    const ComPtr<IFontDisp> disp = QueryAs<IFontDisp>(font.Get());
    ASSERT_TRUE(disp);
    // RawInt shows the stored scaled integer; a conversion would give 18.
    EXPECT_EQ(DispatchInvokeByName(disp.Get(), u"Size", {}, DISPATCH_PROPERTYGET).RawInt(), 180000);
    std::int16_t weight = 0;
    OleCheck(font->get_Weight(&weight));
    // Bold corresponds to a weight of 700 or more.
    EXPECT_GE(weight, 700);
    HFONT handle = 1;
    // The font offers no native handle and says so with E_NOTIMPL, whatever the variable held.
    EXPECT_EQ(font->get_hFont(&handle), E_NOTIMPL);

    // A foreign font is copied in; an object that is no font is refused.
    const ComPtr<vxtest::TForeignFont> foreign = MakeCom<vxtest::TForeignFont>();
    OleCheck(b->Set_Font(static_cast<vxtest::IFontStubs*>(foreign.Get())));
    EXPECT_EQ(button.font().family(), "DejaVu Serif");
    EXPECT_DOUBLE_EQ(button.font().pointSizeF(), 14.0);
    // Bold here must come from the foreign font together with its strikeout, while underline stays
    // off.
    EXPECT_TRUE(button.font().bold());
    EXPECT_TRUE(button.font().strikeOut());
    EXPECT_FALSE(button.font().underline());
    std::int16_t charset = 0;
    // QFont has no charset field, so the value must be kept beside it. The font object fetched
    // earlier sees it too.
    OleCheck(font->get_Charset(&charset));
    EXPECT_EQ(charset, 134);
    const ComPtr<vxtest::TNotAFont> notAFont = MakeCom<vxtest::TNotAFont>();
    // The cast compiles, but the object does not answer as a font, so the put ends in
    // E_NOINTERFACE; null is reported separately as E_POINTER.
    EXPECT_EQ(b->Set_Font(static_cast<vxtest::IFontStubs*>(notAFont.Get())), E_NOINTERFACE);
    EXPECT_EQ(b->Set_Font(nullptr), E_POINTER);

    // Parent font: a font of its own until reset.
    WordBool parent = 0;
    OleCheck(b->Get_ParentFont(&parent));
    // Setting a font gave the button one of its own, so the property reads false until a put of
    // true gives it up.
    EXPECT_EQ(parent, VARIANT_FALSE);
    OleCheck(b->Set_ParentFont(VARIANT_TRUE));
    OleCheck(b->Get_ParentFont(&parent));
    EXPECT_EQ(parent, VARIANT_TRUE);
}

TEST_F(FactoryTest, TheFontOfAGoneWidgetFails)
{
    // On the heap, so that the test can destroy it while the font object is still held.
    auto* button = new QPushButton("OK");
    ComPtr<IFont> font;
    // The wrapper here is a temporary; the font must keep working, and later fail properly,
    // without the caller holding the wrapper.
    OleCheck(WrapperOf<IVxVCLButton>(button)->Get_Font(font.ReleaseAndGetAddressOf()));
    delete button;
    WideString name;
    // The font object has to notice that its widget is gone and return the error instead of
    // reaching into freed memory.
    EXPECT_EQ(font->get_Name(&name), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(font->put_Bold(VARIANT_TRUE), VX_E_VCLOBJECT_DESTROYED);
}

TEST_F(FactoryTest, CallsFromAnotherThreadAreRefused)
{
    QPushButton button("OK");
    const ComPtr<IVxVCLButton> b = WrapperOf<IVxVCLButton>(&button);
    ComPtr<IFont> font;
    OleCheck(b->Get_Font(font.ReleaseAndGetAddressOf()));
    // These start as S_OK, so a call that did not run would fail its check below.
    HRESULT name = S_OK, id = S_OK, byName = S_OK, fontName = S_OK;
    std::thread worker([&] {
        WideString text;
        name = b->Get_Caption(&text);
        fontName = font->get_Name(&text);
        // The ID needs no widget, yet the call is refused as well: the rule covers the wrapper and
        // not just access to Qt.
        id = Base(b)->Set_ID(u"x");
        Variant result;
        byName = DispatchCallByName(b.Get(), u"Caption", {}, &result);
    });
    // The worker writes to locals of this function. Joining before the checks keeps them alive and
    // makes the results visible here.
    worker.join();
    EXPECT_EQ(name, RPC_E_WRONG_THREAD);
    EXPECT_EQ(id, RPC_E_WRONG_THREAD);
    EXPECT_EQ(byName, RPC_E_WRONG_THREAD);
    EXPECT_EQ(fontName, RPC_E_WRONG_THREAD);
}

// A plugin's worker may drop the last reference of a wrapper; the wrapper
// belongs to the main thread (its watch of the object's events, its
// connections), so it goes there, at the loop's next turn.
TEST_F(FactoryTest, AWrapperReleasedLastOnAWorkerGoesOnTheMainThread)
{
    // Made on this thread before the worker lets go of the wrapper, since the deletion is handed
    // to this loop.
    MessageLoop loop;
    struct TProbe : TVxVCLComObject {
        explicit TProbe(QObject* control, std::thread::id& goneOn) : TVxVCLComObject(control), FGoneOn(goneOn)
        {
            // Watching the button's events ties the wrapper to the widget's thread, where that
            // watch has to be ended again.
            WatchEvents();
        }
        // Notes the thread on which the destructor runs, which is what this test is about.
        ~TProbe() override { FGoneOn = std::this_thread::get_id(); }
        std::thread::id& FGoneOn;
    };
    QPushButton button("OK");
    // A default thread id belongs to no thread, so it can stand for "not destroyed yet".
    std::thread::id goneOn;
    ComPtr<TProbe> probe = MakeCom<TProbe>(&button, goneOn);
    // The worker holds the one reference and drops it; join returns after the release, when the
    // deletion is waiting but has not run.
    std::thread([&] { probe.Reset(); }).join();
    EXPECT_EQ(goneOn, std::thread::id()) << "not on the worker";
    loop.ProcessMessages();
    // Deleted by the loop's turn, and on the thread that runs it.
    EXPECT_EQ(goneOn, std::this_thread::get_id());
    button.click(); // its events reach no wrapper any more
}

// Until that turn the wrapper still watches its button and listens to it;
// neither an event nor a signal of the button takes its count back up from
// zero (which deleted it twice: where that reference went, and again when
// the posted deletion ran).
TEST_F(FactoryTest, AWrapperWaitingForItsDeletionHearsNothingMore)
{
    MessageLoop loop;
    struct TProbe : TVxVCLButton {
        TProbe(QObject* control, int& deleted) : TVxVCLButton(control), FDeleted(deleted) {}
        // Counts deletions, so a second run of the destructor would be seen as 2.
        ~TProbe() override { ++FDeleted; }
        int& FDeleted;
    };
    struct Case {
        const char* name;
        // What happens to the button between the last release on the worker and the loop's next
        // turn.
        std::function<void(QPushButton&)> meanwhile;
    };
    const Case cases[] = {
        {"an event of its button",
         [](QPushButton& button) {
             // Sent directly, so the wrapper's watch meets it at once while the count is already
             // zero.
             QResizeEvent resize(QSize(80, 20), QSize(60, 20));
             QCoreApplication::sendEvent(&button, &resize);
         }},
        {"its button's click", [](QPushButton& button) { button.click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own button and counter. The button is declared before the probe and
        // outlives it.
        QPushButton button("OK");
        int deleted = 0;
        ComPtr<TProbe> probe = MakeCom<TProbe>(&button, deleted);
        // A sink makes the wrapper fire its events.
        ASSERT_EQ(probe->HookEvent(PlainSink().Get()), S_OK);
        std::thread([&] { probe.Reset(); }).join();
        c.meanwhile(button);
        // Still 0: handling the event must not take a reference and give it back, since that would
        // delete the wrapper on the spot.
        EXPECT_EQ(deleted, 0);
        loop.ProcessMessages();
        // One deletion, by the posted request.
        EXPECT_EQ(deleted, 1);
    }
}

TEST_F(FactoryTest, HwndIsTheNativeWindowOfWindowedControlsOnly)
{
    QWidget form;
    auto* button = new QPushButton("OK", &form);
    auto* label = new QLabel("label", &form);
    auto* sibling = new QPushButton("Other", &form);
    std::int32_t hwnd = 0;
    OleCheck(QueryAs<IVxVCLWindow>(WrapperOf<IVxVCLBaseObject>(label).Get())->Get_Hwnd(&hwnd));
    // A label is a windowless control here, so it answers 0 and gets no native window.
    EXPECT_EQ(hwnd, 0);
    // Checked before the button is asked: wrapping it and asking its neighbour must not make its
    // window native. Reading Hwnd does that.
    EXPECT_FALSE(button->testAttribute(Qt::WA_NativeWindow));
    OleCheck(QueryAs<IVxVCLWindow>(WrapperOf<IVxVCLBaseObject>(button).Get())->Get_Hwnd(&hwnd));
    // The handle is cast to unsigned first. A value with its top bit set would otherwise be
    // sign-extended when widened to WId and would not compare equal.
    EXPECT_EQ(static_cast<WId>(static_cast<std::uint32_t>(hwnd)), button->winId());
    // By default Qt makes the siblings of a native widget native as well; asking for one handle
    // must not spread to the others.
    EXPECT_FALSE(sibling->testAttribute(Qt::WA_NativeWindow));
}

TEST_F(FactoryTest, ByNameAndEarlyBoundReachTheSameMembers)
{
    QPushButton button("OK");
    const ComPtr<IVxVCLButton> b = WrapperOf<IVxVCLButton>(&button);
    Variant caption(u"By name");
    // The argument is passed as a span over one Variant. The name in lower case must reach the
    // same member as Set_Caption.
    DispatchInvokeByName(b.Get(), u"caption", std::span<Variant>(&caption, 1), DISPATCH_PROPERTYPUT);
    EXPECT_EQ(button.text(), "By name");
    EXPECT_EQ(DispatchInvokeByName(b.Get(), u"Enabled", {}, DISPATCH_PROPERTYGET).ToInt32(), -1);
    // Through the base object's IDispatch the wrapper interface answers too.
    const ComPtr<IVxVCLBaseObject> base = QueryAs<IVxVCLBaseObject>(b.Get());
    EXPECT_EQ(DispatchInvokeByName(base.Get(), u"Caption", {}, DISPATCH_PROPERTYGET).ToString(), u"By name");
}

TEST(PluginUITypeLibrary, EveryInterfaceHasItsMembersAndDispatchIds)
{
    // The first list gives the member count of each interface, where an event interface with 0 is
    // still expected to exist. The second picks members and their dispatch ids: 0x3E9 is 1001 and
    // 0x7D1 is 2001. Plugins built against the type library call by these numbers, so an inserted
    // or moved member that shifts them would break such plugins.
    vxtest::ExpectTypeLibrary(
        {
            {IVxVCLControl::iid, 22}, {IVxVCLEVENTControl::iid, 0}, {IVxVCLWinControl::iid, 24},
            {IVxVCLEVENTWinControl::iid, 0}, {IVxVCLImageList::iid, 25}, {IVxVCLEVENTImageList::iid, 1},
            {IVxVCLMenuItem::iid, 38}, {IVxVCLEVENTMenuItem::iid, 4}, {IVxVCLMenu::iid, 5},
            {IVxVCLEVENTMenu::iid, 0}, {IVxVCLPopupMenu::iid, 24}, {IVxVCLEVENTPopupMenu::iid, 2},
            {IVxVCLButton::iid, 59}, {IVxVCLEVENTButton::iid, 16}, {IVxVCLBaseObject::iid, 6},
            {IVxVCLWindow::iid, 1}, {IVxVCLEdit::iid, 87}, {IVxVCLEVENTEdit::iid, 18}, {IVxVCLMemo::iid, 90},
            {IVxVCLEVENTMemo::iid, 18}, {IVxVCLCheckBox::iid, 69}, {IVxVCLEVENTCheckBox::iid, 16},
            {IVxVCLListBox::iid, 92}, {IVxVCLEVENTListBox::iid, 22}, {IVxVCLComboBox::iid, 90},
            {IVxVCLEVENTComboBox::iid, 20},
        },
        {
            {IVxVCLBaseObject::iid, u"HookEvent", 0x3E9}, {IVxVCLBaseObject::iid, u"Description", 0x7D2},
            {IVxVCLWindow::iid, u"Hwnd", 0x7D1}, {IVxVCLControl::iid, u"HelpContext", 0x7DB},
            {IVxVCLWinControl::iid, u"Controls", 0x7E7}, {IVxVCLButton::iid, u"Caption", 0x7E0},
            {IVxVCLButton::iid, u"WordWrap", 0x7F1}, {IVxVCLEVENTButton::iid, u"OnClick", 0x7F2},
            {IVxVCLEVENTButton::iid, u"OnStartDrag", 0x801}, {IVxVCLImageList::iid, u"InsertImage", 0x3E9},
            {IVxVCLImageList::iid, u"ShareImages", 0x7DB}, {IVxVCLImageList::iid, u"Images", 0x7E8},
            {IVxVCLMenuItem::iid, u"Visible", 0x7E4}, {IVxVCLMenuItem::iid, u"NewMenuItem", 0x3E9},
            {IVxVCLMenuItem::iid, u"Items", 0x7F4}, {IVxVCLMenu::iid, u"Items", 0x7D3},
            {IVxVCLPopupMenu::iid, u"TrackButton", 0x7DE}, {IVxVCLEVENTPopupMenu::iid, u"OnPopup", 0x7E0},
            {IVxVCLEVENTMenuItem::iid, u"OnMeasureItem", 0x7E8}, {IVxVCLEVENTImageList::iid, u"OnChange", 0x7DA},
            {IVxVCLEdit::iid, u"Visible", 0x7FF}, {IVxVCLEVENTEdit::iid, u"OnDblClick", 0x803},
            {IVxVCLEVENTEdit::iid, u"OnStartDrag", 0x811}, {IVxVCLMemo::iid, u"Lines", 0x7F1},
            {IVxVCLMemo::iid, u"WordWrap", 0x801}, {IVxVCLEVENTMemo::iid, u"OnStartDrag", 0x813},
            {IVxVCLCheckBox::iid, u"WordWrap", 0x7F6}, {IVxVCLEVENTCheckBox::iid, u"OnStartDrag", 0x806},
            {IVxVCLListBox::iid, u"Items", 0x7F5}, {IVxVCLListBox::iid, u"Visible", 0x802},
            {IVxVCLEVENTListBox::iid, u"OnMeasureItem", 0x813}, {IVxVCLEVENTListBox::iid, u"OnStartDrag", 0x818},
            {IVxVCLComboBox::iid, u"Text", 0x7FF}, {IVxVCLComboBox::iid, u"Items", 0x815},
            {IVxVCLEVENTComboBox::iid, u"OnSelect", 0x812}, {IVxVCLEVENTComboBox::iid, u"OnStartDrag", 0x814},
        });
}

} // namespace

// The enumerations of the wrappers' properties, as plugins read them from the
// program's type library: found by GUID, named, with each value's name and ordinal.
TEST(PluginUITypeLibrary, EnumerationsAreDescribedByTheirGuids)
{
    // This is the program's own main library, as opposed to the small ones that the test plugins
    // carry.
    ITypeLib* lib = VxMainLibraryTypeLibrary();
    struct Row {
        const char* guid;
        const char16_t* name;
        std::vector<const char16_t*> values; // in ordinal order from 0
    } rows[] = {
        {"{FB180B0A-F050-4BA9-8554-322767F09966}", u"EVxVCLAlignment",
         {u"AlignmenttaLeftJustify", u"AlignmenttaRightJustify", u"AlignmenttaCenter"}},
        {"{43D31A14-098B-4F75-BCBA-132D95A377E2}", u"EVxVCLScrollStyle",
         {u"ScrollStylessNone", u"ScrollStylessHorizontal", u"ScrollStylessVertical", u"ScrollStylessBoth"}},
        {"{449ECAD4-1192-47BE-B7EF-6FD4E42D0BC5}", u"EVxVCLLeftRight",
         {u"LeftRighttaLeftJustify", u"LeftRighttaRightJustify"}},
        {"{E7B7CA15-9924-4613-96DD-29EA4EF10BD5}", u"EVxVCLCheckBoxState",
         {u"CheckBoxStatecbUnchecked", u"CheckBoxStatecbChecked", u"CheckBoxStatecbGrayed"}},
        {"{8EBD8835-12C7-4CC3-93E5-45277442644F}", u"EVxVCLListBoxStyle",
         {u"ListBoxStylelbStandard", u"ListBoxStylelbOwnerDrawFixed", u"ListBoxStylelbOwnerDrawVariable",
          u"ListBoxStylelbVirtual", u"ListBoxStylelbVirtualOwnerDraw"}},
        {"{787A27B1-0E47-496B-9BC6-BFE93BD6C7DB}", u"EVxVCLComboBoxStyle",
         {u"ComboBoxStylecsDropDown", u"ComboBoxStylecsSimple", u"ComboBoxStylecsDropDownList",
          u"ComboBoxStylecsOwnerDrawFixed", u"ComboBoxStylecsOwnerDrawVariable"}},
        {"{B9C0CD76-A3CE-4A32-839E-4D97C078A8E8}", u"EVxVCLToolButtonStyle",
         {u"ToolButtonStyletbsButton", u"ToolButtonStyletbsCheck", u"ToolButtonStyletbsDropDown",
          u"ToolButtonStyletbsSeparator", u"ToolButtonStyletbsDivider"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.guid);
        const GUID guid = *GUID::Parse(row.guid);
        ITypeInfo* info = nullptr;
        // Found by GUID and not by name, so the name can be checked separately below.
        ASSERT_EQ(lib->GetTypeInfoOfGuid(guid, &info), S_OK);
        TypeAttr attr{};
        OleCheck(info->GetTypeAttr(&attr));
        EXPECT_EQ(attr.kind, TypeKind::Enum);
        EXPECT_EQ(attr.name, row.name);
        EXPECT_EQ(attr.guid, guid);
        // Stops the test on a mismatch, because the loop runs to memberCount and uses it to index
        // the expected values.
        ASSERT_EQ(attr.memberCount, row.values.size());
        for (std::uint32_t i = 0; i < attr.memberCount; ++i) {
            const MemberDesc* value = nullptr;
            ASSERT_EQ(info->GetMember(i, &value), S_OK);
            EXPECT_EQ(WideString(value->name), row.values[i]);
            // The dispatch id of a constant is its ordinal. Putting a value in the middle would
            // renumber the ones after it.
            EXPECT_EQ(value->dispid, static_cast<DISPID>(i));
            EXPECT_EQ(value->kind, MemberKind::Constant);
            const WideString name = row.values[i];
            // Starts at -1 because 0 is a valid answer: the first value would otherwise pass even
            // if nothing were written.
            DISPID found = -1;
            EXPECT_EQ(info->GetIDsOfNames(&name, 1, &found), S_OK);
            EXPECT_EQ(found, static_cast<DISPID>(i));
        }
        // A value is read, never called.
        int dummy = 0;
        EXPECT_EQ(info->Invoke(&dummy, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
                  DISP_E_MEMBERNOTFOUND);
    }
}
