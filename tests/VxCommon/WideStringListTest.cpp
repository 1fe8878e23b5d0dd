/*
 * Exercises TVxWideStringList through its interface, its direct methods and automation. ListOf
 * builds a list and Entries reads one back, so most tests change a list and compare its whole
 * content. Failures are checked by HRESULT and, where the message matters, by the thread's error
 * information. TRecordingList shows which virtual operations a public call passes through. File
 * tests work in a temporary folder.
 */
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxWideStringList.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace vx;

namespace {

// Fills the list through the public Add, so it starts with default settings and a failing Add is
// reported in the test that called it.
ComPtr<TVxWideStringList> ListOf(std::initializer_list<const char16_t*> entries)
{
    ComPtr<TVxWideStringList> list = MakeCom<TVxWideStringList>();
    for (const char16_t* e : entries)
        EXPECT_EQ(list->Add(e), S_OK);
    return list;
}

// Reads through the interface, so it works on clones as well. If Get_Count fails and leaves the
// count at -1, the loop does not run and the result is empty.
std::vector<WideString> Entries(IVxWideStringList* list)
{
    std::int32_t count = -1;
    EXPECT_EQ(list->Get_Count(&count), S_OK);
    std::vector<WideString> out;
    for (std::int32_t i = 0; i < count; ++i) {
        WideString s;
        EXPECT_EQ(list->Get_Strings(i, &s), S_OK);
        out.push_back(s);
    }
    return out;
}

// The description the last failing member left in the thread's error information.
std::string LastErrorText()
{
    // The information belongs to the thread, so call this straight after the failing member. With
    // none set the text is empty.
    ComPtr<IErrorInfo> info = GetErrorInfo();
    WideString text;
    if (info)
        info->GetDescription(&text);
    return WideToUtf8(text);
}

// Binary mode keeps carriage returns and zero bytes as they are. A file that cannot be opened
// reads as empty text.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Records the virtual operations a subclass sees.
class TRecordingList : public TVxWideStringList {
public:
    // One line per operation in call order. Each line is added before the base class does its
    // work.
    std::vector<std::string> calls;

protected:
    void DoInsert(std::int32_t index, const WideString& text) override
    {
        calls.push_back("insert " + std::to_string(index) + " " + WideToUtf8(text));
        TVxWideStringList::DoInsert(index, text);
    }
    void DoDelete(std::int32_t index) override
    {
        calls.push_back("delete " + std::to_string(index));
        TVxWideStringList::DoDelete(index);
    }
    void DoClear() override
    {
        calls.push_back("clear");
        TVxWideStringList::DoClear();
    }
    // Clone needs this to produce the same class; the last check of the virtual operations test
    // relies on it.
    ComPtr<TVxWideStringList> NewInstance() const override { return MakeCom<TRecordingList>(); }
};

} // namespace

TEST(WideStringList, InsertAddAndIndexChecks)
{
    auto list = ListOf({u"a", u"b"});
    EXPECT_EQ(list->Insert(2, u"end"), S_OK); // Count: appends
    EXPECT_EQ(list->Insert(0, u"first"), S_OK);
    EXPECT_EQ(Entries(list.Get()), (std::vector<WideString>{u"first", u"a", u"b", u"end"}));

    struct Case { const char* name; std::function<HRESULT()> call; const char* text; };
    // Declared ahead of the table because the lambdas hold a reference to it and run later, in the
    // loop.
    WideString s;
    const Case cases[] = {
        {"insert past Count", [&] { return list->Insert(5, u"x"); }, "out of bounds"},
        {"insert below 0", [&] { return list->Insert(-1, u"x"); }, "out of bounds"},
        {"read at Count", [&] { return list->Get_Strings(4, &s); }, "List index out of bounds (4)"},
        {"read at -1", [&] { return list->Get_Strings(-1, &s); }, "out of bounds"},
        {"write at Count", [&] { return list->Set_Strings(4, u"x"); }, "List index out of bounds (4)"},
        {"delete at Count", [&] { return list->Delete(Variant(std::int32_t(4))); }, "List index out of bounds (4)"},
        {"names at 7", [&] { return list->Get_Names(7, &s); }, "out of bounds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), E_UNEXPECTED) << c.name;
        EXPECT_EQ(LastErrorText(), c.text) << c.name;
    }
    // The refused calls must have changed nothing: the two starting entries and the two inserts
    // are still there.
    EXPECT_EQ(Entries(list.Get()).size(), 4u);

    EXPECT_EQ(list->Set_Strings(1, u"A"), S_OK);
    std::int32_t index = 0;
    EXPECT_EQ(list->IndexOf(u"A", &index), S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list->IndexOf(u"a", &index), S_OK); // letter case counts
    // A text that is not found gives index -1 with S_OK, not an error.
    EXPECT_EQ(index, -1);
}

TEST(WideStringList, DeleteByIndexOrByText)
{
    // The variant's type selects the meaning: numbers are positions, text is matched with its
    // letter case. Removing "y" skips "Y" and takes position 2, so one "y" stays.
    auto list = ListOf({u"x", u"Y", u"y", u"y"});
    EXPECT_EQ(list->Delete(Variant(u"y")), S_OK); // the first exact match only
    EXPECT_EQ(Entries(list.Get()), (std::vector<WideString>{u"x", u"Y", u"y"}));
    // Deleting a text that is not in the list succeeds and does nothing.
    EXPECT_EQ(list->Delete(Variant(u"missing")), S_OK);
    EXPECT_EQ(list->Delete(Variant(std::int32_t(0))), S_OK);
    EXPECT_EQ(list->Delete(Variant(std::int16_t(1))), S_OK); // any numeric variant is an index
    EXPECT_EQ(Entries(list.Get()), (std::vector<WideString>{u"Y"}));
    EXPECT_EQ(list->Delete(Variant(u"0")), S_OK); // text, not an index
    EXPECT_EQ(Entries(list.Get()), (std::vector<WideString>{u"Y"}));
}

TEST(WideStringList, ReadOnlyRefusesChangesButNotSettings)
{
    auto list = ListOf({u"a"});
    list->SetReadOnly(true);
    auto other = ListOf({u"b"});
    struct Case { const char* name; std::function<HRESULT()> call; };
    // The arguments would be valid on a writable list, so the flag is the only cause for refusal.
    // Both forms of Delete are listed because they find their entry differently.
    const Case refused[] = {
        {"Add", [&] { return list->Add(u"x"); }},
        {"Insert", [&] { return list->Insert(0, u"x"); }},
        {"Delete index", [&] { return list->Delete(Variant(std::int32_t(0))); }},
        {"Delete text", [&] { return list->Delete(Variant(u"a")); }},
        {"Clear", [&] { return list->Clear(); }},
        {"Set_Strings", [&] { return list->Set_Strings(0, u"x"); }},
        {"Set_DelimitedText", [&] { return list->Set_DelimitedText(u"x,y"); }},
        {"Copy", [&] { return list->Copy(other.Get()); }},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.call(), VX_E_CONTENT_READONLY) << c.name;
    EXPECT_EQ(Entries(list.Get()), (std::vector<WideString>{u"a"}));
    // The delimiter and default index are settings, not content, so the flag does not guard them.
    EXPECT_EQ(list->Set_Delimiter(u";"), S_OK);
    EXPECT_EQ(list->Set_DefaultIndex(3), S_OK);

    // The owner clears the flag around its own changes.
    list->SetReadOnly(false);
    list->AddString(u"b");
    list->SetReadOnly(true);
    EXPECT_EQ(list->Count(), 2);
}

TEST(WideStringList, DelimitedTextSplitsOnASingleCharacterDelimiter)
{
    struct Case { const char16_t* delimiter; const char16_t* text; std::vector<WideString> entries; };
    // Empty parts are kept at the start and in the middle, but a delimiter at the very end adds no
    // entry: "a,b," gives two. Empty text gives no entries at all.
    const Case cases[] = {
        {u",", u"x,y", {u"x", u"y"}},
        {u",", u"a,,b", {u"a", u"", u"b"}},
        {u",", u"a,b,", {u"a", u"b"}},
        {u",", u",a", {u"", u"a"}},
        {u",", u"", {}},
        {u"::", u"x::y", {u"x::y"}}, // a longer delimiter never matches one character
        {u"", u"x,y", {u"x,y"}},
    };
    auto list = MakeCom<TVxWideStringList>();
    for (const auto& c : cases) {
        // The delimiter must be set before the text, because the split uses the one in force at
        // that moment.
        list->Set_Delimiter(c.delimiter);
        // A leftover entry shows that setting the text replaces the content and does not append to
        // it.
        list->Add(u"old");
        EXPECT_EQ(list->Set_DelimitedText(c.text), S_OK);
        EXPECT_EQ(Entries(list.Get()), c.entries) << WideToUtf8(c.text);
    }
    auto joined = ListOf({u"a", u"", u"b"});
    WideString text;
    joined->Get_DelimitedText(&text);
    EXPECT_EQ(text, u"a,,b");
    joined->Set_Delimiter(u"::");
    joined->Get_DelimitedText(&text);
    // Joining writes the delimiter whole, however long: a, "::", nothing, "::", b. Splitting that
    // text with the same delimiter would not restore the entries.
    EXPECT_EQ(text, u"a::::b");
    MakeCom<TVxWideStringList>()->Get_DelimitedText(&text);
    EXPECT_EQ(text, u"");
}

TEST(WideStringList, NamesValuesAndDefault)
{
    // An entry without "=" has an empty name, and also ends a search by name, so "c" behind it
    // cannot be reached.
    auto list = ListOf({u"a=1", u"b", u"c=3", u"=x"});
    WideString s;
    EXPECT_EQ(list->Get_Names(0, &s), S_OK);
    EXPECT_EQ(s, u"a");
    list->Get_Names(1, &s);
    EXPECT_EQ(s, u"");
    list->Get_Names(3, &s);
    EXPECT_EQ(s, u""); // starts with "="
    list->Get_Values(u"a", &s);
    EXPECT_EQ(s, u"1");
    list->Get_Values(u"c", &s);
    EXPECT_EQ(s, u""); // the search stops at "b"
    auto pairs = ListOf({u"k=v=w", u"K=up"});
    pairs->Get_Values(u"k", &s);
    // Only the first "=" divides an entry; later ones belong to the value.
    EXPECT_EQ(s, u"v=w");
    pairs->Get_Values(u"missing", &s);
    EXPECT_EQ(s, u"");

    std::int32_t index = -5;
    list->Get_DefaultIndex(&index);
    EXPECT_EQ(index, 0);
    // An index outside the four entries is accepted and stored; reading the default then gives
    // empty text, not an error. Index 4 is the first one past the end.
    for (const auto& [defaultIndex, expected] :
         std::vector<std::pair<std::int32_t, WideString>>{{0, u"a=1"}, {2, u"c=3"}, {-1, u""}, {4, u""}, {99, u""}}) {
        list->Set_DefaultIndex(defaultIndex);
        list->Get_Default(&s);
        EXPECT_EQ(s, expected) << defaultIndex;
    }
    std::int32_t progress = -1;
    list->Get_Progress(&progress);
    EXPECT_EQ(progress, 0);
}

TEST(WideStringList, CopyAppendsAndCloneIsIndependent)
{
    auto list = ListOf({u"a", u"b"});
    // Gives the list settings that differ from the defaults, so the checks below can tell that the
    // clone took the entries but none of these.
    list->Set_Delimiter(u";");
    list->Set_DefaultIndex(1);
    list->SetReadOnly(true);
    ComPtr<IVxWideStringList> clone;
    ASSERT_EQ(list->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    // Compares object identity, so a clone that merely returned the same list would fail here.
    EXPECT_FALSE(SameObject(clone.Get(), static_cast<IVxWideStringList*>(list.Get())));
    EXPECT_EQ(Entries(clone.Get()), Entries(list.Get()));
    WideString delimiter;
    clone->Get_Delimiter(&delimiter);
    EXPECT_EQ(delimiter, u","); // settings of a new list
    std::int32_t defaultIndex = -1;
    clone->Get_DefaultIndex(&defaultIndex);
    EXPECT_EQ(defaultIndex, 0);
    EXPECT_EQ(clone->Add(u"c"), S_OK); // not read-only
    // The entry added to the clone must not appear in the source.
    EXPECT_EQ(Entries(list.Get()), (std::vector<WideString>{u"a", u"b"}));

    list->SetReadOnly(false);
    // Copy appends: the two entries stay in front and the clone's three follow, five in all.
    EXPECT_EQ(list->Copy(clone.Get()), S_OK);
    EXPECT_EQ(Entries(list.Get()), (std::vector<WideString>{u"a", u"b", u"a", u"b", u"c"}));
    // The source grows while it is being read, so the copy must stop at the original five entries
    // to end with ten.
    EXPECT_EQ(list->Copy(list.Get()), S_OK); // itself: the entries it had, once more
    EXPECT_EQ(list->Count(), 10);
}

TEST(WideStringList, ChangesGoThroughTheVirtualOperations)
{
    auto list = MakeCom<TRecordingList>();
    list->Add(u"a");
    list->Set_DelimitedText(u"x,y");
    list->Delete(Variant(u"y"));
    // Setting the text is a clear followed by one insert per part, and deleting by text arrives as
    // a delete by position.
    EXPECT_EQ(list->calls, (std::vector<std::string>{"insert 0 a", "clear", "insert 0 x", "insert 1 y", "delete 1"}));
    ComPtr<IVxWideStringList> clone;
    list->Clone(clone.ReleaseAndGetAddressOf());
    // Gets the object behind the interface pointer, or null when it is of another class.
    auto* recorded = InterfaceToObject<TRecordingList>(clone.Get());
    ASSERT_NE(recorded, nullptr); // same class
    // The clone starts its own record and is filled through the virtual insert, so it shows just
    // the one remaining entry.
    EXPECT_EQ(recorded->calls, (std::vector<std::string>{"insert 0 x"}));
}

TEST(WideStringList, FilesHoldUtf16WithCarriageReturns)
{
    vxtest::TempDir dir;
    const auto path = dir.Path() / "list.txt";
    const WideString file = Utf8ToWide(path.string());
    auto list = ListOf({u"a\u00e9", u"", u"b"});
    ASSERT_EQ(list->SaveToFile(file), S_OK);
    // Five UTF-16 units, low byte first: a, e-acute, two carriage returns around the empty entry,
    // and b. There is no byte order mark and no return after the last entry. The length is given
    // because the text contains zero bytes.
    EXPECT_EQ(ReadAll(path), std::string("a\0\xe9\0\r\0\r\0b\0", 10));

    // Starts with an entry so that the comparison also proves loading replaces the old content.
    auto loaded = ListOf({u"old"});
    ASSERT_EQ(loaded->LoadFromFile(file), S_OK);
    EXPECT_EQ(Entries(loaded.Get()), (std::vector<WideString>{u"a\u00e9", u"", u"b"}));

    // CR LF lines: entries begin with a line feed; an odd last byte is dropped.
    std::ofstream(path, std::ios::binary) << std::string("x\0\r\0\n\0y\0\r\0z", 11);
    // The stream was a temporary and closed at the end of its statement, so the file is complete
    // here. The final carriage return adds no empty entry, since only half a character follows it.
    ASSERT_EQ(loaded->LoadFromFile(file), S_OK);
    EXPECT_EQ(Entries(loaded.Get()), (std::vector<WideString>{u"x", u"\ny"}));

    // A failed load leaves the list as it was.
    EXPECT_EQ(loaded->LoadFromFile(Utf8ToWide((dir.Path() / "missing").string())), E_UNEXPECTED);
    EXPECT_NE(LastErrorText().find("Cannot open file"), std::string::npos);
    EXPECT_EQ(Entries(loaded.Get()), (std::vector<WideString>{u"x", u"\ny"}));
    // The folder "no" does not exist, and saving does not create it.
    EXPECT_EQ(loaded->SaveToFile(Utf8ToWide((dir.Path() / "no" / "dir").string())), E_UNEXPECTED);

    // The file still holds the bytes written above, so an empty result proves that saving
    // truncates it.
    MakeCom<TVxWideStringList>()->SaveToFile(file);
    EXPECT_EQ(ReadAll(path), "");
}

// Calls members by name through IDispatch, as a script would, to check names, argument passing and
// error results together.
TEST(WideStringList, ReachableThroughAutomation)
{
    auto list = ListOf({u"a=1"});
    ComPtr<IDispatch> disp = list.As<IDispatch>();
    Variant args[] = {Variant(u"b=2")};
    DispatchInvokeByName(disp.Get(), u"Add", args);
    EXPECT_EQ(DispatchInvokeByName(disp.Get(), u"Count", {}, DISPATCH_PROPERTYGET).ToInt32(), 2);
    Variant name[] = {Variant(u"b")};
    // Values is a property with an argument: the name to look up travels as the single parameter
    // of the read.
    EXPECT_EQ(DispatchInvokeByName(disp.Get(), u"Values", name, DISPATCH_PROPERTYGET).ToString(), u"2");
    list->SetReadOnly(true);
    try {
        DispatchInvokeByName(disp.Get(), u"Clear", {});
        // FAIL leaves the test, so a call that wrongly succeeds cannot pass unnoticed. The
        // exception must carry the list's own code unchanged.
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), VX_E_CONTENT_READONLY);
    }
}
