// The one-to-one frame in the main window logged in as frame1 to the
// harness's ejabberd, its view on an X server of its own: which
// messages it claims, its caption and unread count, the history it shows
// when its page is ready, a message the user sends shown once, the window
// asking for attention while inactive, and the audio/video guide.
#include "ChatFormFixture.h"

#include "kelvo/chat/FormSend.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/media/AVSetting.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/messages/MessagePool.h"
#include "platform/sys/StoreFile.h"
#include "support/ImmutableFile.h"
#include "kelvo/core/Folders.h"
#include "kelvo/forms/MessagePop.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>

using namespace vx;
using namespace vx::host;

namespace {

// A host that is never active and keeps its captions.
class CaptionHost : public QWidget, public TVxComponentInterface<IVxChatFrameHost> {
public:
    CaptionHost() { new QVBoxLayout(this); }
    HRESULT IsActive(WordBool* result) override { return *result = VARIANT_FALSE, S_OK; }
    HRESULT GetCaption(WideString* result) override { return *result = Caption, S_OK; }
    HRESULT SetFrame(QWidget* frame) override { return PlaceFrame(this, frame), S_OK; }
    HRESULT SetIcon(TVxPngImageList*, std::int32_t) override { return S_OK; }
    HRESULT ShowFrame(WordBool) override { return S_OK; }
    HRESULT SetCaption(const WideString& caption) override { return Caption = caption, S_OK; }
    WideString Caption;
};

std::vector<std::string> Texts(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// Sees the requests windows send the window manager through the root window
// (there is none on the test's X server): which windows asked for attention.
class AttentionWatch {
public:
    AttentionWatch() : FConnection(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, screen->root, XCB_CW_EVENT_MASK, &mask);
        FState = Atom("_NET_WM_STATE");
        FAttention = Atom("_NET_WM_STATE_DEMANDS_ATTENTION");
    }
    ~AttentionWatch() { xcb_disconnect(FConnection); }
    AttentionWatch(const AttentionWatch&) = delete;
    AttentionWatch& operator=(const AttentionWatch&) = delete;

    // How often each window asked so far: what the program sent until now,
    // once the server has handled it and passed it on.
    int Asked(xcb_window_t window)
    {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            RoundTrip(x11->connection());
        RoundTrip(FConnection);
        while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (m->type == FState && m->data.data32[0] == 1 &&
                    (m->data.data32[1] == FAttention || m->data.data32[2] == FAttention))
                    ++FAsked[m->window];
            }
            std::free(event);
        }
        return FAsked[window];
    }

private:
    static void RoundTrip(xcb_connection_t* connection)
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    xcb_connection_t* FConnection;
    xcb_atom_t FState = XCB_ATOM_NONE;
    xcb_atom_t FAttention = XCB_ATOM_NONE;
    std::map<xcb_window_t, int> FAsked;
};

// Counts the times the window lost the activation.
class DeactivationCount : public QObject {
public:
    explicit DeactivationCount(QWidget& window) { window.installEventFilter(this); }
    int Count() const { return FCount; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowDeactivate)
            ++FCount;
        return false;
    }

private:
    int FCount = 0;
};

class ChatFormServerTest : public vxtest::ChatFormFixture {
protected:
    // Activates the window, asked again until the X server has handed the
    // focus over.
    bool Activate(QWidget& window)
    {
        return PumpUntil([&] {
            if (!window.isActiveWindow())
                window.activateWindow();
            return window.isActiveWindow();
        });
    }
};

TEST_F(ChatFormServerTest, ClaimsTheChatMessagesBetweenThePeerAndTheUser)
{
    LogInAs("frame1");
    const WideString own = GetOwnFullJID(), ownBare = GetOwnJID();
    const WideString two = Jid("frame2"), three = Jid("frame3");
    CaptionHost host;
    TfrmChat bare(&host), full(&host);
    bare.SetJID(two);
    full.SetJID(two + u"/desk");
    struct Case {
        TfrmChat& frame;
        WideString from, to;
        TVxXMPPMessageType type;
        bool claimed;
        const char* what;
    };
    const Case cases[] = {
        {bare, two + u"/desk", own, XMPPmtChat, true, "from the peer"},
        {bare, two + u"/desk", ownBare + u"/phone", XMPPmtChat, true, "to another own resource"},
        {bare, own, two + u"/desk", XMPPmtChat, true, "sent by the user"},
        {bare, ownBare + u"/phone", two, XMPPmtChat, true, "sent from another own resource"},
        {bare, three, own, XMPPmtChat, false, "another peer"},
        {bare, two, three, XMPPmtChat, false, "the peer to someone else"},
        {bare, own, three, XMPPmtChat, false, "the user to someone else"},
        {bare, two, own, XMPPmtNormal, false, "a normal message"},
        {bare, two, own, XMPPmtGroupChat, false, "a room message"},
        {bare, two, own, XMPPmtHeadLine, false, "a headline"},
        {bare, two, own, XMPPmtError, false, "an error"},
        {full, two + u"/desk", own, XMPPmtChat, true, "full: from its resource"},
        {full, two, own, XMPPmtChat, false, "full: from the bare JID"},
        {full, own, two + u"/desk", XMPPmtChat, true, "full: sent to its resource"},
        {full, own, two + u"/laptop", XMPPmtChat, false, "full: sent to another resource"},
        {full, three + u"/desk", own, XMPPmtChat, false, "full: another peer's resource"},
        // Another resource with no window of its own writes: the
        // conversation goes on with it, and the answer to it is claimed too.
        {full, two + u"/laptop", own, XMPPmtChat, true, "full: from another resource"},
        {full, own, two + u"/laptop", XMPPmtChat, true, "full: the answer to that resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool handled = !c.claimed;
        c.frame.ProcessMessage(vxtest::Message(c.from, c.to, u"text", c.type).Get(), handled);
        EXPECT_EQ(handled, c.claimed);
    }
    // Each answers the resource that wrote last.
    EXPECT_EQ(WideToUtf8(bare.Addressee()), WideToUtf8(two + u"/desk"));
    EXPECT_EQ(WideToUtf8(full.Addressee()), WideToUtf8(two + u"/laptop"));
}

TEST_F(ChatFormServerTest, CaptionShowsNameResourceAndUnreadCount)
{
    DeploySystemKey(Con_Sys_HideResourceTitle.Key, 0);
    // Not a contact yet (the peer tests subscribe the two to each other): the
    // name given is the one the roster keeps.
    ForgetBothWays("frame1", "frame2");
    LogInAs("frame1");
    const WideString two = Jid("frame2");
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    OleCheck(roster->Add(two, u"Two", u"", VARIANT_FALSE));
    // The server's push brings the contact with its name.
    ASSERT_TRUE(PumpUntil([&] {
        ComPtr<IVxXMPPRosterItem> item;
        WideString name;
        return Succeeded(roster->Get_Items(Variant(two), item.ReleaseAndGetAddressOf())) && item &&
               Succeeded(item->Get_Name(&name)) && name == u"Two";
    }));

    struct Case {
        WideString jid;
        bool hide;
        int unread;
        const char16_t* caption;
    };
    const Case cases[] = {
        {two, false, 0, u"Two"},
        {two + u"/desk", false, 0, u"Two[desk]"},
        {two + u"/desk", true, 0, u"Two"},
        {two, false, 2, u"Two(2)"},
        {two + u"/desk", false, 2, u"Two[desk](2)"},
        {two + u"/desk", true, 2, u"Two(2)"},
    };
    const ComPtr<IVxConfigData> system = Config().GetSystemConfig();
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.caption));
        Config().WriteBool(system.Get(), Con_Sys_HideResourceTitle.Key, c.hide);
        CaptionHost host;
        auto* frame = new TfrmChat(&host);
        frame->SetHost(&host);
        frame->SetJID(c.jid);
        frame->Start();
        for (int i = 0; i < c.unread; ++i) {
            bool handled = false;
            frame->ProcessMessage(vxtest::Message(c.jid, GetOwnFullJID(), u"unread").Get(), handled);
        }
        EXPECT_EQ(frame->UnreadCount(), c.unread);
        EXPECT_EQ(WideToUtf8(host.Caption), WideToUtf8(c.caption));
        frame->Activated();
        EXPECT_EQ(frame->UnreadCount(), 0);
        EXPECT_EQ(host.Caption.find(u'('), WideString::npos);
        delete frame;
    }
}

// Stored messages and unread ones taken from the pool, by the three user
// settings and whether the store records.
TEST_F(ChatFormServerTest, HistoryShowsTheLogWithTheUnreadMessages)
{
    LogInAs("frame1");
    history::TVxMessageLogCenter* const center = form->MessageLogCenter();
    ASSERT_NE(center, nullptr);
    history::TVxMessageLogCenter& store = *center;
    const WideString own = GetOwnFullJID();
    const WideString domain = Utf8ToWide(Server().Domain());
    double stamp = 46000;
    // `old` stored chat messages ("old 1" ..), then three unread ones that
    // arrive while no window is open ("new 1" ..); the last stored one
    // (`normalLast`) is a normal message.
    const auto prepare = [&](const WideString& peer, int old, bool normalLast) {
        ComPtr<IVxMessageLog> log;
        OleCheck(store.FindOrCreateLog(peer, log.ReleaseAndGetAddressOf()));
        for (int i = 1; i <= old; ++i) {
            const auto type = normalLast && i == old ? XMPPmtNormal : XMPPmtChat;
            OleCheck(log->Add(vxtest::Message(peer + u"/r", own, u"old " + Utf8ToWide(std::to_string(i)), type,
                                              stamp += 0.001)
                                  .Get()));
        }
        OleCheck(log->Commit());
        for (int i = 1; i <= 3; ++i)
            MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, u"new " + Utf8ToWide(std::to_string(i)),
                                                          XMPPmtChat, stamp += 0.001)
                                              .Get(),
                                          false);
    };

    {
        SCOPED_TRACE("history off: the three unread");
        Config().SetUserConfigBool(Con_User_ShowHistory.Key, false);
        const WideString peer = u"hist-off@" + domain;
        prepare(peer, 20, false);
        TfrmChat* frame = Open(peer);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 3));
        EXPECT_EQ(Bodies(*frame, "appendHistoryMessage"), Texts({"new 1", "new 2", "new 3"}));
        EXPECT_TRUE(Bodies(*frame, "appendMessage").empty());
        Config().SetUserConfigBool(Con_User_ShowHistory.Key, true);
    }
    {
        SCOPED_TRACE("defaults: ten and the unread, other types skipped");
        const WideString peer = u"hist-on@" + domain;
        prepare(peer, 20, true);
        TfrmChat* frame = Open(peer);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 13));
        EXPECT_EQ(Bodies(*frame, "appendHistoryMessage"),
                  Texts({"old 10", "old 11", "old 12", "old 13", "old 14", "old 15", "old 16", "old 17", "old 18",
                         "old 19", "new 1", "new 2", "new 3"}));
    }
    {
        SCOPED_TRACE("never more than the log holds");
        const WideString peer = u"hist-short@" + domain;
        prepare(peer, 2, false);
        TfrmChat* frame = Open(peer);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 5));
        EXPECT_EQ(Bodies(*frame, "appendHistoryMessage"), Texts({"old 1", "old 2", "new 1", "new 2", "new 3"}));
    }
    {
        SCOPED_TRACE("nothing recorded: the unread after the log's");
        const WideString peer = u"hist-unrecorded@" + domain;
        store.SetEnabled(false);
        prepare(peer, 12, false);
        TfrmChat* frame = Open(peer);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(Shows(*frame, "appendMessage", 3));
        EXPECT_EQ(Bodies(*frame, "appendHistoryMessage"),
                  Texts({"old 3", "old 4", "old 5", "old 6", "old 7", "old 8", "old 9", "old 10", "old 11", "old 12"}));
        EXPECT_EQ(Bodies(*frame, "appendMessage"), Texts({"new 1", "new 2", "new 3"}));
        store.SetEnabled(true);
    }
}

// A store that did not open (its file no key reads) shows no history: the
// conversation's first page still shows the message that opened the window
// and what came while it loaded, and says once that the history could not
// be read.
TEST_F(ChatFormServerTest, AStoreThatDidNotOpenKeepsNothingFromThePage)
{
    LogInAs("frame1");
    std::vector<StoreProblem> problems;
    SetStoreProblemHandler([&](const StoreProblem& p) { problems.push_back(p); });
    const TVxChatFormHost kept = ChatFormHost();
    struct Restore {
        TVxChatFormHost host;
        ~Restore()
        {
            SetChatFormHost(host);
            SetStoreProblemHandler({});
        }
    } restore{kept};
    QTemporaryDir dir;
    {
        QFile file(dir.filePath(QStringLiteral("Messages.db")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    history::TVxMessageLogHost logHost;
    logHost.OwnJID = [] { return GetOwnJID(); };
    logHost.OwnFullJID = [] { return GetOwnFullJID(); };
    const auto broken =
        MakeCom<history::TVxDataBaseMessageLogCenter>(std::move(logHost), dir.path().toStdString() + "/");
    ASSERT_FALSE(broken->IsOpen());
    TVxChatFormHost host = kept;
    host.MessageStore = [&broken]() -> history::TVxMessageLogCenter* { return broken.Get(); };
    SetChatFormHost(host);

    const WideString own = GetOwnFullJID();
    const WideString peer = u"no-store@" + Utf8ToWide(Server().Domain());
    MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, u"opening", XMPPmtChat, NowAsDateTime()).Get(),
                                  false);
    ASSERT_EQ(MsgConcentrator()->OpenChat(peer), S_OK);
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer));
    ASSERT_NE(frame, nullptr);
    MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, u"while loading", XMPPmtChat, NowAsDateTime()).Get(),
                                  false);
    EXPECT_EQ(PageShows(*frame->memRecive, {"opening", "while loading"}), "opening while loading");
    const QString said = vxtest::PageValue(*frame->memRecive,
                                           QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === "
                                                          "'appendSysMessage'; }).map(function (c) { return c[1]; }))"),
                                           [this](const std::function<bool()>& done) { return PumpUntil(done); })
                             .toString();
    EXPECT_EQ(said.toStdString(), "[\"The history of this conversation could not be read.\"]");
}

// A peer's log whose oldest row cannot be read (a damaged page, a busy file):
// the rest reads as stored.
class DamagedLog : public VxImplements<TVxDispatchObject, IVxMessageLog> {
public:
    explicit DamagedLog(ComPtr<IVxMessageLog> inner) : FInner(std::move(inner)) {}
    HRESULT Add(IVxXMPPMessage* message) override { return FInner->Add(message); }
    HRESULT Update(double stamp, IVxXMPPMessage* message) override { return FInner->Update(stamp, message); }
    HRESULT Delete(double stamp) override { return FInner->Delete(stamp); }
    HRESULT Clear() override { return FInner->Clear(); }
    HRESULT Commit() override { return FInner->Commit(); }
    HRESULT JID(WideString* result) override { return FInner->JID(result); }
    HRESULT Count(std::int32_t* result) override { return FInner->Count(result); }
    HRESULT Item(std::int32_t index, IVxXMPPMessage** result) override
    {
        if (index == 0)
            return SafeCall([] { throw Exception("database disk image is malformed"); });
        return FInner->Item(index, result);
    }
    HRESULT SetFilter(std::int32_t type, const WideString& own, const WideString& peer, double from, double to,
                      const WideString& subject, const WideString& body) override
    {
        return FInner->SetFilter(type, own, peer, from, to, subject, body);
    }
    HRESULT ResetFilter() override { return FInner->ResetFilter(); }
    HRESULT GetResources(IVxWideStringList** result) override { return FInner->GetResources(result); }

private:
    ComPtr<IVxMessageLog> FInner;
};

// A store that opened, whose logs fail a read.
class DamagedStore : public history::TVxDataBaseMessageLogCenter {
public:
    using TVxDataBaseMessageLogCenter::TVxDataBaseMessageLogCenter;
    HRESULT FindOrCreateLog(const WideString& jid, IVxMessageLog** result) override
    {
        ComPtr<IVxMessageLog> inner;
        const HRESULT hr = TVxDataBaseMessageLogCenter::FindOrCreateLog(jid, inner.ReleaseAndGetAddressOf());
        if (Failed(hr))
            return hr;
        *result = MakeCom<DamagedLog>(std::move(inner)).Detach();
        return S_OK;
    }
};

// A store that opened but fails a read while the page gets ready: the
// program goes on, and the window shows what the log gave, says once that
// the history could not be read, then shows the message that opened the
// window and the one that came while it loaded.
TEST_F(ChatFormServerTest, AHistoryReadThatFailsShowsWhatItHasAndSaysSo)
{
    LogInAs("frame1");
    const TVxChatFormHost kept = ChatFormHost();
    struct Restore {
        TVxChatFormHost host;
        ~Restore() { SetChatFormHost(host); }
    } restore{kept};
    QTemporaryDir dir;
    history::TVxMessageLogHost logHost;
    logHost.OwnJID = [] { return GetOwnJID(); };
    logHost.OwnFullJID = [] { return GetOwnFullJID(); };
    logHost.NewMessage = []() -> ComPtr<IVxXMPPMessage> {
        ComPtr<IVxXMPPChat> chat;
        ComPtr<IVxXMPPMessage> message;
        OleCheck(GetXMPPSession()->Get_Chat(chat.ReleaseAndGetAddressOf()));
        OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
        return message;
    };
    const auto damaged = MakeCom<DamagedStore>(std::move(logHost), dir.path().toStdString() + "/");
    ASSERT_TRUE(damaged->IsOpen());
    TVxChatFormHost host = kept;
    host.MessageStore = [&damaged]() -> history::TVxMessageLogCenter* { return damaged.Get(); };
    SetChatFormHost(host);

    const WideString own = GetOwnFullJID();
    const WideString peer = u"damaged@" + Utf8ToWide(Server().Domain());
    {
        ComPtr<IVxMessageLog> log;
        ASSERT_EQ(damaged->FindOrCreateLog(peer, log.ReleaseAndGetAddressOf()), S_OK);
        double stamp = 46000;
        for (const char16_t* body : {u"stored 1", u"stored 2"})
            ASSERT_EQ(log->Add(vxtest::Message(peer + u"/r", own, body, XMPPmtChat, stamp += 0.001).Get()), S_OK);
        ASSERT_EQ(log->Commit(), S_OK);
    }
    MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, u"opening", XMPPmtChat, NowAsDateTime()).Get(),
                                  false);
    ASSERT_EQ(MsgConcentrator()->OpenChat(peer), S_OK);
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer));
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->memRecive->IsLoaded());
    MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, u"while loading", XMPPmtChat, NowAsDateTime()).Get(),
                                  false);
    EXPECT_EQ(PageShows(*frame->memRecive, {"stored 2", "opening", "while loading"}), "stored 2 opening while loading");
    const QString said = vxtest::PageValue(*frame->memRecive,
                                           QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] !== "
                                                          "'hookImages'; }).map(function (c) { return c[0] === "
                                                          "'appendSysMessage' ? c[1] : c[1].body; }))"),
                                           [this](const std::function<bool()>& done) { return PumpUntil(done); })
                             .toString();
    EXPECT_EQ(said.toStdString(),
              "[\"stored 2\",\"The history of this conversation could not be read.\",\"opening\",\"while loading\"]");
}

// The store's file cannot be written while a contact writes with no window
// open: the window shows the messages from memory and says they are not in
// the history; once the file can be written again they are written, once
// each, and show from the history.
TEST_F(ChatFormServerTest, MessagesTheStoreCouldNotWriteShowAndAreWrittenOnceItCan)
{
    LogInAs("frame1");
    history::TVxDataBaseMessageLogCenter* const store = form->MessageLogCenter();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->IsOpen());
    const WideString own = GetOwnFullJID();
    const WideString peer = u"sam-ro@" + Utf8ToWide(Server().Domain());
    const auto arrive = [&](const char16_t* body) {
        MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, body, XMPPmtChat, NowAsDateTime()).Get(),
                                      false);
    };
    arrive(u"before");
    store->WriteAgain(); // commits what this turn wrote
    const std::string db = MessageLogPath + "Messages.db";
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(db + "-wal"); })) << db;
    auto lockedDb = std::make_unique<vxtest::ImmutableFile>(db);
    auto lockedWal = std::make_unique<vxtest::ImmutableFile>(db + "-wal");
    if (!lockedDb->set || !lockedWal->set)
        GTEST_SKIP() << "the file system cannot make " << db << " immutable";
    arrive(u"while ro 1");
    arrive(u"while ro 2");
    ASSERT_TRUE(PumpUntil([&] { return store->UnstoredCount() == 2; }));

    TfrmChat* frame = Open(peer);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(PageShows(*frame->memRecive, {"before", "while ro 1", "while ro 2"}), "before while ro 1 while ro 2");
    const auto said = [&](TfrmChat& shown) {
        return vxtest::PageValue(*shown.memRecive,
                                 QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === "
                                                "'appendSysMessage'; }).map(function (c) { return c[1]; }))"),
                                 [this](const std::function<bool()>& done) { return PumpUntil(done); })
            .toString()
            .toStdString();
    };
    EXPECT_EQ(said(*frame), "[\"2 messages of this conversation are not in the history: it could not be written. "
                            "They show here.\"]");
    EXPECT_EQ(MessagePool()->GetCount(), 0);

    // The file comes back: the next window writes them, and shows them from the history.
    OleCheck(MsgConcentrator()->CloseAll());
    lockedWal.reset();
    lockedDb.reset();
    TfrmChat* again = Open(peer);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(store->UnstoredCount(), 0u);
    ASSERT_TRUE(Shows(*again, "appendHistoryMessage", 3));
    EXPECT_EQ(Bodies(*again, "appendHistoryMessage"), Texts({"before", "while ro 1", "while ro 2"}));
    EXPECT_EQ(said(*again), "[]");
    ComPtr<IVxMessageLog> log;
    OleCheck(store->FindOrCreateLog(peer, log.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    OleCheck(log->Count(&count));
    EXPECT_EQ(count, 3);
}

// The store's file cannot be written while the conversation is open: what
// comes shows as it comes, and the window says once, with the first turn's
// count, that the history does not hold it, not again for each message.
TEST_F(ChatFormServerTest, LiveMessagesTheStoreCouldNotWriteAreToldOnce)
{
    LogInAs("frame1");
    history::TVxDataBaseMessageLogCenter* const store = form->MessageLogCenter();
    ASSERT_NE(store, nullptr);
    const WideString own = GetOwnFullJID();
    const WideString peer = u"live-ro@" + Utf8ToWide(Server().Domain());
    const auto arrive = [&](const char16_t* body) {
        MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, body, XMPPmtChat, NowAsDateTime()).Get(),
                                      false);
    };
    arrive(u"before");
    TfrmChat* frame = Open(peer);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 1));
    const std::string db = MessageLogPath + "Messages.db";
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(db + "-wal"); })) << db;
    vxtest::ImmutableFile lockedDb(db), lockedWal(db + "-wal");
    if (!lockedDb.set || !lockedWal.set)
        GTEST_SKIP() << "the file system cannot make " << db << " immutable";
    arrive(u"while ro 1");
    arrive(u"while ro 2");
    ASSERT_TRUE(PumpUntil([&] { return store->UnstoredCount() == 2; }));
    arrive(u"while ro 3");
    ASSERT_TRUE(PumpUntil([&] { return store->UnstoredCount() == 3; }));
    EXPECT_EQ(PageShows(*frame->memRecive, {"before", "while ro 1", "while ro 2", "while ro 3"}),
              "before while ro 1 while ro 2 while ro 3");
    const QString said = vxtest::PageValue(*frame->memRecive,
                                           QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === "
                                                          "'appendSysMessage'; }).map(function (c) { return c[1]; }))"),
                                           [this](const std::function<bool()>& done) { return PumpUntil(done); })
                             .toString();
    EXPECT_EQ(said.toStdString(), "[\"The history cannot be written now: the 2 messages above are not in it, nor are "
                                  "those that come while it cannot be written. They are written to it once it can.\"]");
}

// A stranger floods a conversation that has no log yet while the store's
// file cannot be written: the log cannot be made, and the window says that
// what it shows is not in the history and that what left the list is
// written to it once it can, not that the history could not be read.
TEST_F(ChatFormServerTest, AFloodIntoALogTheStoreCouldNotMakeIsToldAsNotWritten)
{
    LogInAs("frame1");
    history::TVxDataBaseMessageLogCenter* const store = form->MessageLogCenter();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return store->IsOpen(); }));
    const WideString own = GetOwnFullJID();
    MessagePool()->ProcessMessage(
        vxtest::Message(u"someone@" + Utf8ToWide(Server().Domain()) + u"/r", own, u"first", XMPPmtChat,
                        NowAsDateTime())
            .Get(),
        false);
    store->WriteAgain();
    const std::string db = MessageLogPath + "Messages.db";
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(db + "-wal"); })) << db;
    vxtest::ImmutableFile lockedDb(db), lockedWal(db + "-wal");
    if (!lockedDb.set || !lockedWal.set)
        GTEST_SKIP() << "the file system cannot make " << db << " immutable";
    const WideString peer = u"new-flood@" + Utf8ToWide(Server().Domain());
    for (int i = 1; i <= 1005; ++i)
        MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, u"F" + Utf8ToWide(std::to_string(i)),
                                                      XMPPmtChat, NowAsDateTime())
                                          .Get(),
                                      false);
    ASSERT_TRUE(PumpUntil([&] { return store->UnstoredCount() >= 1005; })) << store->UnstoredCount();
    TfrmChat* frame = Open(peer);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Shows(*frame, "appendMessage", 1000));
    const QString said = vxtest::PageValue(*frame->memRecive,
                                           QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === "
                                                          "'appendSysMessage'; }).map(function (c) { return c[1]; }))"),
                                           [this](const std::function<bool()>& done) { return PumpUntil(done); })
                             .toString();
    EXPECT_EQ(said.toStdString(),
              "[\"5 unread messages of this conversation are not shown here: too many came at once. They are written to "
              "the history once it can be written.\",\"1000 messages of this conversation are not in the history: it "
              "could not be written. They show here.\"]");
}

// The user closes a conversation's window: from then on it takes nothing,
// even before it is freed (a close inside a dialog's loop frees it only at
// the outermost loop): the next message waits under a notice.
TEST_F(ChatFormServerTest, AClosedWindowTakesNoMessageBeforeItIsFreed)
{
    // The shipped theme: nothing on its page to ask before the window closes.
    AddChatViewRoot(QStringLiteral(KELVO_THEMES));
    LogInAs("frame1");
    ChatThemePage = Utf8ToWide(KELVO_THEMES "/Default/index.html");
    const WideString own = GetOwnFullJID();
    const WideString peer = u"closed-window@" + Utf8ToWide(Server().Domain());
    TfrmChat* frame = Open(peer);
    ASSERT_NE(frame, nullptr);
    QPointer<QWidget> window = frame->window();
    ASSERT_TRUE(window->close());
    MessagePool()->ProcessMessage(
        vxtest::Message(peer + u"/r", own, u"after the close", XMPPmtChat, NowAsDateTime()).Get(), false);
    EXPECT_EQ(MessagePool()->GetCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !window; }));
    EXPECT_EQ(MessagePool()->GetCount(), 1);
    EXPECT_TRUE(PumpUntil([] { return MessagePopWindow() && MessagePopWindow()->CurrentMessage(); }));
}

// 1,100 unread messages from one contact, stored as they came: the pool
// keeps the newest 1,000, the window shows the history's ten and fifty
// unread (all of them unread here) and says how many unread it left out
// and where they are.
TEST_F(ChatFormServerTest, UnreadPastTheLimitAreCountedAndPointedTo)
{
    LogInAs("frame1");
    const WideString own = GetOwnFullJID();
    const WideString peer = u"many-unread@" + Utf8ToWide(Server().Domain());
    for (int i = 1; i <= 1100; ++i)
        MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, u"U" + Utf8ToWide(std::to_string(i)),
                                                      XMPPmtChat, NowAsDateTime())
                                          .Get(),
                                      false);
    TfrmChat* frame = Open(peer);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 60));
    const std::vector<std::string> shown = Bodies(*frame, "appendHistoryMessage");
    ASSERT_EQ(shown.size(), 60u);
    EXPECT_EQ(shown.front(), "U1041");
    EXPECT_EQ(shown.back(), "U1100");
    const QString said = vxtest::PageValue(*frame->memRecive,
                                           QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === "
                                                          "'appendSysMessage'; }).map(function (c) { return c[1]; }))"),
                                           [this](const std::function<bool()>& done) { return PumpUntil(done); })
                             .toString();
    EXPECT_EQ(said.toStdString(), "[\"1040 unread messages of this conversation are not shown here: the History "
                                  "window (the History button) holds them.\"]");
}

// 1,005 messages into a closed window while the store is not open: the pool
// keeps the newest 1,000, and the conversation says that five were dropped.
TEST_F(ChatFormServerTest, MessagesThePoolLetGoAreToldInTheConversation)
{
    LogInAs("frame1");
    const TVxChatFormHost kept = ChatFormHost();
    struct Restore {
        TVxChatFormHost host;
        ~Restore() { SetChatFormHost(host); }
    } restore{kept};
    QTemporaryDir dir;
    {
        QFile file(dir.filePath(QStringLiteral("Messages.db")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    history::TVxMessageLogHost logHost;
    logHost.OwnJID = [] { return GetOwnJID(); };
    logHost.OwnFullJID = [] { return GetOwnFullJID(); };
    const auto broken =
        MakeCom<history::TVxDataBaseMessageLogCenter>(std::move(logHost), dir.path().toStdString() + "/");
    ASSERT_FALSE(broken->IsOpen());
    TVxChatFormHost host = kept;
    host.MessageStore = [&broken]() -> history::TVxMessageLogCenter* { return broken.Get(); };
    SetChatFormHost(host);

    const WideString own = GetOwnFullJID();
    const WideString peer = u"flooder@" + Utf8ToWide(Server().Domain());
    QStringList kept1000;
    for (int i = 1; i <= 1005; ++i) {
        const QString body = QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0'));
        MessagePool()->ProcessMessage(
            vxtest::Message(peer + u"/r", own, body.toStdU16String(), XMPPmtChat, NowAsDateTime()).Get(), false);
        if (i > 5)
            kept1000 << body;
    }
    ASSERT_EQ(MsgConcentrator()->OpenChat(peer), S_OK);
    auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(PageShows(*frame->memRecive, kept1000), kept1000.join(u' ').toStdString());
    const QString said = vxtest::PageValue(*frame->memRecive,
                                           QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === "
                                                          "'appendSysMessage'; }).map(function (c) { return c[1]; }))"),
                                           [this](const std::function<bool()>& done) { return PumpUntil(done); })
                             .toString();
    EXPECT_EQ(said.toStdString(), "[\"The history of this conversation could not be read.\",\"5 unread messages of "
                                  "this conversation were dropped: too many came at once.\"]");
}

// More messages than the view keeps come before its first page is ready,
// with the store recording them: the page shows them from the log, and says
// that earlier messages are not shown only for those it in fact leaves out,
// with their number; a page loaded again says it for what it leaves out.
TEST_F(ChatFormServerTest, EarlierMessagesAreToldAsNotShownOnlyWhenTheyAreLeftOut)
{
    LogInAs("frame1");
    const WideString own = GetOwnFullJID();
    const WideString domain = Utf8ToWide(Server().Domain());
    QTemporaryDir dir;
    const WideString again =
        vxtest::PageCopy(dir, QStringLiteral(KELVO_TEST_PAGES "/recording/index.html")).toStdU16String();
    const auto sysLines = [this](TfrmChat& frame) {
        return vxtest::PageValue(*frame.memRecive,
                                 QStringLiteral("JSON.stringify(calls.filter(function (c) { return c[0] === "
                                                "'appendSysMessage'; }).map(function (c) { return c[1]; }))"),
                                 [this](const std::function<bool()>& done) { return PumpUntil(done); })
            .toString()
            .toStdString();
    };
    const struct {
        const char* peer;
        int sent;
        int shownFirst; // ten of history and the thousand the view keeps
        const char* first;
        const char* reloaded;
    } cases[] = {
        {"burst-1001", 1001, 1001, "[]", "[\"1 earlier messages are not shown here.\"]"},
        {"burst-1100", 1100, 1010, "[\"90 earlier messages are not shown here.\"]",
         "[\"100 earlier messages are not shown here.\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        const WideString peer = Utf8ToWide(c.peer) + u"@" + domain;
        ASSERT_EQ(MsgConcentrator()->OpenChat(peer), S_OK);
        auto* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer));
        ASSERT_NE(frame, nullptr);
        ASSERT_FALSE(frame->memRecive->IsLoaded());
        QStringList sent;
        for (int i = 1; i <= c.sent; ++i) {
            sent << QStringLiteral("B%1").arg(i, 4, 10, QLatin1Char('0'));
            MessagePool()->ProcessMessage(
                vxtest::Message(peer + u"/r", own, sent.last().toStdU16String(), XMPPmtChat, NowAsDateTime()).Get(),
                false);
        }
        ASSERT_TRUE(PumpUntil([&] { return frame->memRecive->IsLoaded(); })) << "the page did not become ready";
        const QStringList first = sent.mid(c.sent - c.shownFirst);
        EXPECT_EQ(PageShows(*frame->memRecive, first), first.join(u' ').toStdString());
        EXPECT_EQ(sysLines(*frame), c.first);
        frame->memRecive->SetDefaultPage(again);
        ASSERT_TRUE(PumpUntil([&] { return frame->memRecive->IsLoaded(); })) << "the page loaded again is not ready";
        const QStringList reloaded = sent.mid(c.sent - 1000);
        EXPECT_EQ(PageShows(*frame->memRecive, reloaded), reloaded.join(u' ').toStdString());
        EXPECT_EQ(sysLines(*frame), c.reloaded);
    }
}

// A message that comes while the page first loads is recorded by the store
// before the window gets it: it shows once, in the history the ready page
// loads, not again from what waited for the page. A page loaded again (a
// theme switch) shows what the last one showed, whether the store records or
// not, then what came while it loaded, each once.
TEST_F(ChatFormServerTest, AMessageThatComesWhileThePageLoadsShowsOnce)
{
    LogInAs("frame1");
    history::TVxMessageLogCenter* const center = form->MessageLogCenter();
    ASSERT_NE(center, nullptr);
    history::TVxMessageLogCenter& store = *center;
    const WideString own = GetOwnFullJID();
    const WideString domain = Utf8ToWide(Server().Domain());
    const auto comes = [&](const WideString& peer, const WideString& body) {
        MessagePool()->ProcessMessage(vxtest::Message(peer + u"/r", own, body, XMPPmtChat, NowAsDateTime()).Get(),
                                      false);
    };
    {
        SCOPED_TRACE("first load");
        const WideString peer = u"early@" + domain;
        ASSERT_EQ(MsgConcentrator()->OpenChat(peer), S_OK);
        TfrmChat* frame = dynamic_cast<TfrmChat*>(Router().FindFrame(peer));
        ASSERT_NE(frame, nullptr);
        ASSERT_FALSE(frame->memRecive->IsLoaded());
        comes(peer, u"while loading");
        ASSERT_TRUE(PumpUntil([&] { return frame->memRecive->IsLoaded(); }));
        ASSERT_TRUE(Shows(*frame, "appendHistoryMessage", 1));
        EXPECT_EQ(Bodies(*frame, "appendHistoryMessage"), Texts({"while loading"}));
        EXPECT_TRUE(Bodies(*frame, "appendMessage").empty());
    }
    QTemporaryDir dir;
    const WideString again =
        vxtest::PageCopy(dir, QStringLiteral(KELVO_TEST_PAGES "/recording/index.html")).toStdU16String();
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "theme switch, recorded" : "theme switch, nothing recorded");
        store.SetEnabled(recording);
        const WideString peer = (recording ? u"early-again@" : u"early-unrecorded@") + domain;
        TfrmChat* frame = Open(peer);
        ASSERT_NE(frame, nullptr);
        comes(peer, u"before one");
        comes(peer, u"before two");
        QStringList shown{"before one", "before two"};
        EXPECT_EQ(PageShows(*frame->memRecive, shown), shown.join(u' ').toStdString());
        frame->memRecive->SetDefaultPage(again);
        ASSERT_FALSE(frame->memRecive->IsLoaded());
        comes(peer, u"while loading");
        shown << QStringLiteral("while loading");
        ASSERT_TRUE(PumpUntil([&] { return frame->memRecive->IsLoaded(); }));
        EXPECT_EQ(PageShows(*frame->memRecive, shown), shown.join(u' ').toStdString());
        comes(peer, u"after");
        shown << QStringLiteral("after");
        EXPECT_EQ(PageShows(*frame->memRecive, shown), shown.join(u' ').toStdString());
    }
    store.SetEnabled(true);
}

// A busy contact: a dozen messages a few milliseconds apart, then the user's
// reply and the contact's next message within a frame of it. Each shows in
// the open window once and in order, read from the page as the user sees it.
TEST_F(ChatFormServerTest, MessagesLessThanAFrameApartAllShowInTheOpenWindow)
{
    vxtest::CorePeer peer("frame2", "desk");
    LogInAs("frame1");
    TfrmChat* frame = Open(peer.FullJid());
    ASSERT_NE(frame, nullptr);
    const WideString me = GetOwnFullJID();
    const auto say = [&](const QString& body) {
        peer.Send(u"<message to='" + me + u"' type='chat'><body>" + body.toStdU16String() + u"</body></message>");
    };
    QStringList shown;
    QTimer flood;
    flood.setInterval(4);
    QObject::connect(&flood, &QTimer::timeout, [&] {
        shown << QStringLiteral("quick %1").arg(shown.size());
        say(shown.last());
        if (shown.size() == 12)
            flood.stop();
    });
    flood.start();
    ASSERT_TRUE(PumpUntil([&] { return shown.size() == 12; }));
    EXPECT_EQ(PageShows(*frame->memRecive, shown), shown.join(u' ').toStdString());
    frame->frmSend->Editor().AppendText(u"my reply");
    frame->frmSend->Send();
    say(QStringLiteral("right after"));
    shown << QStringLiteral("my reply") << QStringLiteral("right after");
    EXPECT_EQ(PageShows(*frame->memRecive, shown), shown.join(u' ').toStdString());
    EXPECT_NE(peer.WaitForMessage(u"my reply"), nullptr);
}

TEST_F(ChatFormServerTest, AMessageWhileTheWindowIsInactiveAsksForAttention)
{
    vxtest::CorePeer peer("frame2", "desk");
    LogInAs("frame1");
    AttentionWatch watch;
    TfrmChat* frame = Open(peer.FullJid());
    ASSERT_NE(frame, nullptr);
    QWidget* window = frame->window();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const WideString me = GetOwnFullJID();
    // Inactive: the main window has the focus.
    ASSERT_TRUE(Activate(*form));
    peer.Send(u"<message to='" + me + u"' type='chat'><body>one</body></message>");
    ASSERT_TRUE(Shows(*frame, "appendMessage", 1));
    EXPECT_TRUE(PumpUntil([&] { return watch.Asked(id) == 1; }));
    // Active: the message shows, nothing asks. When another program's window
    // took the focus meanwhile, the window asked rightly: sent again.
    DeactivationCount lost(*window);
    for (std::size_t shown = 2;; ++shown) {
        ASSERT_TRUE(Activate(*window));
        const int asked = watch.Asked(id), before = lost.Count();
        peer.Send(u"<message to='" + me + u"' type='chat'><body>two</body></message>");
        ASSERT_TRUE(Shows(*frame, "appendMessage", shown));
        if (lost.Count() == before || shown == 6) {
            EXPECT_EQ(lost.Count(), before) << "the focus went elsewhere at every try";
            EXPECT_EQ(watch.Asked(id), asked);
            break;
        }
    }
}

TEST_F(ChatFormServerTest, AudioVideoGuideOpensTheSettingsForm)
{
    LogInAs("frame1");
    TfrmChat* frame = Open(Jid("frame3"));
    ASSERT_NE(frame, nullptr);
    const auto settings = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TfrmAVSetting*>(w); form && form->isVisible())
                return form;
        return static_cast<TfrmAVSetting*>(nullptr);
    };
    ASSERT_EQ(settings(), nullptr);
    frame->popMediaPopup();
    ASSERT_TRUE(frame->miAVSetGuide->isEnabled());
    frame->miAVSetGuide->trigger();
    ASSERT_TRUE(PumpUntil([&] { return settings() != nullptr; }));
    EXPECT_EQ(settings(), GetAVSettingForm());
    FreeAVSettingForm();
}

} // namespace
