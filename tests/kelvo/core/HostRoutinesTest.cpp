// The host's plain routines: JIDs, texts, base64, CRC, files, host events.
#include "HostFixture.h"

#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/TextRoutines.h"
#include "platform/loop/MessageLoop.h"

#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

// Compares the host's helper functions with fixed expected values, first by pure calls and then on
// real files, permissions and locks in HostFixture's temporary folder. The last test follows an
// event from registration through hooks and fires to removal, and needs a MessageLoop because
// asynchronous fires wait until it runs. Some of the state is global: DefaultDomain, the umask and
// the folders set by InitFolders, so a test that changes one puts it back before it ends.
// DefaultDomain decides how names are shortened and completed; while it is empty, both functions
// return their input as it is.
TEST(JIDRoutinesTest, DisplayAndQualifyFollowTheDefaultDomain)
{
    DefaultDomain = u"kelvo.local";
    EXPECT_EQ(DisplayJID(u"bob@kelvo.local/pc"), u"bob[pc]");
    EXPECT_EQ(DisplayJID(u"bob@kelvo.local"), u"bob");
    EXPECT_EQ(DisplayJID(u"bob@other.org"), u"bob@other.org");
    EXPECT_EQ(QualifyJID(u"bob"), u"bob@kelvo.local");
    EXPECT_EQ(QualifyJID(u"bob@x"), u"bob@x");
    EXPECT_EQ(QualifyJID(u""), u"");
    DefaultDomain.clear();
    EXPECT_EQ(DisplayJID(u"bob@kelvo.local"), u"bob@kelvo.local");
    EXPECT_EQ(QualifyJID(u"bob"), u"bob");
}

TEST(JIDRoutinesTest, TypedNamesAreChecked)
{
    // The bounds checked here: 3 and 17 characters are refused with this text, 4 are accepted. An
    // empty answer means the name is valid.
    const WideString lengthMessage = u"username must be more then 4 and less then 17";
    EXPECT_EQ(ValidateUserName(u"abc"), lengthMessage);
    EXPECT_EQ(ValidateUserName(u"abcdefghijklmnopq"), lengthMessage);
    EXPECT_EQ(ValidateUserName(u"abcd"), u"");
    // Five characters pass the length check, so the answer comes from the check of the characters.
    EXPECT_NE(ValidateUserName(u"abc中d").find(u"union"), WideString::npos);
    // CheckUserName throws where ValidateUserName returns a text.
    EXPECT_THROW(CheckUserName(u"ab"), Exception);
    EXPECT_EQ(ValidateJID(u""), u"JID can not is empty, please enter JID");
    EXPECT_EQ(ValidateJID(u"bob"), u"Please enter the JID as \"name@domain\"");
    EXPECT_NE(ValidateJID(u"b*b@x.org").find(u"username can not use"), WideString::npos);
    // A hyphen is refused at the start or end of the server name and accepted inside it, as the
    // next lines show.
    EXPECT_NE(ValidateJID(u"bob@-x.org").find(u"servername"), WideString::npos);
    EXPECT_EQ(ValidateJID(u"bob@x-y.org"), u"");
    EXPECT_TRUE(HasInvalidServerChar(u"x.org-"));
    EXPECT_FALSE(HasInvalidServerChar(u"x-y.org"));
    EXPECT_TRUE(HasInvalidLoginChar(u"a{b"));
    EXPECT_FALSE(HasInvalidLoginChar(u"a.b"));
}

TEST(TextRoutinesTest, SizesDurationsAndVersions)
{
    // The unit changes only above 1024: 1024 stays in bytes, while 1025 / 1024 shows as 1.0K. G is
    // the last unit, so 2048 G is not converted further.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0.0B"}, {500, "500.0B"}, {1024, "1024.0B"}, {1025, "1.0K"}, {1536, "1.5K"},
        {3LL << 30, "3.0G"}, {2048LL << 30, "2048.0G"}};
    for (const auto& [n, text] : sizes)
        EXPECT_EQ(FormatFileSize(n), text) << n;
    // Here the unit changes at the limit itself: 1000 ms is already 1.0 sec. It is chosen before
    // rounding, so 59999 ms becomes 59.999 sec and prints as 60.0 sec, not 1.0 min. Negative
    // values stay in ms.
    const std::pair<std::int64_t, const char*> durations[] = {
        {-5, "-5 ms"}, {999, "999 ms"}, {1000, "1.0 sec"}, {59999, "60.0 sec"}, {60000, "1.0 min"},
        {3600000, "1.0 hour"}, {86399999, "24.0 hour"}, {86400000, "1.0 day"}};
    for (const auto& [ms, text] : durations)
        EXPECT_EQ(FormatDuration(ms), text) << ms;
    // The first part goes into the lowest byte and absent parts are zero. The numbers therefore do
    // not sort like versions: 1.2 gives 0x0201, more than the 0x0102 of 2.1.
    EXPECT_EQ(ParseVersion("1.2.3.4"), 0x04030201);
    EXPECT_EQ(ParseVersion("7.1"), 0x0107);
    EXPECT_THROW(ParseVersion("1.x"), Exception);
    EXPECT_EQ(SimpleGUID("{6AC82BD3-C81F-455D-B17B-35D38725C252}"_guid), u"6AC82BD3C81F455DB17B35D38725C252");
    EXPECT_EQ(CreateSimpleGUID().size(), 32u);
    double t = 0;
    EXPECT_TRUE(ParseDateTime("2024-03-04 18:30:05", t));
    EXPECT_EQ(FormatDateTime(t), "2024-03-04 18:30:05");
    // Month 13 is refused through the return value, without an exception.
    EXPECT_FALSE(ParseDateTime("2024-13-04 18:30:05", t));
}

TEST(TextRoutinesTest, TheProgramAlphabetSuitsTableNames)
{
    ASSERT_EQ(kProgramAlphabet.size(), 64u);
    // A set drops duplicates, so 64 left over means that the symbols all differ; decoding would be
    // ambiguous otherwise.
    EXPECT_EQ(std::set<char>(kProgramAlphabet.begin(), kProgramAlphabet.end()).size(), 64u);
    EXPECT_EQ(kProgramAlphabet.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ'\"`= "), std::string_view::npos);
    // Eleven bytes leave an incomplete last group of two, and they include non-ASCII and control
    // bytes, which have to survive the round trip.
    const std::string secret = "p\xC3\xA4ss word\x01";
    const std::string coded = Base64Encode(secret, kProgramAlphabet);
    EXPECT_EQ(Base64Decode(coded, kProgramAlphabet), secret);
}

TEST(TextRoutinesTest, Crc16AddsEachByteAfterTheShift)
{
    // The register starts at zero, so "A" alone comes out as 0x0041. For "abc" the first two bytes
    // give 0x6162; the third shifts 0x61 out and gives 0x6263, and xor with 0x7C87, the remainder
    // of 0x61 under polynomial 0x1021, makes 0x1EE4.
    EXPECT_EQ(Crc16("abc", 3), 0x1EE4);
    EXPECT_EQ(StrCrc16("A"), 0x0041);
}

class FileRoutinesTest : public vxtest::HostFixture {};

TEST_F(FileRoutinesTest, UniqueNamesAndCleanNames)
{
    const std::string folder = (dir.Path() / "files").string() + "/";
    EXPECT_EQ(MakeUniqueFileName(folder + "a?b.txt"), folder + "a_b.txt");
    WriteFile(folder + "a.txt", "x");
    EXPECT_EQ(MakeUniqueFileName(folder + "a.txt"), folder + "a_1.txt");
    WriteFile(folder + "a_1.txt", "x");
    // The number counts up until a name is free: a.txt and a_1.txt are taken, so a_2.txt is next.
    EXPECT_EQ(MakeUniqueFileName(folder + "a.txt"), folder + "a_2.txt");
    EXPECT_EQ(ReplaceInvalidFileChars(WideString(u"a/b\\c:d*e?f\"g<h>i|j")), u"a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(FileSizeByName(folder + "a.txt"), 1);
    // A missing file gives -1, which keeps it apart from an empty one.
    EXPECT_EQ(FileSizeByName(folder + "none"), -1);
    EXPECT_TRUE(HasUpperCase(u"aÄ"));
    EXPECT_FALSE(HasUpperCase(u"aä1"));
    WriteUTF8File(u"中", folder + "u.txt");
    // Just the three UTF-8 bytes of the character, with no byte order mark before them.
    EXPECT_EQ(ReadFile(folder + "u.txt"), "\xE4\xB8\xAD");
    EXPECT_THROW(WriteUTF8File(u"x", folder + "missing/u.txt"), Exception);
}

TEST_F(FileRoutinesTest, PathsCompareByTheirCanonicalForm)
{
    const auto real = dir.Path() / "real";
    std::filesystem::create_directories(real);
    WriteFile(real / "f", "x");
    std::filesystem::create_directory_symlink(real, dir.Path() / "link");
    EXPECT_TRUE(SameFileName((dir.Path() / "link/f").string(), (real / "f").string()));
    EXPECT_TRUE(SameFileName((real / "../real/f").string(), (real / "f").string()));
    // Case counts, and a name without a file behind it can still be compared.
    EXPECT_FALSE(SameFileName((real / "F").string(), (real / "f").string()));
    EXPECT_EQ(GetShortPath((real / "f").string()), (real / "f").string());
}

TEST_F(FileRoutinesTest, TheDataFolderIsTheUsersAlone)
{
    const auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions() & std::filesystem::perms::all; };
    // Made by the set-up; one left open by an earlier version is closed.
    EXPECT_EQ(mode(dataFolder), std::filesystem::perms::owner_all);
    // Opens the folder to 0755, so that the second InitFolders has an existing folder to tighten.
    std::filesystem::permissions(dataFolder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    vx::host::InitFolders(programFolder, dataFolder);
    EXPECT_EQ(mode(dataFolder), std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder / "ConfigData" / "CustomFace"));
}

// Whatever the umask, the folders the program makes are written by their
// owner alone: the plugin folder (0755 for an install of root's, which every
// user loads from, else 0700) and the configuration folder (0700).
TEST_F(FileRoutinesTest, FoldersTheProgramMakesAreWrittenByTheOwnerAlone)
{
    const auto mode = [](const std::filesystem::path& p) {
        return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
    };
    const auto program = dir.Path() / "fresh-program";
    const auto data = dir.Path() / "fresh-data" / "kelvo";
    std::filesystem::create_directories(program);
    // With a umask of 0 the system trims nothing, so the modes seen below are those the program
    // itself set. The umask belongs to the whole process and is restored right after the call.
    const mode_t before = ::umask(0);
    vx::host::InitFolders(program, data);
    ::umask(before);
    using std::filesystem::perms;
    const perms plugins = geteuid() == 0 ? perms::owner_all | perms::group_read | perms::group_exec |
                                               perms::others_read | perms::others_exec
                                         : perms::owner_all;
    EXPECT_EQ(mode(program / "Plugins"), plugins);
    EXPECT_EQ(mode(data / "ConfigData"), perms::owner_all);
    // Points the global folders back at the fixture's own.
    vx::host::InitFolders(programFolder, dataFolder);
}

TEST_F(FileRoutinesTest, DeletingAFolderWithAFileInUseDeletesNothing)
{
    const auto top = dir.Path() / "top";
    WriteFile(top / "a" / "inner.txt", "x");
    WriteFile(top / "b.txt", "x");
    const int fd = open((top / "b.txt").c_str(), O_RDWR);
    // A flock lock belongs to this one open of the file, so another open of it conflicts even
    // within the same process. Closing fd releases the lock.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(IsFileInUse((top / "b.txt").string()));
    EXPECT_FALSE(DeleteFolderTree(top.string()));
    EXPECT_TRUE(std::filesystem::exists(top / "a" / "inner.txt")); // nothing goes before the check
    EXPECT_TRUE(std::filesystem::exists(top / "b.txt"));
    close(fd);
    EXPECT_FALSE(IsFileInUse((top / "b.txt").string()));
    EXPECT_TRUE(DeleteFolderTree(top.string()));
    EXPECT_FALSE(std::filesystem::exists(top));
    EXPECT_FALSE(IsFileInUse((top / "b.txt").string()));
}

TEST(HostEventsTest, RegisterFireHookAndUnhook)
{
    MessageLoop loop;
    std::int32_t handle = 0;
    ASSERT_EQ(RegisterEvent(u"/event/test/host", &handle), S_OK);
    EXPECT_NE(handle, 0);
    // The sinks keep a plain pointer to the journal, so it is declared before them and outlives
    // them.
    std::vector<vxtest::TFired> journal;
    const auto low = MakeCom<vxtest::TEventSink>(u"low", &journal);
    const auto high = MakeCom<vxtest::TEventSink>(u"high", &journal, [](const Variant&, const Variant&, Variant* r) {
        *r = Variant(std::int32_t{7});
    });
    // Event paths match regardless of case: this hook is reached through the event registered in
    // small letters.
    const std::int32_t h1 = HookEvent(u"/EVENT/test/host", low.Get());
    const std::int32_t h2 = HookEventWithPriority(u"/event/test/host", high.Get(), 5);
    Variant result;
    EXPECT_EQ(FireEvent(handle, Variant(std::int32_t{1}), Variant(), &result, true), S_OK);
    ASSERT_EQ(journal.size(), 2u);
    // The hook with priority 5 runs first although it was added second. The later one sets no
    // result, so the 7 remains.
    EXPECT_EQ(journal[0].path, u"high");
    EXPECT_EQ(result.ToInt32(), 7);

    journal.clear();
    FireAsyncNoResultEvent(handle, Variant(std::int32_t{2}), Variant());
    EXPECT_EQ(FireAsyncNoParamEvent(handle), S_OK);
    EXPECT_TRUE(journal.empty());
    loop.ProcessMessages();
    // Two queued fires reach two hooks each, which makes four entries, none of them before the
    // loop ran.
    EXPECT_EQ(journal.size(), 4u);

    UnHookEvent(h1);
    UnHookEvent(h2);
    journal.clear();
    FireSyncNoResultEvent(handle, Variant(), Variant());
    EXPECT_TRUE(journal.empty());
    // A raising hook: the fire answers the failure, the dropping forms swallow it.
    const auto bad = MakeCom<vxtest::TEventSink>(u"bad", &journal, [](const Variant&, const Variant&, Variant*) {
        throw Exception("hook failed");
    });
    const std::int32_t h3 = HookEvent(u"/event/test/host", bad.Get());
    // The sink's SafeCall turns the exception into a failing HRESULT, so nothing is thrown through
    // the fire.
    EXPECT_TRUE(Failed(FireEvent(handle, Variant(), Variant(), &result, true)));
    FireSyncEvent(handle, Variant(), Variant(), &result);
    UnHookEvent(h3);
    EXPECT_EQ(RemoveEvent(handle), S_OK);
}

} // namespace
