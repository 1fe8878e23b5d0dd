// The chat views' picture loader and the publishing centre over a fake Jingle
// manager: local faces and smileys, fetched faces stored only when complete
// and matching, sessions taken only from the sender, one request for two
// views, writes from a worker thread, and publishing to peers.
#include "kelvo/facesloader/NamespaceLoader.h"

#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/FakeJingle.h"
#include "kelvo/faces/PublishFileCenter.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"
#include "support/TempDir.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace vx;
using namespace vx::host;
using vxtest::FakeFileSession;
using vxtest::FakeJingleManager;
namespace fs = std::filesystem;

namespace {

// What the view's handler hears from its loader.
class RecordingSink : public VxImplementsUnknown<TVxInterfacedObject, IVxProtocolSink> {
public:
    // Data reports can come on the session's worker thread while the test reads on the main
    // thread, hence the lock. The calling thread is noted so that a test can check where the
    // report was made.
    HRESULT ReportData(std::uint32_t, std::uint64_t progress, std::uint64_t maximum) override
    {
        const std::lock_guard lock(Mutex);
        Reports.emplace_back(progress, maximum);
        DataThreads.push_back(std::this_thread::get_id());
        return S_OK;
    }
    HRESULT ReportResult(HRESULT result, std::uint32_t, const WideString&) override
    {
        const std::lock_guard lock(Mutex);
        Results.push_back(result);
        return S_OK;
    }
    // Taking the results also empties the list, so a second call shows only what was reported
    // since the first. The tests use this to prove that a late time-out adds nothing.
    std::vector<HRESULT> TakeResults()
    {
        const std::lock_guard lock(Mutex);
        return std::exchange(Results, {});
    }

    std::mutex Mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Reports;
    std::vector<std::thread::id> DataThreads;
    std::vector<HRESULT> Results;
};

// Lower-case hex, 32 digits. Tests that need the content check to pass build the picture's ID from
// this and an extension.
std::string Md5(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes can be read back as
    // soon as the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, so absence has to be checked with fs::exists.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const WideString kAnn = u"ann@kelvo.test/home";

WideString Url(const std::string& id, const char* protocol = "jingle", const WideString& from = kAnn)
{
    return u"xmpp:" + from + u"?recvfile;sid=" + Utf8ToWide(id) + u"|protocol=" + Utf8ToWide(protocol);
}

// Plays all the parts around the loader and the publishing centre: the view (Open), the sender's
// session (Offer), the library's events (Sent, Ask) and the passing of time. Database, centre and
// events are made anew for each test.
class NamespaceLoaderTest : public testing::Test {
public:
    // One view's request: the loader, the sink it reports to, and whether Start promised data.
    struct TRequest {
        ComPtr<TVxNamespaceLoader> Loader;
        ComPtr<RecordingSink> Sink;
        bool Coming = false;

        // What the view has read so far.
        std::string Read()
        {
            std::string bytes;
            char chunk[1000];
            std::uint32_t n = 0;
            // Reads until the loader fails or has nothing more at the moment. A later call goes on
            // from there, so a test can read a picture part by part as it arrives.
            while (Succeeded(Loader->Read(chunk, sizeof chunk, &n)) && n > 0)
                bytes.append(chunk, n);
            return bytes;
        }
        std::vector<HRESULT> Results() { return Sink->TakeResults(); }
    };

    void SetUp() override
    {
        fs::create_directories(folder);
        // The database gets its folder as a string ending in a slash.
        database = MakeCom<TVxCustomFaceDatabase>(folder.string() + "/");
        // The database is installed globally before the centre is made, and taken out again only
        // after the centre is gone.
        SetCustomFaceDatabase(database.Get());
        manager = MakeCom<FakeJingleManager>();
        TVxFaceLinks links;
        // The links are callbacks into the fixture, so a test can change visible halfway and the
        // next question sees the new value.
        links.JingleManager = [this] { return ComPtr<IVxJingleManager>(manager.Get()); };
        // There is no older file transfer here, so pictures can travel by Jingle only.
        links.FileTransfer = [] { return ComPtr<IVxXMPPFileTransfer>(); };
        links.Visible = [this] { return visible; };
        // One address counts as a room. There the part after the slash is an occupant's nickname,
        // not a device of the same person.
        links.IsRoom = [](const WideString& bare) { return bare == u"team@conference.kelvo.test"; };
        center = std::make_unique<TVxPublishFileCenter>(links);
        RegisterEvent(u"/event/xmpp/jingle/session/request", &requestEvent);
        RegisterEvent(u"/event/xmpp/message/aftersend", &sentEvent);
        // Registers the terminate event up front, before any session can end.
        vxtest::TerminateEvent();
    }
    void TearDown() override
    {
        // The centre goes first, while the database and the event handles it worked with still
        // exist.
        center.reset();
        SetCustomFaceDatabase(nullptr);
        SetSmileyFileLookup({});
        RemoveEvent(requestEvent);
        RemoveEvent(sentEvent);
    }
    // A message with the picture went out to `to`, as the library announces it.
    void Sent(const WideString& to, const WideString& id)
    {
        const auto message = MakeCom<vxtest::SentMessage>(
            to, u"<p>look <img src=\"xmpp:me@kelvo.test/desk?recvfile;sid=" + id + u"|protocol=jingle\"/></p>");
        // The message is first cast to its own interface and from there to IDispatch, which fixes
        // the base the variant receives. The event is synchronous, so the centre has heard of the
        // sending when Sent returns.
        FireSyncNoResultEvent(sentEvent, Variant(static_cast<IDispatch*>(static_cast<IVxXMPPMessage*>(message.Get()))),
                              Variant());
    }
    // A peer asks for the picture.
    void Ask(const WideString& from, const WideString& id)
    {
        // Synchronous as well: a test can look at the manager's journal right after asking,
        // without running the loop.
        FireSyncNoResultEvent(requestEvent, Variant(from), Variant(id));
    }

    TRequest Open(const WideString& url)
    {
        TRequest r{MakeCom<TVxNamespaceLoader>(), MakeCom<RecordingSink>(), false};
        WordBool coming = VARIANT_FALSE;
        // Start is expected to succeed even for addresses that give no picture; only the flag
        // tells whether data will come.
        EXPECT_EQ(r.Loader->Start(url, r.Sink.Get(), &coming), S_OK);
        r.Coming = coming != VARIANT_FALSE;
        return r;
    }
    // The sender's session for the picture, as the library announces it.
    ComPtr<FakeFileSession> Offer(const std::string& id, std::int64_t size, const WideString& peer = kAnn)
    {
        auto session = MakeCom<FakeFileSession>(peer, Utf8ToWide(id), size);
        // The answer goes into attached and the session is returned either way, so a test can also
        // check that a refused session was never started.
        attached = center->AttachJingleSession(static_cast<IVxJingleSession*>(session.Get()));
        return session;
    }
    // Runs what is waiting in the loop, such as the asynchronous terminate event after End().
    void Pump() { loop.ProcessMessages(); }
    void PassTime(std::chrono::milliseconds ms)
    {
        // The clock moves first, so timers that have become due fire in the loop run that follows,
        // without any real waiting.
        clock.Advance(ms);
        loop.ProcessMessages();
    }
    // A .partial folder that was never made counts the same as an empty one.
    bool NothingPartial() { return !fs::exists(folder / ".partial") || fs::is_empty(folder / ".partial"); }

    vxtest::TempDir dir;
    // Built from dir, so it must be declared after it; likewise the loop after its clock, which it
    // must not outlive.
    fs::path folder = dir.Path() / "CustomFace";
    ManualClock clock;
    MessageLoop loop{clock};
    ComPtr<TVxCustomFaceDatabase> database;
    ComPtr<FakeJingleManager> manager;
    std::unique_ptr<TVxPublishFileCenter> center;
    std::int32_t requestEvent = 0;
    std::int32_t sentEvent = 0;
    bool visible = true;
    bool attached = false;
};

// The picture comes from the store or the smiley lookup and can be read straight after Start,
// without a loop run. The journal must still be empty at the end.
TEST_F(NamespaceLoaderTest, PicturesAtHandAreServedAtOnceWithoutAskingTheSender)
{
    WriteFile(folder / "face.png", "local face");
    WriteFile(folder / "empty.png", "");
    WriteFile(dir.Path() / "Smiley" / "smile.gif", "smiley");
    // An empty path is the lookup's answer for an unknown name.
    SetSmileyFileLookup([&](const WideString& name) {
        return name == u"smile.gif" ? (dir.Path() / "Smiley" / "smile.gif").string() : std::string();
    });

    TRequest face = Open(Url("face.png"));
    EXPECT_TRUE(face.Coming);
    EXPECT_EQ(face.Read(), "local face");
    WordBool complete = VARIANT_FALSE;
    face.Loader->IsComplete(&complete);
    EXPECT_TRUE(complete);
    TRequest smiley = Open(Url("smile.gif", "smiley"));
    EXPECT_TRUE(smiley.Coming);
    EXPECT_EQ(smiley.Read(), "smiley");

    // An empty face ends the request at once, without data.
    TRequest empty = Open(Url("empty.png"));
    EXPECT_FALSE(empty.Coming);
    // An empty file exists but holds nothing to show, so the view hears S_FALSE instead of
    // waiting.
    EXPECT_EQ(empty.Results(), (std::vector<HRESULT>{S_FALSE}));

    // No picture named, or another command: nothing at all.
    for (const WideString& url : {WideString(u"xmpp:ann@kelvo.test/home?recvfile;protocol=jingle"),
                                  WideString(u"xmpp:ann@kelvo.test/home?recvfile;sid=|protocol=jingle"),
                                  WideString(u"xmpp:ann@kelvo.test/home?chat;sid=face.png")}) {
        // The first address has no sid, the second an empty one, and the third names a face that
        // is in the store but under a command other than recvfile.
        TRequest none = Open(url);
        EXPECT_FALSE(none.Coming) << WideToUtf8(url);
        EXPECT_EQ(none.Read(), "");
    }
    EXPECT_TRUE(manager->Requests.empty());
}

// Each ID is tried in both directions: a view opens it, then a peer asks for it.
TEST_F(NamespaceLoaderTest, IdsThatCouldLeaveTheStoreAreNeitherFetchedNorPublished)
{
    // Real files lie where the bad IDs point, so a path that slipped through would return their
    // bytes rather than fail for want of a file.
    WriteFile(dir.Path() / "x", "outside");
    WriteFile(folder / "a" / "b", "inside a folder");
    // 32 hex digits. With the dot and 240 letters the long case has 273 characters; the 31-digit
    // and 33-digit cases are plain valid names, though not of checksum length.
    const std::string digits = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string id;
        bool asked; // a valid name the store lacks: asked of its sender
    };
    const Case cases[] = {
        {"../x", false},
        {(dir.Path() / "x").string(), false},
        {"a/b", false},
        {"..", false},
        {"bad\x01name", false},
        {digits + "." + std::string(240, 'x'), false}, // longer than a file name may be
        {digits.substr(0, 31), true},
        {digits + "0", true},
        {"0123456789ABCDEF0123456789ABCDEF.png", true},
        {digits + ".png", true},
    };
    // A refused ID must not even be requested, while a valid one is requested exactly once and has
    // no data yet.
    for (const Case& c : cases) {
        manager->Requests.clear();
        TRequest r = Open(Url(c.id));
        EXPECT_EQ(r.Coming, c.asked) << c.id;
        EXPECT_EQ(manager->Requests.size(), c.asked ? 1u : 0u) << c.id;
        EXPECT_EQ(r.Read(), "") << c.id;
        // Ends the waiting request, so that its time-out and its place do not reach into the next
        // case.
        r.Loader->Terminate();

        // A peer asking for it gets no session: the name is refused, or the face is missing.
        FireSyncNoResultEvent(requestEvent, Variant(kAnn), Variant(Utf8ToWide(c.id)));
        EXPECT_TRUE(manager->Made.empty()) << c.id;
    }
    EXPECT_EQ(ReadFile(dir.Path() / "x"), "outside");
    EXPECT_TRUE(NothingPartial());
}

// Follows one fetch from the request through two writes to the stored file, then opens the same
// picture again from the store.
TEST_F(NamespaceLoaderTest, AFetchedFaceIsShownAsItComesAndStoredWhenComplete)
{
    const std::string bytes = "fetched picture bytes, in two parts";
    // The name carries the checksum of the bytes, so the finished file passes the content check.
    const std::string id = Md5(bytes) + ".png";
    TRequest r = Open(Url(id));
    ASSERT_TRUE(r.Coming);
    ASSERT_EQ(manager->Requests.size(), 1u);
    EXPECT_EQ(manager->Requests[0], std::make_pair(Utf8ToWide(id), kAnn));

    auto session = Offer(id, static_cast<std::int64_t>(bytes.size()));
    ASSERT_TRUE(attached);
    EXPECT_EQ(session->Starts, 1);
    ASSERT_TRUE(session->Stream);

    // The session's worker thread writes; the view reads what came so far.
    std::thread([&] { EXPECT_EQ(session->WriteChunk(bytes.substr(0, 10)), S_OK); }).join();
    // The worker was joined, so its write is finished: 10 of the 35 bytes are there to read before
    // the session ends.
    EXPECT_EQ(r.Read(), bytes.substr(0, 10));
    EXPECT_FALSE(fs::exists(folder / id)); // not before it is whole
    std::thread worker([&] { EXPECT_EQ(session->WriteChunk(bytes.substr(10)), S_OK); });
    worker.join();
    EXPECT_EQ(r.Read(), bytes.substr(10));
    // The report was made on the writing thread itself, not handed over to the main loop; a sink
    // must be ready for that.
    EXPECT_NE(r.Sink->DataThreads.back(), std::this_thread::get_id());
    // After the second write both progress and maximum are 35.
    EXPECT_EQ(r.Sink->Reports.back(), std::make_pair(std::uint64_t(bytes.size()), std::uint64_t(bytes.size())));

    // The end is announced through the loop, and the stored file and the result are expected only
    // after it has run.
    session->End();
    Pump();
    EXPECT_EQ(ReadFile(folder / id), bytes);
    EXPECT_EQ(r.Results(), (std::vector<HRESULT>{S_OK}));
    EXPECT_TRUE(NothingPartial());
    // Writes after the end are refused: the session stops.
    EXPECT_LT(session->WriteChunk("more"), 0);

    // The next view finds it in the store.
    manager->Requests.clear();
    TRequest again = Open(Url(id));
    EXPECT_EQ(again.Read(), bytes);
    EXPECT_TRUE(manager->Requests.empty());
}

// The cases share one ID, so anything left behind by one failure would show in the next. Each must
// give a single S_FALSE and no file, and must not keep the next view from asking.
TEST_F(NamespaceLoaderTest, AFetchThatFailsLeavesNoFileAndTheNextViewAsksAgain)
{
    const std::string bytes = "the real picture";
    const std::string id = Md5(bytes) + ".gif";
    struct Case {
        const char* what;
        std::function<void(NamespaceLoaderTest&)> run; // after the request went out
        int terminates;                                // of the sender's session by the loader
    };
    // Declared outside the cases because their lambdas fill it and the checks below read it.
    ComPtr<FakeFileSession> session;
    const Case cases[] = {
        {"no session in time", [&](NamespaceLoaderTest& t) { t.PassTime(std::chrono::milliseconds(5001)); }, 0},
        {"partial",
         [&](NamespaceLoaderTest& t) {
             // The session ends after 5 of the 16 bytes it announced.
             session = t.Offer(id, static_cast<std::int64_t>(bytes.size()));
             session->WriteChunk(bytes.substr(0, 5));
             session->End();
             t.Pump();
         },
         0},
        {"bytes that do not match the id",
         [&](NamespaceLoaderTest& t) {
             // The false bytes are also 16 long, so the size fits and only the checksum gives them
             // away.
             session = t.Offer(id, static_cast<std::int64_t>(bytes.size()));
             session->WriteChunk("the fake picture");
             session->End();
             t.Pump();
         },
         0},
        {"too large an offer",
         [&](NamespaceLoaderTest& t) { session = t.Offer(id, kMaxFetchedFaceSize + 1); t.Pump(); }, 1},
        {"an empty offer", [&](NamespaceLoaderTest& t) { session = t.Offer(id, 0); t.Pump(); }, 1},
        {"the view gives up",
         [&](NamespaceLoaderTest& t) {
             session = t.Offer(id, static_cast<std::int64_t>(bytes.size()));
             session->WriteChunk(bytes.substr(0, 5));
             t.Pump();
         },
         1},
    };
    for (const Case& c : cases) {
        // Stays null in the time-out case, where no session is offered, so the check of its
        // Terminate count is skipped.
        session = nullptr;
        manager->Requests.clear();
        TRequest r = Open(Url(id));
        ASSERT_TRUE(r.Coming) << c.what;
        c.run(*this);
        // The request is local to this loop, out of the lambda's reach, so the giving up itself is
        // done here.
        if (std::string(c.what) == "the view gives up")
            r.Loader->Terminate();
        // Takes the results out as well, so the check after the later time-out sees only new ones.
        EXPECT_EQ(r.Results(), (std::vector<HRESULT>{S_FALSE})) << c.what;
        EXPECT_FALSE(fs::exists(folder / id)) << c.what;
        EXPECT_TRUE(NothingPartial()) << c.what;
        if (session) {
            EXPECT_EQ(session->Terminates, c.terminates) << c.what;
        }
        // A time-out that comes later changes nothing.
        PassTime(std::chrono::milliseconds(5001));
        EXPECT_TRUE(r.Results().empty()) << c.what;

        TRequest next = Open(Url(id));
        // One request from the failed view and one from this one, as the journal was cleared at
        // the start of the case.
        EXPECT_EQ(manager->Requests.size(), 2u) << c.what;
        // Otherwise the next case would find this request still waiting and send none of its own.
        next.Loader->Terminate();
    }
}

// While a view waits, offers that differ in one respect each are refused and never started; then a
// fitting one is taken.
TEST_F(NamespaceLoaderTest, OnlyAFileSessionFromTheSenderIsTaken)
{
    // In the fetch tests a lower-case checksum name binds the content. This upper-case one does
    // not, so "abcd" can be stored under it.
    const std::string id = "0123456789ABCDEF0123456789ABCDEF.png"; // a random name: any bytes
    TRequest full = Open(Url(id));
    ASSERT_TRUE(full.Coming);
    struct Case {
        const char* what;
        WideString peer;
        std::string sid;
    };
    const Case refused[] = {
        {"another peer", u"eve@kelvo.test/home", id},
        {"another resource of the sender", u"ann@kelvo.test/work", id},
        {"another picture", kAnn, "other.png"},
    };
    for (const Case& c : refused) {
        // A size of 4 is acceptable in itself, so a refusal must come from the peer or the ID.
        auto session = Offer(c.sid, 4, c.peer);
        EXPECT_FALSE(attached) << c.what;
        EXPECT_EQ(session->Starts, 0) << c.what;
    }
    auto call = MakeCom<vxtest::FakeCallSession>();
    call->Sid = Utf8ToWide(id);
    // Sender and ID are right this time; the session just cannot carry a file.
    EXPECT_FALSE(center->AttachJingleSession(static_cast<IVxJingleSession*>(call.Get())));

    // A picture address without a resource takes any resource of the sender.
    full.Loader->Terminate();
    // The first view is gone by now, so the offer can only be for this one, whose address leaves
    // the resource open.
    TRequest bare = Open(Url(id, "jingle", u"ann@kelvo.test"));
    auto session = Offer(id, 4, u"ann@kelvo.test/work");
    EXPECT_TRUE(attached);
    session->WriteChunk("abcd");
    session->End();
    Pump();
    EXPECT_EQ(bare.Read(), "abcd");
    EXPECT_EQ(ReadFile(folder / id), "abcd");
}

// Requests for the same picture are joined: the second view waits for the first one's session.
// Both orders are tried, with the asking view staying and with it leaving.
TEST_F(NamespaceLoaderTest, TwoViewsOfAMissingPictureSendOneRequestAndAreBothServed)
{
    const std::string bytes = "shared picture";
    const std::string id = Md5(bytes) + ".jpg";
    TRequest first = Open(Url(id));
    TRequest second = Open(Url(id));
    EXPECT_TRUE(first.Coming);
    EXPECT_TRUE(second.Coming);
    EXPECT_EQ(manager->Requests.size(), 1u);

    auto session = Offer(id, static_cast<std::int64_t>(bytes.size()));
    ASSERT_TRUE(attached);
    session->WriteChunk(bytes);
    session->End();
    Pump();
    EXPECT_EQ(first.Read(), bytes);
    EXPECT_EQ(second.Read(), bytes);
    // The second view has all its bytes, and no result report is expected at its sink.
    EXPECT_EQ(second.Results(), std::vector<HRESULT>{});

    // The view that asked goes before the session comes: the other one waits in its place.
    fs::remove(folder / id);
    manager->Requests.clear();
    TRequest third = Open(Url(id));
    TRequest fourth = Open(Url(id));
    // The view that sent the request leaves, which must not cancel it for the other.
    third.Loader->Terminate();
    session = Offer(id, static_cast<std::int64_t>(bytes.size()));
    ASSERT_TRUE(attached);
    session->WriteChunk(bytes);
    session->End();
    Pump();
    EXPECT_EQ(fourth.Read(), bytes);
    // Still the one request: the remaining view took over the wait without asking again.
    EXPECT_EQ(manager->Requests.size(), 1u);
}

// Covers the life of outgoing sessions: made for each asking peer, dropped when it ends, and all
// dropped at a disconnect.
TEST_F(NamespaceLoaderTest, PeersAskingForAnOwnFaceGetASessionUntilItEnds)
{
    WriteFile(folder / "own.png", "own face");
    // Sent to the bare address, yet ann's home resource may ask; bob asks from the full address it
    // was sent to.
    Sent(u"ann@kelvo.test", u"own.png");
    Sent(u"bob@kelvo.test/pc", u"own.png");
    Ask(kAnn, u"own.png");
    Ask(u"bob@kelvo.test/pc", u"own.png");
    ASSERT_EQ(manager->Made.size(), 2u);
    const auto& made = manager->Made[0];
    EXPECT_EQ(made.JID, kAnn);
    EXPECT_EQ(made.Type, XMPPJstFile);
    // The fake manager made the session as "random", so the centre must have given it the
    // picture's ID.
    EXPECT_EQ(made.Session->Sid, u"own.png");
    EXPECT_EQ(made.Session->InitPath, Utf8ToWide((folder / "own.png").string()));
    EXPECT_EQ(made.Session->Starts, 1);
    EXPECT_EQ(center->SessionCount(), 2u);

    // Only the session that ended leaves, though both serve the same picture.
    manager->Made[1].Session->End();
    Pump();
    EXPECT_EQ(center->SessionCount(), 1u);
    std::int32_t disconnect = 0;
    RegisterEvent(u"/event/xmpp/core/disconnect", &disconnect);
    // Synchronous, so the count can be checked at once, without a loop run.
    FireSyncNoResultEvent(disconnect, Variant(std::int32_t(0)), Variant());
    EXPECT_EQ(center->SessionCount(), 0u);
    RemoveEvent(disconnect);
}

// A right to a picture comes from having been sent it. For a person the resource does not matter;
// for a private message in a room it decides.
TEST_F(NamespaceLoaderTest, PicturesAreServedOnlyToWhomTheyWentAndOnlyWhileVisible)
{
    for (const char* name : {"a.png", "b.png", "room.png", "alice.png"})
        WriteFile(folder / name, name);
    // b.png is written but never sent, so its refusal cannot be put down to a missing file.
    Sent(u"ann@kelvo.test/home", u"a.png");
    Sent(u"team@conference.kelvo.test", u"room.png");
    // Goes to one occupant's address, not to the room, so the other occupants and the bare room
    // address gain nothing by it.
    Sent(u"team@conference.kelvo.test/Alice", u"alice.png");
    struct Case {
        const char* rule;
        WideString from, id;
        bool served;
    } const cases[] = {
        {"the addressee, from any of its resources", u"ANN@kelvo.test/phone", u"a.png", true},
        {"the addressee, a picture not sent to it", kAnn, u"b.png", false},
        {"a stranger who learnt the ID", u"eve@kelvo.test/x", u"a.png", false},
        {"a room's occupant, the room's picture", u"team@conference.kelvo.test/Bob", u"room.png", true},
        {"a room's occupant, another's picture", u"team@conference.kelvo.test/Bob", u"a.png", false},
        {"a look-alike of the room", u"team@conference.kelvo.test.evil/Bob", u"room.png", false},
        {"the occupant a private message went to", u"TEAM@conference.kelvo.test/Alice", u"alice.png", true},
        {"another occupant, a private message's picture", u"team@conference.kelvo.test/Bob", u"alice.png", false},
        {"an occupant whose nickname differs in case only", u"team@conference.kelvo.test/alice", u"alice.png",
         false},
        {"the room itself, a private message's picture", u"team@conference.kelvo.test", u"alice.png", false},
    };
    for (const Case& c : cases) {
        // Emptied before each question, so the count shows this case alone.
        manager->Made.clear();
        Ask(c.from, c.id);
        EXPECT_EQ(manager->Made.size(), c.served ? 1u : 0u) << c.rule;
    }

    // Hidden or offline: no session at all, not even to the addressee.
    manager->Made.clear();
    // The centre asks through its Visible callback, so the change works from the next question on.
    visible = false;
    Ask(kAnn, u"a.png");
    EXPECT_TRUE(manager->Made.empty());
    // Being hidden does not use up the earlier sending: ann is served again without a new message.
    visible = true;
    Ask(kAnn, u"a.png");
    EXPECT_EQ(manager->Made.size(), 1u);
}

// IDs come in the order of the pictures. Either kind of quote works, sid may stand before or after
// protocol, and the entity in x&amp;y.png is decoded to give x&y.png. A sid outside the address,
// or the command in plain text, gives nothing.
TEST(PictureIdsOfHtml, NamesEveryPictureOfTheMessage)
{
    const struct {
        WideString html;
        std::vector<WideString> ids;
    } cases[] = {
        {u"<img src=\"xmpp:me@k/r?recvfile;sid=a.png|protocol=jingle\"><img src='xmpp:me@k?recvfile;protocol=jingle|sid=b.gif'>",
         {u"a.png", u"b.gif"}},
        {u"<img src=\"xmpp:me@k/r?recvfile;sid=x&amp;y.png\">", {u"x&y.png"}},
        {u"<img src=\"xmpp:me@k/r?recvfile;protocol=jingle\"> sid=c.png", {}},
        {u"plain text ?recvfile;", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureIdsOfHtml(c.html), c.ids) << WideToUtf8(c.html);
}

} // namespace
