// "Room guide" on Qt's offscreen platform without a login, the room check
// played by the test: a typed room that answers enables OK with its name and
// service split, a text without "@" is never asked about; the web page of
// rooms reaches the desktop only as an http or https address.
#include "../core/UrlRecorder.h"
#include "../contacts/SystemStore.h"
#include "RoomsGuiFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/rooms/RoomGuide.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

// Drives the room guide dialog through its widgets and its hook, with what lies outside it played
// by the test: RoomExists is a lambda, a service's room list is a ListedService sent as an event,
// and the desktop is a pair of UrlRecorder objects. The fixture deploys a system store, and
// SetSearchURL writes the address that decides whether OK opens a web page or turns to the search
// page. The tests set their inputs first, press OK or run the check, then read the dialog's
// result, page and getters.
class RoomGuideTest : public vxtest::RoomsGuiFixture {
protected:
    // The base fixture goes first and the store is deployed on top of it, so both are ready before
    // a test body writes configuration.
    void SetUp() override
    {
        RoomsGuiFixture::SetUp();
        vxtest::DeploySystemStore();
    }
    void SetSearchURL(const WideString& url)
    {
        TVxConfigData& config = *GlobalConfigData();
        config.WriteString(config.GetSystemConfig().Get(), Con_Sys_SearchRoomURL.Key, url);
    }
};

TEST_F(RoomGuideTest, ATypedRoomThatAnswersEnablesOk)
{
    struct Case {
        const char16_t* typed;
        bool asked, offered;
        const char16_t* name;
        const char16_t* server;
    };
    const Case cases[] = {
        {u"team@conference.kelvo.test", true, true, u"team", u"conference.kelvo.test"},
        {u"team", false, false, u"", u""},
        {u"conference.kelvo.test", false, false, u"", u""},
        {u"gone@conference.kelvo.test", true, false, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.typed));
        TfrmRoomGuide guide;
        std::vector<WideString> asked;
        // Answers yes for one address only and records each question, so a row can tell "not
        // asked" from "asked and refused".
        guide.RoomExists = [&](const WideString& jid) {
            asked.push_back(jid);
            return jid == u"team@conference.kelvo.test";
        };
        guide.show();
        EXPECT_FALSE(guide.btnOK->isEnabled());
        guide.edtRoomName->setText(QString::fromStdU16String(c.typed));
        // Calling the timer's handler directly runs the check at once, so the test needs no
        // waiting and no event loop.
        guide.timCheckTimer();
        EXPECT_EQ(!asked.empty(), c.asked);
        EXPECT_EQ(guide.btnOK->isEnabled(), c.offered);
        EXPECT_EQ(guide.GetRoomName(), c.name);
        EXPECT_EQ(guide.GetServer(), c.server);
        EXPECT_EQ(guide.GetPassword(), u"");
        // A disabled button ignores click(), so accepting is tried only for the row where OK is
        // offered.
        if (c.offered) {
            guide.btnOK->click();
            EXPECT_EQ(guide.result(), QDialog::Accepted);
        }
    }
}

// A service whose rooms the test gives, as the library's list answer carries it.
class ListedService : public VxImplements<TVxDispatchObject, IVxXMPPService, IVxXMPPServiceSet> {
public:
    WideString Jid, Name, Node;
    std::vector<ComPtr<ListedService>> Rooms;
    HRESULT DiscoInfo(WordBool) override { return S_OK; }
    HRESULT BrowseItem(WordBool) override { return S_OK; }
    HRESULT Get_JID(WideString* r) override { return *r = Jid, S_OK; }
    HRESULT Get_Node(WideString* r) override { return *r = Node, S_OK; }
    HRESULT Get_Name(WideString* r) override { return *r = Name, S_OK; }
    HRESULT Get_Identities(IVxXMPPServiceIdentitySet** r) override { return *r = nullptr, E_NOTIMPL; }
    HRESULT Get_Features(IVxWideStringList** r) override { return *r = nullptr, E_NOTIMPL; }
    // The object is its own set of sub-services, which is why it implements both interfaces. The
    // caller receives a counted reference, so AddRef must accompany the pointer; without it the
    // caller's release would drop a reference still held elsewhere.
    HRESULT Get_SubServices(IVxXMPPServiceSet** r) override
    {
        *r = this;
        AddRef();
        return S_OK;
    }
    HRESULT Get_Parent(IVxXMPPService** r) override { return *r = nullptr, S_OK; }
    HRESULT Get_DataForm(IVxXMPPDataForm** r) override { return *r = nullptr, E_NOTIMPL; }
    HRESULT Query(const WideString&, const WideString&, IVxXMPPService** r) override { return *r = nullptr, E_NOTIMPL; }
    HRESULT Get_Count(std::int32_t* r) override { return *r = std::int32_t(Rooms.size()), S_OK; }
    // The index is zero-based. at() throws on an index outside Rooms, and a negative one becomes a
    // huge size_t and throws too, so a caller has to stay below Get_Count.
    HRESULT Get_Items(std::int32_t i, IVxXMPPService** r) override
    {
        return Rooms.at(std::size_t(i)).As<IVxXMPPService>().CopyTo(r);
    }
};

// The rooms a service lists are its texts: shown marked, each a heading,
// while a chosen row still stands for the address as it came.
TEST_F(RoomGuideTest, ListedRoomsShowMarkedAndAreChosenAsTheyCame)
{
    TfrmRoomGuide guide;
    guide.show();
    guide.cmbServers->clear();
    guide.cmbServers->addItem(QStringLiteral("conference.kelvo.test"));
    guide.rdbSearch->setChecked(true);
    // OK in search mode must come before the event below: the list is filled for a dialog that is
    // already searching the one server in the box.
    guide.btnOK->click();
    const auto service = MakeCom<ListedService>();
    service->Jid = u"conference.kelvo.test";
    const auto room = MakeCom<ListedService>();
    room->Jid = u"team@conference.kelvo.test";
    // The escape takes exactly four hex digits, so the name is the right-to-left override followed
    // by "gpj.exe " and 3000 letters: one text that tests both the marking and the length limit.
    room->Name = u"\u202Egpj.exe " + WideString(3000, u'n');
    room->Node = u"\u202Enode";
    service->Rooms.push_back(room);
    std::int32_t listed = 0;
    OleCheck(RegisterEvent(EVENT_XMPP_SERVICE_LISTITEMS_OVER, &listed));
    // The cast goes through IVxXMPPService first to choose which IDispatch base is passed, as the
    // class implements two interfaces. The event is fired synchronously, so the rows can be
    // checked right after the call.
    FireSyncNoResultEvent(listed,
                          Variant(static_cast<IDispatch*>(static_cast<IVxXMPPService*>(service.Get()))),
                          Variant(std::int32_t(0)));
    // An assertion that ends the test, because topLevelItem(0) returns null for an empty list and
    // the lines below dereference it.
    ASSERT_EQ(guide.lsvRooms->topLevelItemCount(), 1);
    QTreeWidgetItem* row = guide.lsvRooms->topLevelItem(0);
    EXPECT_TRUE(row->text(0).startsWith(QStringLiteral("[U+202E]gpj.exe nnn")));
    EXPECT_LE(row->text(0).size(), kOutsideHeadingLimit + 1);
    EXPECT_EQ(row->text(2), QStringLiteral("[U+202E]node"));
    guide.lsvRooms->setCurrentItem(row);
    // The name comes from the JID, split at "@", and not from the row's text, which shows the
    // marked and shortened Name.
    EXPECT_EQ(guide.GetRoomName(), u"team");
    EXPECT_EQ(guide.GetServer(), u"conference.kelvo.test");
}

TEST_F(RoomGuideTest, TheWebPageOfRoomsOpensOnlyAsAWebAddress)
{
    UrlRecorder web, other;
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &web, "open");
    // These schemes get a recorder of their own, so an address that slipped through would be noted
    // there instead of launching something on the machine running the test.
    for (const char* scheme : {"file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &other, "open");
    struct Case {
        const char16_t* url;
        bool opened;
    };
    // The upper-case "HTTP" row shows that the scheme is matched without regard to case. An empty
    // address counts as having no web page and leads to the search page.
    const Case cases[] = {
        {u"https://rooms.example.org/find", true},
        {u"HTTP://rooms.example.org/", true},
        {u"file:///usr/bin/xterm", false},
        {u"javascript:alert(1)", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.url));
        // Cleared for each row so the count below belongs to that row alone; the other recorder is
        // never cleared, and its single check after the loop covers all rows.
        web.urls.clear();
        // Written before the dialog is built, so the row holds whether the address is read at
        // construction or on OK.
        SetSearchURL(c.url);
        TfrmRoomGuide guide;
        guide.show();
        guide.rdbSearch->setChecked(true);
        EXPECT_TRUE(guide.btnOK->isEnabled());
        EXPECT_FALSE(guide.edtRoomName->isEnabled());
        guide.btnOK->click();
        EXPECT_EQ(web.urls.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            // The dialog ends without a room.
            EXPECT_FALSE(guide.isVisible());
            // Rejected is also the result of a dialog that has not been finished, so the
            // visibility check above is what shows that it ended.
            EXPECT_EQ(guide.result(), QDialog::Rejected);
        } else {
            // The search page instead.
            EXPECT_EQ(guide.State(), 1);
            EXPECT_EQ(guide.pgRoom->currentIndex(), 1);
            EXPECT_TRUE(guide.isVisible());
        }
    }
    EXPECT_TRUE(other.urls.empty());
    // URL handlers are registered for the whole process while the recorders are locals of this
    // test, so they are removed before the recorders go out of scope.
    for (const char* scheme : {"http", "https", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

} // namespace
