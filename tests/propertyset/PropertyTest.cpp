// The property object: value-type rules through IProperty, permissions,
// change marks and automation.
#include "propertyset/Property.h"
#include "propertyset/ResultCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace sharbox {
namespace {

using vx::ComPtr;

// Checks which values a property accepts, how it stores them and when it marks itself changed,
// first through IProperty and then through automation. NewProperty sets the type and size limit on
// the implementation behind the interface; the tests then act through the interface, and ChangedOf
// reads the mark back. The value rules run from one table of SetCase rows, while FakeSet plays a
// nested set whose marks and interfaces a test can switch. Order matters in two places: leftover
// error information is drained before a refusal is checked, and a mark is cleared before the next
// change is looked for.
ComPtr<IProperty> NewProperty(TValueType type, std::int32_t maxSize = -1)
{
    ComPtr<IProperty> p;
    EXPECT_EQ(Property::CreateInstance(IProperty::iid, p.VoidAddress()), vx::S_OK);
    Property::From(p.Get())->SetValueType(type);
    Property::From(p.Get())->SetValueMaxSize(maxSize);
    return p;
}

// Compares with 0 because VARIANT_TRUE is -1, not 1. FakeSet::IsSetChanged uses it too, so one
// call here can walk down through nested sets.
bool ChangedOf(IProperty* p)
{
    WordBool changed = 0;
    EXPECT_EQ(p->Get_Changed(&changed), vx::S_OK);
    return changed != 0;
}

// One row of the rule table: a new property of the given type and limit gets one value, and the
// row says what comes back and what stays inside. The expected result also decides the change
// mark, so a row needs no field for it.
struct SetCase {
    const char* rule;
    TValueType type;
    // -1 means no limit: with it "abcdef" is kept whole, with 3 it becomes "abc".
    std::int32_t maxSize;
    Variant given;
    vx::HRESULT expected;
    Variant stored; // what the property holds afterwards
    // Checked apart from the value, since the stored type can differ from both the given one and
    // the property's: a vtBOOL property given I4 2 holds an I2 of -1.
    std::uint16_t storedVt;
};

// Builds a one-dimensional byte array. The size is read before the vector is moved into the array,
// because a moved-from vector need not keep its length.
Variant Bytes(std::vector<std::uint8_t> bytes)
{
    const auto count = static_cast<std::uint32_t>(bytes.size());
    return Variant::FromArray(vx::VariantArray{vx::VT_UI1, {{count, 0}}, std::move(bytes)});
}

TEST(PropertyTest, ValueTypeRulesThroughTheObject)
{
    // Expected in the refused rows: the property must still hold the value it was created with, so
    // those rows name VT_BSTR whatever the property's type is.
    const Variant untouched{WideString()}; // the initial value: an empty text
    const std::vector<SetCase> cases = {
        {"I4 takes I2 and widens it", vtI4, -1, Variant(std::int16_t{7}), vx::S_OK, Variant(std::int32_t{7}), vx::VT_I4},
        {"I4 takes UI1", vtI4, -1, Variant(std::uint8_t{200}), vx::S_OK, Variant(std::int32_t{200}), vx::VT_I4},
        {"I4 refuses R8", vtI4, -1, Variant(7.0), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"I4 refuses text", vtI4, -1, Variant(WideString(u"7")), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"I4 refuses UI4 beyond its range", vtI4, -1, Variant(std::uint32_t{4000000000u}), SHRB_E_OVERFLOW, untouched, vx::VT_BSTR},
        {"UI4 takes I4", vtUI4, -1, Variant(std::int32_t{5}), vx::S_OK, Variant(std::uint32_t{5}), vx::VT_UI4},
        {"UI4 refuses a negative I4", vtUI4, -1, Variant(std::int32_t{-1}), SHRB_E_OVERFLOW, untouched, vx::VT_BSTR},
        {"I2 takes UI1", vtI2, -1, Variant(std::uint8_t{200}), vx::S_OK, Variant(std::int16_t{200}), vx::VT_I2},
        {"I2 refuses UI2 beyond 16 bits", vtI2, -1, Variant(std::uint16_t{40000}), SHRB_E_OVERFLOW, untouched, vx::VT_BSTR},
        {"I2 refuses I4", vtI2, -1, Variant(std::int32_t{1}), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"UI2 takes I1", vtUI2, -1, Variant(std::int8_t{5}), vx::S_OK, Variant(std::uint16_t{5}), vx::VT_UI2},
        {"UI2 refuses a negative I2", vtUI2, -1, Variant(std::int16_t{-1}), SHRB_E_OVERFLOW, untouched, vx::VT_BSTR},
        {"I1 takes UI1 by its low 8 bits", vtI1, -1, Variant(std::uint8_t{200}), vx::S_OK, Variant(std::int8_t{-56}), vx::VT_I1},
        {"UI1 refuses a negative I1", vtUI1, -1, Variant(std::int8_t{-5}), SHRB_E_OVERFLOW, untouched, vx::VT_BSTR},
        {"UI1 takes I1", vtUI1, -1, Variant(std::int8_t{5}), vx::S_OK, Variant(std::uint8_t{5}), vx::VT_UI1},
        {"text cut to the limit", vtBSTR, 3, Variant(WideString(u"abcdef")), vx::S_OK, Variant(WideString(u"abc")), vx::VT_BSTR},
        {"text without limit", vtBSTR, -1, Variant(WideString(u"abcdef")), vx::S_OK, Variant(WideString(u"abcdef")), vx::VT_BSTR},
        {"text cut at a whole character", vtBSTR, 3, Variant(WideString(u"a\u4e2d")), vx::S_OK, Variant(WideString(u"a")), vx::VT_BSTR},
        {"text refuses I4", vtBSTR, -1, Variant(std::int32_t{1}), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"variant takes anything", vtVARIANT, -1, Variant(std::int32_t{5}), vx::S_OK, Variant(std::int32_t{5}), vx::VT_I4},
        {"variant cuts texts too", vtVARIANT, 2, Variant(WideString(u"abc")), vx::S_OK, Variant(WideString(u"ab")), vx::VT_BSTR},
        {"bool from I4 stored as I2", vtBOOL, -1, Variant(std::int32_t{2}), vx::S_OK, Variant(std::int16_t{-1}), vx::VT_I2},
        {"bool from 1.0 is true", vtBOOL, -1, Variant(1.0), vx::S_OK, Variant(std::int16_t{-1}), vx::VT_I2},
        {"bool from 65536 is true", vtBOOL, -1, Variant(std::int32_t{65536}), vx::S_OK, Variant(std::int16_t{-1}), vx::VT_I2},
        {"bool from text False", vtBOOL, -1, Variant(WideString(u"False")), vx::S_OK, Variant(std::int16_t{0}), vx::VT_I2},
        {"bool refuses other text", vtBOOL, -1, Variant(WideString(u"maybe")), vx::DISP_E_TYPEMISMATCH, untouched, vx::VT_BSTR},
        {"bool takes a bool as it is", vtBOOL, -1, Variant(true), vx::S_OK, Variant(true), vx::VT_BOOL},
        {"R8 refuses I4", vtR8, -1, Variant(std::int32_t{1}), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"R8 takes R4", vtR8, -1, Variant(0.5f), vx::S_OK, Variant(0.5), vx::VT_R8},
        {"R8 takes CY", vtR8, -1, Variant::FromCurrency(15000), vx::S_OK, Variant(1.5), vx::VT_R8},
        {"R4 keeps R4", vtR4, -1, Variant(0.1f), vx::S_OK, Variant(0.1f), vx::VT_R4},
        {"R4 refuses R8", vtR4, -1, Variant(0.1), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"CY refuses R8", vtCY, -1, Variant(1.5), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"error keeps an error", vtERROR, -1, Variant::FromError(5), vx::S_OK, Variant::FromError(5), vx::VT_ERROR},
        {"byte array keeps bytes", vtUI1ARRAY, -1, Bytes({1, 2}), vx::S_OK, Bytes({1, 2}),
         static_cast<vx::VarType>(vx::VT_ARRAY | vx::VT_UI1)},
        {"I4 array refuses bytes", vtI4ARRAY, -1, Bytes({1, 2}), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"date refuses R8", vtDATE, -1, Variant(1.0), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"dispatch cleared by empty", vtDISPATCH, -1, Variant(), vx::S_OK, Variant(), vx::VT_EMPTY},
        {"set property refuses text", vtIPropertySet, -1, Variant(WideString(u"x")), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
        {"set property cleared by empty", vtIPropertySet, -1, Variant(), vx::S_OK, Variant(), vx::VT_EMPTY},
        {"empty type refuses numbers", vtEMPTY, -1, Variant(std::int32_t{1}), SHRB_E_WRONG_TYPE, untouched, vx::VT_BSTR},
    };
    for (const auto& c : cases) {
        // Adds the rule's text to a failure message, since the failing line is the same for every
        // row.
        SCOPED_TRACE(c.rule);
        // Each row gets its own property, so a refused row can expect the initial value and no
        // mark left by an earlier row.
        const auto p = NewProperty(c.type, c.maxSize);
        EXPECT_EQ(p->Set_Value(c.given), c.expected);
        Variant value;
        // A failed ASSERT leaves the whole test, so the remaining rows would not run; the EXPECT
        // checks let the loop go on.
        ASSERT_EQ(p->Get_Value(&value), vx::S_OK);
        EXPECT_EQ(value.Type(), c.storedVt);
        EXPECT_TRUE(value == c.stored);
        // Compares the texts directly as well, so a wrong cut does not depend on Variant's own
        // equality to be noticed.
        if (c.storedVt == vx::VT_BSTR) {
            EXPECT_EQ(value.RawString(), c.stored.RawString());
        }
        // A refused value leaves the property unmarked.
        EXPECT_EQ(ChangedOf(p.Get()), vx::Succeeded(c.expected));
        // Neither a stored nor a refused value may alter the declared type. A vtVARIANT property
        // that now holds an I4 still reports vtVARIANT.
        TValueType type = -1;
        p->Get_ValueType(&type);
        EXPECT_EQ(type, c.type);
    }

    // A property for any array takes the type of the array it is given.
    const auto any = NewProperty(vtARRAY, -1);
    // This case stands outside the table because the loop expects the declared type to stay as it
    // was, while here it moves from vtARRAY to vtUI1ARRAY.
    EXPECT_EQ(any->Set_Value(Bytes({7})), vx::S_OK);
    TValueType type = -1;
    any->Get_ValueType(&type);
    EXPECT_EQ(type, vtUI1ARRAY);
    EXPECT_EQ(any->Set_Value(Bytes({7})), vx::S_OK); // the same bytes change nothing
}

// A refusal gives more than its code: the source and the text that an automation client would show
// are left as error information.
TEST(PropertyTest, RefusedTypeCarriesErrorInformation)
{
    const auto p = NewProperty(vtI4);
    // Without this, information left by an earlier failure could be taken for that of the call
    // below.
    vx::GetErrorInfo(); // clear
    EXPECT_EQ(p->Set_Value(Variant(7.0)), SHRB_E_WRONG_TYPE);
    const auto info = vx::GetErrorInfo();
    // Must be fatal, because the pointer is used right below.
    ASSERT_TRUE(info);
    WideString source, description;
    info->GetSource(&source);
    info->GetDescription(&description);
    // The source is the versioned ProgID of the class.
    EXPECT_EQ(source, u"Sharbox.Property.1");
    EXPECT_EQ(description, u"Can't Set The Property Value, Different Type!");
}

TEST(PropertyTest, SameValueTwiceDoesNotMarkAgain)
{
    const auto p = NewProperty(vtI4);
    ASSERT_EQ(p->Set_Value(Variant(std::int32_t{3})), vx::S_OK);
    EXPECT_TRUE(ChangedOf(p.Get()));
    // The first assignment has set the mark; unless it is cleared, the second one could not show
    // that it leaves the mark alone.
    ASSERT_EQ(p->Set_Changed(vx::VARIANT_FALSE), vx::S_OK);
    EXPECT_EQ(p->Set_Value(Variant(std::int32_t{3})), vx::S_OK);
    EXPECT_FALSE(ChangedOf(p.Get()));
    // Equal by value but of another type is a change.
    EXPECT_EQ(p->Set_Value(Variant(std::int16_t{3})), vx::S_OK);
    // A vtI4 property widens I2 3 to I4 3, which is the value it already holds. The mark is set
    // all the same, so the type of the given value counts in the comparison, not just the result
    // of the conversion.
    EXPECT_TRUE(ChangedOf(p.Get()));
}

TEST(PropertyTest, PermissionsRefuseReadingAndWriting)
{
    const auto p = NewProperty(vtBSTR);
    auto* impl = Property::From(p.Get());
    // Permissions are switched on the implementation object, not through IProperty.
    impl->SetCanWrite(false);
    // Drains old information, so that what is found after the refusal must come from it.
    vx::GetErrorInfo();
    EXPECT_EQ(p->Set_Value(Variant(WideString(u"x"))), SHRB_E_WRITE_REFUSED);
    // Reading the information also removes it, which lets the check after Set_Changed start with
    // none.
    EXPECT_TRUE(vx::GetErrorInfo());
    // The mark is under the write permission as well: a read-only property does not let a caller
    // set it by hand.
    EXPECT_EQ(p->Set_Changed(vx::VARIANT_TRUE), SHRB_E_WRITE_REFUSED);
    EXPECT_FALSE(vx::GetErrorInfo()); // refused without error information
    EXPECT_FALSE(ChangedOf(p.Get()));

    impl->SetCanRead(false);
    // Starts as a number because the property holds a text: if the refused read wrote anything,
    // the type would no longer be VT_I4.
    Variant value(std::int32_t{9});
    EXPECT_EQ(p->Get_Value(&value), SHRB_E_READ_REFUSED);
    EXPECT_EQ(value.Type(), vx::VT_I4); // untouched
    WordBool flag = 0;
    // The permission itself can still be asked for when reading the value is refused.
    p->Get_CanRead(&flag);
    EXPECT_EQ(flag, vx::VARIANT_FALSE);
}

TEST(PropertyTest, InitialStateAndNullOutputs)
{
    ComPtr<IProperty> p;
    ASSERT_EQ(Property::CreateInstance(IProperty::iid, p.VoidAddress()), vx::S_OK);
    // Starts non-empty, so the empty name below proves that the call wrote to it.
    WideString name(u"x");
    EXPECT_EQ(p->Get_Name(&name), vx::S_OK);
    EXPECT_EQ(name, u"");
    TValueType type = 0;
    p->Get_ValueType(&type);
    EXPECT_EQ(type, vtBSTR);
    std::int32_t maxSize = 0;
    p->Get_ValueMaxSize(&maxSize);
    EXPECT_EQ(maxSize, -1);
    WordBool flag = 0;
    p->Get_CanWrite(&flag);
    EXPECT_EQ(flag, vx::VARIANT_TRUE);
    EXPECT_FALSE(ChangedOf(p.Get()));

    // A non-null junk pointer that is never dereferenced. It shows that the output is set to null
    // even when there is nothing to return, so a caller who sees S_FALSE, a success code, is not
    // left with a stale pointer.
    IPropertySet* optional = reinterpret_cast<IPropertySet*>(1);
    EXPECT_EQ(p->Get_Optional(&optional), vx::S_FALSE);
    EXPECT_EQ(optional, nullptr);

    // A missing output must be reported and not written through.
    EXPECT_EQ(p->Get_Name(nullptr), vx::E_POINTER);
    EXPECT_EQ(p->Get_Value(nullptr), vx::E_POINTER);
    EXPECT_EQ(p->Get_Changed(nullptr), vx::E_POINTER);
    EXPECT_EQ(p->Get_Optional(nullptr), vx::E_POINTER);

    // Only the library's own objects are reachable as implementations.
    ComPtr<IProperty> other;
    // A null interface is a valid question for From and gives null back.
    EXPECT_EQ(Property::From(nullptr), nullptr);
    EXPECT_NE(Property::From(p.Get()), nullptr);
}

// A minimal stand-in for a property set: a list of properties and its own mark.
class FakeSet final : public SharboxObject<IPropertySet>, public ISetChangeState {
public:
    // These are counted references. A property that holds this set and also stands in this list
    // forms a cycle that must be broken by hand.
    std::vector<ComPtr<IProperty>> items;
    // The set's own mark, independent of its items; only IsSetChanged looks at it.
    bool ownChanged = false;
    // When false, QueryOwn denies ISetChangeState, and the set can be examined only through
    // Get_Count and Get.
    bool withState = true;

    // This and the two methods below lead to the one SharboxObject implementation, so identity and
    // reference count are the same whichever base a caller came through.
    HRESULT QueryInterface(const vx::IID& riid, void** ppv) override
    {
        return SharboxObject::QueryInterface(riid, ppv);
    }
    std::uint32_t AddRef() override { return SharboxObject::AddRef(); }
    std::uint32_t Release() override { return SharboxObject::Release(); }
    // Answers for the whole set: its own mark first, then the items up to the first changed one.
    // An empty set without its own mark is unchanged.
    bool IsSetChanged() override
    {
        if (ownChanged)
            return true;
        for (const auto& p : items)
            if (ChangedOf(p.Get()))
                return true;
        return false;
    }
    HRESULT Get_Count(std::int32_t* v) override { *v = static_cast<std::int32_t>(items.size()); return vx::S_OK; }
    // Takes the variant as a zero-based number and does not look up names. An index out of range
    // makes at() throw; a negative one turns into a huge size_t and throws as well.
    HRESULT Get(const Variant& i, IProperty** p) override { return items.at(static_cast<size_t>(i.RawInt())).CopyTo(p); }
    // From here on the members only complete the interface so that the class can be created.
    // Finding changes needs no more than Get_Count and Get.
    HRESULT Get_Name(WideString*) override { return vx::E_NOTIMPL; }
    HRESULT Set_Name(const WideString&) override { return vx::E_NOTIMPL; }
    HRESULT Get_Explain(WideString*) override { return vx::E_NOTIMPL; }
    HRESULT Set_Explain(const WideString&) override { return vx::E_NOTIMPL; }
    HRESULT Get_SaveFormat(TSaveFormat*) override { return vx::E_NOTIMPL; }
    HRESULT Set_SaveFormat(TSaveFormat) override { return vx::E_NOTIMPL; }
    HRESULT Get_SaveLocation(WideString*) override { return vx::E_NOTIMPL; }
    HRESULT Set_SaveLocation(const WideString&) override { return vx::E_NOTIMPL; }
    HRESULT AddNew(const WideString&, const WideString&, const Variant&, TValueType, std::int32_t, WordBool, WordBool,
                   IPropertySet*) override { return vx::E_NOTIMPL; }
    HRESULT Lock() override { return vx::E_NOTIMPL; }
    HRESULT GetValue(const Variant&, Variant*) override { return vx::E_NOTIMPL; }
    HRESULT SetValue(const Variant&, const Variant&) override { return vx::E_NOTIMPL; }
    HRESULT Clone(IPropertySet**) override { return vx::E_NOTIMPL; }
    HRESULT Save() override { return vx::E_NOTIMPL; }
    HRESULT Load(WordBool) override { return vx::E_NOTIMPL; }
    HRESULT LoadFromXML(const WideString&, WordBool) override { return vx::E_NOTIMPL; }
    HRESULT Copy(IPropertySet*) override { return vx::E_NOTIMPL; }
    HRESULT Delete(const Variant&, IProperty**) override { return vx::E_NOTIMPL; }

protected:
    // Adds ISetChangeState to what the object answers for. The test flag is read on each query, so
    // a test can withdraw the interface while a property already holds the set.
    bool QueryOwn(const vx::IID& riid, void** ppv) override
    {
        if (riid != ISetChangeState::iid || !withState)
            return false;
        *ppv = static_cast<ISetChangeState*>(this);
        // The pointer handed out was cast to the ISetChangeState base first; that base may lie at
        // another address than the object, and a void pointer cannot be adjusted later.
        return true;
    }
};

TEST(PropertyTest, SetPropertyHoldsASetAndReportsItsChanges)
{
    ComPtr<FakeSet> nested(new FakeSet);
    const auto inner = NewProperty(vtI4);
    nested->items.push_back(inner);

    const auto p = NewProperty(vtIPropertySet);
    // The cast goes through IPropertySet to name the base whose IDispatch is meant, as a variant
    // carries objects as IDispatch.
    ASSERT_EQ(p->Set_Value(Variant(static_cast<vx::IDispatch*>(static_cast<IPropertySet*>(nested.Get())))), vx::S_OK);
    Variant held;
    ASSERT_EQ(p->Get_Value(&held), vx::S_OK);
    EXPECT_EQ(held.Type(), vx::VT_DISPATCH);
    // Compares object identity, because two interface pointers to one object may differ in value.
    EXPECT_TRUE(vx::SameObject(held.ToUnknown().Get(), static_cast<IPropertySet*>(nested.Get())));

    // Storing the set marked the property itself; with that cleared, a later true can only come
    // from the nested set.
    ASSERT_EQ(p->Set_Changed(vx::VARIANT_FALSE), vx::S_OK);
    EXPECT_FALSE(ChangedOf(p.Get()));
    inner->Set_Value(Variant(std::int32_t{1}));
    // The property was not touched. It reaches the answer through IsSetChanged, which finds the
    // mark on the inner property.
    EXPECT_TRUE(ChangedOf(p.Get())); // a change inside the nested set
    inner->Set_Changed(vx::VARIANT_FALSE);
    // With the inner mark cleared, only the set's own mark is left to report.
    nested->ownChanged = true;
    EXPECT_TRUE(ChangedOf(p.Get()));

    // Without the library's change state, the nested properties are asked.
    nested->ownChanged = false;
    // From now on IsSetChanged is out of reach, so the property has to walk the items with
    // Get_Count and Get, and the inner mark alone decides.
    nested->withState = false;
    EXPECT_FALSE(ChangedOf(p.Get()));
    inner->Set_Changed(vx::VARIANT_TRUE);
    EXPECT_TRUE(ChangedOf(p.Get()));

    // An object that is not a set is refused; a null object clears the set.
    ComPtr<IProperty> notASet = NewProperty(vtBSTR);
    // A property also offers IDispatch, so being an object is not enough; the value must be a
    // property set.
    EXPECT_EQ(p->Set_Value(Variant(static_cast<vx::IDispatch*>(notASet.Get()))), SHRB_E_WRONG_TYPE);
    EXPECT_EQ(p->Set_Value(Variant(static_cast<vx::IDispatch*>(nullptr))), vx::S_OK);
    ASSERT_EQ(p->Get_Value(&held), vx::S_OK);
    // The null object is stored as an empty variant, not as VT_DISPATCH with a null pointer.
    EXPECT_EQ(held.Type(), vx::VT_EMPTY);
}

TEST(PropertyTest, SetThatHoldsItselfDoesNotRecurseForever)
{
    ComPtr<FakeSet> set(new FakeSet);
    // Withholds the change state so that the property itself has to walk the items, the way that
    // leads back to it.
    set->withState = false;
    const auto p = NewProperty(vtIPropertySet);
    set->items.push_back(p);
    // Closes the ring: the set holds the property and the property holds the set, so neither
    // reference count could reach zero on its own.
    ASSERT_EQ(p->Set_Value(Variant(static_cast<vx::IDispatch*>(static_cast<IPropertySet*>(set.Get())))), vx::S_OK);
    p->Set_Changed(vx::VARIANT_FALSE);
    // The walk goes from the property to the set and through Get back to the same property. It
    // must end there and, with no mark set, answer false.
    EXPECT_FALSE(ChangedOf(p.Get()));
    // Break the cycle so both objects go.
    Property::From(p.Get())->SetRawValue(Variant());
}

// Drives the same property by member name, as a script would, so failures arrive as exceptions and
// not as result codes.
TEST(PropertyTest, AutomationReachesTheMembers)
{
    const auto p = NewProperty(vtI4);
    Property::From(p.Get())->SetName(u"port");
    ComPtr<vx::IDispatch> disp = p.As<vx::IDispatch>();
    ASSERT_TRUE(disp);

    std::vector<Variant> args{Variant(std::int32_t{5222})};
    EXPECT_NO_THROW(vx::DispatchInvokeByName(disp.Get(), u"Value", args, vx::DISPATCH_PROPERTYPUT));
    const Variant value = vx::DispatchInvokeByName(disp.Get(), u"Value", {}, vx::DISPATCH_PROPERTYGET);
    EXPECT_EQ(value.ToInt32(), 5222);
    EXPECT_EQ(vx::DispatchInvokeByName(disp.Get(), u"Name", {}, vx::DISPATCH_PROPERTYGET).ToString(), u"port");
    EXPECT_EQ(vx::DispatchInvokeByName(disp.Get(), u"ValueType", {}, vx::DISPATCH_PROPERTYGET).ToInt32(), vtI4);
    EXPECT_TRUE(vx::DispatchInvokeByName(disp.Get(), u"Changed", {}, vx::DISPATCH_PROPERTYGET).ToBool());

    // The property is of type vtI4, so this text breaks the same rule as in the table.
    std::vector<Variant> wrong{Variant(WideString(u"x"))};
    try {
        vx::DispatchInvokeByName(disp.Get(), u"Value", wrong, vx::DISPATCH_PROPERTYPUT);
        // Reached only if the call did not throw, which would mean that the refusal got lost on
        // the way.
        ADD_FAILURE() << "a text was accepted";
    } catch (const vx::EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), SHRB_E_WRONG_TYPE);
        // The exception carries the text from the error information, so the caller sees the reason
        // and not just a code.
        EXPECT_EQ(e.Message(), "Can't Set The Property Value, Different Type!");
    }

    ComPtr<vx::ISupportErrorInfo> support = p.As<vx::ISupportErrorInfo>();
    ASSERT_TRUE(support);
    // Tells a client for which interfaces error information may be trusted to belong to the failed
    // call: here IProperty, but not IPropertySet.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IProperty::iid), vx::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IPropertySet::iid), vx::S_FALSE);
}

} // namespace
} // namespace sharbox
