// The card windows with the real Plugins/VxREZAVoz.so against the harness's
// ejabberd: card1 logs in through the plugin; card2 and card3 are core
// sessions that publish their cards, read card1's back from the server and
// answer client-information queries.
#include "../skin/SessionFixture.h"

#include "REZAVoz/session/CorePeer.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/HeadPhotoCenter.h"
#include "kelvo/vcard/VCardFrame.h"
#include "kelvo/vcard/VCardView.h"
#include "support/TempDir.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTimer>
#include <QTabWidget>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fstream>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;

namespace {

// These three paths are both hooked in SetUp and compared with the recorded events in Results, so
// each kind of result is counted apart from the others.
constexpr const char16_t* kFetchResult = EVENT_XMPP_VCARD_FETCHRESULT;
constexpr const char16_t* kUpdateResult = EVENT_XMPP_VCARD_UPDATERESULT;
constexpr const char16_t* kClientInfoResult = EVENT_XMPP_CLIENTINFO_FETCHRESULT;

WideString Jid(const char* user) { return Utf8ToWide(vxtest::XmppServer::Get().User(user).jid); }

// One row of the card's mapping: the control, the text typed into it and
// where the card's XML carries it.
struct TRow {
    // A pointer to a member rather than to a control, so the same row can be applied to the window
    // of the own card and to the window of a contact's card.
    QLineEdit* TfrmVCard::*edit; // null: the description memo
    const char* value;
    // A name in brackets stands for a child element that must be present, so "ADR[WORK]/STREET" is
    // the STREET of the ADR that holds a WORK element. The form is also plain XPath, which ValueAt
    // relies on; FullCardXML takes it apart by hand.
    const char* path;
};

// No two rows share a value, so a field written to or read from its neighbour's place fails the
// comparison. The description has a line break to show that text of several lines survives the
// trip.
const TRow kRows[] = {
    {&TfrmVCard::edtNickName, "Nicky", "NICKNAME"},
    {&TfrmVCard::edtName, "Wang Fang", "N/GIVEN"},
    {&TfrmVCard::edtWebsite, "https://example.test/~wang", "URL"},
    {&TfrmVCard::edtBirthday, "1983/08/04", "BDAY"},
    {&TfrmVCard::edtEmail, "wang@example.test", "EMAIL/USERID"},
    {nullptr, "Likes tea.\nAnd maps.", "DESC"},
    {&TfrmVCard::edtWorkAddr1, "1 Work Street", "ADR[WORK]/STREET"},
    {&TfrmVCard::edtWorkAddr2, "Floor 3", "ADR[WORK]/EXTADD"},
    {&TfrmVCard::edtWorkCountry, "Workland", "ADR[WORK]/CTRY"},
    {&TfrmVCard::edtWorkState, "West", "ADR[WORK]/REGION"},
    {&TfrmVCard::edtWorkCity, "Worktown", "ADR[WORK]/LOCALITY"},
    {&TfrmVCard::edtWorkZip, "W-100", "ADR[WORK]/PCODE"},
    {&TfrmVCard::edtWorkVoiceTel, "+1 555 0101", "TEL[WORK][VOICE]/NUMBER"},
    {&TfrmVCard::edtWorkFax, "+1 555 0102", "TEL[WORK][FAX]/NUMBER"},
    {&TfrmVCard::edtCompany, "Example Corp", "ORG/ORGNAME"},
    {&TfrmVCard::edtUnit, "Maps", "ORG/ORGUNIT"},
    {&TfrmVCard::edtTitle, "Engineer", "TITLE"},
    {&TfrmVCard::edtHomeAddr1, "2 Home Road", "ADR[HOME]/STREET"},
    {&TfrmVCard::edtHomeAddr2, "Flat 4", "ADR[HOME]/EXTADD"},
    {&TfrmVCard::edtHomeCountry, "Homeland", "ADR[HOME]/CTRY"},
    {&TfrmVCard::edtHomeState, "East", "ADR[HOME]/REGION"},
    {&TfrmVCard::edtHomeCity, "Hometown", "ADR[HOME]/LOCALITY"},
    {&TfrmVCard::edtHomeZip, "H-200", "ADR[HOME]/PCODE"},
    {&TfrmVCard::edtHomeVoiceTel, "+1 555 0201", "TEL[HOME][VOICE]/NUMBER"},
    {&TfrmVCard::edtHomeFax, "+1 555 0202", "TEL[HOME][FAX]/NUMBER"},
};

// Reads the control a row stands for; the description is a plain text edit and not a line edit, so
// it can't be reached through the row's pointer.
QString Shown(TfrmVCard& frame, const TRow& row)
{
    return row.edit ? (frame.*row.edit)->text() : frame.edtDescription->toPlainText();
}

// A card's XML holding every row's value (the form the XMPP library writes).
WideString FullCardXML()
{
    // Each row's path is walked from the card downwards, reusing an element that fits and creating
    // one that doesn't exist yet. Rows with a common beginning therefore share their parent: the
    // STREET and CTRY of the work address end up in one ADR.
    pugi::xml_document document;
    pugi::xml_node card = document.append_child("vCard");
    card.append_attribute("xmlns") = "vcard-temp";
    for (const TRow& row : kRows) {
        pugi::xml_node at = card;
        std::string path = row.path;
        // One pass for each step of the path. For "N/GIVEN" start goes from 0 to 2 and then to
        // npos, which ends the loop after the last step.
        for (std::size_t start = 0; start != std::string::npos;) {
            const std::size_t slash = path.find('/', start);
            std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            start = slash == std::string::npos ? std::string::npos : slash + 1;
            std::vector<std::string> marks;
            // Moves the bracketed names out of the step until only the element's name is left:
            // "TEL[WORK][FAX]" gives the step TEL and the marks WORK and FAX.
            for (std::size_t open; (open = step.find('[')) != std::string::npos;) {
                const std::size_t close = step.find(']', open);
                marks.push_back(step.substr(open + 1, close - open - 1));
                step.erase(open, close - open + 1);
            }
            pugi::xml_node next;
            // A child of the right name fits only if it has every mark. The TEL made for WORK and
            // VOICE lacks FAX, so the fax row passes it over and gets a TEL of its own. A step
            // without marks takes the first child of that name.
            for (pugi::xml_node child : at.children(step.c_str())) {
                bool all = true;
                for (const std::string& mark : marks)
                    all = all && child.child(mark.c_str());
                if (all) {
                    next = child;
                    break;
                }
            }
            // The marks are added as empty children at once, because the following rows recognise
            // the element by them.
            if (!next) {
                next = at.append_child(step.c_str());
                for (const std::string& mark : marks)
                    next.append_child(mark.c_str());
            }
            at = next;
        }
        at.text() = row.value;
    }
    // Raw format adds no indentation that could end up in the card. Printing the node instead of
    // saving the document leaves out the XML declaration, which must not appear inside the IQ that
    // Publish builds.
    std::ostringstream text;
    card.print(text, "", pugi::format_raw);
    return Utf8ToWide(text.str());
}

// The value at a path of the rows' form ("ADR[WORK]/STREET") in a card.
std::string ValueAt(const pugi::xml_node& card, const std::string& path)
{
    // When nothing matches, pugixml hands on a null node whose text is the empty string, so a
    // missing element shows up as a failed comparison and not as a crash.
    return card.select_node(path.c_str()).node().text().as_string();
}

// A picture that PNG can hardly compress: with side 200 there are 40000 pixels of three random
// bytes each, so the file comes to roughly 120000 bytes. A picture of one colour and the same size
// would shrink to very little.
QImage Noise(int side)
{
    // The fixed seed gives the same pixels in each run, and the OR sets the top byte of every
    // pixel, which is opaque alpha in Qt's layout.
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    return image;
}

// Results arrive as events while the loop is pumped, so the tests follow one pattern: take the
// count with Results, start the request, then wait in NextResult until the count has grown.
// Control sessions talk to the server through Ask, past the plugin, which makes their view of a
// card independent of what the windows hold.
class VCardServerTest : public vxtest::SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        for (const char16_t* path : {kFetchResult, kUpdateResult, kClientInfoResult}) {
            // Each path gets its own sink, but all of them write into the one fired list, which is
            // why Results has to filter by path.
            auto sink = MakeCom<vxtest::TEventSink>(path, &fired);
            sessionHooks.push_back(HookEvent(path, sink.Get()));
        }
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before its own clean-up, so windows may still be open
        // here. They are closed before the base fixture takes down what it set up.
        CloseAllVCardViews();
        FreePopupWindows();
        SessionFixture::TearDown();
    }

    // The account, its password, the host and the port all come from the harness's server, so the
    // profile points at the test server and nowhere else.
    bool LoginAs(IVxXMPPSession* session, const char* user)
    {
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        TVxXMPPProfile profile;
        profile.JID = Jid(user);
        profile.Password = Utf8ToWide(server.User(user).password);
        profile.Resource = u"kelvo";
        profile.Host = Utf8ToWide(server.Host());
        profile.Port = server.StartTlsPort();
        return Login(session, profile);
    }
    // Sends an IQ from the peer and waits for its answer; the answer's XML.
    std::string Ask(CorePeer& peer, const WideString& iq, const WideString& id)
    {
        // Stays empty until the answer has come, and so doubles as the signal for the wait below.
        // After a timeout the caller gets the empty string.
        std::string answer;
        // Registered before the IQ is sent, so that the answer can't arrive unseen. The match is
        // on the id alone, which lets an answer of type error through as well; the caller has to
        // look at the content.
        const int hook = peer.js.RegisterCallback("/packet/iq[@id=\"" + WideToUtf8(id) + "\"]",
                                                  {[&](const std::string&, TXMLTag* tag) {
                                                      answer = WideToUtf8(tag->XML());
                                                  }});
        peer.Send(iq);
        loop.PumpUntil([&] { return !answer.empty(); }, std::chrono::seconds(20));
        // The callback writes to a local variable by reference, so it must be gone before this
        // method returns, also when the wait ran out.
        peer.js.UnRegisterCallback(hook);
        return answer;
    }
    // The peer's own card replaced by that one.
    void Publish(CorePeer& peer, const WideString& card)
    {
        // An empty answer after a timeout has no "result" in it and fails here too. A failed
        // ASSERT leaves only this helper; the calling test goes on and meets the consequences in
        // its own checks.
        ASSERT_NE(Ask(peer, u"<iq type='set' id='publish'>" + card + u"</iq>", u"publish").find("result"),
                  std::string::npos);
    }
    // The card of `jid` as the server hands it to the peer.
    pugi::xml_node ReadBack(CorePeer& peer, const WideString& jid, pugi::xml_document& document)
    {
        // The node returned points into the caller's document, which must outlive it and must not
        // be loaded again while the node is in use. Without an answer the document stays empty and
        // the node is null.
        const std::string answer = Ask(
            peer, u"<iq type='get' id='readback' to='" + jid + u"'><vCard xmlns='vcard-temp'/></iq>", u"readback");
        document.load_string(answer.c_str());
        return document.child("iq").child("vCard");
    }
    std::size_t Results(const char16_t* path, const WideString& jid)
    {
        // The events carry the card's JID in wParam, so results for other open cards are not
        // counted.
        return static_cast<std::size_t>(std::count_if(fired.begin(), fired.end(), [&](const vxtest::TFired& f) {
            return f.path == path && SameJID(f.wParam.ToString(), jid, true);
        }));
    }
    // Waits for the next result of that kind for the card; its code.
    std::int32_t NextResult(const char16_t* path, const WideString& jid, std::size_t before)
    {
        // The count passed as before has to be taken ahead of the action that starts the request.
        // Taken afterwards, it could already include the result, and the wait would look for one
        // more that never comes.
        loop.PumpUntil([&] { return Results(path, jid) > before; }, std::chrono::seconds(20));
        // Searched from the end, because earlier results for the same card stay in the list. The
        // value -1 means that no result for the card is there at all.
        for (auto f = fired.rbegin(); f != fired.rend(); ++f)
            if (f->path == path && SameJID(f->wParam.ToString(), jid, true))
                return f->lParam.ToInt32();
        return -1;
    }
    // The texts of the system notices queued or shown so far.
    static std::vector<QString> Notices()
    {
        // Reading empties the queue, so a waiting notice is handed out once. A test that needs
        // several texts from the same moment must keep the returned list.
        std::vector<QString> texts;
        TfrmSysPopBox* box = SysPopBox();
        if (!box)
            return texts;
        // The notice on display is no longer in the queue, so it is picked up separately, and it
        // stays on display.
        if (auto* item = dynamic_cast<const TVxNormalPopItem*>(box->CurrentItem()))
            texts.push_back(item->Text);
        while (auto next = box->Dequeue())
            if (auto* item = dynamic_cast<TVxNormalPopItem*>(next.get()))
                texts.push_back(item->Text);
        return texts;
    }
    static bool Contains(const std::vector<QString>& texts, const QString& text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

TEST_F(VCardServerTest, OwnCardRoundTripsEveryFieldAndAContactsCardIsShownReadOnly)
{
    const WideString me = Jid("card1"), other = Jid("card2");
    // This session stays open for the whole test: it first publishes card2's full card and later
    // reads card1's card back from the server.
    CorePeer reader("card2", "reader");
    Publish(reader, FullCardXML());
    {
        // Empties card1's card so that values stored by another test can't satisfy the checks. The
        // block ends this session before the plugin logs in to the same account.
        CorePeer self("card1", "clean", false);
        Publish(self, u"<vCard xmlns='vcard-temp'/>");
    }
    // Declared before the session pointer and therefore destroyed after it, so the pointer is
    // released while the plugin manager still exists.
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    ASSERT_TRUE(LoginAs(session.Get(), "card1"));

    // The own card: editable, with every link.
    std::size_t fetches = Results(kFetchResult, me);
    TfrmVCardView* view = ShowVCardWindow(me);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->ReadOnly());
    EXPECT_TRUE(view->btnUpdate->isVisible());
    EXPECT_TRUE(view->frmVCard->lblChangePic->isVisible());
    EXPECT_TRUE(view->frmVCard->lblClear->isVisible());
    EXPECT_FALSE(view->frmVCard->edtNickName->isReadOnly());
    // The first fetch must be over before text is typed, or its late result could replace the
    // typed values. The code is not checked, since a fetch of an empty card can report failure, as
    // the test with card3 shows.
    NextResult(kFetchResult, me, fetches);
    TfrmVCard& frame = *view->frmVCard;
    for (const TRow& row : kRows) {
        if (row.edit)
            (frame.*row.edit)->setText(row.value);
        else
            frame.edtDescription->setPlainText(row.value);
    }
    // Counted before the click, so that the result of this very update is the one waited for.
    std::size_t updates = Results(kUpdateResult, me);
    view->btnUpdate->click();
    // Nothing has pumped the loop since the click, so this is the state while the update is under
    // way: both buttons are off and the waiting text is shown. They must come back with the
    // result.
    EXPECT_FALSE(view->btnUpdate->isEnabled());
    EXPECT_FALSE(view->btnRefresh->isEnabled());
    EXPECT_EQ(view->lblWaiting->text(), "please waiting ...");
    ASSERT_EQ(NextResult(kUpdateResult, me, updates), 0);
    EXPECT_TRUE(view->btnUpdate->isEnabled());
    EXPECT_TRUE(view->lblWaiting->text().isEmpty());
    EXPECT_TRUE(Contains(Notices(), "Update vcard success!"));

    // Another account reads every row back from the server.
    pugi::xml_document document;
    // Asked from another account's session, so the values come from the server and not from the
    // object the window has just edited.
    const pugi::xml_node card = ReadBack(reader, me, document);
    ASSERT_TRUE(card);
    for (const TRow& row : kRows)
        EXPECT_EQ(ValueAt(card, row.path), row.value) << row.path;

    // That account's own card, in card1's window for it: every row shown,
    // nothing editable.
    fetches = Results(kFetchResult, other);
    TfrmVCardView* theirs = ShowVCardWindow(other);
    ASSERT_TRUE(theirs);
    // A different card must get a different window; otherwise the checks below would run on the
    // own card's fields, which hold the same values.
    ASSERT_NE(theirs, view);
    // Unlike the own card's first fetch, this one must succeed, because card2's full card was
    // published before the login.
    ASSERT_EQ(NextResult(kFetchResult, other, fetches), 0);
    EXPECT_TRUE(theirs->ReadOnly());
    EXPECT_FALSE(theirs->btnUpdate->isVisible());
    EXPECT_FALSE(theirs->frmVCard->lblChangePic->isVisible());
    EXPECT_FALSE(theirs->frmVCard->lblClear->isVisible());
    // Saving the picture changes nothing in the card, so this link stays visible although those
    // for changing and clearing are hidden.
    EXPECT_TRUE(theirs->frmVCard->lblSaveas->isVisible());
    for (const TRow& row : kRows) {
        EXPECT_EQ(Shown(*theirs->frmVCard, row), row.value) << row.path;
        if (row.edit) {
            EXPECT_TRUE((theirs->frmVCard->*row.edit)->isReadOnly()) << row.path;
        }
    }
    // The description's row has no line edit, so the loop skipped its read-only check.
    EXPECT_TRUE(theirs->frmVCard->edtDescription->isReadOnly());
    EXPECT_EQ(theirs->frmVCard->edtJID->text().toStdU16String(), other);
    Logout(session.Get());
}

TEST_F(VCardServerTest, ANameOfThreePartsIsKeptUntilItIsEdited)
{
    const WideString me = Jid("card1");
    CorePeer reader("card2", "reader");
    {
        CorePeer self("card1", "clean", false);
        // All three parts are filled, so that losing or moving any one of them on the way back to
        // the server is noticed.
        Publish(self, u"<vCard xmlns='vcard-temp'><N><FAMILY>Zhang</FAMILY><MIDDLE>San</MIDDLE>"
                      u"<GIVEN>Feng</GIVEN></N><NICKNAME>zsf</NICKNAME></vCard>");
    }
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(LoginAs(session.Get(), "card1"));
    const std::size_t fetches = Results(kFetchResult, me);
    TfrmVCardView* view = ShowVCardWindow(me);
    ASSERT_EQ(NextResult(kFetchResult, me, fetches), 0);
    // The parts are joined as family, middle and given name with nothing between them: Zhang, San
    // and Feng give ZhangSanFeng.
    EXPECT_EQ(view->frmVCard->edtName->text(), "ZhangSanFeng");

    std::size_t updates = Results(kUpdateResult, me);
    // Updating with the name untouched must send the three parts as they were fetched. Rebuilding
    // them from the single edit would put the joined text into one part.
    view->btnUpdate->click();
    ASSERT_EQ(NextResult(kUpdateResult, me, updates), 0);
    pugi::xml_document kept;
    pugi::xml_node card = ReadBack(reader, me, kept);
    EXPECT_STREQ(card.child("N").child_value("FAMILY"), "Zhang");
    EXPECT_STREQ(card.child("N").child_value("MIDDLE"), "San");
    EXPECT_STREQ(card.child("N").child_value("GIVEN"), "Feng");

    // An edited name can't be split back reliably, so the whole text goes into GIVEN and the other
    // two parts are emptied.
    view->frmVCard->edtName->setText("Feng Zhang");
    updates = Results(kUpdateResult, me);
    view->btnUpdate->click();
    ASSERT_EQ(NextResult(kUpdateResult, me, updates), 0);
    pugi::xml_document edited;
    card = ReadBack(reader, me, edited);
    // pugixml returns the empty string for an absent element as well as for an empty one, so the
    // server may store either form.
    EXPECT_STREQ(card.child("N").child_value("FAMILY"), "");
    EXPECT_STREQ(card.child("N").child_value("MIDDLE"), "");
    EXPECT_STREQ(card.child("N").child_value("GIVEN"), "Feng Zhang");
    // Editing the name must leave the rest of the card as it was.
    EXPECT_STREQ(card.child_value("NICKNAME"), "zsf");
    Logout(session.Get());
}

TEST_F(VCardServerTest, APhotoIsSentWhenValidAndRefusedWithItsCodesText)
{
    const WideString me = Jid("card1");
    CorePeer reader("card2", "reader");
    {
        CorePeer self("card1", "clean", false);
        Publish(self, u"<vCard xmlns='vcard-temp'><NICKNAME>pic</NICKNAME></vCard>");
    }
    vxtest::TempDir files;
    const std::string small = (files.Path() / "small.png").string();
    const std::string large = (files.Path() / "large.png").string();
    const std::string text = (files.Path() / "text.png").string();
    QImage(40, 40, QImage::Format_RGB32).save(QString::fromStdString(small), "PNG");
    Noise(200).save(QString::fromStdString(large), "PNG");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the file is offered as a picture. Its name ends in .png, so only the content tells it
    // apart from a picture.
    std::ofstream(text) << "no picture here";

    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(LoginAs(session.Get(), "card1"));
    const std::size_t fetches = Results(kFetchResult, me);
    TfrmVCardView* view = ShowVCardWindow(me);
    ASSERT_EQ(NextResult(kFetchResult, me, fetches), 0);
    TfrmVCard& frame = *view->frmVCard;

    const std::size_t updates = Results(kUpdateResult, me);
    // True means that the picture was accepted and the update started; whether the server took it
    // is known only from the result awaited next.
    EXPECT_TRUE(frame.ChangePhotoFile(Utf8ToWide(small)));
    ASSERT_EQ(NextResult(kUpdateResult, me, updates), 0);
    pugi::xml_document document;
    const pugi::xml_node card = ReadBack(reader, me, document);
    EXPECT_STREQ(card.child("PHOTO").child_value("TYPE"), "image/png");
    // BINVAL holds the picture as base64, four characters for three bytes, so more than 100
    // characters means more than 75 bytes of picture data.
    EXPECT_GT(std::string(card.child("PHOTO").child_value("BINVAL")).size(), 100u);
    // An update replaces the card as a whole, so a field the photo has nothing to do with must be
    // sent along with it.
    EXPECT_STREQ(card.child_value("NICKNAME"), "pic");
    EXPECT_FALSE(frame.imgPicture->IsEmpty());

    // Refused pictures: the error box names the code's text; nothing is sent.
    EXPECT_FALSE(frame.ChangePhotoFile(Utf8ToWide(large)));
    EXPECT_FALSE(frame.ChangePhotoFile(Utf8ToWide(text)));
    // Waits for both error boxes. They are checked in the order of the calls: the large picture
    // first, then the text file.
    loop.PumpUntil([&] { return boxes.size() >= 2; }, std::chrono::seconds(5));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].toStdU16String(), TmodSkin::FormatOleError(static_cast<HRESULT>(0x8004A0F2)));
    EXPECT_EQ(boxes[1].toStdU16String(), TmodSkin::FormatOleError(static_cast<HRESULT>(0x8004A0F1)));
    // Comparing with the formatted text alone would also pass if both sides were empty.
    EXPECT_FALSE(boxes[0].isEmpty());
    // Only the small picture led to an update, so the count is one above its starting value.
    EXPECT_EQ(Results(kUpdateResult, me), updates + 1);

    // "Clear" drops the photo from the card; the default picture shows.
    frame.lblClear->OnClick(frame.lblClear);
    ComPtr<IVxPicture> photo;
    // A card without a photo answers with success and a null pointer, so the pointer and not the
    // return code tells whether there is one.
    OleCheck(view->VCard()->Get_Photo(photo.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(photo);
    // The control still holds a picture, the default one, so its content says nothing about
    // whether the card has a photo.
    EXPECT_FALSE(frame.imgPicture->IsEmpty());
    Logout(session.Get());
}

TEST_F(VCardServerTest, ChangeSendsTheChosenHeadPictureAndRemembersIt)
{
    const WideString me = Jid("card1");
    CorePeer reader("card2", "reader");
    {
        CorePeer self("card1", "clean", false);
        Publish(self, u"<vCard xmlns='vcard-temp'><NICKNAME>heads</NICKNAME></vCard>");
    }
    // The pictures and the index naming them are written before the head image center is created.
    const std::filesystem::path system = programFolder / "Images" / "HeadImages";
    std::filesystem::create_directories(system);
    std::vector<THeadImageIndexEntry> entries;
    for (const char* name : {"one.png", "two.png"}) {
        QImage picture(48, 48, QImage::Format_RGB32);
        // The list is empty only for the first name, so one.png is red and two.png is blue; the
        // colour later tells which one was sent.
        picture.fill(entries.empty() ? Qt::red : Qt::blue);
        picture.save(QString::fromStdString((system / name).string()), "PNG");
        entries.emplace_back(name, u"");
    }
    WriteFile(system / "HeadImages.xml", HeadImageIndexText(entries));
    CreateHeadImageCenter();
    // The last choice is kept in the user's store, which has to be open before the dialog is used.
    GlobalConfigData()->OpenUserConfig(me);

    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(LoginAs(session.Get(), "card1"));
    const std::size_t fetches = Results(kFetchResult, me);
    TfrmVCardView* view = ShowVCardWindow(me);
    ASSERT_EQ(NextResult(kFetchResult, me, fetches), 0);

    // The dialog comes up on the first system picture; the second is chosen.
    int shownRow = -1, shownColumn = -1;
    // The dialog is modal, so the click below returns only once it is closed. The timer is set
    // beforehand and fires inside the dialog's own event loop, where it notes the starting cell,
    // picks another and confirms.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TfrmHeadPhotoCenter*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        shownRow = dialog->dgHeadPhoto->currentRow();
        shownColumn = dialog->dgHeadPhoto->currentColumn();
        // Row 1 holds the system pictures here: one.png in column 1, where the dialog starts, and
        // two.png in column 2.
        dialog->dgHeadPhoto->setCurrentCell(1, 2);
        dialog->btnOK->click();
    });
    const std::size_t updates = Results(kUpdateResult, me);
    view->frmVCard->lblChangePic->OnClick(view->frmVCard->lblChangePic);
    EXPECT_EQ(shownRow, 1);
    EXPECT_EQ(shownColumn, 1);
    ASSERT_EQ(NextResult(kUpdateResult, me, updates), 0);
    // The choice is remembered by file name and not by its position in the grid.
    EXPECT_EQ(GlobalConfigData()->Get(GlobalConfigData()->UserStore(), Con_User_HeadImageLastSelect), u"two.png");
    pugi::xml_document document;
    const pugi::xml_node card = ReadBack(reader, me, document);
    EXPECT_STREQ(card.child("PHOTO").child_value("TYPE"), "image/png");
    EXPECT_STREQ(card.child_value("NICKNAME"), "heads");
    {
        ComPtr<IVxPicture> photo;
        OleCheck(view->VCard()->Get_Photo(photo.ReleaseAndGetAddressOf()));
        ASSERT_TRUE(photo);
        TVxPictureType kind = VxptUnknown;
        photo->Get_PictureType(&kind);
        EXPECT_EQ(kind, VxptPNG);
        // Loads the picture taken from the card into the control, so the colour check that follows
        // is about the card's photo and not about what the dialog left on display.
        EXPECT_TRUE(view->frmVCard->imgPicture->LoadPicture(photo.Get()));
    }
    // Blue is the colour of two.png; red would mean that the starting picture was sent.
    EXPECT_EQ(view->frmVCard->imgPicture->pixmap().toImage().pixelColor(4, 4), QColor(Qt::blue));

    // Next time the dialog starts on the picture chosen last.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TfrmHeadPhotoCenter*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        shownColumn = dialog->dgHeadPhoto->currentColumn();
        dialog->btnCancel->click();
    });
    view->frmVCard->lblChangePic->OnClick(view->frmVCard->lblChangePic);
    EXPECT_EQ(shownColumn, 2);
    // Cancelling sends nothing, so there is still only the one update from the first visit.
    EXPECT_EQ(Results(kUpdateResult, me), updates + 1);

    // Without a connection "Change" does nothing.
    Logout(session.Get());
    bool asked = false;
    // If a dialog did open, the click would not return until it was closed, so the timer closes it
    // and leaves a mark instead of letting the test hang.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = QApplication::activeModalWidget()) {
            asked = true;
            dialog->close();
        }
    });
    view->frmVCard->lblChangePic->OnClick(view->frmVCard->lblChangePic);
    // With no dialog there was no event loop to run the timer. It is run here, while the local
    // variables it refers to still exist.
    QApplication::processEvents();
    EXPECT_FALSE(asked);
    // The windows have to go before the head image center is freed; leaving them to TearDown would
    // reverse that order.
    CloseAllVCardViews();
    FreeHeadImageCenter();
}

TEST_F(VCardServerTest, AFailedFetchClearsTheFieldsAndASecondRequestRaisesTheSameWindow)
{
    const WideString none = Jid("card3");
    {
        CorePeer empty("card3", "clean", false);
        Publish(empty, u"<vCard xmlns='vcard-temp'/>");
    }
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(LoginAs(session.Get(), "card1"));
    std::size_t fetches = Results(kFetchResult, none);
    TfrmVCardView* view = ShowVCardWindow(none);
    // Events carry the code as a signed 32-bit number. 0x8004A0F3 has its top bit set, so it
    // arrives negative and the expected value is cast the same way.
    ASSERT_EQ(NextResult(kFetchResult, none, fetches), static_cast<std::int32_t>(0x8004A0F3));
    const QString noCard = QString::fromStdU16String(TmodSkin::GetErrorMessage(static_cast<HRESULT>(0x8004A0F3)));
    // Makes sure that the search below looks for a real text and not for an empty notice.
    EXPECT_FALSE(noCard.isEmpty());
    EXPECT_TRUE(Contains(Notices(), noCard));

    // Stale text goes with the next failed fetch.
    view->frmVCard->edtNickName->setText("stale");
    view->frmVCard->edtWorkCity->setText("stale");
    fetches = Results(kFetchResult, none);
    view->btnRefresh->click();
    // The button is off while the fetch runs and must come back after a failure too, or the user
    // could not try again.
    EXPECT_FALSE(view->btnRefresh->isEnabled());
    ASSERT_EQ(NextResult(kFetchResult, none, fetches), static_cast<std::int32_t>(0x8004A0F3));
    EXPECT_TRUE(view->btnRefresh->isEnabled());
    EXPECT_TRUE(view->frmVCard->edtNickName->text().isEmpty());
    EXPECT_TRUE(view->frmVCard->edtWorkCity->text().isEmpty());

    // One window per card, whatever resource the request names.
    EXPECT_EQ(ShowVCardWindow(none + u"/elsewhere"), view);
    // The request with another resource must not have added an entry, so the list still holds the
    // one window.
    ASSERT_EQ(OpenVCardViews().size(), 1u);
    EXPECT_EQ(OpenVCardViews().front().second, view);

    // Escape closes the window, which frees itself and its entry.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view, &escape);
    // An object deleted with deleteLater goes only when its event is handled, and no loop runs
    // here, so those events are delivered by hand. After this line view must not be used.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(OpenVCardViews().empty());
    Logout(session.Get());
}

TEST_F(VCardServerTest, ClientInformationIsAskedOfTheContactsFirstResource)
{
    const WideString me = Jid("card1"), peer = Jid("card2"), stranger = Jid("card3");
    CorePeer contact("card2", "desk");
    // Drops a roster entry left on card2's side by another run, so that the request sent by card1
    // arrives as a new one.
    contact.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + me +
                 u"' subscription='remove'/></query></iq>");
    // Agrees to the subscription. Without that the server would not pass card2's presence on to
    // card1, and card1 would never learn of the resource "desk".
    contact.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[&](const std::string&, TXMLTag*) {
                                    contact.Send(u"<presence to='" + me + u"' type='subscribed'/>");
                                }});
    std::vector<WideString> asked;
    // Plays the contact's client: it notes the namespace of each query in asked and answers those
    // it knows. A query it doesn't know is noted but gets no answer.
    contact.js.RegisterCallback("/packet/iq[@type=\"get\"]", {[&](const std::string&, TXMLTag* tag) {
        const WideString from = tag->GetAttribute(u"from"), id = tag->GetAttribute(u"id");
        const TXMLTag* query = tag->GetFirstTag(u"query");
        const TXMLTag* time = tag->GetFirstTag(u"time");
        // Most of these queries use a query element, while urn:xmpp:time uses a time element, so
        // the namespace is taken from whichever is there.
        const WideString ns = query ? query->GetAttribute(u"xmlns") : time ? time->GetAttribute(u"xmlns") : u"";
        asked.push_back(ns);
        const WideString head = u"<iq type='result' to='" + from + u"' id='" + id + u"'>";
        if (ns == u"jabber:iq:version")
            contact.Send(head + u"<query xmlns='jabber:iq:version'><name>PeerClient</name><version>9.1</version>"
                                u"<os>TestOS</os></query></iq>");
        else if (ns == u"jabber:iq:last")
            contact.Send(head + u"<query xmlns='jabber:iq:last' seconds='42'/></iq>");
        else if (ns == u"urn:xmpp:time")
            contact.Send(head + u"<time xmlns='urn:xmpp:time'><tzo>+00:00</tzo><utc>2026-01-02T03:04:05Z</utc>"
                                u"</time></iq>");
        else if (ns == u"jabber:iq:time")
            contact.Send(head + u"<query xmlns='jabber:iq:time'><utc>20260102T03:04:05</utc>"
                                u"<display>Fri Jan 02 03:04:05 2026</display></query></iq>");
    }});

    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(LoginAs(session.Get(), "card1"));
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ASSERT_EQ(roster->Add(peer, u"", u"Cards", VARIANT_TRUE), S_OK);
    // Gives the empty string for as long as the roster has no entry or no resource for the
    // contact, so it can be polled while presence is still on its way.
    auto firstResource = [&] {
        ComPtr<IVxXMPPRosterItem> item;
        ComPtr<IVxWideStringList> resources;
        WideString resource;
        if (Succeeded(roster->Get_Items(Variant(peer), item.ReleaseAndGetAddressOf())) && item &&
            Succeeded(item->Get_ResourceList(resources.ReleaseAndGetAddressOf())) && resources)
            (void)resources->Get_Default(&resource);
        return resource;
    };
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> own;
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    // An XMPP server sends the presence of contacts only to a session that has announced its own,
    // so this has to come before the wait for "desk".
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    ASSERT_TRUE(loop.PumpUntil([&] { return firstResource() == u"desk"; }, std::chrono::seconds(20)));

    TfrmVCardView* view = ShowVCardWindow(peer);
    ASSERT_TRUE(view);
    // The window was opened with the address alone; the resource was added from the roster,
    // because client queries go to one client and not to the account.
    EXPECT_EQ(view->PeerJID(), peer + u"/desk");
    ASSERT_TRUE(loop.PumpUntil([&] { return view->frmVCard->edtClient->text() == "PeerClient"; },
                               std::chrono::seconds(20)));
    // Idle time comes in an answer of its own and may be later than the client's name, so it gets
    // a separate wait.
    loop.PumpUntil([&] { return !view->frmVCard->edtIdleTime->text().isEmpty(); }, std::chrono::seconds(5));
    EXPECT_EQ(view->frmVCard->edtVersion->text(), "9.1");
    EXPECT_EQ(view->frmVCard->edtOS->text(), "TestOS");
    // The contact reported 42 seconds and FormatDuration counts in milliseconds, hence 42000.
    EXPECT_EQ(view->frmVCard->edtIdleTime->text().toStdString(), FormatDuration(42000));
    EXPECT_NE(std::find(asked.begin(), asked.end(), u"jabber:iq:version"), asked.end());

    // Hidden, asking again asks nothing of the contact's resource (its
    // answers would come to a user who is not there): the card shows what is
    // stored and the client's fields say they were not asked.
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswOffline), S_OK);
    // Taken before the refresh, so that any further query shows as a larger number.
    const std::size_t before = asked.size();
    view->btnRefresh->click();
    EXPECT_TRUE(loop.PumpUntil([&] { return view->frmVCard->edtVersion->text() == "Not asked while you are hidden"; },
                               std::chrono::seconds(20)));
    // The condition is never true, so this pumps for the full second and gives a query sent by
    // mistake the time to arrive before the count is compared.
    loop.PumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(asked.size(), before);

    // An address outside the roster is asked as it is.
    TfrmVCardView* other = ShowVCardWindow(stranger);
    // There is no roster entry to take a resource from, so the address stays without one.
    EXPECT_EQ(other->PeerJID(), stranger);

    // "&Close" frees one window; after a logout every other goes.
    other->btnClose->click();
    // Closing only schedules the deletion; the pending events are delivered so that the list can
    // be checked at once.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(OpenVCardViews().size(), 1u);
    ShowVCardWindow(me);
    // The contact's window was left open, and the own card's makes two.
    ASSERT_EQ(OpenVCardViews().size(), 2u);
    CloseAllVCardViews();
    EXPECT_TRUE(OpenVCardViews().empty());
    Logout(session.Get());
}

TEST_F(VCardServerTest, ARoomOccupantsCardHasAWindowOfItsOwnAskedOfTheOccupant)
{
    const WideString peer = Jid("card2");
    CorePeer occupant("card2", "room");
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(LoginAs(session.Get(), "card1"));
    const WideString muc = Utf8ToWide(vxtest::XmppServer::Get().MucHost());
    // The process number keeps the room apart from one that another run may have left on the
    // server.
    const WideString name = Utf8ToWide("cardroom-" + std::to_string(::getpid()));
    const ComPtr<IVxXMPPConferenceRoom> room = OpenRoom(session.Get(), name, muc, u"one", u"");
    ASSERT_TRUE(room);
    OleCheck(room->Join());
    // Counts as 0 while the roster can't be had yet, which lets the waits below poll it from the
    // start.
    auto occupants = [&] {
        ComPtr<IVxXMPPRoomRoster> roster;
        std::int32_t count = 0;
        if (Succeeded(room->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster)
            (void)roster->Get_Count(&count);
        return count;
    };
    // The own entry must have arrived before the second occupant is sent in, so that card1 is the
    // one who opens the room and the next rise of the count is the other's arrival.
    ASSERT_TRUE(loop.PumpUntil([&] { return occupants() >= 1; }, std::chrono::seconds(20)));
    const WideString roomJid = name + u"@" + muc;
    // The control session joins with a plain presence stanza; the part after the slash is its
    // nickname in the room.
    occupant.Send(u"<presence to='" + roomJid + u"/two'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(loop.PumpUntil([&] { return occupants() >= 2; }, std::chrono::seconds(20)));

    ComPtr<IVxXMPPVCard> card;
    OleCheck(session->QueryVCard(roomJid + u"/two", card.ReleaseAndGetAddressOf()));
    TfrmVCardView* view = ShowVCardView(card.Get());
    ASSERT_TRUE(view);
    // For an occupant the nickname belongs to the window's key, since the room's address alone
    // would be the same for everyone in it. An account's card, in contrast, has one window
    // whatever the resource.
    EXPECT_EQ(OpenVCardViews().back().first, roomJid + u"/two");
    EXPECT_EQ(view->PeerJID(), roomJid + u"/two");
    EXPECT_TRUE(view->ReadOnly());
    // Showing the same card again must bring back the existing window and not open a second.
    EXPECT_EQ(ShowVCardView(card.Get()), view);

    // The account behind the nickname has a card, and a window, of its own.
    TfrmVCardView* account = ShowVCardWindow(peer);
    // Both cards belong to the same person, but their addresses differ, and the windows go by
    // address.
    EXPECT_NE(account, view);
    EXPECT_EQ(OpenVCardViews().size(), 2u);
    OleCheck(room->Leave(u""));
    Logout(session.Get());
}

} // namespace
