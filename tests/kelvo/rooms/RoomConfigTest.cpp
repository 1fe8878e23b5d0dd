// "Room config", "Access level" and "register room" on Qt's offscreen
// platform without a login: the maximum's clamp, the password check, users
// added from the picker, menu changes and removal in the users list, the
// missing name, and the access level's buttons for each pair of affiliations.
#include "RoomsGuiFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"
#include "kelvo/rooms/AccessLevel.h"
#include "kelvo/rooms/RegisterRoom.h"
#include "kelvo/rooms/RoomConfig.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace vx;
using namespace vx::host;

namespace {

class RoomConfigTest : public vxtest::RoomsGuiFixture {
protected:
    // The nicks of the shown users, top to bottom.
    static std::vector<WideString> ShownNicks(const TfrmRoomConfig& form)
    {
        std::vector<WideString> nicks;
        const QAbstractItemModel* model = form.lstUsers->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (!form.lstUsers->isRowHidden(row, {}))
                nicks.push_back(model->index(row, TVxRoomUserList::ColNick).data().toString().toStdU16String());
        return nicks;
    }
};

TEST_F(RoomConfigTest, TheMaximumIsClampedAndThePasswordFollowsItsCheck)
{
    TfrmRoomConfig form;
    form.show();
    EXPECT_EQ(form.pgRoomConfig->currentIndex(), TfrmRoomConfig::PageInfo);
    EXPECT_EQ(form.cmbMaxUsers->currentText(), QStringLiteral("30"));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("0"), QStringLiteral("1")},
        {QString(), QStringLiteral("1")},
        {QStringLiteral("250"), QStringLiteral("200")},
        {QStringLiteral("150"), QStringLiteral("150")},
    };
    for (const auto& [typed, kept] : cases) {
        form.cmbMaxUsers->setCurrentText(typed);
        EXPECT_EQ(form.cmbMaxUsers->currentText(), kept) << typed.toStdString();
    }
    // Typed keys: digits only, and the clamp as the text changes.
    form.cmbMaxUsers->lineEdit()->selectAll();
    QTest::keyClicks(form.cmbMaxUsers->lineEdit(), QStringLiteral("2a5"));
    EXPECT_EQ(form.cmbMaxUsers->currentText(), QStringLiteral("25"));

    EXPECT_FALSE(form.edtPassword->isEnabled());
    form.chbPassword->click();
    EXPECT_TRUE(form.edtPassword->isEnabled());
    EXPECT_EQ(form.edtPassword->echoMode(), QLineEdit::Password);
    form.chbPassword->click();
    EXPECT_FALSE(form.edtPassword->isEnabled());

    // A missing name stops OK with its box, on the first page.
    form.SetActivePage(TfrmRoomConfig::PageAdvanced);
    form.SetRoomName({});
    form.btnOk->click();
    EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("please input roomname")});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.pgRoomConfig->currentIndex(), TfrmRoomConfig::PageInfo);
    // The limits hold for typing; what the room holds is shown whole, so OK
    // sends it back uncut, and typing cannot make it longer.
    form.SetRoomSubject(WideString(80, u's'));
    EXPECT_EQ(form.mmRoomSubject->toPlainText().size(), 80);
    form.SetRoomDescription(WideString(120, u'd'));
    EXPECT_EQ(form.mmRoomDesc->toPlainText().size(), 120);
    form.mmRoomDesc->moveCursor(QTextCursor::End);
    QTest::keyClicks(form.mmRoomDesc, QStringLiteral("xy"));
    EXPECT_EQ(form.mmRoomDesc->toPlainText(), QString(120, u'd'));
    form.SetRoomSubject({});
    form.mmRoomSubject->setFocus();
    QTest::keyClicks(form.mmRoomSubject, QString(60, u't'));
    EXPECT_EQ(form.mmRoomSubject->toPlainText().size(), 50);
}

TEST_F(RoomConfigTest, TheRoomsTextsShowMarkedAndBoundedAndItsMaximumWhole)
{
    TfrmRoomConfig form;
    form.show();
    const WideString huge = u"\u202E" + WideString(3 * kOutsideBoxLimit, u'x');
    const struct {
        const char* what;
        std::function<void(const WideString&)> set;
        std::function<QString()> shown;
        qsizetype limit;
    } rows[] = {
        {"the name (the room's address)", [&](const WideString& t) { form.SetRoomName(t); },
         [&] { return form.edtRoomName->text(); }, kOutsideHeadingLimit},
        {"the subject", [&](const WideString& t) { form.SetRoomSubject(t); },
         [&] { return form.mmRoomSubject->toPlainText(); }, kOutsideBoxLimit},
        {"the description", [&](const WideString& t) { form.SetRoomDescription(t); },
         [&] { return form.mmRoomDesc->toPlainText(); }, kOutsideBoxLimit},
    };
    for (const auto& row : rows) {
        row.set(u"\u202Egpj.exe room@conference.kelvo.test");
        EXPECT_EQ(row.shown(), QStringLiteral("[U+202E]gpj.exe room@conference.kelvo.test")) << row.what;
        row.set(huge);
        EXPECT_TRUE(row.shown().startsWith(QStringLiteral("[U+202E]xxx"))) << row.what;
        EXPECT_LE(row.shown().size(), row.limit + 3) << row.what;
    }

    // The server's maximum is shown as it is, past what the box lets the
    // user type, and chosen again it is not clamped.
    form.ShowServerMaxUsers(1000000000);
    EXPECT_EQ(form.cmbMaxUsers->currentText(), QStringLiteral("1000000000"));
    form.cmbMaxUsers->setCurrentText(QStringLiteral("50"));
    form.cmbMaxUsers->setCurrentText(QStringLiteral("1000000000"));
    EXPECT_EQ(form.cmbMaxUsers->currentText(), QStringLiteral("1000000000"));
    form.cmbMaxUsers->setCurrentText(QStringLiteral("999"));
    EXPECT_EQ(form.cmbMaxUsers->currentText(), QStringLiteral("200"));
}

TEST_F(RoomConfigTest, UsersAddedChangedAndRemoved)
{
    TfrmRoomConfig form;
    form.show();
    form.SetActivePage(TfrmRoomConfig::PageUsers);
    TVxRoomUserList& list = *form.lstUsers;
    list.Add({u"own@kelvo.test/pc", u"Own", XMPPrrModerator, XMPPraOwner, TVxRoomUser::Unchanged});
    list.Add({u"quiet@kelvo.test/pc", u"Quiet", XMPPrrParticipant, XMPPraNone, TVxRoomUser::Unchanged});
    list.Add({u"boss@kelvo.test/pc", u"Boss", XMPPrrModerator, XMPPraAdmin, TVxRoomUser::Unchanged});
    list.Add({u"bad@kelvo.test", u"Bad", XMPPrrNone, XMPPraOutcast, TVxRoomUser::Unchanged});
    list.Add({u"mem@kelvo.test/pc", u"Mem", XMPPrrParticipant, XMPPraMember, TVxRoomUser::Unchanged});
    EXPECT_EQ(ShownNicks(form), (std::vector<WideString>{u"Own", u"Boss", u"Quiet", u"Mem", u"Bad"}));

    // From the picker: a contact without resource gets name and server as its
    // nick, one with a resource that resource; a text without name part is no user.
    int asked = 0;
    form.PickUsers = [&]() -> std::optional<std::vector<WideString>> {
        ++asked;
        return std::vector<WideString>{u"bob@kelvo.test", u"carol@kelvo.test/desk", u"kelvo.test"};
    };
    form.meuAdd->trigger();
    EXPECT_EQ(asked, 1);
    const TVxRoomUser* bob = list.Find(u"bob@kelvo.test");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->NickName, u"bobkelvo.test");
    EXPECT_EQ(bob->Affiliation, XMPPraMember);
    EXPECT_EQ(bob->Role, XMPPrrVisitor);
    EXPECT_EQ(bob->State, TVxRoomUser::Changed);
    ASSERT_TRUE(list.Find(u"carol@kelvo.test/desk"));
    EXPECT_EQ(list.Find(u"carol@kelvo.test/desk")->NickName, u"desk");
    EXPECT_FALSE(list.Find(u"kelvo.test"));
    EXPECT_EQ(list.Users().size(), 7u);

    // A user changed twice stays a changed user with the last affiliation.
    TVxRoomUser* quiet = list.Find(u"quiet@kelvo.test/pc");
    list.Select(quiet);
    form.meuAdmin->trigger();
    EXPECT_EQ(quiet->State, TVxRoomUser::Changed);
    EXPECT_EQ(ShownNicks(form).front(), u"Own");
    EXPECT_EQ(ShownNicks(form)[2], u"Quiet"); // now among the admins
    list.Select(quiet);
    form.meuMember->trigger();
    EXPECT_EQ(quiet->State, TVxRoomUser::Changed);
    EXPECT_EQ(quiet->Affiliation, XMPPraMember);
    EXPECT_EQ(quiet->Role, XMPPrrParticipant);

    // Removed users are hidden; picked again they come back as changed.
    TVxRoomUser* mem = list.Find(u"mem@kelvo.test/pc");
    list.Select(mem);
    form.meuRemove->trigger();
    EXPECT_EQ(mem->State, TVxRoomUser::Removed);
    EXPECT_EQ(list.RowOf(mem), -1);
    form.PickUsers = [] { return std::optional<std::vector<WideString>>{{u"mem@kelvo.test/pc"}}; };
    form.meuAdd->trigger();
    EXPECT_EQ(mem->State, TVxRoomUser::Changed);
    EXPECT_GE(list.RowOf(mem), 0);
    EXPECT_EQ(list.Users().size(), 7u);

    // Without a room the own affiliation is none: the menu offers only "Add".
    list.Select(list.Find(u"bad@kelvo.test"));
    form.popUsersPopup();
    EXPECT_TRUE(form.meuAdd->isEnabled());
    for (QAction* item : {form.meuMember, form.meuAdmin, form.meuOwner, form.meuOutcast, form.meuRemove})
        EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
    // The JIDs show whole: their column widens to the longest.
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        const QString jid = list.model()->index(row, 1).data().toString();
        EXPECT_GE(list.columnWidth(1), list.fontMetrics().horizontalAdvance(jid) + list.iconSize().width())
            << jid.toStdString();
    }
    Screenshot(form, "roomconfig-users");
}

TEST_F(RoomConfigTest, AccessLevelButtonsByAffiliations)
{
    struct Case {
        const char* name;
        std::int32_t target, own;
        QRadioButton* TfrmRoomAccessLevel::*checked; // none for an outcast
        bool buttons, roles;
    };
    const Case cases[] = {
        {"owner on an admin", XMPPraAdmin, XMPPraOwner, &TfrmRoomAccessLevel::rbtnAdministrator, true, true},
        {"admin on an admin", XMPPraAdmin, XMPPraAdmin, &TfrmRoomAccessLevel::rbtnAdministrator, false, true},
        {"owner on a member", XMPPraMember, XMPPraOwner, &TfrmRoomAccessLevel::rbtnMember, true, true},
        {"member on nobody", XMPPraNone, XMPPraMember, &TfrmRoomAccessLevel::rbtnNone, false, false},
        {"owner on an outcast", XMPPraOutcast, XMPPraOwner, nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmRoomAccessLevel form;
        form.SetAffiliation(c.target, c.own);
        form.SetRole(XMPPrrParticipant);
        for (QRadioButton* b : {form.rbtnNone, form.rbtnMember, form.rbtnAdministrator, form.rbtnOwner}) {
            EXPECT_EQ(b->isChecked(), c.checked && b == form.*c.checked) << b->objectName().toStdString();
            EXPECT_EQ(b->isEnabled(), c.buttons) << b->objectName().toStdString();
        }
        EXPECT_EQ(form.grpRole->isEnabled(), c.roles);
        // OK without a change answers what was given: an outcast stays banned.
        EXPECT_EQ(form.GetAffiliation(), c.target);
        EXPECT_EQ(form.GetRole(), XMPPrrParticipant);
    }

    // Picking answers the picked affiliation and role.
    TfrmRoomAccessLevel form;
    form.SetAffiliation(XMPPraOutcast, XMPPraOwner);
    form.SetRole(XMPPrrVisitor);
    EXPECT_EQ(form.GetRole(), XMPPrrVisitor);
    form.rbtnNone->click();
    EXPECT_EQ(form.GetAffiliation(), XMPPraNone);
    form.rbtnOwner->click();
    EXPECT_EQ(form.GetAffiliation(), XMPPraOwner);
    EXPECT_FALSE(form.rbtnNone->isChecked());
    form.grpRoleItems->button(2)->click();
    EXPECT_EQ(form.GetRole(), XMPPrrModerator);
    form.show();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// The room's registration as the library hands it over, recording what the dialog writes.
class TRegistration : public VxImplements<TVxDispatchObject, IVxXMPPRegisterRoom> {
public:
    WideString nick, faq;
    int updates = 0;
    HRESULT RegisterRoom() override { return S_OK; }
    HRESULT Update() override { return ++updates, S_OK; }
    HRESULT Get_FirstName(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Set_FirstName(const WideString&) override { return S_OK; }
    HRESULT Get_LastName(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Set_LastName(const WideString&) override { return S_OK; }
    HRESULT Get_RoomNick(WideString* r) override { return *r = nick, S_OK; }
    HRESULT Set_RoomNick(const WideString& v) override { return nick = v, S_OK; }
    HRESULT Get_Url(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Set_Url(const WideString&) override { return S_OK; }
    HRESULT Get_Email(WideString* r) override { return r->clear(), S_OK; }
    HRESULT Set_Email(const WideString&) override { return S_OK; }
    HRESULT Get_Faqentry(WideString* r) override { return *r = faq, S_OK; }
    HRESULT Set_Faqentry(const WideString& v) override { return faq = v, S_OK; }
};

TEST_F(RoomConfigTest, TheRegistrationDialogHandsNickAndFaqEntryToTheRoom)
{
    TfrmRegisterRoom form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("register room"));
    EXPECT_EQ(form.edtRoomNick->EditLabel()->text(), QStringLiteral("Room Nick"));
    form.edtRoomNick->setText(QStringLiteral("Registered"));
    form.memFaqentry->setPlainText(QStringLiteral("Why me"));
    form.show();
    form.btnOK->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    auto registration = MakeCom<TRegistration>();
    SubmitRoomRegistration(registration.Get(), form);
    EXPECT_EQ(registration->nick, u"Registered");
    EXPECT_EQ(registration->faq, u"Why me");
    EXPECT_EQ(registration->updates, 1);
}

} // namespace
