// A hidden user as a contact and a stranger see it: both record every stanza
// that reaches them from any resource of the user, through ejabberd, while
// the user works the program as a user does. Only what the user sent by hand,
// and the server's own answer for a resource that is not there, may arrive.
#include "../core/HostFixture.h"
#include "../main/LoopbackRelay.h"
#include "ChatFormFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxNSHandler.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/contacts/Subscription.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/facesloader/NamespaceLoader.h"
#include "kelvo/forms/MessagePop.h"
#include "kelvo/login/LoginFrame.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/vcard/VCardFrame.h"
#include "kelvo/vcard/VCardView.h"
#include "kelvo/workgroup/ServiceComponent.h"
#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/jingle2/JingleTypes.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"

#include <filesystem>
#include <fstream>

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <regex>
#include <thread>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;

namespace {

// Another account's session that keeps what it receives from the user (but
// from the fixture's own logins of the user's account, which may still be
// leaving).
class Spy {
public:
    Spy(const char* name, const WideString& user) : peer(name, "spy")
    {
        peer.js.RegisterCallback("/packet", {[this, user](const std::string&, TXMLTag* tag) {
                                     const WideString from = tag->GetAttribute(u"from");
                                     if (SameJID(from, user, false) && from != user + u"/setup" &&
                                         from != user + u"/clean")
                                         got.push_back(std::make_unique<TXMLTag>(*tag));
                                 }});
    }
    // The reply to one of its queries, once it came.
    const TXMLTag* Reply(const WideString& id) const
    {
        for (const auto& tag : got)
            if (tag->Name() == u"iq" && tag->GetAttribute(u"id") == id)
                return tag.get();
        return nullptr;
    }
    CorePeer peer;
    std::vector<std::unique_ptr<TXMLTag>> got;
};

// A reply as the server wrote it, without what two replies of one kind may
// differ in: the sender and the id; and without what the server itself
// writes differently when it relays a client's stanza: the language of the
// client's stream on a stanza that has none of its own (`queryLang` false:
// the query had none, so the server's own reply has none), and a namespace
// declaration ahead of the other attributes of an element it does not read
// (the error's texts).
std::string Comparable(const std::string& xml, bool queryLang = false)
{
    static const std::regex sender(" from='[^']*'"), id(" id='[^']*'"), lang("^<iq xml:lang='[^']*'"),
        text("<text xmlns='([^']*)' xml:lang='([^']*)'>");
    std::string out = std::regex_replace(std::regex_replace(xml, sender, ""), id, "");
    if (!queryLang)
        out = std::regex_replace(out, lang, "<iq");
    return std::regex_replace(out, text, "<text xml:lang='$2' xmlns='$1'>");
}

// The reply with that id among what the component received, as written; empty before it came.
std::string ReplyTo(const vxtest::ServiceComponent& component, const std::string& id)
{
    for (const std::string& text : component.Received())
        if (text.starts_with("<iq") && text.find(" id='" + id + "'") != std::string::npos)
            return text;
    return {};
}

class HiddenServerTest : public vxtest::ChatFormFixture {
protected:
    // Pictures in a page are asked of their sender, as the program does.
    void SetUp() override
    {
        ChatFormFixture::SetUp();
        InstallNamespaceLoader();
        RegisterXmppNamespaceHandler();
    }
    void TearDown() override
    {
        UnregisterXmppNamespaceHandler();
        ChatFormFixture::TearDown();
    }
    // The login screen, "Hide" chosen on it, and Login.
    void LogInHiddenFromTheLoginScreen(const char* user, std::uint16_t port)
    {
        Config().SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(Server().Host()));
        Config().SetMainConfigInt(Con_Main_ServerPort.Key, port);
        Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, u"");
        Config().SetMainConfigInt(Con_Main_ReloginTime.Key, 300);
        form = std::make_unique<TfrmMain>();
        form->SavedPassword = [](const WideString&) { return WideString(); };
        form->show();
        ASSERT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));
        auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
        ASSERT_NE(frame, nullptr);
        frame->cmbJID->setEditText(QString::fromStdU16String(Jid(user)));
        frame->edtPassword->setText(QString::fromStdString(Server().User(user).password));
        frame->menStatus->findChild<QAction*>("Hide1")->trigger();
        frame->btnLoginClick();
        ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn() && Hidden(); }));
        ChatThemePage = Utf8ToWide(KELVO_TEST_PAGES "/recording/index.html");
    }
    bool Hidden() { return form->NickNameLabel()->text().startsWith(QStringLiteral("(Hide)")); }
    // The service "spy." of the server sends queries to the hidden user and
    // to a resource of the user that is not there: each reply of the
    // program is the server's, byte for byte (but the sender and the id),
    // in the query's language and the server's words for it, and for a
    // query 300 levels deep, which the reader reads past. One over 1 MiB
    // gets the server's condition and text without the echo: the server
    // would end our stream for an answer that large.
    void EveryQueryGetsTheServersAnswer(vxtest::ServiceComponent& spy, const WideString& me)
    {
        const std::string own = WideToUtf8(me), missing = WideToUtf8(TJabberID(me).jid()) + "/not-there";
        std::string deep;
        for (int i = 0; i < 300; ++i)
            deep = "<a>" + deep + "</a>";
        const struct {
            const char* name;
            std::string query;
            const char* lang = "";
        } queries[] = {
            {"version, attributes in odd order",
             "<query xmlns='jabber:iq:version' zz='1' aa='2'><x b='1' a='2'>t&amp;x</x> </query>"},
            {"disco#info", "<query xmlns='http://jabber.org/protocol/disco#info'/>"},
            {"disco#items", "<query xmlns='http://jabber.org/protocol/disco#items'/>"},
            {"time", "<time xmlns='urn:xmpp:time'/>"},
            {"old time", "<query xmlns='jabber:iq:time'/>"},
            {"ping", "<ping xmlns='urn:xmpp:ping'/>"},
            {"nobody's namespace", "<query xmlns='urn:kelvo:nothing'/>"},
            {"in French", "<query xmlns='jabber:iq:version'/>", "fr"},
            {"in French again", "<ping xmlns='urn:xmpp:ping'/>", "fr"},
            {"in German", "<query xmlns='jabber:iq:version'/>", "de"},
            {"in a language the server lacks", "<query xmlns='jabber:iq:version'/>", "x-kelvo"},
            {"in English", "<query xmlns='jabber:iq:version'/>", "en"},
            {"300 levels deep", "<query xmlns='urn:kelvo:deep'>" + deep + "</query>"},
            {"300 levels deep, in French", "<query xmlns='urn:kelvo:deep'>" + deep + "</query>", "fr"},
        };
        int n = 0;
        for (const auto& query : queries) {
            const std::string id = "k" + std::to_string(n++);
            const std::string lang = *query.lang ? std::string(" xml:lang='") + query.lang + "'" : "";
            for (const std::string& to : {own, missing})
                spy.Send("<iq type='get' id='" + id + (to == own ? "" : "-absent") + "' from='" + spy.Host() +
                         "' to='" + to + "'" + lang + ">" + query.query + "</iq>");
        }
        spy.Send("<iq type='get' id='large' from='" + spy.Host() + "' to='" + own + "'><query xmlns='urn:kelvo:large'>" +
                 std::string(1100 * 1024, 'x') + "</query></iq>");
        std::string unanswered;
        const bool all = PumpUntil([&] {
            unanswered.clear();
            for (int i = 0; i < n; ++i)
                for (const std::string& id : {"k" + std::to_string(i), "k" + std::to_string(i) + "-absent"})
                    if (ReplyTo(spy, id).empty())
                        unanswered += id + " ";
            if (ReplyTo(spy, "large").empty())
                unanswered += "large";
            return unanswered.empty();
        }, std::chrono::seconds(30));
        ASSERT_TRUE(all) << "no answer to " << unanswered;
        n = 0;
        for (const auto& query : queries) {
            SCOPED_TRACE(query.name);
            const std::string id = "k" + std::to_string(n++);
            const bool lang = *query.lang != 0;
            EXPECT_EQ(Comparable(ReplyTo(spy, id), lang), Comparable(ReplyTo(spy, id + "-absent"), lang));
        }
        {
            SCOPED_TRACE("over 1 MiB");
            const std::string reply = ReplyTo(spy, "large");
            EXPECT_EQ(Comparable(reply), "<iq to='" + spy.Host() +
                                             "' type='error'><error type='cancel'><service-unavailable "
                                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text xml:lang='en' "
                                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>User session not found"
                                             "</text></error></iq>");
        }
    }
    static void Type(QWidget* editor, const QString& text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c.unicode() - 'a'), Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
    }
    // Types into the conversation's window and closes it.
    void TypeAndClose(TfrmChat* frame)
    {
        Type(frame->frmSend->memSend, QStringLiteral("abc"));
        QPointer<QWidget> window = frame->window();
        window->close();
        ASSERT_TRUE(PumpUntil([&] { return window.isNull() || !window->isVisible(); }));
    }
};

// Hidden from the login screen: a stranger's conversation opened from its
// notice, a contact's with a picture opened from the roster, both typed into
// and closed; the contact's file, call and assistance offers; the server
// connection cut and the login made again. The stranger gets nothing; the
// contact gets, for each offer, what the server answers for a resource that
// is not there, and the one message the user wrote.
TEST_F(HiddenServerTest, AHiddenLoginShowsNothingButWhatTheUserSentByHand)
{
    Befriend();
    const WideString user = Jid("frame1"), two = Jid("frame2");
    Spy contact("frame2", user), stranger("frame3", user);
    vxtest::LoopbackRelay relay(static_cast<std::uint16_t>(Server().StartTlsPort()));
    LogInHiddenFromTheLoginScreen("frame1", relay.Port());
    const WideString me = GetOwnFullJID();

    // The stranger writes: its notice opens the conversation.
    stranger.peer.Send(u"<message to='" + me + u"' type='chat' id='s1'><body>hello from nobody</body>"
                       u"<active xmlns='http://jabber.org/protocol/chatstates'/>"
                       u"<request xmlns='urn:xmpp:receipts'/></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePopWindow() && MessagePopWindow()->isVisible(); }));
    QTest::mouseClick(MessagePopWindow()->lblMain, Qt::LeftButton);
    TfrmChat* frame = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        frame = dynamic_cast<TfrmChat*>(Router().FindFrame(stranger.peer.FullJid()));
        return frame && frame->memRecive->IsLoaded();
    }));
    ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 1));
    TypeAndClose(frame);

    // The contact writes with a picture of its own: opened from the roster,
    // the page shows it, and nothing asks the contact for it.
    const WideString picture = u"xmpp:" + contact.peer.FullJid() +
                               u"?recvfile;sid=0123456789abcdef0123456789abcdef.png|protocol=jingle";
    contact.peer.Send(u"<message to='" + me + u"' type='chat' id='c1'><body>look</body>"
                      u"<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
                      u"look <img src='" + picture + u"'/></body></html>"
                      u"<request xmlns='urn:xmpp:receipts'/></message>");
    TVxBaseRosterTree* tree = form->RosterTree;
    TVxRosterNode* node = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        return MessagePool()->GetCount() == 1 && (node = tree->FindContactNode(two, false)) && node->Visible();
    }));
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->TextRect(tree->ViewIndex(node)).center());
    ASSERT_TRUE(PumpUntil([&] {
        frame = dynamic_cast<TfrmChat*>(Router().FindFrame(contact.peer.FullJid()));
        return frame && frame->memRecive->IsLoaded();
    }));
    ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 1));
    ASSERT_TRUE(PumpUntil([&] {
        return Eval(*frame->memRecive, QStringLiteral("document.images.length")).toInt() == 1;
    }));
    TypeAndClose(frame);

    // Offers from the contact, each beside the same one to a resource that
    // is not there.
    const WideString missing = user + u"/not-there";
    const struct {
        const char* name;
        WideString payload;
    } offers[] = {
        {"file", u"<si xmlns='http://jabber.org/protocol/si' id='f1' "
                 u"profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
                 u"xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt' size='3'/>"
                 u"<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' type='form'>"
                 u"<field var='stream-method' type='list-single'><option><value>"
                 u"http://jabber.org/protocol/bytestreams</value></option></field></x></feature></si>"},
        {"call", u"<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' initiator='" +
                     contact.peer.FullJid() + u"' sid='call1'><content creator='initiator' name='voice'>"
                     u"<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
                     u"<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content></jingle>"},
        {"assistance", u"<si xmlns='http://jabber.org/protocol/si' id='a1' "
                       u"profile='http://jabber.org/protocol/si/profile/remote-assistance'/>"},
    };
    std::vector<WideString> answered;
    for (const auto& offer : offers) {
        const WideString id = Utf8ToWide(offer.name);
        answered.push_back(id);
        for (const WideString& to : {me, missing})
            contact.peer.Send(u"<iq type='set' id='" + id + (to == me ? u"" : u"-absent") + u"' to='" + to + u"'>" +
                              offer.payload + u"</iq>");
    }
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(answered.begin(), answered.end(), [&](const WideString& id) {
            return contact.Reply(id) && contact.Reply(id + u"-absent");
        });
    }));
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.name);
        const WideString id = Utf8ToWide(offer.name);
        TXMLTag ours(*contact.Reply(id)), servers(*contact.Reply(id + u"-absent"));
        for (TXMLTag* reply : {&ours, &servers}) {
            reply->removeAttribute(u"from");
            reply->removeAttribute(u"id");
        }
        EXPECT_EQ(WideToUtf8(ours.XML()), WideToUtf8(servers.XML()));
    }

    // The connection is cut; the program logs in again, still hidden.
    relay.Cut();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    ASSERT_TRUE(relay.Restore());
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn() && Hidden(); }, std::chrono::seconds(40)));
    contact.peer.Send(u"<message to='" + me + u"' type='chat'><body>still there?</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePool()->GetCount() >= 1; }));

    // Written by hand: the one message that goes.
    frame = Open(contact.peer.FullJid());
    ASSERT_NE(frame, nullptr);
    frame->frmSend->Editor().AppendText(u"typed by hand");
    frame->frmSend->Send();
    ASSERT_NE(contact.peer.WaitForMessage(u"typed by hand"), nullptr);
    TypeAndClose(frame);
    // Time for anything else that would go.
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));

    EXPECT_TRUE(stranger.got.empty()) << WideToUtf8(stranger.got.front()->XML());
    std::vector<std::string> unexpected;
    for (const auto& tag : contact.got) {
        if (tag->GetAttribute(u"from") == missing)
            continue;
        const WideString id = tag->GetAttribute(u"id");
        const bool offerAnswer = tag->Name() == u"iq" && std::find(answered.begin(), answered.end(), id) != answered.end();
        const bool byHand = tag->Name() == u"message" && tag->GetBasicText(u"body") == u"typed by hand";
        if (!offerAnswer && !byHand)
            unexpected.push_back(WideToUtf8(tag->XML()));
    }
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
}

// A login hidden from its start says nothing when it ends: Logout writes no
// "unavailable" on a connection whose contacts never saw it come (the XML the
// program wrote, as its console shows it; the server would not pass such a
// presence on, so the contact alone cannot tell). The next login, made
// visible, is seen coming and going.
TEST_F(HiddenServerTest, ALoginNobodySawLeavesUnseen)
{
    Befriend();
    const WideString user = Jid("frame1");
    Spy contact("frame2", user);
    std::vector<vxtest::TFired> written;
    const std::int32_t hook =
        HookEvent(EVENT_XMPP_SENDXML, MakeCom<vxtest::TEventSink>(EVENT_XMPP_SENDXML, &written).Get());
    const auto leaves = [&] {
        return std::count_if(written.begin(), written.end(), [](const vxtest::TFired& f) {
            const std::string xml = WideToUtf8(f.wParam.ToString());
            return xml.find("<presence") != std::string::npos && xml.find("unavailable") != std::string::npos;
        });
    };
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    form->Action("Ac_Logout")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn() && LoginFrameShows(); }));

    // Logged in again from the login screen, online this time, and out.
    auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
    ASSERT_NE(frame, nullptr);
    frame->cmbJID->setEditText(QString::fromStdU16String(user));
    frame->edtPassword->setText(QString::fromStdString(Server().User("frame1").password));
    frame->menStatus->findChild<QAction*>("none1")->trigger();
    frame->btnLoginClick();
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn() && !Hidden(); }));
    const auto presences = [&] {
        std::vector<std::string> types;
        for (const auto& tag : contact.got)
            if (tag->Name() == u"presence") {
                const WideStringView type = tag->AttributeView(u"type");
                types.push_back(type.empty() ? "available" : WideToUtf8(type));
            }
        return types;
    };
    ASSERT_TRUE(PumpUntil([&] { return !presences().empty(); })) << "the visible login reached no contact";
    form->Action("Ac_Logout")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return presences().size() >= 2 && leaves() >= 1; }))
        << "the visible login's end reached no contact";
    UnHookEvent(hook);
    EXPECT_EQ(presences(), (std::vector<std::string>{"available", "unavailable"}));
    // Written in order: the hidden login's end would have come first.
    EXPECT_EQ(leaves(), 1);
}

// Hiding writes the privacy list that hides the user, and the server pushes
// the changed list to the login: each push gets a result (as XEP-0016 asks),
// never a refusal, though the user is hidden.
TEST_F(HiddenServerTest, TheServersPrivacyListPushIsAcknowledgedWhileHidden)
{
    std::vector<vxtest::TFired> written, received;
    const std::int32_t sent =
        HookEvent(EVENT_XMPP_SENDXML, MakeCom<vxtest::TEventSink>(EVENT_XMPP_SENDXML, &written).Get());
    const std::int32_t read =
        HookEvent(EVENT_XMPP_RECEIVEXML, MakeCom<vxtest::TEventSink>(EVENT_XMPP_RECEIVEXML, &received).Get());
    const auto texts = [](const std::vector<vxtest::TFired>& fired) {
        std::vector<std::unique_ptr<TXMLTag>> tags;
        for (const vxtest::TFired& f : fired)
            if (auto tag = CreateTagFromXML(f.wParam.ToString()))
                tags.push_back(std::move(tag));
        return tags;
    };
    const auto pushes = [&] {
        std::vector<WideString> ids;
        for (const auto& tag : texts(received))
            if (const TXMLTag* query = tag->GetFirstTag(u"query"); tag->Name() == u"iq" &&
                tag->AttributeView(u"type") == u"set" && query && query->AttributeView(u"xmlns") == u"jabber:iq:privacy")
                ids.push_back(tag->GetAttribute(u"id"));
        return ids;
    };
    const auto answer = [&](const WideString& id) -> WideString {
        for (const auto& tag : texts(written))
            if (tag->Name() == u"iq" && tag->GetAttribute(u"id") == id)
                return WideString(tag->AttributeView(u"type"));
        return {};
    };
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<WideString> ids = pushes();
        return !ids.empty() && std::all_of(ids.begin(), ids.end(), [&](const WideString& id) { return !answer(id).empty(); });
    })) << "no push, or one never answered";
    UnHookEvent(sent);
    UnHookEvent(read);
    for (const WideString& id : pushes())
        EXPECT_EQ(WideToUtf8(answer(id)), "result") << WideToUtf8(id);
}

// A contact takes back its subscription and asks again while the user is
// hidden: nothing the rules would answer leaves (the contact's query after
// them comes back as the server's answer, so anything sent before it
// would have arrived first). The server itself tells a contact that
// unsubscribes that each resource is unavailable; that is not the program's.
// Once the user shows, the contact's request, still standing and the contact
// still listed, is approved exactly once.
TEST_F(HiddenServerTest, AContactsSubscriptionChangesGetNoAnswerWhileHiddenAndOneApprovalOnShow)
{
    Befriend();
    const WideString user = Jid("frame1");
    Spy contact("frame2", user);
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const WideString me = GetOwnFullJID();
    for (const char16_t* type : {u"unsubscribe", u"unsubscribed", u"subscribe"})
        contact.peer.Send(u"<presence to='" + user + u"' type='" + type + u"'/>");
    contact.peer.Send(u"<iq type='get' id='after' to='" + me + u"'><query xmlns='jabber:iq:version'/></iq>");
    ASSERT_TRUE(PumpUntil([&] { return contact.Reply(u"after"); })) << "no answer to the query after them";
    std::vector<std::string> sent;
    for (const auto& tag : contact.got)
        if (tag->GetAttribute(u"id") != u"after" &&
            !(tag->Name() == u"presence" && tag->AttributeView(u"type") == u"unavailable"))
            sent.push_back(WideToUtf8(tag->XML()));
    EXPECT_TRUE(sent.empty()) << sent.front();

    const auto approvals = [&] {
        return std::count_if(contact.got.begin(), contact.got.end(), [](const auto& tag) {
            return tag->Name() == u"presence" && tag->AttributeView(u"type") == u"subscribed";
        });
    };
    // A listed contact is approved without a question; a question asked
    // (of a request an earlier case left) is put off.
    step = [] {
        const auto& dialogs = SubscriptionDialogs();
        if (dialogs.empty() || !dialogs.back()->isVisible())
            return;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialogs.back(), &escape);
    };
    const ComPtr<IVxXMPPPresence> own = GetOwnPresence(GetXMPPSession().Get());
    ASSERT_TRUE(own);
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return approvals() >= 1; })) << "the standing request was never approved";
    contact.peer.Send(u"<iq type='get' id='shown' to='" + me + u"'><query xmlns='jabber:iq:version'/></iq>");
    ASSERT_TRUE(PumpUntil([&] { return contact.Reply(u"shown"); })) << "no answer once shown";
    EXPECT_EQ(approvals(), 1);
    step = nullptr;
    ForgetBothWays("frame1", "frame2");
}

// A service the server did not list when the user logged in (a component
// connected later, under the domain's name) is a stranger. (The services are
// asked right after authentication, the hiding round trips after them: once
// the user shows hidden, the list is in.)
TEST_F(HiddenServerTest, AServiceTheServerDidNotListGetsTheServersAnswers)
{
    ForgetBothWays("frame1", "frame2");
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const std::string host = "spy." + Server().Domain();
    vxtest::ServiceComponent spy(host, nullptr, "XMPP_PORT_SPY_COMPONENT");
    EveryQueryGetsTheServersAnswer(spy, GetOwnFullJID());
}

// A service the server lists is the server, but gets nothing of a hidden
// user: the responders and the session answer it as the server does for a
// resource that is not there, never with silence or an error of their own.
TEST_F(HiddenServerTest, AListedServiceWithheldFromGetsTheServersAnswers)
{
    ForgetBothWays("frame1", "frame2");
    const std::string host = "spy." + Server().Domain();
    vxtest::ServiceComponent spy(host, nullptr, "XMPP_PORT_SPY_COMPONENT");
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    EveryQueryGetsTheServersAnswer(spy, GetOwnFullJID());
}

// ---- By hand: one act of the user's, one exchange, the user's own request -----------

// A query of the spy's to the user and the same to a resource that is not
// there; both replies, without their addresses and ids, as bytes.
std::pair<std::string, std::string> AskBoth(Spy& spy, const WideString& me, const WideString& id,
                                            const WideString& payload)
{
    const WideString missing = TJabberID(me).jid() + u"/not-there";
    spy.peer.Send(u"<iq type='get' id='" + id + u"' to='" + me + u"'>" + payload + u"</iq>");
    spy.peer.Send(u"<iq type='get' id='" + id + u"-absent' to='" + missing + u"'>" + payload + u"</iq>");
    if (!MessageLoop::Current()->PumpUntil([&] { return spy.Reply(id) && spy.Reply(id + u"-absent"); },
                                           std::chrono::seconds(10))) {
        ADD_FAILURE() << "no reply to " << WideToUtf8(id) << (spy.Reply(id) ? " (to the missing resource)" : "");
        return {};
    }
    TXMLTag ours(*spy.Reply(id)), servers(*spy.Reply(id + u"-absent"));
    for (TXMLTag* reply : {&ours, &servers}) {
        reply->removeAttribute(u"from");
        reply->removeAttribute(u"id");
    }
    return {WideToUtf8(ours.XML()), WideToUtf8(servers.XML())};
}

// The roster knows a resource of the contact.
bool ContactOnline(const WideString& bare)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRoster> roster;
    ComPtr<IVxXMPPRosterItem> item;
    ComPtr<IVxWideStringList> resources;
    WideString resource;
    return session && Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
           Succeeded(roster->Get_Items(Variant(bare), item.ReleaseAndGetAddressOf())) && item &&
           Succeeded(item->Get_ResourceList(resources.ReleaseAndGetAddressOf())) && resources &&
           Succeeded(resources->Get_Default(&resource)) && !resource.empty();
}

constexpr const char16_t* kVersionQuery = u"<query xmlns='jabber:iq:version'/>";

// What reached the spy from the user beyond the replies to its own queries.
std::vector<std::string> Unasked(const Spy& spy, const WideString& idPrefix)
{
    std::vector<std::string> found;
    for (const auto& tag : spy.got)
        if (!(tag->Name() == u"iq" && tag->GetAttribute(u"id").starts_with(idPrefix)))
            found.push_back(WideToUtf8(tag->XML()));
    return found;
}

class HiddenByHandTest : public HiddenServerTest {
protected:
    void Hide()
    {
        const ComPtr<IVxXMPPPresence> own = GetOwnPresence(GetXMPPSession().Get());
        ASSERT_TRUE(own);
        ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswOffline), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return Hidden(); })) << "the nick line never said hidden";
    }
    void Show()
    {
        const ComPtr<IVxXMPPPresence> own = GetOwnPresence(GetXMPPSession().Get());
        ASSERT_TRUE(own);
        ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    }
};

// Hidden, the user opens a contact's card and asks again: the card shows
// what is stored, its client fields say they were not asked, the contact's
// resource is asked nothing, and the contact's own queries afterwards get
// the server's answer for a resource that is not there, byte for byte.
TEST_F(HiddenByHandTest, AContactsCardWhileHiddenAsksNothingOfItsResource)
{
    Befriend();
    const WideString user = Jid("frame1"), two = Jid("frame2");
    Spy contact("frame2", user);
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const WideString me = GetOwnFullJID();
    ASSERT_TRUE(PumpUntil([&] { return ContactOnline(two); })) << "the contact never showed online";

    TfrmVCardView* view = ShowVCardWindow(two);
    ASSERT_NE(view, nullptr);
    const QString unasked = QStringLiteral("Not asked while you are hidden");
    ASSERT_TRUE(PumpUntil([&] { return view->frmVCard->edtVersion->text() == unasked; }))
        << "the client's version field shows \"" << view->frmVCard->edtVersion->text().toStdString() << "\"";
    EXPECT_EQ(view->frmVCard->edtClient->text(), unasked);
    view->btnRefresh->click();
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));

    const auto [ours, servers] = AskBoth(contact, me, u"card-version", kVersionQuery);
    EXPECT_EQ(ours, servers);
    const std::vector<std::string> unexpected = Unasked(contact, u"card-");
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    view->close();
}

// A file offered while visible opens nothing once the user hides: that
// contact's queries get the absent answer.
TEST_F(HiddenByHandTest, AFileSentWhileVisibleOpensNothingOnceHidden)
{
    Befriend();
    const WideString user = Jid("frame1");
    Spy contact("frame2", user);
    LogInAs("frame1");
    const WideString me = GetOwnFullJID();
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kelvo-hidden-file.txt";
    std::ofstream(file) << "abc";
    ComPtr<IVxXMPPFileTransfer> transfer;
    ASSERT_EQ(GetXMPPSession()->Get_FileTransfer(transfer.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxAsynchronous> sending;
    {
        const THandScope hand; // as the file window does
        ASSERT_EQ(transfer->Send(contact.peer.FullJid(), Utf8ToWide(file.string()), u"", u"", u"visible-file",
                                 sending.ReleaseAndGetAddressOf()),
                  S_OK);
    }
    ASSERT_TRUE(PumpUntil([&] { return !Unasked(contact, u"file-").empty(); })) << "the offer never came";
    Hide();
    const auto [ours, servers] = AskBoth(contact, me, u"file-version", kVersionQuery);
    EXPECT_EQ(ours, servers);
    if (sending)
        (void)sending->Cancel();
    std::filesystem::remove(file);
}

// A stranger's xmpp: picture fetched while visible (the program's own
// exchange, no act of the user's) opens nothing once the user hides.
TEST_F(HiddenByHandTest, AStrangersPictureWhileVisibleOpensNothingOnceHidden)
{
    Befriend();
    const WideString user = Jid("frame1");
    Spy stranger("frame3", user);
    LogInAs("frame1");
    const WideString me = GetOwnFullJID();
    const WideString picture = u"xmpp:" + stranger.peer.FullJid() +
                               u"?recvfile;sid=fedcba9876543210fedcba9876543210.png|protocol=jingle";
    stranger.peer.Send(u"<message to='" + me + u"' type='chat' id='p1'><body>look</body>"
                       u"<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
                       u"look <img src='" + picture + u"'/></body></html></message>");
    TfrmChat* frame = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return MessagePool()->GetCount() >= 1; })) << "the message never came";
    frame = Open(stranger.peer.FullJid());
    ASSERT_NE(frame, nullptr);
    // The picture is asked of its sender, which offers it: the program
    // takes the session of itself.
    const auto jingleAction = [&](WideStringView action) {
        return std::any_of(stranger.got.begin(), stranger.got.end(), [&](const auto& tag) {
            const TXMLTag* jingle = tag->Name() == u"iq" ? tag->GetFirstTag(u"jingle") : nullptr;
            return jingle && jingle->AttributeView(u"action") == action;
        });
    };
    ASSERT_TRUE(PumpUntil([&] { return jingleAction(u"session-info"); })) << "the picture was never asked for";
    const WideString sid = u"fedcba9876543210fedcba9876543210.png";
    stranger.peer.Send(u"<iq type='set' id='pic-offer' to='" + me + u"'><jingle xmlns='urn:xmpp:jingle:1' "
                       u"action='session-initiate' initiator='" + stranger.peer.FullJid() + u"' sid='" + sid +
                       u"'><content creator='initiator' name='file'><description "
                       u"xmlns='urn:xmpp:jingle:apps:file-transfer:1' media='file'><offer><file name='" + sid +
                       u"' size='3'/></offer></description></content></jingle></iq>");
    ASSERT_TRUE(PumpUntil([&] { return jingleAction(u"session-accept"); })) << "the offered picture was never taken";
    Hide();
    const auto [ours, servers] = AskBoth(stranger, me, u"pic-version", kVersionQuery);
    frame->window()->close();
    EXPECT_EQ(ours, servers);
}

// Hidden, the user adds a stranger from its conversation: the request
// leaves, sent after the server took the roster entry.
TEST_F(HiddenByHandTest, AContactAddedWhileHiddenGetsTheRequest)
{
    Befriend();
    const WideString user = Jid("frame1");
    Spy stranger("frame3", user);
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    TfrmChat* frame = Open(stranger.peer.FullJid());
    ASSERT_NE(frame, nullptr);
    frame->btnAddFriend->click();
    EXPECT_TRUE(PumpUntil([&] {
        return std::any_of(stranger.got.begin(), stranger.got.end(), [](const auto& tag) {
            return tag->Name() == u"presence" && tag->AttributeView(u"type") == u"subscribe";
        });
    })) << "the subscription request never reached the stranger";
    ForgetBothWays("frame1", "frame3");
}

// Hidden, what a plugin calls through the session's service is the
// program's own doing: held, however the method was marked before.
TEST_F(HiddenByHandTest, APluginsCallsAreHeldWhileHidden)
{
    Befriend();
    const WideString user = Jid("frame1"), two = Jid("frame2");
    Spy contact("frame2", user), stranger("frame3", user);
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const WideString me = GetOwnFullJID();
    const ComPtr<IVxXMPPSession> session = GetXMPPSession(); // as a plugin gets it
    ComPtr<IVxXMPPRoster> roster;
    ASSERT_EQ(session->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPRosterItem> item;
    ASSERT_EQ(roster->Get_Items(Variant(two), item.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPChat> chat;
    ASSERT_EQ(session->Get_Chat(chat.ReleaseAndGetAddressOf()), S_OK);
    const ComPtr<IVxXMPPByHand> byHand = session.As<IVxXMPPByHand>();
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } calls[] = {
        {"SendStructMsg", [&] {
             ComPtr<IVxXMPPMessage> message;
             OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
             OleCheck(message->Set_ToJID(stranger.peer.FullJid()));
             OleCheck(message->Set_MessageType(XMPPmtChat));
             OleCheck(message->Set_Body(u"from a plugin"));
             return chat->SendStructMsg(message.Get());
         }},
        {"Subscribe", [&] { return item->Subscribe(); }},
        {"UnSubscribe", [&] { return item->UnSubscribe(); }},
        {"Authorize", [&] { return item->Authorize(); }},
        {"Roster::Add", [&] { return roster->Add(Jid("frame3"), u"", u"", VARIANT_TRUE); }},
        {"SendByHand", [&] {
             return byHand ? byHand->SendByHand(u"<message to='" + stranger.peer.FullJid() +
                                                u"' type='chat'><body>by a plugin's hand</body></message>")
                           : S_OK;
         }},
        {"ReachByHand", [&] { return byHand ? byHand->ReachByHand(contact.peer.FullJid()) : S_OK; }},
        // Its initiator is the own address: the host shows it, and starts
        // it as the program's, not as a call the user placed.
        {"a call of its own on the host's hook", [&] {
             ComPtr<IVxJingleManager> manager;
             OleCheck(session->Get_JingleManager(manager.ReleaseAndGetAddressOf()));
             ComPtr<IVxJingleSession> jingle;
             OleCheck(manager->New(contact.peer.FullJid(), XMPPJstAudio, jingle.ReleaseAndGetAddressOf()));
             std::int32_t initiate = 0;
             OleCheck(host::RegisterEvent(EVENT_XMPP_JINGLE_SESSION_INITIATE, &initiate));
             host::FireAsyncNoResultEvent(initiate, Variant(contact.peer.FullJid()), Variant(static_cast<IUnknown*>(jingle.Get())));
             return S_OK;
         }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_TRUE(Succeeded(call.call()));
    }
    // The host showed the plugin's call in the contact's window.
    ASSERT_TRUE(PumpUntil([&] {
        const auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(contact.peer.FullJid()));
        return frame && frame->Pages->AudioPage();
    })) << "the host never showed the plugin's call";
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    // ReachByHand opened nothing: the contact's queries get the absent answer.
    const auto [ours, servers] = AskBoth(contact, me, u"plugin-version", kVersionQuery);
    EXPECT_EQ(ours, servers);
    for (const Spy* spy : {&contact, &stranger}) {
        const std::vector<std::string> unexpected = Unasked(*spy, u"plugin-");
        EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    }
    ForgetBothWays("frame1", "frame3");
}

// Hidden, the user sends a message and adds a contact by hand: each goes,
// but what the hooks those acts run send on their own (a window asking a
// card, a plugin's query) is the program's, not the user's, and is held.
TEST_F(HiddenByHandTest, WhatTheHooksOfAnActSendIsNotTheUsers)
{
    Befriend();
    const WideString user = Jid("frame1"), two = Jid("frame2");
    Spy contact("frame2", user), stranger("frame3", user);
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    int asked = 0;
    std::vector<vxtest::TFired> fired;
    const auto ask = [&](const Variant&, const Variant&, Variant*) {
        const WideString id = u"hook-" + Utf8ToWide(std::to_string(++asked));
        (void)session->Send(u"<iq type='get' id='" + id + u"' to='" + stranger.peer.FullJid() +
                            u"'><query xmlns='jabber:iq:version'/></iq>");
    };
    const std::int32_t beforeSend =
        HookEvent(EVENT_XMPP_MESSAGE_BEFORESEND, MakeCom<vxtest::TEventSink>(u"send", &fired, ask).Get());
    const std::int32_t beforeAdd =
        HookEvent(EVENT_XMPP_ROSTER_BEFOREADD, MakeCom<vxtest::TEventSink>(u"add", &fired, ask).Get());
    {
        ComPtr<IVxXMPPChat> chat;
        ASSERT_EQ(session->Get_Chat(chat.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IVxXMPPMessage> message;
        ASSERT_EQ(chat->NewMessage(message.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(message->Set_ToJID(contact.peer.FullJid()), S_OK);
        ASSERT_EQ(message->Set_MessageType(XMPPmtChat), S_OK);
        ASSERT_EQ(message->Set_Body(u"typed by hand"), S_OK);
        const THandScope hand; // as the chat window's Send does
        ASSERT_EQ(chat->SendStructMsg(message.Get()), S_OK);
    }
    {
        ComPtr<IVxXMPPRoster> roster;
        ASSERT_EQ(session->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
        const THandScope hand; // as the add dialog does
        ASSERT_EQ(roster->Add(Jid("frame3"), u"", u"", VARIANT_TRUE), S_OK);
    }
    ASSERT_EQ(asked, 2);
    const auto got = [](const Spy& spy, const WideString& name, const WideString& type) {
        return std::any_of(spy.got.begin(), spy.got.end(), [&](const auto& tag) {
            return tag->Name() == name && tag->AttributeView(u"type") == type;
        });
    };
    EXPECT_TRUE(PumpUntil([&] { return got(contact, u"message", u"chat") && got(stranger, u"presence", u"subscribe"); }))
        << "the user's message or request never arrived";
    (void)PumpUntil([] { return false; }, std::chrono::seconds(1));
    UnHookEvent(beforeSend);
    UnHookEvent(beforeAdd);
    const std::vector<std::string> unexpected = Unasked(stranger, u"none");
    for (const std::string& xml : unexpected)
        EXPECT_EQ(xml.find("hook-"), std::string::npos) << xml;
    ForgetBothWays("frame1", "frame3");
}

// Hidden, Escape on a stranger's request sends nothing; the request is
// asked again once the user shows, and only then answered.
TEST_F(HiddenByHandTest, EscapeOnAStrangersRequestWhileHiddenSendsNothing)
{
    Befriend();
    const WideString user = Jid("frame1");
    Spy stranger("frame3", user);
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    int asked = 0;
    bool deny = false;
    step = [&] {
        const auto& dialogs = SubscriptionDialogs();
        if (dialogs.empty() || !dialogs.back()->isVisible())
            return;
        TfrmSubscription* dialog = dialogs.back();
        ++asked;
        if (deny) {
            dialog->rbDenySubscription->setChecked(true);
            dialog->btnOK->click();
            return;
        }
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
    };
    stranger.peer.Send(u"<presence to='" + user + u"' type='subscribe'/>");
    ASSERT_TRUE(PumpUntil([&] { return asked >= 1 && SubscriptionDialogs().empty(); })) << "never asked";
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_TRUE(stranger.got.empty()) << WideToUtf8(stranger.got.front()->XML());
    EXPECT_EQ(PostponedSubscriptions().size(), 1u);

    deny = true;
    Show();
    ASSERT_TRUE(PumpUntil([&] { return asked >= 2; })) << "not asked again on showing";
    EXPECT_TRUE(PumpUntil([&] {
        return std::any_of(stranger.got.begin(), stranger.got.end(), [](const auto& tag) {
            return tag->Name() == u"presence" && tag->AttributeView(u"type") == u"unsubscribed";
        });
    })) << "the denial never came";
    step = nullptr;
}

// Hidden, nothing the program does of itself goes to another server: a
// picture announced from there, a message's notice naming its sender and a
// request to be friends show what is stored; that server (a component of
// the test server answering for "other.test") hears nothing from the user.
TEST_F(HiddenByHandTest, NothingAutomaticGoesToAnotherServerWhileHidden)
{
    const WideString user = Jid("frame1");
    vxtest::ServiceComponent other("other.test", [](const TXMLTag&, vxtest::ServiceComponent&) {});
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const std::string me = WideToUtf8(GetOwnFullJID());
    // The request stays with the account on the server until answered: it
    // is taken back, or the next login of the account would be asked again.
    const auto cleanup = qScopeGuard([&] {
        CorePeer clean("frame1", "clean", false);
        clean.Send(u"<presence to='far@other.test' type='unsubscribed'/>");
        Forget(clean, u"far@other.test");
    });
    int asked = 0;
    step = [&] {
        const auto& dialogs = SubscriptionDialogs();
        if (dialogs.empty() || !dialogs.back()->isVisible())
            return;
        ++asked;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialogs.back(), &escape);
    };
    other.Send("<presence from='far@other.test/home' to='" + me +
               "'><x xmlns='vcard-temp:x:update'><photo>0123456789abcdef0123456789abcdef01234567</photo></x>"
               "</presence>");
    other.Send("<message from='far@other.test/home' to='" + me +
               "' type='chat' id='far1'><body>hello from afar</body></message>");
    ASSERT_TRUE(PumpUntil([] { return MessagePopWindow() && MessagePopWindow()->isVisible(); }))
        << "the message's notice never showed";
    other.Send("<presence from='far@other.test' to='" + WideToUtf8(user) + "' type='subscribe'/>");
    ASSERT_TRUE(PumpUntil([&] { return asked >= 1 && SubscriptionDialogs().empty(); })) << "the request was never asked";
    (void)PumpUntil([] { return false; }, std::chrono::seconds(3));
    step = nullptr;
    // The listener serves the organisation's services too: only what is
    // addressed to the other domain counts.
    std::vector<std::string> fromUser;
    for (const std::string& stanza : other.Received()) {
        const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(Utf8ToWide(stanza));
        if (tag && SameJID(tag->GetAttribute(u"from"), user, false) &&
            WideSameText(TJabberID(tag->GetAttribute(u"to")).domain(), u"other.test"))
            fromUser.push_back(stanza);
    }
    EXPECT_TRUE(fromUser.empty()) << fromUser.front();
}

// Whatever the component received from the user for its own domain's addresses.
std::vector<std::string> FromUserTo(const vxtest::ServiceComponent& component, const WideString& user,
                                    const WideString& domain)
{
    std::vector<std::string> found;
    for (const std::string& stanza : component.Received()) {
        const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(Utf8ToWide(stanza));
        if (tag && SameJID(tag->GetAttribute(u"from"), user, false) &&
            WideSameText(TJabberID(tag->GetAttribute(u"to")).domain(), domain))
            found.push_back(stanza);
    }
    return found;
}

// Hidden, the user joins a room (and agrees to be seen there) while a
// stranger on another server announces a new picture every 50 ms: what
// arrives while the join waits for the server is the program's, and that
// server hears nothing from the user.
TEST_F(HiddenByHandTest, ARoomJoinedWhileHiddenLendsNothingToAnotherServersPictures)
{
    const WideString user = Jid("frame1");
    vxtest::ServiceComponent other("other.test", [](const TXMLTag&, vxtest::ServiceComponent&) {});
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const std::string me = WideToUtf8(GetOwnFullJID());
    std::atomic<bool> announcing{true};
    std::thread pictures([&] {
        for (int n = 0; announcing; ++n) {
            char hash[41];
            std::snprintf(hash, sizeof hash, "%040x", n + 1);
            other.Send("<presence from='far@other.test/home' to='" + me + "'><x xmlns='vcard-temp:x:update'><photo>" +
                       hash + "</photo></x></presence>");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto stop = qScopeGuard([&] {
        announcing = false;
        pictures.join();
    });
    (void)PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    const ComPtr<IVxXMPPConferenceRoom> room =
        OpenRoom(GetXMPPSession().Get(), u"hidden-pictures", Utf8ToWide(Server().MucHost()), u"walker", u"");
    ASSERT_TRUE(room);
    SetJoinWhileHiddenQuestion([] { return true; });
    const auto forget = qScopeGuard([] { SetJoinWhileHiddenQuestion({}); });
    ASSERT_TRUE(JoinRoom(room.Get()));
    ASSERT_TRUE(PumpUntil([&] {
        TVxXMPPRoomState state = XMPPrsDisconnected;
        return Succeeded(room->Get_RoomState(&state)) && state == XMPPrsConnected;
    })) << "the room was never joined";
    (void)PumpUntil([] { return false; }, std::chrono::seconds(1));
    (void)room->Leave(u"");
    const std::vector<std::string> sent = FromUserTo(other, user, u"other.test");
    EXPECT_TRUE(sent.empty()) << sent.front();
}

// Hidden, a user of a service the server lists announces a picture and asks
// to be friends: the service answers for its users itself and would learn
// the user's address; it hears nothing. (The request stays with the
// account on the server until answered: it is taken back, or every later
// login of the account would be asked again.)
TEST_F(HiddenByHandTest, AListedServicesUserHearsNothingWhileHidden)
{
    const WideString user = Jid("frame1");
    const std::string host = "spy." + Server().Domain();
    vxtest::ServiceComponent spy(host, nullptr, "XMPP_PORT_SPY_COMPONENT");
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const std::string me = WideToUtf8(GetOwnFullJID());
    const std::string w = "w@" + host, y = "y@" + host;
    const auto cleanup = qScopeGuard([&] {
        CorePeer clean("frame1", "clean", false);
        for (const std::string& jid : {w, y}) {
            clean.Send(u"<presence to='" + Utf8ToWide(jid) + u"' type='unsubscribed'/>");
            Forget(clean, Utf8ToWide(jid));
        }
    });
    int asked = 0;
    step = [&] {
        const auto& dialogs = SubscriptionDialogs();
        if (dialogs.empty() || !dialogs.back()->isVisible())
            return;
        ++asked;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialogs.back(), &escape);
    };
    spy.Send("<presence from='" + w + "/r' to='" + me +
             "'><x xmlns='vcard-temp:x:update'><photo>89abcdef0123456789abcdef0123456789abcdef</photo></x></presence>");
    spy.Send("<presence from='" + y + "' to='" + WideToUtf8(user) + "' type='subscribe'/>");
    ASSERT_TRUE(PumpUntil([&] { return asked >= 1 && SubscriptionDialogs().empty(); })) << "the request was never asked";
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    step = nullptr;
    // The service itself is the server's (every login asks what it offers):
    // only what names its users counts.
    std::vector<std::string> sent;
    for (const std::string& stanza : FromUserTo(spy, user, Utf8ToWide(host)))
        if (stanza.find("@" + host) != std::string::npos)
            sent.push_back(stanza);
    EXPECT_TRUE(sent.empty()) << sent.front();
}

// Hidden, raw text from a plugin is judged as XML reads it: an IQ written
// with a prefix for the client namespace is an IQ to the stranger, held;
// and raw text that declines the list hiding the user, even typed by hand,
// is held, so the user's presence sent next still reaches no contact.
TEST_F(HiddenByHandTest, RawTextReachesNobodyByAPrefixOrAPrivacyChange)
{
    Befriend();
    const WideString user = Jid("frame1");
    Spy contact("frame2", user), stranger("frame3", user);
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    // What the program wrote to the server (the presence sent next would
    // be held anyway once the server confirmed another list).
    std::vector<vxtest::TFired> written;
    const std::int32_t hook =
        HookEvent(EVENT_XMPP_SENDXML, MakeCom<vxtest::TEventSink>(EVENT_XMPP_SENDXML, &written).Get());
    const ComPtr<IVxXMPPSession> session = GetXMPPSession(); // as a plugin gets it
    EXPECT_EQ(session->Send(u"<cl:iq xmlns:cl='jabber:client' type='get' id='raw-prefixed' to='" +
                            stranger.peer.FullJid() + u"'><query xmlns='jabber:iq:version'/></cl:iq>"),
              S_OK);
    EXPECT_TRUE(Succeeded(SendByHand(session.Get(), u"<iq type='set' id='raw-privacy'><query "
                                                    u"xmlns='jabber:iq:privacy'><active/></query></iq>")));
    (void)PumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(session->Send(u"<presence><status>raw</status></presence>"), S_OK);
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    UnHookEvent(hook);
    for (const vxtest::TFired& f : written) {
        const std::string xml = WideToUtf8(f.wParam.ToString());
        EXPECT_EQ(xml.find("raw-"), std::string::npos) << xml;
    }
    for (const Spy* spy : {&contact, &stranger}) {
        const std::vector<std::string> unexpected = Unasked(*spy, u"none");
        EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    }
}

} // namespace

// Two accounts in one program: what the first, hidden, held is that login's;
// the second, logged in shown after it, decides none of it, though it lists
// the same contact.
TEST_F(HiddenServerTest, WhatOneHiddenLoginHeldNeverLeavesFromTheNext)
{
    Befriend();
    const WideString first = Jid("frame1"), contactJid = Jid("frame2");
    {
        ForgetBothWays("frame3", "frame2");
        CorePeer second("frame3", "setup");
        second.Send(u"<iq type='set' id='list'><query xmlns='jabber:iq:roster'><item jid='" + contactJid +
                    u"'/></query></iq>");
        ASSERT_TRUE(PumpUntil([&] { return ServerLists("frame3", contactJid); })) << "frame3 never listed the contact";
    }
    Spy contact("frame2", first);
    std::vector<vxtest::TFired> written;
    const std::int32_t hook =
        HookEvent(EVENT_XMPP_SENDXML, MakeCom<vxtest::TEventSink>(EVENT_XMPP_SENDXML, &written).Get());
    LogInHiddenFromTheLoginScreen("frame1", static_cast<std::uint16_t>(Server().StartTlsPort()));
    const WideString me = GetOwnFullJID();
    // The listed contact asks again: its approval waits for the user to show.
    for (const char16_t* type : {u"unsubscribe", u"subscribe"})
        contact.peer.Send(u"<presence to='" + first + u"' type='" + type + u"'/>");
    contact.peer.Send(u"<iq type='get' id='after' to='" + me + u"'><query xmlns='jabber:iq:version'/></iq>");
    ASSERT_TRUE(PumpUntil([&] { return contact.Reply(u"after"); })) << "no answer to the query after it";
    form->Action("Ac_Logout")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn() && LoginFrameShows(); }));
    written.clear();

    auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
    ASSERT_NE(frame, nullptr);
    frame->cmbJID->setEditText(QString::fromStdU16String(Jid("frame3")));
    frame->edtPassword->setText(QString::fromStdString(Server().User("frame3").password));
    frame->menStatus->findChild<QAction*>("none1")->trigger();
    frame->btnLoginClick();
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn() && !Hidden(); }));
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    UnHookEvent(hook);
    for (const vxtest::TFired& f : written) {
        const std::unique_ptr<TXMLTag> tag = CreateTagFromXML(f.wParam.ToString());
        if (tag && tag->Name() == u"presence")
            EXPECT_FALSE(SameJID(tag->GetAttribute(u"to"), contactJid, false)) << WideToUtf8(tag->XML());
    }
    form->Action("Ac_Logout")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    ForgetBothWays("frame1", "frame2");
    ForgetBothWays("frame3", "frame2");
}
