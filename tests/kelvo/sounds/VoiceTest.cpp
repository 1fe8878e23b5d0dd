// The sound table: defaults, stored names and paths, saving, switching, and
// what it plays through a recording player; the same table on the user's
// real store; the message pool playing the logged-in user's sounds.
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/sounds/SoundDoubles.h"
#include "kelvo/sounds/Voice.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace vx;
using namespace vx::host;

namespace {

class VoiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = (dir.Path() / "Sounds").string() + "/";
        std::filesystem::create_directories(folder);
        for (const char* name : {"chat.wav", "groupchat.wav", "headline.wav", "global.wav"})
            std::ofstream(folder + name) << "RIFF";
    }
    std::unique_ptr<TVxVoice> Table()
    {
        return std::make_unique<TVxVoice>(store.Store(), std::make_unique<vxtest::TRecordingSoundPlayer>(plays),
                                          folder);
    }
    WideString In(const char* name) const { return Utf8ToWide(folder + name); }

    vxtest::TempDir dir;
    std::string folder;
    vxtest::TMemoryVoiceStore store;
    std::shared_ptr<std::vector<std::string>> plays = std::make_shared<std::vector<std::string>>();
};

TEST_F(VoiceTest, WithNothingStoredTheFourOwnSoundsAreOn)
{
    const auto voice = Table();
    ASSERT_EQ(voice->Count(), 4);
    const WideString names[] = {u"Chat Voice", u"GroupChat Voice", u"HeadLine Voice", u"Normal Voice"};
    const char* files[] = {"chat.wav", "groupchat.wav", "headline.wav", "global.wav"};
    for (std::int32_t i = 0; i < 4; ++i) {
        const TVxVoiceData* item = voice->GetItem(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Kind, i + 1);
        EXPECT_EQ(item->Name, names[i]);
        EXPECT_TRUE(item->Open);
        EXPECT_EQ(item->StateText, u"Open");
        EXPECT_EQ(item->FileName, In(files[i]));
    }
    EXPECT_EQ(voice->GetItem(-1), nullptr);
    EXPECT_EQ(voice->GetItem(4), nullptr);
    EXPECT_EQ(store.Writes, 0) << "loading writes nothing";
}

TEST_F(VoiceTest, StoredNamesWithoutAFolderLieInTheSoundsFolder)
{
    struct Case {
        WideString stored;
        WideString loaded;
    };
    const Case cases[] = {
        {u"ring.wav", In("ring.wav")},
        {u"/usr/share/sounds/a.wav", u"/usr/share/sounds/a.wav"},
        // Older settings wrote Windows paths: a path all the same, kept as it is.
        {u"C:\\Kelvo\\Sounds\\chat.wav", u"C:\\Kelvo\\Sounds\\chat.wav"},
        {u"sub/b.wav", u"sub/b.wav"},
        // Older settings kept the own sounds by full path: after the install
        // folder moved, such a path is the own sound of this install; any
        // other file stays as stored.
        {u"/old/kelvo/Sounds/groupchat.wav", In("groupchat.wav")},
        {u"/old/kelvo/Sounds/ring.wav", u"/old/kelvo/Sounds/ring.wav"},
        {u"/old/kelvo/Other/groupchat.wav", u"/old/kelvo/Other/groupchat.wav"},
        {In("headline.wav"), In("headline.wav")},
    };
    for (const Case& c : cases) {
        store.Values[u"user\\Voice\\2\\FileName"] = c.stored;
        EXPECT_EQ(Table()->FindKind(kVoiceGroupChat)->FileName, c.loaded) << WideToUtf8(c.stored);
    }
    store.Values[u"user\\Voice\\3\\Open"] = u"0";
    const auto voice = Table();
    EXPECT_FALSE(voice->FindKind(kVoiceHeadLine)->Open);
    EXPECT_EQ(voice->FindKind(kVoiceHeadLine)->StateText, u"Close");
    EXPECT_TRUE(voice->FindKind(kVoiceNormal)->Open);
}

// Every file is saved by its full path, the program's own sounds too; bare
// names an older save wrote still load from the sounds folder.
TEST_F(VoiceTest, SavingWritesFullPathsAndFlagsThatLoadAgain)
{
    auto voice = Table();
    voice->SetOpen(kVoiceChat, false);
    voice->SetFileName(kVoiceNormal, u"/tmp/other.wav");
    voice->SetFileName(kVoiceHeadLine, u"bell.wav");
    voice->SetFileName(kVoiceGroupChat, In("sub/deep.wav"));
    voice->Save();
    EXPECT_EQ(store.Values[u"user\\Voice\\1\\FileName"], In("chat.wav"));
    EXPECT_EQ(store.Values[u"user\\Voice\\1\\Open"], u"0");
    EXPECT_EQ(store.Values[u"user\\Voice\\2\\Open"], u"1");
    EXPECT_EQ(store.Values[u"user\\Voice\\2\\FileName"], In("sub/deep.wav"));
    EXPECT_EQ(store.Values[u"user\\Voice\\3\\FileName"], In("bell.wav"));
    EXPECT_EQ(store.Values[u"user\\Voice\\4\\FileName"], u"/tmp/other.wav");
    EXPECT_EQ(store.Values.size(), 8u);

    // Bare names of an older save, under an install that moved.
    store.Values[u"user\\Voice\\1\\FileName"] = u"chat.wav";
    store.Values[u"user\\Voice\\3\\FileName"] = u"bell.wav";
    const std::string moved = folder;
    folder = (dir.Path() / "moved" / "Sounds").string() + "/";
    voice = Table();
    EXPECT_EQ(voice->FindKind(kVoiceChat)->FileName, In("chat.wav"));
    EXPECT_EQ(voice->FindKind(kVoiceHeadLine)->FileName, In("bell.wav"));
    folder = moved;

    voice = Table();
    EXPECT_FALSE(voice->FindKind(kVoiceChat)->Open);
    EXPECT_EQ(voice->FindKind(kVoiceChat)->StateText, u"Close");
    EXPECT_EQ(voice->FindKind(kVoiceNormal)->FileName, u"/tmp/other.wav");
    // A kind without an entry changes nothing.
    voice->SetOpen(9, false);
    voice->SetFileName(0, u"x.wav");
    EXPECT_EQ(voice->FindKind(9), nullptr);
    voice->Clear();
    EXPECT_EQ(voice->Count(), 0);
    voice->SetOpen(kVoiceChat, true);
    voice->Play(kVoiceChat);
    EXPECT_TRUE(plays->empty());
}

TEST_F(VoiceTest, PlaysOnlySoundsSwitchedOnWhoseFileExists)
{
    const auto voice = Table();
    voice->SetOpen(kVoiceGroupChat, false);
    std::filesystem::remove(folder + "headline.wav");
    voice->SetFileName(kVoiceNormal, Utf8ToWide(folder)); // a folder is no file
    struct Case {
        std::int32_t kind;
        std::vector<std::string> played;
    };
    const Case cases[] = {
        {kVoiceChat, {folder + "chat.wav"}},
        {kVoiceGroupChat, {}}, // off
        {kVoiceHeadLine, {}},  // missing file: skipped without a word
        {kVoiceNormal, {}},
        {0, {}},
        {5, {}},
    };
    for (const Case& c : cases) {
        plays->clear();
        voice->Play(c.kind);
        EXPECT_EQ(*plays, c.played) << c.kind;
    }
}

TEST_F(VoiceTest, TestPlayPlaysAnExistingFileEvenWhenOff)
{
    const auto voice = Table();
    voice->SetOpen(kVoiceChat, false);
    EXPECT_TRUE(voice->PlayFile(voice->FindKind(kVoiceChat)->FileName));
    EXPECT_TRUE(voice->PlayFile(u"global.wav"));
    EXPECT_FALSE(voice->PlayFile(u"missing.wav"));
    EXPECT_FALSE(voice->PlayFile(u""));
    EXPECT_EQ(*plays, (std::vector<std::string>{folder + "chat.wav", folder + "global.wav"}));
}

TEST_F(VoiceTest, TheGlobalTableGoesWithItsOwner)
{
    auto voice = Table();
    SetGlobalVoice(voice.get());
    EXPECT_EQ(GlobalVoice(), voice.get());
    voice.reset();
    EXPECT_EQ(GlobalVoice(), nullptr);
}

// The message pool over the program's own host: the logged-in user's sound of
// the message's type when it lands in an empty pool; none for an error, none
// while logged out.
TEST_F(VoiceTest, ThePoolPlaysTheSoundOfTheMessageType)
{
    MessageLoop loop;
    TVxMessagePoolHost host = ProgramMessagePoolHost();
    host.ShowMessagePopup = nullptr;
    TVxMessagePool pool(host);
    auto voice = Table();
    SetGlobalVoice(voice.get());
    struct Case {
        TVxXMPPMessageType type;
        std::vector<std::string> played;
    };
    const Case cases[] = {
        {XMPPmtChat, {folder + "chat.wav"}},
        {XMPPmtGroupChat, {folder + "groupchat.wav"}},
        {XMPPmtHeadLine, {folder + "headline.wav"}},
        {XMPPmtNormal, {folder + "global.wav"}},
        {XMPPmtError, {}},
    };
    for (const Case& c : cases) {
        pool.Clear();
        plays->clear();
        pool.ProcessMessage(vxtest::Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"hi", c.type).Get(), false);
        EXPECT_EQ(pool.GetCount(), 1);
        EXPECT_EQ(*plays, c.played) << c.type;
    }
    voice.reset();
    pool.Clear();
    pool.ProcessMessage(vxtest::Message(u"bob@kelvo.local/pc", u"me@kelvo.local", u"hi", XMPPmtChat).Get(), false);
    EXPECT_EQ(pool.GetCount(), 1);
    loop.ProcessMessages();
}

// The table on the user's real store: after a save the first key holds a
// full path even though the default was used.
class VoiceStoreTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        CreateGlobalConfigData();
        GlobalConfigData()->OpenUserConfig(u"tester");
    }
    void TearDown() override
    {
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }
};

TEST_F(VoiceStoreTest, SavedToTheUserStoreByFullPath)
{
    auto plays = std::make_shared<std::vector<std::string>>();
    {
        TVxVoice voice(UserVoiceStore(), std::make_unique<vxtest::TRecordingSoundPlayer>(plays));
        EXPECT_EQ(voice.FindKind(kVoiceChat)->FileName, Utf8ToWide(AppPath + "Sounds/chat.wav"));
        voice.SetOpen(kVoiceHeadLine, false);
        voice.Save();
    }
    TVxConfigData& config = *GlobalConfigData();
    EXPECT_EQ(config.GetUserConfigString(u"user\\Voice\\1\\FileName", u""), Utf8ToWide(AppPath + "Sounds/chat.wav"));
    EXPECT_FALSE(config.GetUserConfigBool(u"user\\Voice\\3\\Open", true));
    TVxVoice again(UserVoiceStore(), std::make_unique<vxtest::TRecordingSoundPlayer>(plays));
    EXPECT_FALSE(again.FindKind(kVoiceHeadLine)->Open);
    EXPECT_TRUE(again.FindKind(kVoiceGroupChat)->Open);
}

TEST_F(VoiceStoreTest, WithoutAUserStoreTheDefaultsHoldAndNothingIsWritten)
{
    FreeGlobalConfigData();
    auto plays = std::make_shared<std::vector<std::string>>();
    TVxVoice voice(UserVoiceStore(), std::make_unique<vxtest::TRecordingSoundPlayer>(plays));
    EXPECT_EQ(voice.Count(), 4);
    voice.Save();
    CreateGlobalConfigData();
}

} // namespace
