// Saving and loading property sets: round trips of every value type with and
// without password, nested sets inline and by reference, old documents, and
// torn or hostile files that must change nothing.
#include "propertyset/ConfigData.h"
#include "propertyset/FileCipher.h"
#include "propertyset/PropertySet.h"
#include "propertyset/ResultCodes.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sharbox {
namespace {

using vx::ComPtr;
namespace fs = std::filesystem;

// Saves property sets to files, loads them into other set objects and compares values, counts,
// result codes and raw file bytes. The helpers create a set bound to a path, add properties and
// read back stored values, while the fixture supplies a folder for the files. A password travels
// inside the location text after a question mark, and its presence decides whether the file is
// enciphered. Later tests write documents by hand and feed them to the same Load, to fix what is
// tolerated, what drops one property and what refuses the whole load. A set must have its format
// and location before Save or Load can reach a file.
WideString Wide(const fs::path& path) { return vx::Utf8ToWide(path.string()); }

// Binds a set to a file without reading it: the set comes back empty even if the file exists, and
// Load is a separate call. The password joins the path as in "main.dat?acc". Failures are recorded
// with EXPECT because ASSERT cannot be used in a function that returns a value.
ComPtr<IPropertySet> StoreAt(const fs::path& path, const WideString& password = {})
{
    ComPtr<IPropertySet> set;
    EXPECT_EQ(PropertySet::CreateInstance(IPropertySet::iid, set.VoidAddress()), vx::S_OK);
    EXPECT_EQ(set->Set_SaveFormat(sfXMLFile), vx::S_OK);
    EXPECT_EQ(set->Set_SaveLocation(password.empty() ? Wide(path) : Wide(path) + u"?" + password), vx::S_OK);
    return set;
}

// Makes a set with no location. It can be nested in another set or filled by LoadFromXML; with
// sfDynamic its own Save and Load succeed without a file, while with sfXMLFile a save fails for
// want of a location.
ComPtr<IPropertySet> NewSet(TSaveFormat format = sfDynamic)
{
    ComPtr<IPropertySet> set;
    EXPECT_EQ(PropertySet::CreateInstance(IPropertySet::iid, set.VoidAddress()), vx::S_OK);
    set->Set_SaveFormat(format);
    return set;
}

// Adds a readable, writable property without an optional set. A maximum size of -1 lets in even
// the 100000-character text of the killed-save test. The result is handed back, not checked,
// because some callers expect a refusal.
vx::HRESULT Add(IPropertySet* set, const WideString& name, const Variant& value, TValueType type)
{
    return set->AddNew(name, u"", value, type, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE, nullptr);
}

// A property holds a nested set as an IDispatch value, which the file marks VT_DISPATCH. The
// reading side gets the set back with ToInterface.
Variant AsValue(IPropertySet* set) { return Variant(static_cast<vx::IDispatch*>(set)); }

// Takes the value straight from the Property object behind the interface, so the comparison sees
// the stored type and not one converted for a caller. An unknown name is recorded as a failure and
// gives an empty Variant, which lets the test go on.
Variant Raw(IPropertySet* set, const WideString& name)
{
    ComPtr<IProperty> property;
    EXPECT_EQ(set->Get(Variant(name), property.ReleaseAndGetAddressOf()), vx::S_OK) << vx::WideToUtf8(name);
    return property ? Property::From(property.Get())->RawValue() : Variant();
}

std::int32_t CountOf(IPropertySet* set)
{
    // Starting at -1 keeps a call that writes nothing from looking like an empty set.
    std::int32_t count = -1;
    set->Get_Count(&count);
    return count;
}

std::string Bytes(const fs::path& path)
{
    // Binary mode keeps line ends and enciphered bytes as they are. A file that cannot be opened
    // gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Write(const fs::path& path, std::string_view text)
{
    // Replaces any earlier content. The unnamed stream is closed at the end of the statement, so
    // the file is complete before a following Load opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// Tells a replaced file from one rewritten in place. A temporary file exists beside the old one
// until it is renamed over it, so the two have different inodes, whereas writing into the old file
// would keep its number. A missing file gives 0.
ino_t InodeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Comparing with == would let -0.0 pass for 0.0, and the sign of zero has to survive the file too.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Builds an array value from its raw element bytes, lowest byte first. Without bounds it becomes
// one dimension starting at index 0, so eight bytes of VT_I4 give the bound {2, 0}. A bound is the
// element count followed by the lowest index.
Variant ArrayOf(vx::VarType element, std::vector<std::uint8_t> bytes, std::vector<vx::ArrayBound> bounds = {})
{
    const std::size_t size = vx::ArrayElementSize(element);
    // The length must be read here, before the return statement moves the bytes away.
    if (bounds.empty())
        bounds.push_back({static_cast<std::uint32_t>(bytes.size() / size), 0});
    return Variant::FromArray(vx::VariantArray{element, std::move(bounds), std::move(bytes)});
}

// The type is the one the property is declared with, and the value is what AddNew receives. They
// need not match, and then the property may store something other than the value given here.
struct ValueCase {
    const char* name;
    TValueType type;
    Variant value;
};

// The names serve as property names and as lookup keys after the load, so keep them distinct.
// Numbers sit at the ends of their ranges or need all their digits, which a fixed six-digit form
// would lose. Dates fall on whole seconds because the written form drops fractions: 10667 seconds
// is 2:57:47.
std::vector<ValueCase> ValueCases()
{
    // The lowest 32-bit and 64-bit integers are spelled as a subtraction because the minus sign is
    // applied after the literal, and 2147483648 alone does not fit an int.
    return {
        {"empty", vtEMPTY, Variant()},
        {"null", vtVARIANT, Variant::Null()},
        {"i1", vtI1, Variant(std::int8_t{-128})},
        {"ui1", vtUI1, Variant(std::uint8_t{255})},
        {"i2", vtI2, Variant(std::int16_t{-32768})},
        {"ui2", vtUI2, Variant(std::uint16_t{65535})},
        {"i4", vtI4, Variant(std::int32_t{-2147483647 - 1})},
        {"ui4", vtUI4, Variant(std::uint32_t{4294967295u})},
        {"i8", vtVARIANT, Variant(std::int64_t{-9223372036854775807 - 1})},
        {"ui8", vtVARIANT, Variant(std::uint64_t{18446744073709551615u})},
        {"r8 tenth", vtR8, Variant(0.1)},
        {"r8 third", vtR8, Variant(1.0 / 3.0)},
        {"r8 smallest", vtR8, Variant(5e-324)},
        {"r8 largest", vtR8, Variant(-1.7976931348623157e308)},
        {"r8 negative zero", vtR8, Variant(-0.0)},
        {"date and time", vtDATE, Variant::FromDate(45306.4375)},
        {"date to the second", vtDATE, Variant::FromDate(45306.0 + 10667.0 / 86400.0)},
        {"date before day 0", vtDATE, Variant::FromDate(-1.25)},
        {"time alone", vtDATE, Variant::FromDate(0.5)},
        {"text", vtBSTR, Variant(WideString(u"h\u00e9llo \u4e2d\u6587 \U0001F600"))},
        {"text with markup", vtBSTR, Variant(WideString(u"<a & b> \"q\" 'a' ]]>"))},
        {"text with line ends", vtBSTR, Variant(WideString(u"a\r\nb\rc\n\td  "))},
        {"text of blanks", vtBSTR, Variant(WideString(u"   "))},
        {"text empty", vtBSTR, Variant(WideString())},
        {"bool true", vtVARIANT, Variant(true)},
        {"bool false", vtVARIANT, Variant(false)},
        {"boolean property", vtBOOL, Variant(true)}, // stored as VT_I2 -1
        {"set property without a set", vtIPropertySet, Variant()},
        {"r4 tenth", vtR4, Variant(0.1f)},
        {"r4 smallest", vtR4, Variant(1e-45f)},
        {"r4 largest", vtR4, Variant(-3.4028235e38f)},
        {"currency", vtCY, Variant::FromCurrency(15000)},
        {"currency largest", vtCY, Variant::FromCurrency(-922337203685477)},
        {"currency fraction", vtR8, Variant::FromCurrency(1)}, // a double property takes it as 0.0001
        {"error code", vtERROR, Variant::FromError(static_cast<std::int32_t>(0x80004005))},
        {"bytes", vtUI1ARRAY, ArrayOf(vx::VT_UI1, {0x00, 0x7F, 0x80, 0xFF})},
        {"no bytes", vtUI1ARRAY, ArrayOf(vx::VT_UI1, {})},
        {"signed bytes", vtI1ARRAY, ArrayOf(vx::VT_I1, {0x80, 0x01})},
        {"i2 array", vtI2ARRAY, ArrayOf(vx::VT_I2, {0x01, 0x80, 0xFF, 0x7F})},
        {"ui2 array", vtUI2ARRAY, ArrayOf(vx::VT_UI2, {0xFF, 0xFF})},
        {"i4 array", vtI4ARRAY, ArrayOf(vx::VT_I4, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"ui4 array", vtUI4ARRAY, ArrayOf(vx::VT_UI4, {0xDE, 0xAD, 0xBE, 0xEF})},
        {"r4 array", vtR4ARRAY, ArrayOf(vx::VT_R4, {0x00, 0x00, 0xC0, 0x3F})},
        {"r8 array", vtR8ARRAY, ArrayOf(vx::VT_R8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"currency array", vtCYARRAY, ArrayOf(vx::VT_CY, {0x98, 0x3A, 0, 0, 0, 0, 0, 0})},
        {"any array", vtARRAY, ArrayOf(vx::VT_UI2, {1, 0, 2, 0})}, // takes the array's own type
    };
}

// Compares type first, since the accessor used next depends on it. Floating-point values and dates
// must agree in every bit, and arrays as a whole. A failed ASSERT leaves only this helper, so the
// caller's loop goes on to the next case.
void ExpectSameValue(const Variant& expected, const Variant& actual)
{
    ASSERT_EQ(actual.Type(), expected.Type());
    switch (expected.Type()) {
    case vx::VT_R4:
    case vx::VT_R8:
    case vx::VT_DATE: EXPECT_TRUE(SameBits(actual.ToDouble(), expected.ToDouble())) << actual.ToDouble(); break;
    case vx::VT_BSTR: EXPECT_EQ(actual.RawString(), expected.RawString()); break;
    default:
        if (expected.IsArray()) {
            // The array pointer is checked before it is dereferenced below, so a lost array is a
            // reported failure and not a crash.
            ASSERT_TRUE(actual.Array());
            EXPECT_EQ(*actual.Array(), *expected.Array());
        } else {
            EXPECT_EQ(actual.RawInt(), expected.RawInt());
        }
    }
}

// The test framework builds a new fixture object for every test, so each test works in its own
// folder and cannot meet files left by another.
class PropertySetFileTest : public testing::Test {
protected:
    vxtest::TempDir dir_;
    // Only joins the name to the folder; nothing is created on disk.
    fs::path File(const char* name) const { return dir_.Path() / name; }
};

TEST_F(PropertySetFileTest, EveryValueTypeRoundTripsWithAndWithoutPassword)
{
    // An empty password leaves the location without its question mark and gives a plain XML file.
    // The other password has a letter outside ASCII, so its encoding must also come out the same
    // on save and on load.
    for (const WideString& password : {WideString(), WideString(u"s\u00e9cret")}) {
        SCOPED_TRACE(vx::WideToUtf8(password));
        const fs::path path = File(password.empty() ? "plain.xml" : "enciphered.dat");
        const auto set = StoreAt(path, password);
        ASSERT_EQ(set->Set_Name(u"Main \u4e3b"), vx::S_OK);
        ASSERT_EQ(set->Set_Explain(u"all types"), vx::S_OK);
        const auto cases = ValueCases();
        for (const auto& c : cases)
            ASSERT_EQ(Add(set.Get(), vx::Utf8ToWide(c.name), c.value, c.type), vx::S_OK) << c.name;
        // This property differs from the others in each field beside the value: explanation, size
        // limit and both access flags. A loader that filled in defaults for them would pass the
        // cases above and fail here.
        ASSERT_EQ(set->AddNew(u"limited", u"\u8bf4\u660e", Variant(WideString(u"abc")), vtBSTR, 10,
                              vx::VARIANT_FALSE, vx::VARIANT_FALSE, nullptr),
                  vx::S_OK);
        ASSERT_EQ(set->Save(), vx::S_OK);
        // Both sides are truth values: the file must begin with an XML declaration exactly when
        // there is no password.
        EXPECT_EQ(Bytes(path).rfind("<?xml", 0) == 0, password.empty());

        const auto loaded = StoreAt(path, password);
        ASSERT_EQ(loaded->Load(vx::VARIANT_TRUE), vx::S_OK);
        // Loading must not leave the set marked as changed, or the next save would rewrite a file
        // that already holds the same data.
        EXPECT_FALSE(PropertySet::From(loaded.Get())->IsSetChanged());
        EXPECT_EQ(PropertySet::From(loaded.Get())->Name(), u"Main \u4e3b");
        EXPECT_EQ(PropertySet::From(loaded.Get())->Explain(), u"all types");
        // One more than the table, for the property named limited.
        ASSERT_EQ(CountOf(loaded.Get()), static_cast<std::int32_t>(cases.size() + 1));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The reference is what the saved set really stores, not the value in the table,
            // because AddNew converts to the declared type. The boolean property, for example,
            // holds VT_I2 -1 before it is ever written.
            const auto original = Raw(set.Get(), vx::Utf8ToWide(c.name));
            ExpectSameValue(original, Raw(loaded.Get(), vx::Utf8ToWide(c.name)));
        }
        ComPtr<IProperty> limited;
        ASSERT_EQ(loaded->Get(Variant(WideString(u"limited")), limited.ReleaseAndGetAddressOf()), vx::S_OK);
        // This pointer owns nothing and is valid only while limited holds its reference.
        const Property* p = Property::From(limited.Get());
        EXPECT_EQ(p->Explain(), u"\u8bf4\u660e");
        EXPECT_EQ(p->ValueType(), vtBSTR);
        EXPECT_EQ(p->ValueMaxSize(), 10);
        EXPECT_FALSE(p->CanRead());
        EXPECT_FALSE(p->CanWrite());
        EXPECT_FALSE(p->OwnChanged());
    }
}

// No set file can hold a NUL: a text holding one is refused where it comes
// in, and what was there before is what a save and a load give back.
TEST_F(PropertySetFileTest, ATextHoldingANulIsRefusedNotCut)
{
    // The length is given because a constructor that took the literal alone would stop at the NUL:
    // 6 characters, the NUL and 5 more make 12.
    const WideString withNul(u"before\0after", 12);
    // Each entry is another way for a text to enter a set, and each must refuse it by itself with
    // E_INVALIDARG. A new way of writing values belongs in this table.
    const struct {
        const char* name;
        std::function<vx::HRESULT(IPropertySet*)> write;
    } cases[] = {
        {"AddNew", [&](IPropertySet* set) { return Add(set, u"other", Variant(withNul), vtBSTR); }},
        {"a property's value", [&](IPropertySet* set) { return set->SetValue(Variant(WideString(u"text")), Variant(withNul)); }},
        {"a configuration node's text",
         [&](IPropertySet* set) {
             // The root node is bound to the set, and its child found by the name text stands for
             // that property, so writing to the node is a write to the set.
             ComPtr<IConfigData> root, node;
             EXPECT_EQ(ConfigData::CreateInstance(IConfigData::iid, root.VoidAddress()), vx::S_OK);
             EXPECT_EQ(root->Binding(set, nullptr), vx::S_OK);
             EXPECT_EQ(root->GetChildItem(Variant(WideString(u"text")), node.ReleaseAndGetAddressOf()), vx::S_OK);
             return node.As<IVELDConfigData>()->Set_stringValue(withNul);
         }},
        {"a NUL at the end", [&](IPropertySet* set) {
             return set->SetValue(Variant(WideString(u"text")), Variant(WideString(u"x\0", 2)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = File("nul.xml");
        // The cases share one file name. Removing the last one's file means that whatever is
        // loaded below was written by this case.
        fs::remove(path);
        const auto set = StoreAt(path);
        ASSERT_EQ(Add(set.Get(), u"text", Variant(WideString(u"kept")), vtBSTR), vx::S_OK);
        EXPECT_EQ(c.write(set.Get()), vx::E_INVALIDARG);
        ASSERT_EQ(set->Save(), vx::S_OK);
        const auto loaded = StoreAt(path);
        ASSERT_EQ(loaded->Load(vx::VARIANT_TRUE), vx::S_OK);
        // A count of 1 also shows that the refused AddNew left no half-made property behind.
        EXPECT_EQ(CountOf(loaded.Get()), 1);
        EXPECT_EQ(Raw(loaded.Get(), u"text").RawString(), u"kept");
    }
}

// Builds a parent with the two kinds of nested set. The server set has no file and is written
// inside main.xml; the accounts set has its own location and password, so the parent stores only a
// reference to it. One Save on the parent writes both files, and one full Load brings both sets
// back.
TEST_F(PropertySetFileTest, NestedSetsInlineAndByReference)
{
    const fs::path mainPath = File("main.xml");
    const fs::path accountsPath = File("accounts.dat");
    const auto main = StoreAt(mainPath);
    const auto server = NewSet();
    ASSERT_EQ(server->Set_Name(u"server"), vx::S_OK);
    ASSERT_EQ(Add(server.Get(), u"addr", Variant(WideString(u"example.org")), vtBSTR), vx::S_OK);
    const auto accounts = StoreAt(accountsPath, u"acc");
    ASSERT_EQ(Add(accounts.Get(), u"count", Variant(std::int32_t{3}), vtI4), vx::S_OK);
    // An optional set hangs on a property beside its value, so port keeps its number and carries
    // this set as well.
    const auto optional = NewSet();
    ASSERT_EQ(Add(optional.Get(), u"hint", Variant(WideString(u"h")), vtBSTR), vx::S_OK);
    ASSERT_EQ(main->AddNew(u"port", u"", Variant(std::int32_t{5222}), vtI4, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE,
                           optional.Get()),
              vx::S_OK);
    ASSERT_EQ(Add(main.Get(), u"server", AsValue(server.Get()), vtIPropertySet), vx::S_OK);
    ASSERT_EQ(Add(main.Get(), u"accounts", AsValue(accounts.Get()), vtIPropertySet), vx::S_OK);
    ASSERT_EQ(main->Save(), vx::S_OK);

    // The nested file is written too, enciphered, and the main file names it
    // only through an enciphered reference.
    ASSERT_TRUE(fs::exists(accountsPath));
    // rfind with start 0 finds only a match at the very beginning, so a result other than 0 means
    // the file does not start as XML.
    EXPECT_NE(Bytes(accountsPath).rfind("<?xml", 0), 0u);
    const std::string text = Bytes(mainPath);
    // The reference is itself a piece of markup kept as the property's text, so its angle brackets
    // appear escaped in the parent file.
    EXPECT_NE(text.find("&lt;SaveFormat&gt;sfXMLFile&lt;/SaveFormat&gt;"), std::string::npos);
    EXPECT_EQ(text.find("accounts.dat"), std::string::npos);

    const auto loaded = StoreAt(mainPath);
    ASSERT_EQ(loaded->Load(vx::VARIANT_TRUE), vx::S_OK);
    ASSERT_EQ(CountOf(loaded.Get()), 3);
    const auto serverCopy = Raw(loaded.Get(), u"server").ToInterface<IPropertySet>();
    ASSERT_TRUE(serverCopy);
    EXPECT_EQ(Raw(serverCopy.Get(), u"addr").ToString(), u"example.org");
    EXPECT_FALSE(PropertySet::From(serverCopy.Get())->OwnChanged());
    ComPtr<IProperty> holder;
    loaded->Get(Variant(WideString(u"server")), holder.ReleaseAndGetAddressOf());
    // The loaded set must point back to the very property that holds it.
    EXPECT_EQ(PropertySet::From(serverCopy.Get())->ParentProperty().Get(), holder.Get());

    const auto accountsCopy = Raw(loaded.Get(), u"accounts").ToInterface<IPropertySet>();
    ASSERT_TRUE(accountsCopy);
    EXPECT_EQ(Raw(accountsCopy.Get(), u"count").ToInt32(), 3);
    // The password has to come back with the path, since it was given only when the accounts set
    // was created and is needed again for its next save.
    EXPECT_EQ(PropertySet::From(accountsCopy.Get())->FullLocation(), Wide(accountsPath) + u"?acc");

    ComPtr<IProperty> port;
    loaded->Get(Variant(WideString(u"port")), port.ReleaseAndGetAddressOf());
    ComPtr<IPropertySet> hint;
    ASSERT_EQ(port->Get_Optional(hint.ReleaseAndGetAddressOf()), vx::S_OK);
    EXPECT_EQ(Raw(hint.Get(), u"hint").ToString(), u"h");

    // Without a full load the set kept in its own file is left out.
    const auto partial = StoreAt(mainPath);
    // VARIANT_FALSE asks for the load without referenced files. Of the three properties port and
    // server remain, as their data is in the parent file, and accounts is missing altogether
    // instead of being there with an empty value.
    ASSERT_EQ(partial->Load(vx::VARIANT_FALSE), vx::S_OK);
    EXPECT_EQ(CountOf(partial.Get()), 2);
    ComPtr<IProperty> none;
    EXPECT_EQ(partial->Get(Variant(WideString(u"accounts")), none.ReleaseAndGetAddressOf()), vx::E_INVALIDARG);
}

TEST_F(PropertySetFileTest, SavesAreAtomicAndOnlyWhenSomethingChanged)
{
    // Neither folder on this path exists yet, so the first save has to make both.
    const fs::path path = File("sub/dir/store.xml");
    const auto set = StoreAt(path);
    ASSERT_EQ(Add(set.Get(), u"x", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    ASSERT_EQ(set->Save(), vx::S_OK); // the folders are made
    const auto loaded = StoreAt(path);
    ASSERT_EQ(loaded->Load(vx::VARIANT_TRUE), vx::S_OK);

    const ino_t first = InodeOf(path);
    const std::string before = Bytes(path);
    // Save looks at the change mark before it writes. The inode stays the same here, while the
    // save after SetValue gives the file a new one.
    ASSERT_EQ(loaded->Save(), vx::S_OK); // unchanged: nothing written
    EXPECT_EQ(InodeOf(path), first);

    ASSERT_EQ(loaded->SetValue(Variant(WideString(u"x")), Variant(std::int32_t{2})), vx::S_OK);
    ASSERT_EQ(loaded->Save(), vx::S_OK);
    EXPECT_NE(InodeOf(path), first); // a new file renamed over the old one
    EXPECT_NE(Bytes(path), before);
    EXPECT_FALSE(PropertySet::From(loaded.Get())->IsSetChanged());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"store.xml"}); // no temporary file left

    fs::remove(path);
    // Save must also notice that its target is missing. Going by the change mark alone, it would
    // report success and leave no file.
    ASSERT_EQ(loaded->Save(), vx::S_OK); // unchanged, but the file is gone
    EXPECT_TRUE(fs::exists(path));

    // A failed write leaves what was there.
    const fs::path blocked = File("blocked.xml");
    // A folder stands where the file should go, and a file cannot be renamed over a folder, so
    // this save fails. The two entries counted below are sub and blocked.xml; a third would be a
    // temporary file left by the failed save.
    fs::create_directories(blocked / "inside");
    const auto other = StoreAt(blocked);
    ASSERT_EQ(Add(other.Get(), u"x", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    EXPECT_EQ(other->Save(), SHRB_E_SAVE_FAILED);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 2);

    const auto nowhere = NewSet(sfXMLFile);
    // A file format without a location is an error, while a dynamic set has nothing to write and
    // reports success for both calls.
    EXPECT_EQ(nowhere->Save(), SHRB_E_BAD_LOCATION);
    const auto dynamic = NewSet(sfDynamic);
    EXPECT_EQ(dynamic->Save(), vx::S_OK);
    EXPECT_EQ(dynamic->Load(vx::VARIANT_TRUE), vx::S_OK);
}

TEST_F(PropertySetFileTest, PasswordFilesNeedTheirPassword)
{
    const fs::path path = File("secret.dat");
    const auto set = StoreAt(path, u"right");
    ASSERT_EQ(Add(set.Get(), u"token", Variant(WideString(u"t")), vtBSTR), vx::S_OK);
    ASSERT_EQ(set->Save(), vx::S_OK);
    const std::string first = Bytes(path);
    // Changing the value to t2 and back leaves the same content but marks the set as changed.
    // Without this the save would be skipped and the bytes would be equal.
    ASSERT_EQ(set->SetValue(Variant(WideString(u"token")), Variant(WideString(u"t2"))), vx::S_OK);
    ASSERT_EQ(set->SetValue(Variant(WideString(u"token")), Variant(WideString(u"t"))), vx::S_OK);
    ASSERT_EQ(set->Save(), vx::S_OK);
    EXPECT_NE(Bytes(path), first); // a fresh key every time
    EXPECT_EQ(Bytes(path).size() % 8, 0u);

    // The property keep is added first so that the failed load has something it could damage; it
    // must still be the only one afterwards.
    const auto wrong = StoreAt(path, u"wrong");
    ASSERT_EQ(Add(wrong.Get(), u"keep", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    EXPECT_EQ(wrong->Load(vx::VARIANT_TRUE), SHRB_E_LOAD_FAILED);
    EXPECT_EQ(CountOf(wrong.Get()), 1);
    // Without a password the file is read as plain XML, so the failure is that of a bad document.
    // A wrong password gives SHRB_E_LOAD_FAILED instead, and callers can tell the two by their
    // codes.
    const auto none = StoreAt(path);
    EXPECT_EQ(none->Load(vx::VARIANT_TRUE), SHRB_E_XML_LOAD_FAILED);

    // A clone keeps the password, so its save is enciphered too.
    ComPtr<IPropertySet> clone;
    // The clone shares the location of the original, so its save replaces the same file. Reading
    // that file with the password right proves that the clone had kept it.
    ASSERT_EQ(set->Clone(clone.ReleaseAndGetAddressOf()), vx::S_OK);
    ASSERT_EQ(clone->SetValue(Variant(WideString(u"token")), Variant(WideString(u"from clone"))), vx::S_OK);
    ASSERT_EQ(clone->Save(), vx::S_OK);
    const auto right = StoreAt(path, u"right");
    ASSERT_EQ(right->Load(vx::VARIANT_TRUE), vx::S_OK);
    EXPECT_EQ(Raw(right.Get(), u"token").ToString(), u"from clone");

    // A missing file gives the same code as a wrong password, so the code alone does not say which
    // one it was.
    const auto missing = StoreAt(File("missing.dat"), u"right");
    EXPECT_EQ(missing->Load(vx::VARIANT_TRUE), SHRB_E_LOAD_FAILED);
}

// The writer's own layout with blanks between elements, as an editor leaves it.
constexpr std::string_view kOldDocument = R"(<?xml version="1.0"?>
<XMLConfig xmlns="{1F6CC9D8-57B4-4eb1-BF96-35831D9B2842}">
  <PS>
    <C t = "l">9</C><N t = "s">Main</N><E t = "s"/><SF t = "TSF">sfXMLFile</SF><SL t = "s">C:\Data\main.dat</SL>
    <P><N t="s">ratio</N><E t="s"/><V t="VT_R8">1.500000</V><CR t="b">True</CR><CW t="b">0</CW><CG t="b">True</CG><O t="PS"/><VT t="TVT">vtR8</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">money</N><E t="s"/><V t="VT_CY">15000</V><CR t="b">no</CR><CW t="b">false</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtCY</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">octal</N><E t="s"/><V t="VT_I4">010</V><CR t="b"></CR><CW t="b">VARIANT_FALSE</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtLong</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">hex</N><E t="s"/><V t="vt_i4">0x10</V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtI4</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">zero</N><E t="s"/><V t="VT_I4"></V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtI4</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">when</N><E t="s"/><V t="VT_DATE">2024/1/15 10:30:00</V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtDATE</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">odd</N><E t="s"/><V t="VT_STRANGE">x</V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtBSTR</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">server</N><E t="s">server</E><V t="VT_DISPATCH"><PS><C t="l">1</C><N t="s">server</N><E t="s"/><SF t="TSF">sfDynamic</SF><SL t="s"/><P><N t="s">addr</N><E t="s"/><V t="VT_BSTR">example</V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtBSTR</VT><VMS t="l">-1</VMS></P></PS></V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtIPropertySet</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">rejected</N><E t="s"/><V t="VT_BSTR"></V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtIPropertySet</VT><VMS t="l">-1</VMS></P>
    <P><N t="s">beyond the count</N><E t="s"/><V t="VT_I4">1</V><CR t="b">True</CR><CW t="b">True</CW><CG t="b">False</CG><O t="PS"/><VT t="TVT">vtI4</VT><VMS t="l">-1</VMS></P>
  </PS>
</XMLConfig>)";

// Loads a handwritten document with mixed spellings: a lower-case type name, a C-style octal and
// hex number, empty values and several forms of true and false. Ten properties are present but C
// says 9, so the last is never reached. The name vtLong is not a known value type, yet its
// property keeps its value.
TEST_F(PropertySetFileTest, OldDocumentsStillLoad)
{
    const fs::path path = File("old.xml");
    Write(path, kOldDocument);
    const auto set = StoreAt(path);
    ASSERT_EQ(set->Load(vx::VARIANT_TRUE), vx::S_OK);
    auto* impl = PropertySet::From(set.Get());
    EXPECT_EQ(impl->Name(), u"Main");
    EXPECT_EQ(impl->Path(), Wide(path)); // a location set before loading wins over SL
    // odd (unknown type) and rejected (no set) are dropped, and the count stops at 9.
    ASSERT_EQ(CountOf(set.Get()), 7);
    EXPECT_EQ(Raw(set.Get(), u"ratio").ToDouble(), 1.5);
    EXPECT_EQ(Raw(set.Get(), u"money").ToDouble(), 1.5); // written as ten-thousandths
    EXPECT_EQ(Raw(set.Get(), u"octal").ToInt32(), 8);
    EXPECT_EQ(Raw(set.Get(), u"hex").ToInt32(), 16);
    // An empty VT_I4 element becomes a typed zero and not an empty value, so the property keeps
    // its type.
    EXPECT_EQ(Raw(set.Get(), u"zero").Type(), vx::VT_I4);
    EXPECT_EQ(Raw(set.Get(), u"zero").ToInt32(), 0);
    const Variant when = Raw(set.Get(), u"when");
    EXPECT_EQ(when.Type(), vx::VT_DATE);
    EXPECT_DOUBLE_EQ(when.ToDouble(), 45306.4375);

    struct Flags { const char16_t* name; bool canRead; bool canWrite; };
    // Flags count as true unless they hold a spelling of false. That makes CR "no" of money, the
    // empty CR of octal and even CW "0" of ratio true, while "false" and VARIANT_FALSE are false.
    for (const auto& f : {Flags{u"ratio", true, true}, Flags{u"money", true, false}, Flags{u"octal", true, false}}) {
        ComPtr<IProperty> property;
        ASSERT_EQ(set->Get(Variant(WideString(f.name)), property.ReleaseAndGetAddressOf()), vx::S_OK);
        const Property* p = Property::From(property.Get());
        EXPECT_EQ(p->CanRead(), f.canRead) << vx::WideToUtf8(f.name);
        EXPECT_EQ(p->CanWrite(), f.canWrite) << vx::WideToUtf8(f.name);
        EXPECT_FALSE(p->OwnChanged()); // CG is not read
    }
    const auto server = Raw(set.Get(), u"server").ToInterface<IPropertySet>();
    ASSERT_TRUE(server);
    EXPECT_EQ(Raw(server.Get(), u"addr").ToString(), u"example");
}

// The same structure with element names written out, Property for P and so on, and a type
// attribute in place of t. The format and location in the document are taken over because this set
// was given neither a file format nor a path.
TEST_F(PropertySetFileTest, LongVocabularyLoadsLikeTheShortOne)
{
    const auto set = NewSet();
    ASSERT_EQ(set->LoadFromXML(
                  u"<?xml version=\"1.0\" encoding=\"utf-8\"?><XMLConfig><PropertySet>"
                  u"<Count type=\"l\">1</Count><Name type=\"s\">Long</Name><Explain type=\"s\">e</Explain>"
                  u"<SaveFormat type=\"TSF\">sfRegister</SaveFormat><SaveLocation type=\"s\">/x/long.xml</SaveLocation>"
                  u"<Property><Name type=\"s\">flag</Name><Explain type=\"s\"/><Value type=\"VT_BOOL\">False</Value>"
                  u"<CanRead type=\"b\">True</CanRead><CanWrite type=\"b\">True</CanWrite>"
                  u"<Changed type=\"b\">True</Changed><Optional type=\"PS\"/>"
                  u"<ValueType type=\"TVT\">vtBOOL</ValueType><ValueMaxSize type=\"l\">-1</ValueMaxSize></Property>"
                  u"</PropertySet></XMLConfig>",
                  vx::VARIANT_TRUE),
              vx::S_OK);
    auto* impl = PropertySet::From(set.Get());
    EXPECT_EQ(impl->Name(), u"Long");
    EXPECT_EQ(impl->Format(), sfRegister);
    EXPECT_EQ(impl->Path(), u"/x/long.xml"); // the set had none
    const Variant flag = Raw(set.Get(), u"flag");
    // The value keeps the type named in its element. A vtBOOL property filled through AddNew holds
    // VT_I2 instead, so both forms can occur under one declared type.
    EXPECT_EQ(flag.Type(), vx::VT_BOOL);
    EXPECT_FALSE(flag.ToBool());
}

// A set element of `count` properties; `nested` wraps it that many levels deep.
std::string Document(int count, int nested = 0, std::string_view format = "sfDynamic")
{
    // Only V carries its type attribute; the other elements must load without theirs. The format
    // argument goes to this innermost set, and the sets wrapped around it are always sfDynamic.
    std::string ps = "<PS><C>" + std::to_string(count) + "</C><N>n</N><E/><SF>" + std::string(format) + "</SF><SL/>";
    for (int i = 0; i < count; ++i)
        ps += "<P><N>p" + std::to_string(i) +
              "</N><E/><V t=\"VT_I4\">1</V><CR>True</CR><CW>True</CW><O/><VT>vtI4</VT><VMS>-1</VMS></P>";
    ps += "</PS>";
    // Each pass makes the text so far the value of a single property in a new set. Document(1, 40)
    // therefore holds 41 sets, one inside the other, and the count applies to the innermost alone.
    for (int level = 0; level < nested; ++level)
        ps = "<PS><C>1</C><N>n</N><E/><SF>sfDynamic</SF><SL/><P><N>inner</N><E/><V t=\"VT_DISPATCH\">" + ps +
             "</V><CR>True</CR><CW>True</CW><O/><VT>vtIPropertySet</VT><VMS>-1</VMS></P></PS>";
    return "<?xml version=\"1.0\"?><XMLConfig>" + ps + "</XMLConfig>";
}

// Builds a set whose only property refers to another file. What marks it as a reference is a text
// value under the declared type vtIPropertySet; the location inside is enciphered, since the
// loader expects it in that form.
std::string Reference(const fs::path& target)
{
    return "<?xml version=\"1.0\"?><XMLConfig><PS><C>1</C><N>n</N><E/><SF>sfXMLFile</SF><SL/>"
           "<P><N>ref</N><E/><V t=\"VT_BSTR\">&lt;SaveFormat&gt;sfXMLFile&lt;/SaveFormat&gt;&lt;SaveLocation&gt;" +
           EncryptLocation(target.string()) +
           "&lt;/SaveLocation&gt;</V><CR>True</CR><CW>True</CW><O/><VT>vtIPropertySet</VT><VMS>-1</VMS></P>"
           "</PS></XMLConfig>";
}

TEST_F(PropertySetFileTest, TornOrHostileFilesAreRefusedAndChangeNothing)
{
    const fs::path inside = File("inside.xml");
    Write(inside, Document(1));
    const fs::path path = File("store.xml");
    const std::string valid = Document(2);
    // A set held by a property, then a property the reader refuses: the
    // properties read so far are dropped (and must not keep each other alive).
    std::string nestedThenBroken = Document(1, 1);
    // The outer set comes first in the text, so this changes its count from 1 to 2. With the old
    // count the reader would stop after the nested set and never reach the property added below.
    nestedThenBroken.replace(nestedThenBroken.find("<C>1</C>"), 8, "<C>2</C>");
    // The last closing tag belongs to the outer set, so the new property lands behind the nested
    // one. It has no V element, and that is what the reader refuses.
    nestedThenBroken.insert(nestedThenBroken.rfind("</PS>"),
                            "<P><N>broken</N><E/><CR>True</CR><CW>True</CW><O/><VT>vtI4</VT><VMS>-1</VMS></P>");

    struct Case {
        const char* rule;
        std::string content;
        vx::HRESULT expected;
    };
    // Each of these faults refuses the whole document, unlike an unknown value type or an
    // unreadable nested file, which costs a single property. The two size cases lie beyond limits
    // that the accepted list further down approaches from the other side.
    const std::vector<Case> cases = {
        {"torn document", valid.substr(0, valid.size() / 2), SHRB_E_XML_LOAD_FAILED},
        {"empty file", "", SHRB_E_XML_LOAD_FAILED},
        {"not a set document", "<?xml version=\"1.0\"?><XMLConfig><Other/></XMLConfig>", SHRB_E_XML_LOAD_FAILED},
        {"unknown save format", Document(1, 0, "sfSomewhere"), SHRB_E_XML_LOAD_FAILED},
        {"300 properties", Document(300), SHRB_E_XML_LOAD_FAILED},
        {"refused after a nested set", nestedThenBroken, SHRB_E_XML_LOAD_FAILED},
        {"sets nested too deep", Document(1, 40), SHRB_E_XML_LOAD_FAILED},
        {"entity from a DTD is not expanded into a set",
         "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><XMLConfig>&e;</XMLConfig>",
         SHRB_E_XML_LOAD_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Write(path, c.content);
        const auto set = StoreAt(path);
        // The name, the property and the file are set up beforehand and compared afterwards. A
        // loader that filled the live set while reading would fail here, since some of these
        // documents break only after good properties.
        ASSERT_EQ(set->Set_Name(u"before"), vx::S_OK);
        ASSERT_EQ(Add(set.Get(), u"keep", Variant(std::int32_t{7}), vtI4), vx::S_OK);
        EXPECT_EQ(set->Load(vx::VARIANT_TRUE), c.expected);
        EXPECT_EQ(CountOf(set.Get()), 1);
        EXPECT_EQ(Raw(set.Get(), u"keep").ToInt32(), 7);
        EXPECT_EQ(PropertySet::From(set.Get())->Name(), u"before");
        EXPECT_EQ(Bytes(path), c.content); // the file is left alone
    }

    // The same shapes within the limits load; so does a set held by a
    // property of another declared type (its back link must not leak).
    std::string variantHolder = Document(1, 1);
    // Only the holding property of the outer set has this type name, so the search finds the right
    // place. The result is a VT_DISPATCH value under a property declared vtVARIANT.
    variantHolder.replace(variantHolder.find("vtIPropertySet"), 14, "vtVARIANT");
    // These bracket the limits: 256 properties load and 300 do not, and 30 levels of wrapping load
    // while 40 do not.
    for (const std::string& fine : {Document(256), Document(1, 30), Reference(inside), variantHolder}) {
        Write(path, fine);
        EXPECT_EQ(StoreAt(path)->Load(vx::VARIANT_TRUE), vx::S_OK);
    }
    // A text is never taken for a path, and a missing file is a failed load.
    const auto set = NewSet();
    EXPECT_EQ(set->LoadFromXML(Wide(inside), vx::VARIANT_TRUE), SHRB_E_XML_LOAD_FAILED);
    EXPECT_EQ(StoreAt(File("missing.xml"))->Load(vx::VARIANT_TRUE), SHRB_E_LOAD_FAILED);
    // Without a file of its own, a document may not refer to other files.
    EXPECT_EQ(set->LoadFromXML(vx::Utf8ToWide(Reference(inside)), vx::VARIANT_TRUE), vx::S_OK);
    // The load itself succeeds and only the property with the reference is dropped, which leaves
    // the set empty.
    EXPECT_EQ(CountOf(set.Get()), 0);
}

// The program opens a store by loading it and, when the load fails, replaces
// it by an empty file. A nested file that cannot be followed must therefore
// cost only its own value, never the parent store.
TEST_F(PropertySetFileTest, ANestedFileThatCannotBeFollowedCostsOnlyItsValue)
{
    // A second folder, unrelated to the one of the parent store, for the case where the reference
    // leads out of it.
    vxtest::TempDir elsewhere;
    const fs::path mainPath = File("main.xml");
    const fs::path accountsPath = File("accounts.dat");
    // Does what the program does at start. Any failed load of the parent thus ends with a new
    // empty file, which the byte comparison below then detects.
    const auto OpenStore = [&](const fs::path& path) {
        auto store = StoreAt(path);
        if (vx::Failed(store->Load(vx::VARIANT_TRUE))) {
            fs::remove(path);
            store = StoreAt(path);
            EXPECT_EQ(store->Save(), vx::S_OK);
        }
        return store;
    };
    // Writes a parent with a plain number and a reference to the accounts file; saving the parent
    // writes both files. The location may carry a password, which is cut off to get the path, and
    // the full text is set afterwards.
    const auto WriteMain = [&](const WideString& accountsLocation) {
        const auto main = StoreAt(mainPath);
        EXPECT_EQ(Add(main.Get(), u"port", Variant(std::int32_t{5222}), vtI4), vx::S_OK);
        // Without a question mark find gives npos, and substr then takes the whole text.
        const auto accounts = StoreAt(fs::path(vx::WideToUtf8(accountsLocation.substr(0, accountsLocation.find(u'?')))));
        if (accountsLocation.find(u'?') != WideString::npos) {
            EXPECT_EQ(accounts->Set_SaveLocation(accountsLocation), vx::S_OK);
        }
        EXPECT_EQ(Add(accounts.Get(), u"count", Variant(std::int32_t{3}), vtI4), vx::S_OK);
        EXPECT_EQ(Add(main.Get(), u"accounts", AsValue(accounts.Get()), vtIPropertySet), vx::S_OK);
        EXPECT_EQ(main->Save(), vx::S_OK);
    };

    // The spoil function runs after both files are written and before the parent is opened, so it
    // damages only the nested side. The cycle flag marks the case in which the nested file can
    // still be read.
    struct Case {
        const char* rule;
        WideString location;
        std::function<void()> spoil;
        bool cycle = false;
    };
    const Case cases[] = {
        {"damaged", Wide(accountsPath), [&] { Write(accountsPath, "<?xml version=\"1.0\"?><XMLConfig><PS>"); }},
        {"another password", Wide(accountsPath) + u"?acc",
         [&] {
             // Rewrites the nested file under a different password, while the parent's reference
             // still holds acc. The property x is there so that the new set has something to save.
             const auto other = StoreAt(accountsPath, u"other");
             Add(other.Get(), u"x", Variant(std::int32_t{1}), vtI4);
             other->Save();
         }},
        {"outside the folder", Wide(elsewhere.Path() / "accounts.dat"), [] {}},
        {"a cycle", Wide(accountsPath),
         [&] { Write(accountsPath, Reference(mainPath)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        WriteMain(c.location);
        c.spoil();
        // Taken after the spoiling and before the load, so any difference found later comes from
        // opening the store.
        const std::string before = Bytes(mainPath);
        const auto store = OpenStore(mainPath);
        EXPECT_EQ(Bytes(mainPath), before); // not replaced by an empty store
        EXPECT_EQ(Raw(store.Get(), u"port").ToInt32(), 5222);
        ComPtr<IProperty> accounts;
        if (c.cycle) {
            // The nested file loads; only its link back to the parent is left out.
            ASSERT_EQ(CountOf(store.Get()), 2);
            EXPECT_EQ(CountOf(Raw(store.Get(), u"accounts").ToInterface<IPropertySet>().Get()), 0);
        } else {
            // Only port is left. The reference is dropped together with its property, so asking
            // for accounts fails as for a name never added.
            ASSERT_EQ(CountOf(store.Get()), 1);
            EXPECT_EQ(store->Get(Variant(WideString(u"accounts")), accounts.ReleaseAndGetAddressOf()),
                      vx::E_INVALIDARG);
        }
    }
    // A document that names its own file loads without that value.
    Write(mainPath, Reference(mainPath));
    EXPECT_EQ(StoreAt(mainPath)->Load(vx::VARIANT_TRUE), vx::S_OK);
}

// A set with the format sfReject may sit in a parent, but its contents never reach the parent's
// file. After the load its property is gone as well, so of the two added here only kept returns.
TEST_F(PropertySetFileTest, RejectedNestedSetsAreWrittenAsNothing)
{
    const fs::path path = File("reject.xml");
    const auto set = StoreAt(path);
    const auto rejected = NewSet(sfReject);
    ASSERT_EQ(Add(rejected.Get(), u"lost", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"rejected", AsValue(rejected.Get()), vtIPropertySet), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"kept", Variant(std::int32_t{2}), vtI4), vx::S_OK);
    ASSERT_EQ(set->Save(), vx::S_OK);
    EXPECT_EQ(Bytes(path).find("lost"), std::string::npos);
    const auto loaded = StoreAt(path);
    ASSERT_EQ(loaded->Load(vx::VARIANT_TRUE), vx::S_OK);
    EXPECT_EQ(CountOf(loaded.Get()), 1);
    EXPECT_EQ(Raw(loaded.Get(), u"kept").ToInt32(), 2);
}

// Fixes the exact text of values whose written form is not obvious. Currency is a count of
// ten-thousandths, so 15000 means 1.5; an error code is eight hex digits without a prefix; arrays
// are their bytes in hex, two digits each and in memory order.
TEST_F(PropertySetFileTest, FormsOfTheValuesWithoutAPlainText)
{
    const fs::path path = File("forms.xml");
    const auto set = StoreAt(path);
    ASSERT_EQ(Add(set.Get(), u"money", Variant::FromCurrency(15000), vtCY), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"code", Variant::FromError(static_cast<std::int32_t>(0x80040198)), vtERROR), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"bytes", ArrayOf(vx::VT_UI1, {0x0A, 0xFF}), vtUI1ARRAY), vx::S_OK);
    // Two dimensions are written as their bytes and read back as one.
    ASSERT_EQ(Add(set.Get(), u"grid", ArrayOf(vx::VT_I2, {1, 0, 2, 0, 3, 0, 4, 0}, {{2, 0}, {2, 1}}), vtI2ARRAY),
              vx::S_OK);
    // A decimal has no text in the file: it is written empty and not read.
    ASSERT_EQ(Add(set.Get(), u"exact", Variant::FromDecimal({12345, 0, 2, true}), vtDECIMAL), vx::S_OK);
    ASSERT_EQ(set->Save(), vx::S_OK);

    const std::string text = Bytes(path);
    for (const char* form : {"<V t=\"VT_CY\">15000</V>", "<V t=\"VT_ERROR\">80040198</V>",
                             "<V t=\"VT_UI1ARRAY\">0AFF</V>", "<V t=\"VT_I2ARRAY\">0100020003000400</V>",
                             "<V t=\"VT_DECIMAL\"/>"})
        EXPECT_NE(text.find(form), std::string::npos) << form;

    const auto loaded = StoreAt(path);
    ASSERT_EQ(loaded->Load(vx::VARIANT_TRUE), vx::S_OK);
    // Five properties were added; exact is the one that does not return.
    EXPECT_EQ(CountOf(loaded.Get()), 4);
    EXPECT_EQ(Raw(loaded.Get(), u"money").ToString(), u"1.5");
    const Variant grid = Raw(loaded.Get(), u"grid");
    ASSERT_TRUE(grid.Array());
    EXPECT_EQ(grid.Array()->bounds, (std::vector<vx::ArrayBound>{{4, 0}}));

    // Digits that are not hex drop the array, not the file; an odd digit is ignored.
    const auto odd = NewSet();
    // Swaps another type and text into a generated document. The position found in one copy fits
    // the other because Document gives the same text for the same arguments. Of 01020 the digits
    // 01 and 02 make two bytes, one VT_UI2 element, and the last 0 has no partner.
    ASSERT_EQ(odd->LoadFromXML(vx::Utf8ToWide(Document(1)).replace(
                                   vx::Utf8ToWide(Document(1)).find(u"<V t=\"VT_I4\">1</V>"), 17,
                                   u"<V t=\"VT_UI2ARRAY\">01020</V>"),
                               vx::VARIANT_TRUE),
              vx::S_OK);
    ASSERT_EQ(CountOf(odd.Get()), 1);
    EXPECT_EQ(Raw(odd.Get(), u"p0").Array()->data, (std::vector<std::uint8_t>{1, 2}));
    const auto bad = NewSet();
    ASSERT_EQ(bad->LoadFromXML(vx::Utf8ToWide(Document(1)).replace(
                                   vx::Utf8ToWide(Document(1)).find(u"<V t=\"VT_I4\">1</V>"), 17,
                                   u"<V t=\"VT_UI1ARRAY\">0G</V>"),
                               vx::VARIANT_TRUE),
              vx::S_OK);
    EXPECT_EQ(CountOf(bad.Get()), 0);
}

// Lists the names that begin like the temporaries of store.xml: a dot, the target's name and
// another dot. It goes by the prefix alone, so foreign files of that shape are listed too. Folder
// order is unspecified, and the comparisons below hold because they expect a single name.
std::vector<std::string> Temporaries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".store.xml.", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// Kills a saving process at random moments, then checks two things: store.xml is always one
// complete version, and stale temporaries disappear at the next load or save. The parent writes a
// good file first, so every child has something to load.
TEST_F(PropertySetFileTest, SavesKilledHalfwayLeaveNoTemporariesOnceTheFileIsUsedAgain)
{
    const fs::path path = File("store.xml");
    const WideString big(100000, u'x'); // long enough that a kill often lands inside a save
    {
        const auto set = StoreAt(path);
        ASSERT_EQ(Add(set.Get(), u"n", Variant(std::int32_t{-1}), vtI4), vx::S_OK);
        ASSERT_EQ(Add(set.Get(), u"big", Variant(big), vtBSTR), vx::S_OK);
        ASSERT_EQ(set->Save(), vx::S_OK);
    }
    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on the machine.
    std::mt19937 random(16);
    for (int round = 0; round < 60; ++round) {
        const pid_t child = fork();
        // A failed fork gives -1, and kill with -1 would signal every process this user may
        // signal, so the test must stop here.
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto set = StoreAt(path);
            set->Load(vx::VARIANT_TRUE);
            // The loop has no end on purpose: the child must leave only by being killed. If it
            // returned, it would run the rest of the test and its destructors as a second process
            // in the same folder.
            for (std::int32_t i = 0;; ++i) {
                // A new number every time keeps the set marked as changed, so each Save really
                // writes.
                set->SetValue(Variant(WideString(u"n")), Variant(i));
                set->Save();
            }
        }
        // Waits between 200 and 4199 microseconds, so kills fall before, during and between saves.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 4000));
        kill(child, SIGKILL);
        int status = 0;
        // Reaps the child before the next round, so two writers never work on the file at once.
        waitpid(child, &status, 0);
    }
    // Only noted in the test report. The number varies from run to run, so nothing is expected of
    // it.
    RecordProperty("orphans", static_cast<int>(Temporaries(dir_.Path()).size()));
    // A writer that died before its rename, as the kills above may have left.
    Write(dir_.Path() / ".store.xml.Ab12Cd", "half");
    // Shares the prefix but not the six-character ending of the planted temporaries, so the
    // clean-up must leave it alone.
    Write(dir_.Path() / ".store.xml.notes", "someone else's");

    const auto loaded = StoreAt(path);
    ASSERT_EQ(loaded->Load(vx::VARIANT_TRUE), vx::S_OK); // the old file or the new one, whole
    // The text is compared in full, so a file cut off in the middle could not pass.
    EXPECT_EQ(Raw(loaded.Get(), u"big").ToString(), big);
    EXPECT_EQ(Temporaries(dir_.Path()), std::vector<std::string>{".store.xml.notes"});

    // The load above cleared the first leftover. This one appears afterwards, so only the save can
    // remove it, and the value is set first because an unchanged set would not be written.
    Write(dir_.Path() / ".store.xml.Zz9Yy8", "half");
    ASSERT_EQ(loaded->SetValue(Variant(WideString(u"n")), Variant(std::int32_t{7})), vx::S_OK);
    ASSERT_EQ(loaded->Save(), vx::S_OK);
    EXPECT_EQ(Temporaries(dir_.Path()), std::vector<std::string>{".store.xml.notes"});
}

} // namespace
} // namespace sharbox
