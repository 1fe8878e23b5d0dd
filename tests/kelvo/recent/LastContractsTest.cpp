// The recent-contacts list: the order after sending and receiving through the
// message pool, one entry per bare JID, its two events, the file byte for
// byte, and missing, damaged and unwritable files.
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/recent/LastContracts.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using vxtest::Message;

namespace {

using Entries = std::vector<WideString>;

std::string Bytes(std::u16string_view text)
{
    std::string bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A list in a user folder of its own, over a real pool whose own full JID
// is me@kelvo.local/Kelvo; the events it fires are journalled.
class LastContractsTest : public testing::Test {
protected:
    void SetUp() override
    {
        TVxMessagePoolHost host;
        host.OwnFullJID = [] { return WideString(u"me@kelvo.local/Kelvo"); };
        pool = std::make_unique<TVxMessagePool>(host);
        newSink = MakeCom<vxtest::TEventSink>(u"new", &fired);
        removeSink = MakeCom<vxtest::TEventSink>(u"remove", &fired);
    }
    void TearDown() override
    {
        Close();
        pool.reset();
    }

    void Open()
    {
        list = std::make_unique<TVxLastContracts>(file.string(), pool.get(),
                                                  [] { return WideString(u"me@kelvo.local/Kelvo"); });
        newHook = HookEvent(kLastContractsNewEvent, newSink.Get());
        removeHook = HookEvent(kLastContractsRemoveEvent, removeSink.Get());
    }
    void Close()
    {
        if (!list)
            return;
        UnHookEvent(newHook);
        UnHookEvent(removeHook);
        list.reset();
    }
    void Send(const WideString& to, TVxXMPPMessageType type = XMPPmtChat)
    {
        pool->ProcessMessage(Message(u"me@kelvo.local/Kelvo", to, u"out", type).Get(), true);
    }
    void Receive(const WideString& from, TVxXMPPMessageType type = XMPPmtChat)
    {
        pool->ProcessMessage(Message(from, u"me@kelvo.local/Kelvo", u"in", type).Get(), false);
    }
    // The events that arrived once the loop ran, as "new JID" / "remove JID".
    std::vector<std::u16string> Fired()
    {
        loop.ProcessMessages();
        std::vector<std::u16string> seen;
        for (const auto& f : fired)
            seen.push_back(f.path + u" " + f.wParam.ToString());
        fired.clear();
        return seen;
    }

    vxtest::TempDir dir;
    std::filesystem::path file = dir.Path() / "me@kelvo.local" / kLastContractsFileName;
    MessageLoop loop;
    std::unique_ptr<TVxMessagePool> pool;
    std::unique_ptr<TVxLastContracts> list;
    std::vector<vxtest::TFired> fired;
    ComPtr<vxtest::TEventSink> newSink, removeSink;
    std::int32_t newHook = 0, removeHook = 0;
};

TEST_F(LastContractsTest, SentAndReceivedMessagesOrderTheListNewestFirst)
{
    Open();
    EXPECT_EQ(RecentContacts(), list.get());
    Send(u"amy@kelvo.local/pc");
    Receive(u"bob@kelvo.local/phone");
    EXPECT_EQ(list->Entries(), (Entries{u"bob@kelvo.local/phone", u"amy@kelvo.local/pc"}));
    EXPECT_EQ(Fired(), (std::vector<std::u16string>{u"new amy@kelvo.local/pc", u"new bob@kelvo.local/phone"}));

    // Group-chat, headline and error messages change nothing; a normal
    // message counts like a chat message.
    Receive(u"room@conference.kelvo.local/amy", XMPPmtGroupChat);
    Receive(u"news@kelvo.local", XMPPmtHeadLine);
    Receive(u"amy@kelvo.local/pc", XMPPmtError);
    Send(u"room@conference.kelvo.local", XMPPmtGroupChat);
    EXPECT_EQ(list->GetRecentCount(), 2);
    EXPECT_TRUE(Fired().empty());
    Receive(u"amy@kelvo.local/pc", XMPPmtNormal);
    EXPECT_EQ(list->Entries(), (Entries{u"amy@kelvo.local/pc", u"bob@kelvo.local/phone"}));
    // The removal is fired before the addition, so a tree moves the entry up.
    EXPECT_EQ(Fired(), (std::vector<std::u16string>{u"remove amy@kelvo.local/pc", u"new amy@kelvo.local/pc"}));

    // A message from another resource of the own account is received, not sent.
    Receive(u"me@kelvo.local/phone");
    EXPECT_EQ(list->GetRecentEntry(0), u"me@kelvo.local/phone");
    EXPECT_THROW(list->GetRecentEntry(3), std::exception);
    Close();
    EXPECT_EQ(RecentContacts(), nullptr);
    // Gone from the pool: later messages reach no list.
    Receive(u"carl@kelvo.local");
}

TEST_F(LastContractsTest, OneEntryPerBareJIDWithTheNewestText)
{
    Open();
    Receive(u"bob@kelvo.local/pc");
    Receive(u"amy@kelvo.local");
    Receive(u"bob@Kelvo.local/phone");
    EXPECT_EQ(list->Entries(), (Entries{u"bob@Kelvo.local/phone", u"amy@kelvo.local"}));
    Fired();

    list->RemoveRecent(u"bob@kelvo.local/other");
    EXPECT_EQ(list->Entries(), (Entries{u"amy@kelvo.local"}));
    EXPECT_EQ(Fired(), (std::vector<std::u16string>{u"remove bob@Kelvo.local/phone"}));
    list->RemoveRecent(u"nobody@kelvo.local");
    EXPECT_TRUE(Fired().empty());

    // A JID without "@" (a service) is listed like any other.
    list->AddRecent(u"kelvo.local");
    EXPECT_EQ(list->Entries(), (Entries{u"kelvo.local", u"amy@kelvo.local"}));
}

TEST_F(LastContractsTest, TheFileFollowsEveryChangeByteForByte)
{
    Open();
    EXPECT_FALSE(std::filesystem::exists(file)); // a missing file is an empty list, not yet written
    EXPECT_EQ(list->GetRecentCount(), 0);
    Receive(u"amy@kelvo.local/pc");
    // One entry: no carriage return, no byte-order mark, no terminator.
    EXPECT_EQ(ReadAll(file), Bytes(u"amy@kelvo.local/pc"));
    Send(u"\u5F20\u4E09@kelvo.local");
    Receive(u"bob@kelvo.local");
    EXPECT_EQ(ReadAll(file), Bytes(u"bob@kelvo.local\r\u5F20\u4E09@kelvo.local\ramy@kelvo.local/pc"));
    EXPECT_EQ(ReadAll(file).substr(0, 4), std::string("b\0o\0", 4));

    // A later login reads the same order back.
    Close();
    Open();
    EXPECT_EQ(list->Entries(), (Entries{u"bob@kelvo.local", u"\u5F20\u4E09@kelvo.local", u"amy@kelvo.local/pc"}));
    for (const WideString jid : {u"bob@kelvo.local", u"\u5F20\u4E09@kelvo.local", u"amy@kelvo.local"})
        list->RemoveRecent(jid);
    EXPECT_EQ(ReadAll(file), std::string()); // an empty list is an empty file
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

// Two people under one room occupant's nickname are two entries of one
// address, each with its person, one removed without the other; the file,
// which holds addresses, names the address once, and an entry read back
// from it knows nobody until someone under the nickname writes.
TEST_F(LastContractsTest, TwoPeopleUnderOneNicknameAreTwoEntriesAndOneLineOfTheFile)
{
    const WideString sam = u"sam@kelvo.local", flo = u"flo@kelvo.local";
    const WideString occupant = u"room@conference.kelvo.local/Sam";
    WideString person;
    SetRecentKeptWhole([&](const WideString& jid) { return jid == occupant; });
    SetRecentPersonOf([&](IVxXMPPMessage*) { return person; });
    Open();
    for (const WideString& who : {sam, flo, sam}) {
        person = who;
        Receive(occupant);
    }
    EXPECT_EQ(list->Entries(), (Entries{occupant, occupant}));
    EXPECT_EQ(list->Persons(), (Entries{sam, flo}));
    EXPECT_EQ(ReadAll(file), Bytes(occupant));
    list->RemoveRecent(occupant, flo);
    EXPECT_EQ(list->Persons(), (Entries{sam}));

    Close();
    Open();
    EXPECT_EQ(list->Entries(), (Entries{occupant}));
    EXPECT_EQ(list->Persons(), (Entries{WideString()}));
    person = flo;
    Receive(occupant);
    EXPECT_EQ(list->Persons(), (Entries{flo}));
    Close();
    SetRecentPersonOf({});
    SetRecentKeptWhole({});
}

TEST_F(LastContractsTest, FilesAreReadAsTheyStand)
{
    struct Case {
        const char* what;
        std::string bytes;
        Entries entries;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"no terminator", Bytes(u"a@x\rb@x"), {u"a@x", u"b@x"}},
        {"a final CR ends the last entry", Bytes(u"a@x\r"), {u"a@x"}},
        {"an empty piece is an empty entry", Bytes(u"a@x\r\rb@x"), {u"a@x", u"", u"b@x"}},
        {"a line feed stays in the entry", Bytes(u"a@x\r\nb@x"), {u"a@x", u"\nb@x"}},
        {"an odd last byte is dropped", Bytes(u"a@x") + "b", {u"a@x"}},
        {"a byte-order mark is text", Bytes(u"\uFEFFa@x"), {u"\uFEFFa@x"}},
    };
    std::filesystem::create_directories(file.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(file, c.bytes);
        Open();
        EXPECT_EQ(list->Entries(), c.entries);
        Close();
        // Nothing changed: the file stays as it was.
        EXPECT_EQ(ReadAll(file), c.bytes);
    }
    EXPECT_EQ(TVxLastContracts::Decode(TVxLastContracts::Encode({u"a", u"", u"b"})), (Entries{u"a", u"", u"b"}));
}

TEST_F(LastContractsTest, AnUnreadableOrUnwritableFileKeepsTheListInMemory)
{
    // A folder where the file should be: nothing to read, and no write can
    // replace it; the list works on and tries again at the next change.
    std::filesystem::create_directories(file);
    Open();
    EXPECT_EQ(list->GetRecentCount(), 0);
    Receive(u"amy@kelvo.local");
    Receive(u"bob@kelvo.local");
    EXPECT_EQ(list->Entries(), (Entries{u"bob@kelvo.local", u"amy@kelvo.local"}));
    EXPECT_TRUE(std::filesystem::is_directory(file));

    // Once the way is free, the next change writes the whole list ...
    std::filesystem::remove(file);
    Receive(u"bob@kelvo.local");
    EXPECT_EQ(ReadAll(file), Bytes(u"bob@kelvo.local\ramy@kelvo.local"));

    // ... and an unsaved list is written when the login ends.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    Receive(u"amy@kelvo.local");
    std::filesystem::remove(file);
    Close();
    EXPECT_EQ(ReadAll(file), Bytes(u"amy@kelvo.local\rbob@kelvo.local"));
}

} // namespace
