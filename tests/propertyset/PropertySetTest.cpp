// The property set in memory: building, selecting, locking, deleting, change
// marks, clone, copy, locations with passwords and the access token.
#include "propertyset/AccessToken.h"
#include "propertyset/PropertySet.h"
#include "propertyset/ResultCodes.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace sharbox {
namespace {

using vx::ComPtr;

// Makes an empty set through the class factory and hands over the reference. The check is EXPECT
// because gtest's ASSERT macros return without a value and do not compile in a function that
// returns one, so after a failure the caller still runs on with whatever was returned.
ComPtr<IPropertySet> NewSet()
{
    ComPtr<IPropertySet> set;
    EXPECT_EQ(PropertySet::CreateInstance(IPropertySet::iid, set.VoidAddress()), vx::S_OK);
    return set;
}

// Adds a property with both permissions granted, so that later reads and writes through the set
// are not refused. The result code is passed back unchecked, which lets callers use it for
// additions that must fail as well as for those that must succeed.
vx::HRESULT Add(IPropertySet* set, const WideString& name, const Variant& value, TValueType type,
                IPropertySet* optional = nullptr)
{
    return set->AddNew(name, u"about " + name, value, type, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE, optional);
}

// Meant for selectors that must hit a readable property, since a failing read is reported here.
// Tests that expect a refusal call GetValue themselves.
Variant ValueOf(IPropertySet* set, const Variant& which)
{
    Variant value;
    EXPECT_EQ(set->GetValue(which, &value), vx::S_OK);
    return value;
}

// Starting at -1 keeps a count that was not written apart from the 0 of an empty set.
std::int32_t CountOf(IPropertySet* set)
{
    std::int32_t count = -1;
    set->Get_Count(&count);
    return count;
}

// Asks the implementation for the combined mark, which also takes in changes inside nested sets.
// OwnChanged and SetOwnChanged deal with the mark of the one set alone.
bool ChangedOf(IPropertySet* set)
{
    return PropertySet::From(set)->IsSetChanged();
}

// Wraps a set as an object value for a vtIPropertySet property. The property then refers to this
// very set, not to a duplicate: later tests change the inner set and see it through the outer one,
// and the reverse.
Variant AsValue(IPropertySet* set)
{
    return Variant(static_cast<vx::IDispatch*>(set));
}

TEST(PropertySetTest, SelectsByIndexOrNameAndRefusesEverythingElse)
{
    const auto set = NewSet();
    // Names need not be unique, even when case is ignored, so both "a" and "A" get their own slot,
    // 0 and 1.
    ASSERT_EQ(Add(set.Get(), u"a", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"A", Variant(std::int32_t{2}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"name", Variant(WideString(u"x")), vtBSTR), vx::S_OK);
    EXPECT_EQ(CountOf(set.Get()), 3);

    // Indexes count from 0 and may come in different numeric types: the 16-bit 1 and the double
    // 1.0 both reach slot 1, which holds 2.
    EXPECT_EQ(ValueOf(set.Get(), Variant(std::int16_t{1})).ToInt32(), 2);
    EXPECT_EQ(ValueOf(set.Get(), Variant(1.0)).ToInt32(), 2);
    EXPECT_EQ(ValueOf(set.Get(), Variant(WideString(u"a"))).ToInt32(), 1); // the first of a and A
    EXPECT_EQ(ValueOf(set.Get(), Variant(WideString(u"NAME"))).ToString(), u"x");
    // The index needs a variable of its own, because the by-reference variant holds its address
    // and is followed during the call.
    Variant index(std::int32_t{2});
    EXPECT_EQ(ValueOf(set.Get(), Variant::ByRef(&index)).ToString(), u"x"); // a reference is followed

    // By name, SetValue writes every property of that name.
    ASSERT_EQ(set->SetValue(Variant(WideString(u"A")), Variant(std::int32_t{9})), vx::S_OK);
    // Read back by index, because a read by name stops at the first match and would not show that
    // slot 1 was written too.
    EXPECT_EQ(ValueOf(set.Get(), Variant(std::int32_t{0})).ToInt32(), 9);
    EXPECT_EQ(ValueOf(set.Get(), Variant(std::int32_t{1})).ToInt32(), 9);

    // Nothing selected: a failure, and the output is emptied, never left as it was.
    const Variant selectors[] = {Variant(std::int32_t{256}), Variant(std::int32_t{-1}), Variant(std::int32_t{3}),
                                 Variant(WideString(u"missing")), Variant(), Variant(true), Variant::Null()};
    // With three properties, 3 is the first index past the end. The boolean true is refused rather
    // than taken as index 1, and empty and null variants select nothing.
    for (const auto& which : selectors) {
        // A non-null marker that is never dereferenced; it shows that Get itself writes null on
        // failure. A ComPtr would not do here, as it would try to release the made-up address.
        IProperty* raw = reinterpret_cast<IProperty*>(8);
        EXPECT_EQ(set->Get(which, &raw), vx::E_INVALIDARG);
        EXPECT_EQ(raw, nullptr);
        Variant value(std::int32_t{5});
        EXPECT_EQ(set->GetValue(which, &value), vx::E_INVALIDARG);
        EXPECT_TRUE(value.IsEmpty());
        EXPECT_EQ(set->SetValue(which, Variant(std::int32_t{1})), vx::E_INVALIDARG);
    }
    // Index 0 is valid here, so the null output pointer is the one reason left to fail.
    EXPECT_EQ(set->Get(Variant(std::int32_t{0}), nullptr), vx::E_POINTER);
    EXPECT_EQ(set->GetValue(Variant(std::int32_t{0}), nullptr), vx::E_POINTER);
}

TEST(PropertySetTest, AddNewKeepsAtMost256AndRefusesValuesOfTheWrongType)
{
    const auto set = NewSet();
    // Every property has the same name, so the limit counts slots, not distinct names.
    for (std::int32_t i = 0; i < PropertySet::kMaxProperties; ++i)
        ASSERT_EQ(Add(set.Get(), u"p", Variant(i), vtI4), vx::S_OK);
    EXPECT_EQ(Add(set.Get(), u"one more", Variant(std::int32_t{1}), vtI4), vx::E_OUTOFMEMORY);
    EXPECT_EQ(CountOf(set.Get()), 256);

    // A fresh set, because the first one is full and would refuse for that reason instead.
    const auto other = NewSet();
    // The value is checked against the declared type before anything is stored, so the refused
    // property leaves the count at 0.
    EXPECT_EQ(Add(other.Get(), u"port", Variant(WideString(u"text")), vtI4), SHRB_E_WRONG_TYPE);
    EXPECT_EQ(CountOf(other.Get()), 0);
    // VT_INT is kept as VT_I4; the permissions are those given.
    ASSERT_EQ(other->AddNew(u"n", u"", Variant(std::int32_t{3}), vtINT, 4, vx::VARIANT_FALSE, vx::VARIANT_FALSE,
                            nullptr),
              vx::S_OK);
    ComPtr<IProperty> property;
    ASSERT_EQ(other->Get(Variant(std::int32_t{0}), property.ReleaseAndGetAddressOf()), vx::S_OK);
    TValueType type = 0;
    property->Get_ValueType(&type);
    EXPECT_EQ(type, vtI4);
    // Starts as true so that the false seen below must have been written by Get_CanWrite.
    WordBool flag = vx::VARIANT_TRUE;
    property->Get_CanWrite(&flag);
    EXPECT_EQ(flag, vx::VARIANT_FALSE);
    property->Get_Changed(&flag);
    EXPECT_EQ(flag, vx::VARIANT_FALSE);
    Variant value;
    // The value 3 is there, but GetValue on the set honours the property's own permissions.
    EXPECT_EQ(other->GetValue(Variant(std::int32_t{0}), &value), SHRB_E_READ_REFUSED);
}

TEST(PropertySetTest, LockRefusesShapeChangesButNotValuesOrSaving)
{
    vxtest::TempDir dir;
    const auto set = NewSet();
    ASSERT_EQ(Add(set.Get(), u"x", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    // Format and location have to be in place before Lock, since both setters are refused
    // afterwards and the Save at the end depends on them.
    ASSERT_EQ(set->Set_SaveFormat(sfXMLFile), vx::S_OK);
    ASSERT_EQ(set->Set_SaveLocation(vx::Utf8ToWide((dir.Path() / "locked.xml").string())), vx::S_OK);
    ASSERT_EQ(set->Lock(), vx::S_OK);

    ComPtr<IProperty> removed;
    EXPECT_EQ(Add(set.Get(), u"y", Variant(std::int32_t{2}), vtI4), SHRB_E_LOCKED);
    EXPECT_EQ(set->Delete(Variant(std::int32_t{0}), removed.ReleaseAndGetAddressOf()), SHRB_E_LOCKED);
    EXPECT_EQ(set->Set_Name(u"n"), SHRB_E_LOCKED);
    EXPECT_EQ(set->Set_Explain(u"e"), SHRB_E_LOCKED);
    EXPECT_EQ(set->Set_SaveFormat(sfDynamic), SHRB_E_LOCKED);
    EXPECT_EQ(set->Set_SaveLocation(u"/tmp/elsewhere.xml"), SHRB_E_LOCKED);
    EXPECT_EQ(set->Load(vx::VARIANT_TRUE), SHRB_E_LOCKED);
    // Discards the error left by the refusals above, so that the source and text read below belong
    // to LoadFromXML.
    vx::GetErrorInfo();
    EXPECT_EQ(set->LoadFromXML(u"<XMLConfig/>", vx::VARIANT_TRUE), SHRB_E_LOCKED);
    const auto info = vx::GetErrorInfo();
    ASSERT_TRUE(info);
    WideString source, description;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_EQ(source, u"Sharbox.PropertySet.1");
    EXPECT_EQ(description, u"The PropertySet Object Already Locked!");

    // The lock covers the list of properties and the set's own settings. A new value for an
    // existing property changes neither, so it passes.
    EXPECT_EQ(set->SetValue(Variant(WideString(u"x")), Variant(std::int32_t{5})), vx::S_OK);
    EXPECT_EQ(set->Save(), vx::S_OK);
    // Save's result code alone would not show that the file landed at the location given before
    // the lock.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "locked.xml"));
}

TEST(PropertySetTest, DeleteTakesThePropertyOutOrChangesNothing)
{
    const auto set = NewSet();
    // Each value equals its property's name, so reading a slot tells which property sits in it.
    for (const auto* name : {u"a", u"b", u"c"})
        ASSERT_EQ(Add(set.Get(), name, Variant(WideString(name)), vtBSTR), vx::S_OK);
    // A new set starts out as changed; the mark is cleared so that the failing deletes can be
    // shown to leave it clear.
    PropertySet::From(set.Get())->SetOwnChanged(false);

    ComPtr<IProperty> removed;
    EXPECT_EQ(set->Delete(Variant(WideString(u"missing")), removed.ReleaseAndGetAddressOf()), vx::E_INVALIDARG);
    EXPECT_EQ(set->Delete(Variant(), removed.ReleaseAndGetAddressOf()), vx::E_INVALIDARG);
    // The selector is valid, but without a place to hand the property to, nothing is taken out:
    // the count below is still 3.
    EXPECT_EQ(set->Delete(Variant(std::int32_t{0}), nullptr), vx::E_POINTER);
    EXPECT_EQ(CountOf(set.Get()), 3);
    EXPECT_FALSE(ChangedOf(set.Get()));

    // "B" finds "b" because case is ignored. The removed property goes to the caller and stays
    // usable outside the set, while "c" goes from slot 2 to slot 1.
    ASSERT_EQ(set->Delete(Variant(WideString(u"B")), removed.ReleaseAndGetAddressOf()), vx::S_OK);
    WideString name;
    removed->Get_Name(&name);
    EXPECT_EQ(name, u"b");
    EXPECT_EQ(CountOf(set.Get()), 2);
    EXPECT_EQ(ValueOf(set.Get(), Variant(std::int32_t{1})).ToString(), u"c"); // slots moved down
    EXPECT_TRUE(ChangedOf(set.Get()));
}

TEST(PropertySetTest, ChangeMarksFollowShapeAndValues)
{
    const auto set = NewSet();
    EXPECT_TRUE(ChangedOf(set.Get())); // a new set is changed
    // A successful load clears the mark, and it leaves the format at sfDynamic, which the next
    // steps build on.
    ASSERT_EQ(set->LoadFromXML(u"<XMLConfig><PS><C>0</C><N>n</N><E/><SF>sfDynamic</SF><SL/></PS></XMLConfig>",
                               vx::VARIANT_TRUE),
              vx::S_OK);
    EXPECT_FALSE(ChangedOf(set.Get()));
    ASSERT_EQ(set->Set_Name(u"other"), vx::S_OK); // names do not mark
    // The format is already sfDynamic, so setting it again is no change. The switch to sfXMLFile
    // below is one, and it marks the set.
    ASSERT_EQ(set->Set_SaveFormat(sfDynamic), vx::S_OK);
    EXPECT_FALSE(ChangedOf(set.Get()));
    ASSERT_EQ(set->Set_SaveFormat(sfXMLFile), vx::S_OK);
    EXPECT_TRUE(ChangedOf(set.Get()));

    // A value changed deep inside a nested set marks the outer one.
    const auto inner = NewSet();
    ASSERT_EQ(Add(inner.Get(), u"v", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"nested", AsValue(inner.Get()), vtIPropertySet), vx::S_OK);
    // Adding properties marks the sets, so both own marks are cleared. What turns the outer set
    // changed afterwards can then come from the inner value alone.
    PropertySet::From(set.Get())->SetOwnChanged(false);
    PropertySet::From(inner.Get())->SetOwnChanged(false);
    EXPECT_FALSE(ChangedOf(set.Get()));
    // Nothing is called on the outer set between the two checks, yet its combined mark turns true.
    ASSERT_EQ(inner->SetValue(Variant(std::int32_t{0}), Variant(std::int32_t{2})), vx::S_OK);
    EXPECT_TRUE(ChangedOf(set.Get()));
    // The nested set knows the property that holds it.
    ComPtr<IProperty> holder;
    ASSERT_EQ(set->Get(Variant(WideString(u"nested")), holder.ReleaseAndGetAddressOf()), vx::S_OK);
    EXPECT_EQ(PropertySet::From(inner.Get())->ParentProperty().Get(), holder.Get());
}

TEST(PropertySetTest, CloneCopiesEverythingIncludingThePassword)
{
    vxtest::TempDir dir;
    const auto set = NewSet();
    const auto inner = NewSet();
    const auto optional = NewSet();
    ASSERT_EQ(Add(inner.Get(), u"addr", Variant(WideString(u"example.org")), vtBSTR), vx::S_OK);
    ASSERT_EQ(Add(optional.Get(), u"o", Variant(std::int32_t{3}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"port", Variant(std::int32_t{5222}), vtI4, optional.Get()), vx::S_OK);
    ASSERT_EQ(Add(set.Get(), u"server", AsValue(inner.Get()), vtIPropertySet), vx::S_OK);
    ASSERT_EQ(set->Set_Name(u"Main"), vx::S_OK);
    ASSERT_EQ(set->Set_SaveFormat(sfXMLFile), vx::S_OK);
    const WideString path = vx::Utf8ToWide((dir.Path() / "main.dat").string());
    // The part after the question mark is the password. At six characters it is short enough to be
    // accepted without an access token.
    ASSERT_EQ(set->Set_SaveLocation(path + u"?secret"), vx::S_OK);
    // Locked before cloning, to show that the lock is not carried over: Set_Name on the copy
    // succeeds below.
    ASSERT_EQ(set->Lock(), vx::S_OK);

    ComPtr<IPropertySet> copy;
    ASSERT_EQ(set->Clone(copy.ReleaseAndGetAddressOf()), vx::S_OK);
    auto* c = PropertySet::From(copy.Get());
    EXPECT_EQ(c->Name(), u"Main");
    EXPECT_EQ(c->Format(), sfXMLFile);
    // Path leaves the password out and FullLocation includes it. The implementation is asked
    // because Get_SaveLocation returns just the path.
    EXPECT_EQ(c->Path(), path);
    EXPECT_EQ(c->FullLocation(), path + u"?secret");
    EXPECT_EQ(CountOf(copy.Get()), 2);
    EXPECT_EQ(copy->Set_Name(u"unlocked"), vx::S_OK);

    const Variant nested = ValueOf(copy.Get(), Variant(WideString(u"server")));
    const auto nestedSet = nested.ToInterface<IPropertySet>();
    ASSERT_TRUE(nestedSet);
    // The clone is deep: the nested set is a new object with equal content, so later changes to
    // one do not reach the other. The same is checked for the optional set of "port" below.
    EXPECT_FALSE(vx::SameObject(nestedSet.Get(), inner.Get()));
    EXPECT_EQ(ValueOf(nestedSet.Get(), Variant(WideString(u"addr"))).ToString(), u"example.org");
    ComPtr<IProperty> port;
    ASSERT_EQ(copy->Get(Variant(WideString(u"port")), port.ReleaseAndGetAddressOf()), vx::S_OK);
    ComPtr<IPropertySet> optionalCopy;
    ASSERT_EQ(port->Get_Optional(optionalCopy.ReleaseAndGetAddressOf()), vx::S_OK);
    EXPECT_FALSE(vx::SameObject(optionalCopy.Get(), optional.Get()));
    EXPECT_EQ(ValueOf(optionalCopy.Get(), Variant(WideString(u"o"))).ToInt32(), 3);
}

TEST(PropertySetTest, CopyNeedsTheSameShapeAndAddsWhatIsMissing)
{
    const auto target = NewSet();
    const auto targetInner = NewSet();
    ASSERT_EQ(Add(targetInner.Get(), u"depth", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(target.Get(), u"x", Variant(std::int32_t{1}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(target.Get(), u"inner", AsValue(targetInner.Get()), vtIPropertySet), vx::S_OK);

    const auto wrong = NewSet();
    // "X" matches the target's "x" by name, but it holds text where the target holds an integer,
    // so the copy is refused.
    ASSERT_EQ(Add(wrong.Get(), u"X", Variant(WideString(u"1")), vtBSTR), vx::S_OK);
    EXPECT_EQ(target->Copy(wrong.Get()), SHRB_E_SHAPES_DIFFER);
    EXPECT_EQ(target->Copy(nullptr), vx::E_FAIL);
    // Copying a set onto itself is accepted, unlike a null source, which fails.
    EXPECT_EQ(target->Copy(target.Get()), vx::S_OK);

    const auto primary = NewSet();
    const auto primaryInner = NewSet();
    ASSERT_EQ(Add(primaryInner.Get(), u"depth", Variant(std::int32_t{7}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(primary.Get(), u"x", Variant(std::int32_t{42}), vtI4), vx::S_OK);
    ASSERT_EQ(Add(primary.Get(), u"inner", AsValue(primaryInner.Get()), vtIPropertySet), vx::S_OK);
    ASSERT_EQ(Add(primary.Get(), u"extra", Variant(WideString(u"new")), vtBSTR), vx::S_OK);
    // Cleared so that the mark checked after the copy can be put down to the copy.
    PropertySet::From(target.Get())->SetOwnChanged(false);
    ASSERT_EQ(target->Copy(primary.Get()), vx::S_OK);
    EXPECT_TRUE(PropertySet::From(target.Get())->OwnChanged());
    // The target had "x" and "inner"; "extra" existed in the source alone and was added, which
    // makes three.
    EXPECT_EQ(CountOf(target.Get()), 3);
    EXPECT_EQ(ValueOf(target.Get(), Variant(WideString(u"x"))).ToInt32(), 42);
    EXPECT_EQ(ValueOf(target.Get(), Variant(WideString(u"extra"))).ToString(), u"new");
    // Read through the target's original inner set: its depth went from 1 to 7, so Copy wrote into
    // that object and did not swap in the source's. Whoever holds the inner set sees the new
    // value.
    EXPECT_EQ(ValueOf(targetInner.Get(), Variant(WideString(u"depth"))).ToInt32(), 7); // copied in place
}

TEST(PropertySetTest, SaveLocationSplitsThePasswordUnderTheTokenRule)
{
    vxtest::TempDir dir;
    const WideString path = vx::Utf8ToWide((dir.Path() / "store.dat").string());
    const auto set = NewSet();
    auto* impl = PropertySet::From(set.Get());
    // The token depends on the set and on the time, so it is made from this set's implementation
    // right before the cases use it.
    const WideString token = vx::AnsiToWide(impl->AccessToken(std::chrono::system_clock::now()));
    ASSERT_EQ(token.size(), 32u);

    // One row of input and outcome. The rows run in order on the same set, so a refused row must
    // list the full location left by the last accepted one.
    struct Case {
        const char* rule;
        WideString given;
        vx::HRESULT expected;
        WideString full; // the stored full location afterwards
    };
    const WideString thirty(30, u'p');
    // The fourth row sends 12 password characters followed by the 32 of the token; the token is
    // stripped and "longpassword" is stored. The next two rows fail and therefore expect that same
    // location. Moving or inserting a row means adjusting the full value of the refused rows after
    // it.
    const std::vector<Case> cases = {
        {"no password", path, vx::S_OK, path},
        {"short password kept", path + u"?pw", vx::S_OK, path + u"?pw"},
        {"30 characters cut to 24 bytes", path + u"?" + thirty, vx::S_OK, path + u"?" + WideString(24, u'p')},
        {"long password with the token", path + u"?longpassword" + token, vx::S_OK, path + u"?longpassword"},
        {"long password without the token is refused", path + u"?" + WideString(40, u'q'), vx::E_ACCESSDENIED,
         path + u"?longpassword"},
        {"a path the system cannot take", WideString(5000, u'a') + u"?pw", SHRB_E_BAD_LOCATION,
         path + u"?longpassword"},
        {"only the first ? splits", path + u"?a?b", vx::S_OK, path + u"?a?b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(set->Set_SaveLocation(c.given), c.expected);
        EXPECT_EQ(impl->FullLocation(), c.full);
        WideString read;
        set->Get_SaveLocation(&read);
        // Holds after refused rows too, because the accepted rows all use this same path.
        EXPECT_EQ(read, path); // never the password
    }
}

TEST(PropertySetTest, AccessTokenIsPerSetAndPerWindow)
{
    const auto a = NewSet();
    const auto b = NewSet();
    // The helper is reached through set a, but it makes the token for whichever set is passed in,
    // so it can serve b as well.
    const auto helper = a.As<IInteriorHelper>();
    ASSERT_TRUE(helper);
    WideString first, again, other;
    ASSERT_EQ(helper->PasswordAccessionalGen(a.Get(), &first), vx::S_OK);
    ASSERT_EQ(helper->PasswordAccessionalGen(a.Get(), &again), vx::S_OK);
    ASSERT_EQ(helper->PasswordAccessionalGen(b.Get(), &other), vx::S_OK);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of(u"0123456789ABCDEF"), WideString::npos);
    EXPECT_NE(first, other);
    EXPECT_TRUE(first == again || first.size() == again.size()); // a window may just have turned
    // Filled beforehand so that the empty result shows the output was cleared. A null set gives
    // S_OK and an empty string, not an error.
    WideString none(u"x");
    EXPECT_EQ(helper->PasswordAccessionalGen(nullptr, &none), vx::S_OK);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(vx::SameObject(helper.Get(), a.Get())); // one identity

    const ByteBuffer identity{1, 2, 3};
    using namespace std::chrono;
    // Both window checks can hold together only if t0 is the first second of a window: one second
    // less than a full length stays inside, a full length leaves it. If kAccessTokenWindowSeconds
    // changes, 1000 has to remain such a start.
    const system_clock::time_point t0{seconds(1000)};
    EXPECT_EQ(AccessTokenWindow(t0), AccessTokenWindow(t0 + seconds(kAccessTokenWindowSeconds - 1)));
    EXPECT_NE(AccessTokenWindow(t0), AccessTokenWindow(t0 + seconds(kAccessTokenWindowSeconds)));
    // With the window number passed in, the token depends on its arguments and not on the clock:
    // window 5 gives the same token twice, and window 6 gives another for the same identity.
    EXPECT_EQ(MakeAccessToken(identity, 5), MakeAccessToken(identity, 5));
    EXPECT_NE(MakeAccessToken(identity, 5), MakeAccessToken(identity, 6));
}

TEST(PropertySetTest, AutomationReachesTheSet)
{
    const auto set = NewSet();
    const auto disp = set.As<vx::IDispatch>();
    // The argument list is kept in a variable because the same put is repeated after the lock.
    std::vector<Variant> name{Variant(WideString(u"Main"))};
    vx::DispatchInvokeByName(disp.Get(), u"Name", name, vx::DISPATCH_PROPERTYPUT);
    EXPECT_EQ(vx::DispatchInvokeByName(disp.Get(), u"Name", {}, vx::DISPATCH_PROPERTYGET).ToString(), u"Main");
    vx::DispatchInvokeByName(disp.Get(), u"Lock", {});
    // DispatchInvokeByName turns a failing call into an exception carrying the result code and the
    // error text. ADD_FAILURE is reached when nothing is thrown, so a put that wrongly succeeds
    // does not pass unnoticed.
    try {
        vx::DispatchInvokeByName(disp.Get(), u"Name", name, vx::DISPATCH_PROPERTYPUT);
        ADD_FAILURE() << "a locked set took a name";
    } catch (const vx::EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), SHRB_E_LOCKED);
        EXPECT_EQ(e.Message(), "The PropertySet Object Already Locked!");
    }
}

} // namespace
} // namespace sharbox
