// Short sentences: the file written and read, the list's edge cases, an
// unreadable file moved aside, a failed save keeping the old file, members by
// name through automation, and the afterload and aftersave events.
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/sentences/ShortSentence.h"
#include "platform/disp/Dispatch.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;

namespace {

namespace fs = std::filesystem;
using Records = std::vector<TShortSentenceRecord>;

// Read in binary and without skipping white space, so that line ends can be compared byte for
// byte. A missing file reads as an empty string.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a list
    // opened next sees the whole content.
    std::ofstream(path, std::ios::binary) << bytes;
}

TShortSentenceRecord Rec(const char16_t* sentence, const char16_t* jid = u"")
{
    // Group, shortcut and both flags keep the values that the tests pass to Add as empty or 0.
    return TShortSentenceRecord{sentence, jid, u"", 0, 0, 0};
}

Records ListRecords(TVxShortSentenceList& list)
{
    Records records;
    for (const auto& item : list.Sentences())
        records.push_back(ReadShortSentence(item.Get()));
    return records;
}

class ShortSentenceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The sinks are hooked before a test opens a list, because loading already raises an
        // event.
        loadSink = MakeCom<vxtest::TEventSink>(u"afterload", &fired);
        saveSink = MakeCom<vxtest::TEventSink>(u"aftersave", &fired);
        loadHook = HookEvent(kShortSentenceAfterLoadEvent, loadSink.Get());
        saveHook = HookEvent(kShortSentenceAfterSaveEvent, saveSink.Get());
    }
    void TearDown() override
    {
        // The list goes first, then the loop delivers what is still queued while the sinks are
        // hooked, and then the hooks are taken off. Unhooking earlier would leave events waiting
        // with no sink for them.
        list.Reset();
        loop.ProcessMessages();
        UnHookEvent(loadHook);
        UnHookEvent(saveHook);
    }
    TVxShortSentenceList& Open()
    {
        // Lets go of the old list before the file is read again. A reference from an earlier
        // Open() is dead from here on unless someone else holds the list.
        list.Reset();
        // The constructor reads the file, and its complaints are appended to `notices`, which
        // Open() does not clear.
        list = MakeCom<TVxShortSentenceList>(file.string(), [this](const WideString& text) { notices.push_back(text); });
        return *list;
    }
    // The events that arrived once the loop ran.
    std::vector<std::u16string> Fired()
    {
        // Events are queued and arrive when the loop runs. `fired` is not emptied here, so a test
        // that wants just the new ones clears it first.
        loop.ProcessMessages();
        std::vector<std::u16string> paths;
        for (const auto& f : fired)
            paths.push_back(f.path);
        return paths;
    }

    // Must stay above `file`, whose initializer uses it: members are initialized in the order of
    // declaration.
    vxtest::TempDir dir;
    // The user's folder does not exist at first. Opening a list there gives an empty one without a
    // notice, and saving creates the folder.
    fs::path file = dir.Path() / "me@kelvo.local" / kShortSentenceFileName;
    MessageLoop loop;
    ComPtr<TVxShortSentenceList> list;
    std::vector<WideString> notices;
    std::vector<vxtest::TFired> fired;
    ComPtr<vxtest::TEventSink> loadSink, saveSink;
    std::int32_t loadHook = 0, saveHook = 0;
};

TEST_F(ShortSentenceTest, TheFileIsWrittenInItsFormatAndReadBack)
{
    Open();
    ASSERT_EQ(list->Add(u"Hello <b>&</b> \u4f60\u597d", u"amy@kelvo.local", u"Work", 0x6041, VARIANT_TRUE, VARIANT_TRUE),
              S_OK);
    ASSERT_EQ(list->Add(u"line one\r\nline two ", u"", u"", 0, VARIANT_FALSE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(list->Save(), S_OK);
    // Children are in alphabetical order, an empty value becomes an empty element, and the text is
    // UTF-8. The shortcut is decimal: 0x6041 is 24576 + 65 = 24641. The raw \r\n and the trailing
    // space have to survive as well, though XML readers commonly turn \r\n into \n.
    EXPECT_EQ(ReadAll(file), "<?xml version=\"1.0\"?>\n"
                             "<ShortSentencelist>\n"
                             "  <shortsentence>\n"
                             "    <group>Work</group>\n"
                             "    <ishtml>True</ishtml>\n"
                             "    <jid>amy@kelvo.local</jid>\n"
                             "    <senddirect>True</senddirect>\n"
                             "    <sentence>Hello &lt;b&gt;&amp;&lt;/b&gt; \xe4\xbd\xa0\xe5\xa5\xbd</sentence>\n"
                             "    <shortcut>24641</shortcut>\n"
                             "  </shortsentence>\n"
                             "  <shortsentence>\n"
                             "    <group />\n"
                             "    <ishtml>False</ishtml>\n"
                             "    <jid />\n"
                             "    <senddirect>False</senddirect>\n"
                             "    <sentence>line one\r\nline two </sentence>\n"
                             "    <shortcut>0</shortcut>\n"
                             "  </shortsentence>\n"
                             "</ShortSentencelist>\n");
    // Taken before Open() replaces the list, so that two separate loads are not compared with
    // themselves.
    const Records saved = ListRecords(*list);
    EXPECT_EQ(ListRecords(Open()), saved);
}

// The list's edge cases: each row changes a fresh list, saves and reads it
// back, and names what the reloaded list holds.
TEST_F(ShortSentenceTest, EdgeCasesSurviveSaveAndLoad)
{
    struct Row {
        const char* name;
        void (*change)(TVxShortSentenceList&);
        // What a reload gives, which can differ from what was added.
        Records expected;
    };
    const Row rows[] = {
        {"empty list", [](TVxShortSentenceList&) {}, {}},
        {"empty values", [](TVxShortSentenceList& l) { l.Add(u"", u"", u"", 0, 0, 0); }, {TShortSentenceRecord{}}},
        {"send-direct 1 reads -1 after a reload",
         [](TVxShortSentenceList& l) {
             // The two flags behave differently in memory: send-direct keeps the 1 it was given,
             // is-HTML becomes -1 at once. The file holds True for both, so after a reload both
             // are -1.
             l.Add(u"hi", u"", u"g", 0, 1, 1);
             ComPtr<IVxShortSentence> item;
             l.Get_Items(0, item.ReleaseAndGetAddressOf());
             WordBool sendDirect = 0, isHtml = 0;
             item->Get_SendDirect(&sendDirect);
             item->Get_IsHtml(&isHtml);
             EXPECT_EQ(sendDirect, 1);
             EXPECT_EQ(isHtml, -1);
         },
         {TShortSentenceRecord{u"hi", u"", u"g", 0, -1, -1}}},
        {"remove takes the first of a shared JID",
         [](TVxShortSentenceList& l) {
             l.Add(u"a", u"amy@x", u"", 0, 0, 0);
             l.Add(u"b", u"AMY@x", u"", 0, 0, 0);
             l.Add(u"c", u"amy@x", u"", 0, 0, 0);
             // One call removes one sentence: "a" goes, "c" with the same JID stays. A JID that is
             // not in the list is no error.
             EXPECT_EQ(l.Remove(u"amy@x"), S_OK);
             EXPECT_EQ(l.Remove(u"nobody@x"), S_OK);
         },
         {Rec(u"b", u"AMY@x"), Rec(u"c", u"amy@x")}},
        {"delete at Count fails and changes nothing",
         [](TVxShortSentenceList& l) {
             l.Add(u"a", u"", u"", 0, 0, 0);
             l.Add(u"b", u"", u"", 0, 0, 0);
             // Valid indexes run from 0 to Count - 1, so with two sentences both 2 and -1 are
             // refused.
             EXPECT_TRUE(Failed(l.Delete(2)));
             EXPECT_TRUE(Failed(l.Delete(-1)));
             EXPECT_EQ(l.Delete(0), S_OK);
         },
         {Rec(u"b")}},
        {"clear empties",
         [](TVxShortSentenceList& l) {
             l.Add(u"a", u"", u"", 0, 0, 0);
             l.Clear();
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this a row would start with the sentences saved by the row before. Removing a
        // file that is not there is no error.
        fs::remove(file);
        row.change(Open());
        ASSERT_EQ(list->Save(), S_OK);
        EXPECT_EQ(ListRecords(Open()), row.expected);
        // `notices` gathers over the rows, so a complaint about a file this code wrote itself
        // fails the test.
        EXPECT_TRUE(notices.empty());
    }
    // An empty list is an empty root element.
    fs::remove(file);
    Open().Save();
    EXPECT_NE(ReadAll(file).find("<ShortSentencelist />"), std::string::npos);
}

TEST_F(ShortSentenceTest, ReadingFindsChildrenByNameAndRefusesWhatIsNoList)
{
    // The root is called "list" here and the sentences are still found: the name of the root
    // element is not checked.
    const auto item = [](const std::string& children) {
        return "<?xml version=\"1.0\"?><list><shortsentence>" + children + "</shortsentence></list>";
    };
    struct Row {
        std::string text;
        // No value means that the text was refused, which differs from an empty list that was read
        // correctly.
        std::optional<Records> expected;
    };
    // Children may come in any order, flags ignore case, and blanks around a number are dropped,
    // so " -5 " gives -5. One value that cannot be read, such as 99999999999, which does not fit
    // 32 bits, refuses the whole text instead of skipping that sentence.
    const Row rows[] = {
        {item("<shortcut>24641</shortcut><sentence>s</sentence><senddirect>True</senddirect>"
              "<jid>j@x</jid><ishtml>False</ishtml><group>g</group>"),
         Records{{u"s", u"j@x", u"g", 24641, -1, 0}}},
        // Missing or empty children give their defaults; numbers are flags.
        {item("<sentence>s</sentence><ishtml>1</ishtml><shortcut></shortcut>"), Records{{u"s", u"", u"", 0, 0, -1}}},
        {item("<senddirect>false</senddirect><ishtml>0</ishtml><shortcut> -5 </shortcut>"),
         Records{{u"", u"", u"", -5, 0, 0}}},
        {"<ShortSentencelist><!-- note --></ShortSentencelist>", Records{}},
        {"<ShortSentencelist/>", Records{}},
        {item("<shortcut>Ctrl+A</shortcut>"), std::nullopt},
        {item("<shortcut>99999999999</shortcut>"), std::nullopt},
        {item("<ishtml>maybe</ishtml>"), std::nullopt},
        {"<ShortSentencelist><shortsentence>", std::nullopt},
        {"", std::nullopt},
        {"not xml at all", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseShortSentences(row.text), row.expected);
    }
    // What XML cannot carry is left out, so the file stays readable.
    const std::string text = ShortSentencesText({{u"a\x01" u"b\xd800" u"c", u"", u"", 0, 0, 0}});
    // The control character U+0001 and the lone surrogate are dropped and their neighbours close
    // up, which leaves "abc".
    EXPECT_EQ(ParseShortSentences(text), (Records{Rec(u"abc")}));
}

TEST_F(ShortSentenceTest, AnUnreadableFileIsMovedAsideAndTheUserToldOnce)
{
    // Breaks off inside an element, like a file whose writing was interrupted.
    const std::string broken = "<ShortSentencelist><shortsentence><sentence>half";
    WriteAll(file, broken);
    Open();
    EXPECT_EQ(list->Sentences().size(), 0u);
    ASSERT_EQ(notices.size(), 1u);
    // The notice has to name the new place, so that the user can find the file.
    EXPECT_NE(notices[0].find(Utf8ToWide(list->SetAsideName())), WideString::npos);
    EXPECT_EQ(list->SetAsideName(), file.string() + ".bad");
    EXPECT_EQ(ReadAll(list->SetAsideName()), broken);
    EXPECT_FALSE(fs::exists(file));
    // The login goes on: afterload still fires, and saving does not touch the
    // moved file.
    EXPECT_EQ(Fired(), std::vector<std::u16string>{u"afterload"});
    list->Add(u"new", u"", u"", 0, 0, 0);
    // Creates a new file under the old name, which is free since the damaged one was moved.
    ASSERT_EQ(list->Save(), S_OK);
    EXPECT_EQ(ReadAll(file.string() + ".bad"), broken);
    EXPECT_EQ(ListRecords(Open()), (Records{Rec(u"new")}));
    // Counts over both openings: the good file added no notice.
    EXPECT_EQ(notices.size(), 1u);

    // A second damaged file does not replace the first one set aside.
    WriteAll(file, "garbage");
    Open();
    // ".bad" is taken, so a number is appended to it.
    EXPECT_EQ(list->SetAsideName(), file.string() + ".bad1");
    EXPECT_EQ(ReadAll(file.string() + ".bad"), broken);
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(ShortSentenceTest, AFailedSaveKeepsTheOldFileAndTheList)
{
    Open().Add(u"old", u"", u"", 0, 0, 0);
    ASSERT_EQ(list->Save(), S_OK);
    const std::string old = ReadAll(file);
    // Delivers the events of the first load and save. With them cleared, an empty result at the
    // end proves that the failed save raised no aftersave.
    Fired();
    fired.clear();
    for (int i = 0; i < 50; ++i)
        list->Add(u"a sentence long enough to pass the size limit", u"", u"", 0, 0, 0);

    // Writes beyond a small size limit fail (EFBIG), as on a full disk.
    rlimit saved{};
    // The limit applies to the whole process, so nothing but the save runs under it and the checks
    // wait until it is restored.
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process. Ignored, it lets the write return an error that
    // Save() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit alone, so the process may raise it again without privileges. Fifty
    // sentences of 45 characters go far beyond the 16 spare bytes.
    small.rlim_cur = old.size() + 16;
    setrlimit(RLIMIT_FSIZE, &small);
    const HRESULT hr = list->Save();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(Failed(hr));
    EXPECT_EQ(ReadAll(file), old);
    // The first sentence and the fifty added ones: what could not be saved is still in memory.
    EXPECT_EQ(list->Sentences().size(), 51u);
    EXPECT_TRUE(Fired().empty());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    // No partly written file may be left beside the old one.
    EXPECT_EQ(names, std::vector<std::string>{kShortSentenceFileName});
}

TEST_F(ShortSentenceTest, PluginsReachMembersByNameAndGetTheEvents)
{
    Open();
    EXPECT_EQ(Fired(), std::vector<std::u16string>{u"afterload"});
    // The event carries the list as its dispatch interface.
    EXPECT_EQ(fired.at(0).wParam.ToInterface<IVxShortSentenceList>().Get(),
              static_cast<IVxShortSentenceList*>(list.Get()));
    EXPECT_TRUE(fired.at(0).lParam.IsEmpty());
    fired.clear();

    IDispatch* disp = static_cast<IVxShortSentenceList*>(list.Get());
    // In the order of Add's parameters: sentence, JID, group, shortcut, send-direct, is-HTML.
    std::vector<Variant> args{Variant(u"hello"), Variant(u"bob@kelvo.local"), Variant(u"Friends"),
                              Variant(std::int32_t{0x6041}), Variant(true), Variant(false)};
    DispatchInvokeByName(disp, u"Add", args);
    EXPECT_EQ(DispatchInvokeByName(disp, u"Count", {}, DISPATCH_PROPERTYGET).ToInt32(), 1);
    std::vector<Variant> index{Variant(std::int32_t{0})};
    const Variant item = DispatchInvokeByName(disp, u"Items", index, DISPATCH_PROPERTYGET);
    const ComPtr<IDispatch> sentence = item.ToInterface<IDispatch>();
    ASSERT_TRUE(sentence);
    EXPECT_EQ(DispatchInvokeByName(sentence.Get(), u"Sentence", {}, DISPATCH_PROPERTYGET).ToString(), u"hello");
    EXPECT_EQ(DispatchInvokeByName(sentence.Get(), u"ShortCut", {}, DISPATCH_PROPERTYGET).ToInt32(), 0x6041);
    EXPECT_TRUE(DispatchInvokeByName(sentence.Get(), u"SendDirect", {}, DISPATCH_PROPERTYGET).ToBool());
    std::vector<Variant> group{Variant(u"Work")};
    DispatchInvokeByName(sentence.Get(), u"Group", group, DISPATCH_PROPERTYPUT);
    // Read through the list, which shows that the plugin was handed the list's own sentence and
    // not a copy.
    EXPECT_EQ(ReadShortSentence(list->Sentences()[0].Get()).Group, u"Work");
    std::vector<Variant> bad{Variant(std::int32_t{1})};
    // With one sentence, index 1 is out of range. The failure code that a direct caller would get
    // arrives as an exception here.
    EXPECT_THROW(DispatchInvokeByName(disp, u"Items", bad, DISPATCH_PROPERTYGET), EOleException);
    EXPECT_THROW(DispatchInvokeByName(disp, u"Delete", bad), EOleException);

    DispatchInvokeByName(disp, u"Save", {});
    EXPECT_EQ(Fired(), std::vector<std::u16string>{u"aftersave"});
    std::vector<Variant> jid{Variant(u"bob@kelvo.local")};
    DispatchInvokeByName(disp, u"Remove", jid);
    // Remove has already taken the one sentence, so this also clears an empty list.
    DispatchInvokeByName(disp, u"Clear", {});
    EXPECT_EQ(DispatchInvokeByName(disp, u"Count", {}, DISPATCH_PROPERTYGET).ToInt32(), 0);

    // RemoveItem takes only a listed object.
    list->Add(u"x", u"", u"", 0, 0, 0);
    list->RemoveItem(nullptr);
    list->RemoveItem(MakeCom<TVxShortSentence>().Get());
    EXPECT_EQ(list->Sentences().size(), 1u);
    list->RemoveItem(list->Sentences()[0].Get());
    EXPECT_TRUE(list->Sentences().empty());
}

TEST_F(ShortSentenceTest, TheLoginsListIsMadeAndFreed)
{
    EXPECT_EQ(ShortSentenceList(), nullptr);
    WriteAll(file, ShortSentencesText({{u"kept", u"", u"G", 0, 0, -1}}));
    CreateShortSentenceList(file.parent_path().string() + "/");
    ASSERT_NE(ShortSentenceList(), nullptr);
    EXPECT_EQ(ListRecords(*ShortSentenceList()), (Records{{u"kept", u"", u"G", 0, 0, -1}}));
    // A plugin's reference outlives the login.
    ComPtr<IVxShortSentenceList> plugin(static_cast<IVxShortSentenceList*>(ShortSentenceList()));
    FreeShortSentenceList();
    EXPECT_EQ(ShortSentenceList(), nullptr);
    std::int32_t count = 0;
    EXPECT_EQ(plugin->Get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
}

} // namespace
