// Configuration-data nodes: a tree of typed items over a property set.
#include "propertyset/ConfigData.h"
#include "propertyset/PropertySet.h"
#include "propertyset/ResultCodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace sharbox {
namespace {

using vx::ComPtr;

// Uses EXPECT, not ASSERT, because gtest's fatal macros return without a value and don't compile
// in a function that returns a pointer. A failure is recorded and the caller gets whatever the
// pointer holds.
ComPtr<IPropertySet> NewSet()
{
    ComPtr<IPropertySet> set;
    EXPECT_EQ(PropertySet::CreateInstance(IPropertySet::iid, set.VoidAddress()), vx::S_OK);
    return set;
}

// Passing nullptr as the second argument means the set bound before is not asked for;
// BindingSwapsTheRootAndSaveGoesToTheSet passes a pointer there and gets it.
ComPtr<IConfigData> RootOf(IPropertySet* set)
{
    ComPtr<IConfigData> root;
    EXPECT_EQ(ConfigData::CreateInstance(IConfigData::iid, root.VoidAddress()), vx::S_OK);
    EXPECT_EQ(root->Binding(set, nullptr), vx::S_OK);
    return root;
}

// Takes a string path or an integer index. GetChildItem makes what it doesn't find, so the tests
// use this both to create items and to look them up.
ComPtr<IConfigData> Child(IConfigData* node, const Variant& which)
{
    ComPtr<IConfigData> child;
    EXPECT_EQ(node->GetChildItem(which, child.ReleaseAndGetAddressOf()), vx::S_OK);
    return child;
}

ComPtr<IConfigData> Child(IConfigData* node, const char16_t* path) { return Child(node, Variant(WideString(path))); }

// Asks the set itself rather than a node, because GetChildItem would make a missing item and so
// hide the failure that a test looks for.
ComPtr<IProperty> PropertyOf(IPropertySet* set, const WideString& name)
{
    ComPtr<IProperty> property;
    EXPECT_EQ(set->Get(Variant(name), property.ReleaseAndGetAddressOf()), vx::S_OK) << vx::WideToUtf8(name);
    return property;
}

// Gives null when the property is missing, so callers put ASSERT_TRUE on the result before they go
// deeper.
ComPtr<IPropertySet> NestedOf(IPropertySet* set, const WideString& name)
{
    const auto property = PropertyOf(set, name);
    return property ? Property::From(property.Get())->RawValue().ToInterface<IPropertySet>() : nullptr;
}

// Starts from -1 so that a call that writes no count can't pass for an empty node, which reports
// 0.
std::int32_t ItemsOf(IConfigData* node)
{
    std::int32_t items = -1;
    node->Get_ChildItems(&items);
    return items;
}

TEST(ConfigDataTest, PathsMakeNestedSetsAndItemsOnDemand)
{
    const auto set = NewSet();
    const auto root = RootOf(set.Get());
    // One call makes the whole chain: set a, set b inside it and item c inside b. Both separators
    // count alike, even mixed in one path.
    const auto c = Child(root.Get(), u"a\\b/c");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->Set_longValue(7), vx::S_OK);

    const auto a = NestedOf(set.Get(), u"a");
    ASSERT_TRUE(a);
    EXPECT_EQ(PropertySet::From(a.Get())->Name(), u"a");
    const auto b = NestedOf(a.Get(), u"b");
    ASSERT_TRUE(b);
    const auto item = PropertyOf(b.Get(), u"c");
    // The item had no type of its own when the path made it; Set_longValue gave it vtI4.
    EXPECT_EQ(Property::From(item.Get())->ValueType(), vtI4);

    // The same path finds the same item; nothing more is made.
    std::int32_t value = 0;
    // Differs from the first path in letter case and has the separators swapped, so neither may
    // matter in the lookup.
    ASSERT_EQ(Child(root.Get(), u"A/B\\C")->Get_longValue(&value), vx::S_OK);
    EXPECT_EQ(value, 7);
    std::int32_t count = 0;
    set->Get_Count(&count);
    // Only a stands at the top level; b and c are counted in their own sets.
    EXPECT_EQ(count, 1);

    // A path ending in a separator names the set; its node has its own value.
    const auto bNode = Child(root.Get(), u"a\\b\\");
    WideString name;
    ASSERT_EQ(bNode->Get_Name(&name), vx::S_OK);
    EXPECT_EQ(name, u"b");
    ASSERT_EQ(bNode->Set_stringValue(u"own"), vx::S_OK);
    // A set node keeps its value as a property named kSetValueName inside the nested set, so the
    // value shares a container with the real items and has to be left out of their count.
    EXPECT_EQ(Property::From(PropertyOf(b.Get(), kSetValueName).Get())->RawValue().ToString(), u"own");
    EXPECT_EQ(Property::From(PropertyOf(b.Get(), kSetValueName).Get())->Explain(), kSetValueExplain);
    EXPECT_EQ(ItemsOf(bNode.Get()), 1); // c, not the set's own value

    ComPtr<IConfigData> none;
    // An empty path is a string but names nothing, which gives E_FAIL; a boolean is neither path
    // nor index, which gives E_INVALIDARG.
    EXPECT_EQ(root->GetChildItem(Variant(WideString()), none.ReleaseAndGetAddressOf()), vx::E_FAIL);
    EXPECT_EQ(root->GetChildItem(Variant(true), none.ReleaseAndGetAddressOf()), vx::E_INVALIDARG);
    ComPtr<IConfigData> unbound;
    ASSERT_EQ(ConfigData::CreateInstance(IConfigData::iid, unbound.VoidAddress()), vx::S_OK);
    // The path is well formed; the call fails because no set is bound to the node.
    EXPECT_EQ(unbound->GetChildItem(Variant(WideString(u"x")), none.ReleaseAndGetAddressOf()), vx::E_FAIL);
    EXPECT_EQ(ItemsOf(unbound.Get()), 0);
}

TEST(ConfigDataTest, PlainItemTurnsIntoASetKeepingItsValue)
{
    const auto set = NewSet();
    // The type and the maximum size of 20 are set here so that the checks below can tell a moved
    // property from a newly made one.
    ASSERT_EQ(set->AddNew(u"a", u"", Variant(WideString(u"old")), vtBSTR, 20, vx::VARIANT_TRUE, vx::VARIANT_TRUE,
                          nullptr),
              vx::S_OK);
    const auto root = RootOf(set.Get());
    // Going through a to reach b forces the plain item a to become a set.
    ASSERT_TRUE(Child(root.Get(), u"a\\b"));
    const auto a = NestedOf(set.Get(), u"a");
    ASSERT_TRUE(a);
    // The raw pointer outlives the temporary ComPtr, so it relies on the set held by a to keep the
    // property alive.
    const Property* kept = Property::From(PropertyOf(a.Get(), kSetValueName).Get());
    EXPECT_EQ(kept->RawValue().ToString(), u"old");
    EXPECT_EQ(kept->ValueType(), vtBSTR);
    EXPECT_EQ(kept->ValueMaxSize(), 20);
    WideString text;
    // The path a now leads to a set node, whose string value is read from the property checked
    // above. Code that knew a as a plain item therefore still gets its text.
    ASSERT_EQ(Child(root.Get(), u"a")->Get_stringValue(&text), vx::S_OK);
    EXPECT_EQ(text, u"old");

    // A set property without a set takes one instead of gaining a twin.
    ASSERT_EQ(set->AddNew(u"empty", u"", Variant(), vtIPropertySet, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE, nullptr),
              vx::S_OK);
    // The first pass puts a set into the empty property, and the second has to find that same set.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Child(root.Get(), u"empty\\x"));
    std::int32_t count = 0;
    set->Get_Count(&count);
    // The two are a and empty; a twin would make it 3.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(NestedOf(set.Get(), u"empty"));
}

TEST(ConfigDataTest, IndexesCountItemsAndMakeTheNextOne)
{
    const auto set = NewSet();
    for (const auto* name : {u"x", u"y"})
        ASSERT_EQ(set->AddNew(name, u"", Variant(std::int32_t{1}), vtI4, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE,
                              nullptr),
                  vx::S_OK);
    const auto root = RootOf(set.Get());
    EXPECT_EQ(ItemsOf(root.Get()), 2);
    // With x at 0 and y at 1, index 2 equals the count and so makes a new item, named after the
    // index in decimal digits.
    const auto next = Child(root.Get(), Variant(std::int32_t{2}));
    WideString name;
    next->Get_Name(&name);
    EXPECT_EQ(name, u"2");
    EXPECT_EQ(ItemsOf(root.Get()), 3);
    ComPtr<IConfigData> none;
    // The count is now 3, so 3 would be the next free index; 4 would leave a gap and is refused.
    EXPECT_EQ(root->GetChildItem(Variant(std::int32_t{4}), none.ReleaseAndGetAddressOf()), vx::E_INVALIDARG);
    EXPECT_EQ(root->GetChildItem(Variant(std::int32_t{-1}), none.ReleaseAndGetAddressOf()), vx::E_INVALIDARG);
    EXPECT_EQ(root->GetChildItem(Variant(std::int32_t{0}), nullptr), vx::E_POINTER);
}

TEST(ConfigDataTest, ValuesAreReadByTheirType)
{
    // One row holds a stored value and what the three getters make of it. longResult serves
    // Get_longValue and Get_doubleValue alike, since both succeed or fail together.
    struct Case {
        const char* rule;
        Variant stored;
        vx::HRESULT stringResult;
        WideString text;
        vx::HRESULT longResult;
        std::int32_t number;
        double real;
    };
    // The unsigned row wraps as a 32-bit integer: 4000000000 - 4294967296 = -294967296, while the
    // double keeps the full value. Text takes its base from the prefix when read as an integer, so
    // "010" gives 8, but as a double it gives 10.
    const std::vector<Case> cases = {
        {"integer", Variant(std::int32_t{-5}), vx::S_OK, u"-5", vx::S_OK, -5, -5.0},
        {"unsigned", Variant(std::uint32_t{4000000000u}), vx::S_OK, u"4000000000", vx::S_OK,
         static_cast<std::int32_t>(4000000000u), 4000000000.0},
        {"double", Variant(2.75), vx::S_OK, u"2.750000", vx::S_OK, 2, 2.75},
        {"negative double truncates toward zero", Variant(-2.75), vx::S_OK, u"-2.750000", vx::S_OK, -2, -2.75},
        {"hex text", Variant(WideString(u"0x1F")), vx::S_OK, u"0x1F", vx::S_OK, 31, 31.0},
        {"octal text", Variant(WideString(u"010")), vx::S_OK, u"010", vx::S_OK, 8, 10.0},
        {"boolean", Variant(true), SHRB_E_NULL_DATA, u"", SHRB_E_NULL_DATA, 0, 0.0},
        {"empty", Variant(), SHRB_E_NULL_DATA, u"", SHRB_E_NULL_DATA, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto set = NewSet();
        // The declared type is vtVARIANT in every row, so the results can differ only through the
        // stored value.
        ASSERT_EQ(set->AddNew(u"v", u"", c.stored, vtVARIANT, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE, nullptr),
                  vx::S_OK);
        // The root node is released at the end of this statement, so the item has to work without
        // it.
        const auto item = Child(RootOf(set.Get()).Get(), u"v");
        // The three outputs start with leftovers (stale, 99, 99) to show that a failing getter
        // still resets them to empty text or zero.
        WideString text(u"stale");
        EXPECT_EQ(item->Get_stringValue(&text), c.stringResult);
        EXPECT_EQ(text, c.text);
        std::int32_t number = 99;
        EXPECT_EQ(item->Get_longValue(&number), c.longResult);
        EXPECT_EQ(number, c.number);
        double real = 99;
        EXPECT_EQ(item->Get_doubleValue(&real), c.longResult);
        EXPECT_DOUBLE_EQ(real, c.real);
    }
}

TEST(ConfigDataTest, WritingRetypesAndIgnoresPermissions)
{
    const auto set = NewSet();
    ASSERT_EQ(set->AddNew(u"ro", u"", Variant(WideString(u"x")), vtBSTR, 1, vx::VARIANT_FALSE, vx::VARIANT_TRUE,
                          nullptr),
              vx::S_OK);
    const auto root = RootOf(set.Get());
    const auto item = Child(root.Get(), u"ro");
    // The property was added with a maximum size of 1 and its first flag false, yet the write goes
    // through and changes the type from vtBSTR to vtI4.
    ASSERT_EQ(item->Set_longValue(12345), vx::S_OK);
    const Property* p = Property::From(PropertyOf(set.Get(), u"ro").Get());
    EXPECT_EQ(p->ValueType(), vtI4);
    EXPECT_EQ(p->RawValue().ToInt32(), 12345);
    EXPECT_TRUE(p->OwnChanged());
    ASSERT_EQ(item->Set_doubleValue(0.5), vx::S_OK);
    EXPECT_EQ(p->ValueType(), vtR8);
    ASSERT_EQ(item->Set_stringValue(u"long text"), vx::S_OK); // the size limit does not apply
    EXPECT_EQ(p->RawValue().ToString(), u"long text");
    WideString text;
    // This read matters later: it leaves the text with the node, which gives it back once the
    // property can no longer be read.
    ASSERT_EQ(item->Get_stringValue(&text), vx::S_OK);

    // A root has no value of its own.
    EXPECT_EQ(root->Set_longValue(1), SHRB_E_NOT_PROPERTY);
    std::int32_t number = 5;
    EXPECT_EQ(root->Get_longValue(&number), SHRB_E_NOT_PROPERTY);

    // Unreadable values fall back to what the node read before.
    Property::From(PropertyOf(set.Get(), u"ro").Get())->SetCanRead(false);
    // A new node for the same property has read nothing yet, so it has no earlier value to fall
    // back on.
    const auto fresh = Child(root.Get(), u"ro");
    EXPECT_EQ(fresh->Get_longValue(&number), SHRB_E_NULL_DATA);
    // A null output is refused even though the node has a value to give.
    EXPECT_EQ(item->Get_stringValue(nullptr), vx::E_POINTER);
    // Emptied so that the text compared below can only come from the next call.
    text.clear();
    EXPECT_EQ(item->Get_stringValue(&text), vx::S_OK);
    EXPECT_EQ(text, u"long text");
}

TEST(ConfigDataTest, RenamingASetNodeRenamesItsPropertyAndRemovalDetaches)
{
    const auto set = NewSet();
    const auto root = RootOf(set.Get());
    const auto node = Child(root.Get(), u"group\\");
    ASSERT_EQ(set->Lock(), vx::S_OK);
    ASSERT_EQ(node->Set_Name(u"renamed"), vx::S_OK); // even on a locked set
    const auto nested = NestedOf(set.Get(), u"renamed");
    ASSERT_TRUE(nested);
    // The name is held twice, by the property in the outer set and by the nested set itself, and a
    // rename has to change both.
    EXPECT_EQ(PropertySet::From(nested.Get())->Name(), u"renamed");
    EXPECT_TRUE(Property::From(PropertyOf(set.Get(), u"renamed").Get())->OwnChanged());

    const auto other = NewSet();
    ASSERT_EQ(other->AddNew(u"same", u"", Variant(std::int32_t{1}), vtI4, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE,
                            nullptr),
              vx::S_OK);
    const auto otherRoot = RootOf(other.Get());
    const auto setNode = Child(otherRoot.Get(), u"grp\\");
    // Renaming doesn't check for duplicates: the set now holds a plain item and a set property,
    // both named same.
    ASSERT_EQ(setNode->Set_Name(u"same"), vx::S_OK);
    // Taken by index because the name fits two properties now; the plain item was added first and
    // sits at 0.
    const auto item = Child(otherRoot.Get(), Variant(std::int32_t{0}));
    // Names match the plain item, but a set node removes only a set.
    EXPECT_EQ(otherRoot->RemoveChildItem(setNode.Get()), vx::S_OK);
    std::int32_t count = 0;
    other->Get_Count(&count);
    // The one left is the plain item, which the next call removes through its own node.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(otherRoot->RemoveChildItem(item.Get()), vx::S_OK);
    other->Get_Count(&count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(otherRoot->RemoveChildItem(item.Get()), vx::E_INVALIDARG); // nothing of that name is left
    EXPECT_EQ(otherRoot->RemoveChildItem(nullptr), vx::E_INVALIDARG);
    std::int32_t number = 0;
    // The node outlives the removal but has lost its property, so it answers as a root does.
    EXPECT_EQ(item->Get_longValue(&number), SHRB_E_NOT_PROPERTY);
}

TEST(ConfigDataTest, BindingSwapsTheRootAndSaveGoesToTheSet)
{
    const auto first = NewSet();
    const auto second = NewSet();
    const auto root = RootOf(first.Get());
    ComPtr<IPropertySet> old;
    ASSERT_EQ(root->Binding(second.Get(), old.ReleaseAndGetAddressOf()), vx::S_OK);
    EXPECT_TRUE(vx::SameObject(old.Get(), first.Get()));
    // The second interface belongs to the same object as root, so the Save calls below follow each
    // new binding.
    const auto veld = root.As<IVELDConfigData>();
    ASSERT_TRUE(veld);
    EXPECT_EQ(veld->Save(), vx::S_OK); // a dynamic set saves nothing
    ASSERT_EQ(root->Binding(nullptr, old.ReleaseAndGetAddressOf()), vx::S_OK);
    EXPECT_TRUE(vx::SameObject(old.Get(), second.Get()));
    // With no set bound there is nothing to save, and S_FALSE tells this apart from the S_OK of a
    // bound set.
    EXPECT_EQ(veld->Save(), vx::S_FALSE);
}

} // namespace
} // namespace sharbox
