// The test plugin drives the program's forms by name and through their
// interface: window properties, icons both ways, the active control, and the
// form's events after the program's own handling (its refusal to close holds).
#include "PropertyTable.h"
#include "TestPictures.h"
#include "TypeLibraryCheck.h"

#include "kelvo/base/Form.h"
#include "kelvo/com/VxMainLibrary.h"
#include "platform/disp/TypeLibrary.h"
#include "kelvo/pluginui/VxVCLForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace vx;
using namespace vx::host;
using Lines = std::vector<std::string>;
using vxtest::I4;
using vxtest::IVxUITestProbe;

namespace {

// The id the form is filed under. The recording sink prints the same text as the first argument of
// its lines, so the expected lines in the tests below spell it out.
constexpr const char16_t* kForm = u"/object/test/form";

// A form of the program whose own close handler may refuse, noting itself.
class TClosingForm : public TVxForm {
public:
    // Both pointers are borrowed and must outlive the form. The flag is taken by address, so a
    // test can change the answer between one close and the next.
    TClosingForm(IVxUITestProbe* probe, const bool* refuse) : FProbe(probe), FRefuse(refuse) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Noted before the event is accepted or ignored, so the program's line stands ahead of
        // whatever the sinks record for the same close.
        OleCheck(FProbe->Note(*FRefuse ? u"program.close refused" : u"program.close"));
        if (*FRefuse)
            event->ignore();
        else
            TVxForm::closeEvent(event);
    }

private:
    IVxUITestProbe* FProbe;
    const bool* FRefuse;
};

// Gives each test a fresh, hidden form, filed under kForm and already tied to the probe and to the
// refuse flag.
class FormTest : public vxtest::PropertyTableFixture {
protected:
    void SetUp() override
    {
        PropertyTableFixture::SetUp();
        // A fatal failure in the base only returns from the base's SetUp, so it has to be asked
        // for here before the probe is used.
        if (HasFatalFailure())
            return;
        form = std::make_unique<TClosingForm>(probe.Get(), &refuse);
        // A size that differs from the 220 by 130 and the 300 by 200 the tests set later, so those
        // changes are real ones.
        form->resize(200, 120);
        File(form.get(), kForm);
    }
    void TearDown() override
    {
        // The form keeps a plain pointer to the probe, so it goes before the base is torn down.
        // Resetting again is harmless where a test has already destroyed it.
        form.reset();
        PropertyTableFixture::TearDown();
    }

    // Runs one named step of the probe on the form and returns its text. The result code goes
    // through OleCheck, so this suits steps that must succeed; a test that expects a failing code
    // calls the probe itself.
    WideString Step(const WideString& step)
    {
        WideString answer;
        OleCheck(probe->Early(kForm, step, &answer));
        return answer;
    }
    ComPtr<IVxVCLForm> Early() const { return WrapperOf<IVxVCLForm>(form.get()); }

    std::unique_ptr<TClosingForm> form;
    // The form reads this through its address at every close; a test sets it before calling
    // close().
    bool refuse = false;
};

TEST(FormTypes, ClassRowsAndTypeLibrary)
{
    // This test does not use the fixture, and Qt needs its application object before the first
    // widget is built.
    vxtest::PluginUIApp();
    TVxForm programForm;
    QDialog dialog;
    QMainWindow main;
    // The program's own form class and two plain Qt window classes must all get a form wrapper.
    for (QObject* object : std::initializer_list<QObject*>{&programForm, &dialog, &main}) {
        SCOPED_TRACE(object->metaObject()->className());
        const ComPtr<IVxVCLBaseObject> wrapper = VCLComObjectFactory().GetVCLComObject(object);
        ASSERT_TRUE(wrapper);
        // The wrapper answers for the form interface and refuses the two control interfaces. The
        // expected result comes from comparing addresses, which works because the list holds the
        // very address it is compared with.
        for (const IID* iid : {&IVxVCLForm::iid, &IVxVCLWinControl::iid, &IVxVCLControl::iid}) {
            ComPtr<IUnknown> found;
            EXPECT_EQ(Succeeded(wrapper->QueryInterface(*iid, found.VoidAddress())), iid == &IVxVCLForm::iid);
        }
    }
    // Runs while the three windows still exist, since they are locals that live to the end of the
    // test.
    FreeVCLComObjectFactory();

    // The numbers from OnActivate (0x80D) to OnUnDock (0x82E) span 34 values, the same figure as
    // in that interface's row of the first table.
    vxtest::ExpectTypeLibrary(
        {
            {IVxVCLForm::iid, 102u}, {IVxVCLEVENTForm::iid, 34u},
        },
        {
            {IVxVCLForm::iid, u"ActiveControl", 0x7DF}, {IVxVCLForm::iid, u"Icon", 0x7FC},
            {IVxVCLForm::iid, u"WindowMenu", 0x80C}, {IVxVCLEVENTForm::iid, u"OnActivate", 0x80D},
            {IVxVCLEVENTForm::iid, u"OnHelp", 0x81F}, {IVxVCLEVENTForm::iid, u"OnUnDock", 0x82E},
        });
}

// Out-of-range input is narrowed before it is judged: BorderStyle 257 is 0x101 and reads back as
// 1, and AlphaBlendValue 0x180 reads back as 0x80. A value still unknown after that, such as
// BorderStyle 6 or WindowState 3, is refused and the earlier value stays. True reads back as -1,
// whatever nonzero number was put.
TEST_F(FormTest, PropertiesMapToTheWindow)
{
    // A row holds the property, the value put, the expected result code, the number and text read
    // back, and a check on the window itself. The rows share one form, so their order matters: the
    // refused BorderStyle 6 reads back the 2 of the row before it, and AlphaBlendValue leaves the
    // opacity at 1.0 until AlphaBlend is turned on, when 0x80 / 255 gives about 0.502. Color has
    // red in its low byte, so 0x0000FF is pure red.
    CheckRows(kForm, {
        {u"Caption", Variant(WideString(u"Form \U0001F600")), S_OK, 0, u"Form \U0001F600",
         [&] { return form->windowTitle() == QString::fromUtf8("Form \xF0\x9F\x98\x80"); }},
        {u"ClientWidth", I4(220), S_OK, 220, nullptr, [&] { return form->width() == 220; }},
        {u"ClientHeight", I4(130), S_OK, 130, nullptr, [&] { return form->height() == 130; }},
        {u"Visible", I4(1), S_OK, -1, nullptr, [&] { return form->isVisible() && !form->isModal(); }},
        {u"Visible", I4(0), S_OK, 0, nullptr, [&] { return form->isHidden(); }},
        {u"BorderStyle", I4(0), S_OK, 0,
         nullptr, [&] { return form->windowFlags().testFlag(Qt::FramelessWindowHint); }},
        {u"BorderStyle", I4(4), S_OK, 4,
         nullptr, [&] { return (form->windowFlags() & Qt::WindowType_Mask) == Qt::Tool; }},
        {u"BorderStyle", I4(257), S_OK, 1,
         nullptr, [&] { return form->minimumSize() == form->maximumSize() && !form->windowFlags().testFlag(Qt::Tool); }},
        {u"BorderStyle", I4(2), S_OK, 2, nullptr, [&] { return form->minimumSize() != form->maximumSize(); }},
        {u"BorderStyle", I4(6), E_INVALIDARG, 2},
        {u"FormStyle", I4(3), S_OK, 3,
         nullptr, [&] { return form->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }},
        {u"FormStyle", I4(0), S_OK, 0,
         nullptr, [&] { return !form->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }},
        {u"AlphaBlendValue", I4(0x180), S_OK, 0x80, nullptr, [&] { return form->windowOpacity() == 1.0; }},
        {u"AlphaBlend", I4(1), S_OK, -1,
         nullptr, [&] { return std::abs(form->windowOpacity() - 0x80 / 255.0) < 0.01; }},
        {u"AlphaBlend", I4(0), S_OK, 0, nullptr, [&] { return form->windowOpacity() == 1.0; }},
        {u"WindowState", I4(2), S_OK, 2, nullptr, [&] { return form->windowState() == Qt::WindowMaximized; }},
        {u"WindowState", I4(0), S_OK, 0, nullptr, [&] { return form->windowState() == Qt::WindowNoState; }},
        {u"WindowState", I4(3), E_INVALIDARG, 0},
        {u"Position", I4(4), S_OK, 4},
        {u"Color", I4(0x0000FF), S_OK, 0xFF,
         nullptr, [&] { return form->palette().color(QPalette::Window) == QColor(255, 0, 0); }},
        {u"BorderWidth", I4(6), S_OK, 6, nullptr, [&] { return form->contentsMargins().left() == 6; }},
        {u"HelpFile", Variant(WideString(u"kelvo.help")), S_OK, 0, u"kelvo.help"},
        {u"KeyPreview", I4(1), S_OK, -1},
        {u"SnapBuffer", I4(4), S_OK, 4},
        {u"Enabled", I4(0), S_OK, 0, nullptr, [&] { return !form->isEnabled(); }},
    });
    // Compared with the form rather than a fixed number, because the value depends on the screen
    // the test runs on.
    EXPECT_EQ(ByName(kForm, u"PixelsPerInch", DISPATCH_PROPERTYGET).ToInt32(), form->logicalDpiY());
}

TEST_F(FormTest, ObjectPropertiesAndTheActiveControl)
{
    // An object property with nothing behind it reads as a null object. WindowMenu belongs in this
    // list only because its action is linked further down.
    for (const char16_t* empty : {u"ActiveControl", u"ObjectMenuItem", u"PopupMenu", u"WindowMenu"}) {
        SCOPED_TRACE(WideToUtf8(empty));
        EXPECT_FALSE(ByName(kForm, empty, DISPATCH_PROPERTYGET).ToUnknown());
    }
    QAction windows;
    LinkToolObject(*form, kFormWindowMenuKey, &windows);
    const ComPtr<IUnknown> a = ByName(kForm, u"WindowMenu", DISPATCH_PROPERTYGET).ToUnknown();
    ASSERT_TRUE(a);
    // Two reads must give one and the same object. The first reference is still held during the
    // second read, so equal addresses cannot come from reused memory.
    EXPECT_EQ(a.Get(), ByName(kForm, u"WindowMenu", DISPATCH_PROPERTYGET).ToUnknown().Get());

    // A focused button: its factory wrapper is a button's, so a direct windowed-control wrapper.
    auto* button = new QPushButton("OK", form.get());
    button->setToolTip("the button");
    auto* edit = new QLineEdit(form.get());
    edit->setToolTip("the edit");
    form->show();
    // Showing the form is not enough to make a control active; neither child has been given the
    // focus yet.
    EXPECT_EQ(Step(u"activecontrol"), u"none");
    button->setFocus();
    // The fields are the control's id, its tool tip, and whether two reads gave the same wrapper.
    // The button was never filed, hence "(no id)"; the edit below is filed first and so answers
    // with its id.
    EXPECT_EQ(Step(u"activecontrol"), u"(no id)|the button|two");
    // A focused edit: the factory's windowed-control wrapper, the same each time.
    File(edit, u"/object/test/edit");
    edit->setFocus();
    EXPECT_EQ(Step(u"activecontrol"), u"/object/test/edit|the edit|same");
}

TEST_F(FormTest, IconsBothWays)
{
    // Without an icon of its own: an icon picture with an empty stream, a new one each time.
    EXPECT_EQ(Step(u"icon"), u"5|two|0");
    const ComPtr<IVxVCLForm> early = Early();
    ASSERT_EQ(early->Set_Icon(vxtest::PictureOf(vxtest::Square(32, Qt::blue), "BMP").Get()), S_OK);
    // This attribute is set only when a widget has an icon of its own, which tells it from one
    // taken over from the application.
    EXPECT_TRUE(form->testAttribute(Qt::WA_SetWindowIcon));
    EXPECT_EQ(form->windowIcon().pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::blue));
    // A second picture, in another format and size, replaces the first. The centre pixel is read
    // at the picture's own size, so scaling does not affect the colour.
    ASSERT_EQ(early->Set_Icon(vxtest::PictureOf(vxtest::Square(16, Qt::green), "ICO").Get()), S_OK);
    EXPECT_EQ(form->windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::green));
    // Only the start is compared and the last field just has to differ from 0, so the test does
    // not depend on how long the stored icon turns out.
    const WideString icon = Step(u"icon");
    EXPECT_TRUE(icon.starts_with(u"5|two|")) << WideToUtf8(icon);
    EXPECT_NE(icon, u"5|two|0");
    // A picture of no known kind, or none: refused, the icon stays.
    const ComPtr<TVxPicture> unknown = MakeCom<TVxPicture>();
    EXPECT_EQ(early->Set_Icon(static_cast<IVxPicture*>(unknown.Get())), E_INVALIDARG);
    EXPECT_EQ(early->Set_Icon(nullptr), E_POINTER);
    EXPECT_EQ(form->windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::green));
}

TEST_F(FormTest, EventsReachSinksAfterTheProgramWhichMayRefuseToClose)
{
    form->show();
    // Hooked after the form is shown, so showing it adds no lines. "F" becomes the prefix of the
    // sink's lines and sets them apart from the program's own.
    Hook(kForm, u"record", u"F");
    refuse = true;
    form->close();
    EXPECT_TRUE(form->isVisible());
    // The sinks hear the query with 0 for the refused close, and neither OnHide nor OnClose
    // follows. Taken also empties the record, so each later comparison sees only what came after.
    EXPECT_EQ(Taken(), (Lines{"program.close refused", "F.OnCloseQuery(/object/test/form, 0)"}));

    // sendEvent delivers before it returns, so the recorded order is the order of handling. The
    // down and up events carry the key code, 65 for A, while OnKeyPress carries the typed
    // character.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(form.get(), &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(form.get(), &up);
    // Every key press is offered as a shortcut first.
    EXPECT_EQ(Taken(), (Lines{"F.OnShortCut(/object/test/form, 0)", "F.OnKeyDown(/object/test/form, 65)",
                              "F.OnKeyPress(/object/test/form, a)", "F.OnKeyUp(/object/test/form, 65)"}));

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), form->mapToGlobal(QPointF(5, 6)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &press);
    // By the time of a release the button is no longer held, hence NoButton as the state. The
    // click is heard between the press and OnMouseUp.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 6), form->mapToGlobal(QPointF(5, 6)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &release);
    EXPECT_EQ(Taken(), (Lines{"F.OnMouseDown(/object/test/form, 5, 6)", "F.OnClick(/object/test/form)",
                              "F.OnMouseUp(/object/test/form, 5, 6)"}));

    // Set ahead of the resize so OnConstrainedResize has limits to report: 50 and 40 as the
    // minimum, and 0, 0 for the maximum this test leaves unset.
    form->setMinimumSize(50, 40);
    form->resize(300, 200);
    QApplication::sendPostedEvents(form.get());
    Lines resized = Taken();
    // How many paints come with a resize depends on the platform, so they are left out of the
    // comparison.
    std::erase_if(resized, [](const std::string& line) { return line.find("OnPaint") != std::string::npos; });
    EXPECT_EQ(resized, (Lines{"F.OnCanResize(/object/test/form, 300, 200, -1)",
                              "F.OnConstrainedResize(/object/test/form, 50, 40, 0, 0)",
                              "F.OnResize(/object/test/form)"}));

    // Help: the program's answer, false without a handler; the sinks hear the request.
    bool callHelp = true;
    // Without a handler the flag passes through unchanged and the sinks hear it as -1. The command
    // 0x10003 reaches them as 3, its low 16 bits.
    EXPECT_FALSE(FormHelp(*form, 0x10003, 7, callHelp));
    SetFormHelpHandler(*form, [](std::int32_t, std::int32_t, bool& call) {
        call = false;
        return true;
    });
    // The handler runs before the sinks: it clears the flag, and their line already shows 0.
    EXPECT_TRUE(FormHelp(*form, 3, 8, callHelp));
    EXPECT_FALSE(callHelp);
    EXPECT_EQ(Taken(), (Lines{"F.OnHelp(/object/test/form, 3, 7, -1)", "F.OnHelp(/object/test/form, 3, 8, 0)"}));

    refuse = false;
    form->close();
    EXPECT_FALSE(form->isVisible());
    // An accepted close reports the hiding first, then the query with -1, then OnClose.
    EXPECT_EQ(Taken(), (Lines{"program.close", "F.OnHide(/object/test/form)", "F.OnCloseQuery(/object/test/form, -1)",
                              "F.OnClose(/object/test/form)"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(FormTest, ActivationPaintShortcutAndWheelEventsReachSinks)
{
    form->show();
    // Showing a form leaves events in the queue. They are delivered before the hook and the record
    // is emptied after it, so only the events sent by hand are compared.
    QApplication::sendPostedEvents();
    Hook(kForm, u"record", u"F");
    Taken();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(form.get(), &activate);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(form.get(), &deactivate);
    QPaintEvent paint(QRect(0, 0, 10, 10));
    QApplication::sendEvent(form.get(), &paint);
    QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_B, Qt::ControlModifier);
    // A new event starts out accepted. Ignoring it first makes it arrive unclaimed, the way Qt
    // sends its own shortcut offers.
    shortcut.ignore();
    QApplication::sendEvent(form.get(), &shortcut);
    const QPointF at(5, 6);
    // Each wheel event gives OnMouseWheel with the full delta and then one event for its
    // direction: -240 is two steps of 120 but still a single OnMouseWheelDown.
    for (const int delta : {120, -240}) {
        QWheelEvent wheel(at, form->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.get(), &wheel);
    }
    Lines heard = Taken();
    EXPECT_EQ(heard, (Lines{"F.OnActivate(/object/test/form)", "F.OnDeactivate(/object/test/form)",
                            "F.OnPaint(/object/test/form)", "F.OnShortCut(/object/test/form, 0)",
                            "F.OnMouseWheel(/object/test/form, 120, 0)", "F.OnMouseWheelUp(/object/test/form, 0)",
                            "F.OnMouseWheel(/object/test/form, -240, 0)",
                            "F.OnMouseWheelDown(/object/test/form, 0)"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(FormTest, TheRightButtonGivesNoClick)
{
    // The form is never shown here; events sent directly reach a hidden widget too.
    Hook(kForm, u"record", u"F");
    const QPointF at(5, 6);
    QMouseEvent press(QEvent::MouseButtonPress, at, form->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(form.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, form->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(form.get(), &release);
    EXPECT_EQ(Taken(), (Lines{"F.OnMouseDown(/object/test/form, 5, 6)", "F.OnMouseUp(/object/test/form, 5, 6)"}));
}

TEST_F(FormTest, AGoneFormIsHeardGoingAndThenFails)
{
    Hook(kForm, u"record", u"F");
    form.reset();
    // Destroying the form gives the sinks this one line and no close or hide events, as the form
    // was never shown.
    EXPECT_EQ(Taken(), (Lines{"F.OnDestroy(/object/test/form)"}));
    Variant result;
    // The id outlives the form: reading, writing and the early-bound call all report a destroyed
    // object.
    EXPECT_EQ(probe->CallByName(kForm, u"Caption", DISPATCH_PROPERTYGET, {}, &result), VX_E_VCLOBJECT_DESTROYED);
    EXPECT_EQ(probe->CallByName(kForm, u"Visible", DISPATCH_PROPERTYPUT, I4(1), &result), VX_E_VCLOBJECT_DESTROYED);
    WideString answer;
    // Called on the probe directly, since Step would hand the failing code to OleCheck instead of
    // returning it.
    EXPECT_EQ(probe->Early(kForm, u"icon", &answer), VX_E_VCLOBJECT_DESTROYED);
}

} // namespace
