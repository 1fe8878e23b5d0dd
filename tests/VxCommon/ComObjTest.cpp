/*
 * Exercises the COM object base classes through small test objects: reference counting, interface
 * queries, automation calls, error reporting, and the thread on which an object is deleted. Most
 * tests reach a TTestCalc or TTracked both by direct C++ calls and through IDispatch, and compare
 * what comes back. The automation results depend on the module type library, which is state shared
 * by the whole process, so the ComObjTest fixture sets it before a test and clears it afterwards.
 * The main-thread test does not use the fixture; it makes and ends its own message loop for each
 * case.
 */
#include "TestCalc.h"

#include "VxCommon/VxDebug.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using namespace vx;
using namespace vxtest;

namespace {

class ComObjTest : public testing::Test {
protected:
    // The library is set anew for each test because a test may replace it: the one without a type
    // description sets it to null.
    void SetUp() override { SetModuleTypeLibrary(TestTypeLibrary()); }
    void TearDown() override { SetModuleTypeLibrary(nullptr); }
};

// Counts its destruction into a flag the test owns.
class TTracked : public VxImplements<TVxDispatchObject, IVxService> {
public:
    // Both pointers are borrowed. The flag, and the watched holder if there is one, must still
    // exist when the object is destroyed, since the destructor goes through them.
    explicit TTracked(bool* destroyed, ComPtr<IVxService>* watched = nullptr)
        : destroyed_(destroyed), watched_(watched) {}
    ~TTracked() override
    {
        *destroyed_ = true;
        // Looks at the owner's variable while the object is going, which shows whether that
        // variable was emptied before or after the last reference was dropped.
        if (watched_)
            sawEmptyHolder = !*watched_;
    }
    HRESULT Get_ID(WideString* r) override { return SafeCall([&] { *r = u"id"; }); }
    HRESULT Get_Name(WideString* r) override { return SafeCall([&] { *r = u"name"; }); }
    HRESULT Get_Description(WideString* r) override { return SafeCall([&] { *r = u"description"; }); }
    // Static, because it is read after the object that set it is gone. A test that relies on it
    // has to clear it first.
    static inline bool sawEmptyHolder = false;

private:
    bool* destroyed_;
    ComPtr<IVxService>* watched_;
};

// Declares no interface of its own: inherits its parent's default interface.
class TDerivedCalc : public TTestCalc {};

} // namespace

TEST_F(ComObjTest, ReferenceCountingAndFreezing)
{
    bool destroyed = false;
    // The raw pointer owns the one reference it starts with, so the test must give it back itself.
    TTracked* raw = CreateAddRef<TTracked>(&destroyed);
    EXPECT_EQ(raw->RefCount(), 1);
    raw->AddRef();
    EXPECT_EQ(raw->Release(), 1u);

    // While frozen, releasing and adding both answer 1 and leave the count alone. Five real
    // releases on a count of 1 would have destroyed the object at the first.
    raw->SetStopRef(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(raw->_Release(), 1u);
    EXPECT_EQ(raw->_AddRef(), 1u);
    EXPECT_FALSE(destroyed);
    raw->SetStopRef(false);

    // The count is still 1 after the frozen calls, so this single release is the one that destroys
    // the object.
    ReleaseAndNil(raw);
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(destroyed);
}

TEST_F(ComObjTest, ReleaseAndNilEmptiesTheVariableBeforeTheObjectGoes)
{
    ComPtr<IVxService> holder;
    ReleaseAndNil(holder); // empty: nothing happens
    bool destroyed = false;
    // The object watches the very pointer that owns it, so its destructor can see the state of
    // that pointer.
    holder = MakeCom<TTracked>(&destroyed, &holder);
    TTracked::sawEmptyHolder = false;
    // The holder must be nulled first and the reference dropped second. In the other order the
    // destructor would find the holder still set, and the flag would stay false.
    ReleaseAndNil(holder);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(TTracked::sawEmptyHolder);
}

TEST_F(ComObjTest, QueryInterfaceAnswersDeclaredInterfacesOnly)
{
    ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
    for (const IID& iid : {IUnknown::iid, IDispatch::iid, ISupportErrorInfo::iid, IVxQuerySelf::iid,
                           IVxTestCalc::iid, IVxTestOther::iid}) {
        void* p = nullptr;
        EXPECT_EQ(calc->QueryInterface(iid, &p), S_OK) << iid.ToString();
        ASSERT_NE(p, nullptr);
        // Gives back the reference a successful query adds; otherwise the count of 3 expected
        // below would be too high. The cast holds for each of these interfaces because a COM
        // interface begins with IUnknown.
        static_cast<IUnknown*>(p)->Release();
    }
    // Starts as a non-null value that is never dereferenced, so the null check shows that a failed
    // query clears the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(calc->QueryInterface(IVxPlugin::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // One identity whichever interface asks.
    auto a = calc.As<IVxTestCalc>();
    auto b = calc.As<IVxTestOther>();
    EXPECT_TRUE(SameObject(a.Get(), b.Get()));
    // One reference each for calc, a and b. The comparison of identities leaves none behind.
    EXPECT_EQ(calc->RefCount(), 3);
}

TEST_F(ComObjTest, DefaultInterfaceIsTheLastDeclaredOfTheMostDerivedDeclaringClass)
{
    ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
    EXPECT_EQ(calc->DefaultInterface(), IVxTestCalc::iid);
    ComPtr<TDerivedCalc> derived = MakeCom<TDerivedCalc>();
    EXPECT_EQ(derived->DefaultInterface(), IVxTestCalc::iid);
    EXPECT_EQ(calc->InterfaceSupportsErrorInfo(IVxTestCalc::iid), S_OK);
    // IDispatch is answered by QueryInterface, yet error information is not claimed for it.
    EXPECT_EQ(calc->InterfaceSupportsErrorInfo(IDispatch::iid), S_FALSE);
}

TEST_F(ComObjTest, TheFirstAutomationCallsFromSeveralThreadsAgreeOnTheDefaultInterface)
{
    // The reader thread may be the first to reach an object by automation.
    for (int round = 0; round < 50; ++round) {
        // A new object in each round gives the threads another first call to collide on; a single
        // object would offer that moment once.
        ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
        std::vector<DISPID> ids(4, DISPID_UNKNOWN);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < ids.size(); ++t)
            threads.emplace_back([&, t] {
                // Each thread writes only its own element, and the vector is not resized
                // meanwhile, so no lock is needed. The index is captured by value because the loop
                // goes on changing it.
                const WideString name = u"Add";
                calc->GetIDsOfNames(GUID_NULL, &name, 1, 0, &ids[t]);
            });
        for (auto& t : threads)
            t.join();
        for (const DISPID id : ids)
            ASSERT_EQ(id, ids[0]);
        // Agreement alone is not enough: four failed lookups would all hold DISPID_UNKNOWN and be
        // equal too.
        ASSERT_NE(ids[0], DISPID_UNKNOWN);
    }
}

TEST_F(ComObjTest, TypeInfoAnswersByIndex)
{
    ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
    std::uint32_t count = 0;
    EXPECT_EQ(calc->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(calc->GetTypeInfo(0, 0, info.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(info);
    // One type description means that 0 is the only valid index. The pointer from the call before
    // is released first, so after the failure info is empty and does not keep the old description.
    EXPECT_EQ(calc->GetTypeInfo(1, 0, info.ReleaseAndGetAddressOf()), DISP_E_BADINDEX);
    EXPECT_FALSE(info);
}

TEST_F(ComObjTest, WithoutTypeDescriptionAutomationSucceedsAndDoesNothing)
{
    SetModuleTypeLibrary(nullptr); // IVxTestCalc is described nowhere now
    ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
    // A marker address that is never dereferenced. It is held in a raw pointer because a ComPtr
    // would try to release it. Index 1, an error when a description exists, succeeds here and
    // leaves the marker as it was.
    ITypeInfo* untouched = reinterpret_cast<ITypeInfo*>(0x1);
    EXPECT_EQ(calc->GetTypeInfo(1, 0, &untouched), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<ITypeInfo*>(0x1));
    DISPID id = 42;
    const WideString name = u"Add";
    EXPECT_EQ(calc->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(calc->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(calc->InterfaceSupportsErrorInfo(IVxTestCalc::iid), S_FALSE);
    // The vtable still works.
    std::int32_t sum = 0;
    EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
}

TEST_F(ComObjTest, SafeCallMapsExceptionsToResultCodesAndErrorInformation)
{
    ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
    struct Case { const char* name; HRESULT expected; std::string description; std::function<HRESULT()> call; };
    // A failing HRESULT is negative. The code 5 would read as success to the caller, so it is
    // replaced by E_UNEXPECTED, while the description stays that of a result-code exception.
    const Case cases[] = {
        {"result-code exception keeps its code", OxelErrorCodeToHResult(404), "Ole Error",
         [&] { return calc->FailWithCode(OxelErrorCodeToHResult(404)); }},
        {"plain exception becomes E_UNEXPECTED", E_UNEXPECTED, "no such room",
         [&] { return calc->FailWithText(u"no such room"); }},
        {"non-negative code is not a failure code", E_UNEXPECTED, "Ole Error",
         [&] { return calc->FailWithCode(5); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
        ComPtr<IErrorInfo> info = GetErrorInfo();
        ASSERT_TRUE(info) << c.name;
        WideString description;
        GUID guid;
        info->GetDescription(&description);
        info->GetGUID(&guid);
        EXPECT_EQ(WideToUtf8(description), c.description) << c.name;
        // The error record names the object's default interface as its source.
        EXPECT_EQ(guid, IVxTestCalc::iid) << c.name;
    }
    // OleCheck turns it back into an exception with code and description.
    try {
        OleCheck(calc->FailWithText(u"gone"));
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), E_UNEXPECTED);
        EXPECT_EQ(e.Message(), "gone");
    }
}

TEST_F(ComObjTest, InvokeByDispatchIdAndByName)
{
    ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
    ComPtr<IDispatch> disp = calc.As<IDispatch>();

    Variant args[] = {Variant(std::int32_t(40)), Variant(u"2")}; // reversed: b, a
    DISPPARAMS params{args, nullptr, 2, 0};
    Variant result;
    // The text "2" is converted to the integer the method takes, so a = 2 and b = 40 give 42.
    EXPECT_EQ(disp->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.ToInt32(), 42);

    DISPPARAMS none{};
    // Three failures with separate codes: member 1 without its arguments, an id that no member
    // has, and texts that cannot be converted to numbers.
    EXPECT_EQ(disp->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(disp->Invoke(99, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    Variant bad[] = {Variant(u"x"), Variant(u"y")};
    DISPPARAMS badParams{bad, nullptr, 2, 0};
    EXPECT_EQ(disp->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &badParams, &result, nullptr, nullptr), DISP_E_TYPEMISMATCH);

    // Property put and get by name.
    Variant name[] = {Variant(u"calc")};
    // Member names are matched without regard to letter case: the value put as "NAME" is read back
    // as "Name".
    DispatchInvokeByName(disp.Get(), u"NAME", name, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(DispatchInvokeByName(disp.Get(), u"Name", {}, DISPATCH_PROPERTYGET).ToString(), u"calc");

    // By-reference arguments: the callee changes the caller's variants.
    Variant left(std::int32_t(1)), right(u"two");
    // These variants refer to left and right, which must outlive the call. The swap exchanges
    // types as well as values: left goes from the integer 1 to a text, and right from a text to
    // the integer 1.
    Variant byRef[] = {Variant::ByRef(&left), Variant::ByRef(&right)};
    EXPECT_EQ(DispatchCallByName(disp.Get(), u"Swap", byRef, nullptr), S_OK);
    EXPECT_EQ(left.ToString(), u"two");
    EXPECT_EQ(right.ToInt32(), 1);

    EXPECT_EQ(DispatchCallByName(disp.Get(), u"NoSuchMember", {}, nullptr), DISP_E_UNKNOWNNAME);
}

TEST_F(ComObjTest, InterfaceArgumentsAcceptNoneAndRefuseOtherTypes)
{
    // IVxConfigData::RemoveChildItem takes an interface argument.
    struct Node : VxImplements<TVxDispatchObject, IVxConfigData> {
        int removedNone = 0;
        HRESULT Get_Name(WideString*) override { return S_OK; }
        HRESULT Set_Name(const WideString&) override { return S_OK; }
        HRESULT Get_Explain(WideString*) override { return S_OK; }
        HRESULT Set_Explain(const WideString&) override { return S_OK; }
        HRESULT Get_StringValue(WideString*) override { return S_OK; }
        HRESULT Set_StringValue(const WideString&) override { return S_OK; }
        HRESULT Get_LongValue(std::int32_t*) override { return S_OK; }
        HRESULT Set_LongValue(std::int32_t) override { return S_OK; }
        HRESULT Get_DoubleValue(double*) override { return S_OK; }
        HRESULT Set_DoubleValue(double) override { return S_OK; }
        HRESULT Get_ChildItems(std::int32_t*) override { return S_OK; }
        HRESULT RemoveChildItem(IVxConfigData* item) override
        {
            // Adds 1 only when the argument arrives as a null pointer, so the total shows that
            // each kind of "none" reached the method as null.
            removedNone += item == nullptr;
            return S_OK;
        }
        HRESULT GetChildItem(const Variant&, IVxConfigData**) override { return S_OK; }
        HRESULT Save() override { return S_OK; }
    };
    auto node = MakeCom<Node>();
    ComPtr<IDispatch> disp = node.As<IDispatch>();
    // Empty, Null and a null IDispatch are three ways for an automation caller to pass no object.
    // Each makes one call, hence the count of 3 below.
    for (Variant none : {Variant(), Variant::Null(), Variant(static_cast<IDispatch*>(nullptr))}) {
        Variant args[] = {none};
        EXPECT_EQ(DispatchCallByName(disp.Get(), u"RemoveChildItem", args, nullptr), S_OK);
    }
    EXPECT_EQ(node->removedNone, 3);
    Variant text[] = {Variant(u"not an object")};
    EXPECT_EQ(DispatchCallByName(disp.Get(), u"RemoveChildItem", text, nullptr), DISP_E_TYPEMISMATCH);
}

TEST_F(ComObjTest, InterfaceToObjectFindsOwnObjectsOnly)
{
    ComPtr<TTestCalc> calc = MakeCom<TTestCalc>();
    auto other = calc.As<IVxTestOther>();
    // The search starts from an interface other than the default one and still lands on the same
    // C++ object.
    EXPECT_EQ(InterfaceToObject<TTestCalc>(other.Get()), calc.Get());
    EXPECT_EQ(InterfaceToObject<TTracked>(other.Get()), nullptr); // class check rejects
    EXPECT_EQ(InterfaceToObject(static_cast<IUnknown*>(nullptr)), nullptr);
    ComPtr<IErrorInfo> plain = CreateErrorInfo(GUID_NULL, u"", u"");
    EXPECT_EQ(InterfaceToObject(plain.Get()), nullptr); // no IVxQuerySelf
}

TEST_F(ComObjTest, ContractInterfacesAreDescribedByTheContractLibrary)
{
    // IVxService is not in the test library: found in the contract's file beside the program.
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(GetTypeInfoOfGuid(IVxService::iid, info.ReleaseAndGetAddressOf()), S_OK);
    TypeAttr attr{};
    info->GetTypeAttr(&attr);
    EXPECT_EQ(attr.name, u"IVxService");
    // Matches the three getters that TTracked implements for this interface.
    EXPECT_EQ(attr.memberCount, 3u);

    // Declared before svc so that it is destroyed after it: the object's destructor writes to this
    // flag.
    bool destroyed = false;
    ComPtr<TTracked> svc = MakeCom<TTracked>(&destroyed);
    EXPECT_EQ(DispatchInvokeByName(svc.As<IDispatch>().Get(), u"Description", {}, DISPATCH_PROPERTYGET).ToString(),
              u"description");
    EXPECT_EQ(GetTypeInfoOfGuid("{00000000-1111-2222-3333-444444444444}"_guid, info.ReleaseAndGetAddressOf()),
              TYPE_E_ELEMENTNOTFOUND);
}

// An object bound to the main thread goes on the main thread, wherever its
// last reference went: released there it goes at once, released on a worker
// at the loop's next turn, or at the loop's end if the loop never turns again;
// without a loop it goes where it was released.
TEST(ComObjMainThread, AnObjectBoundToTheMainThreadIsDeletedThere)
{
    class TBound : public TVxInterfacedObject {
    public:
        explicit TBound(std::thread::id& goneOn) : goneOn_(goneOn) {}
        ~TBound() override { goneOn_ = std::this_thread::get_id(); }

    protected:
        // This override is what asks for deletion on the main thread.
        bool DeletesOnMainThread() const noexcept override { return true; }

    private:
        std::thread::id& goneOn_;
    };
    // What still has to happen after the last release before the object may go.
    enum class After { Nothing, Turn, LoopEnd };
    struct Case {
        const char* name;
        bool withLoop;
        bool onWorker;
        After after;
        bool goneOnMain;
    };
    const Case cases[] = {
        {"released on the main thread", true, false, After::Nothing, true},
        {"released on a worker, the loop turns", true, true, After::Turn, true},
        {"released on a worker, the loop ends", true, true, After::LoopEnd, true},
        {"released on a worker without a loop", false, true, After::Nothing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Optional, so that a case can run without a loop, or end the loop in the middle of the
        // test.
        std::optional<MessageLoop> loop;
        if (c.withLoop)
            loop.emplace();
        // A default thread id stands for no thread, so it means "not deleted yet" until the
        // destructor overwrites it.
        std::thread::id goneOn;
        ComPtr<TBound> bound = MakeCom<TBound>(goneOn);
        if (c.onWorker)
            std::thread([&] { bound.Reset(); }).join();
        else
            bound.Reset();
        // In the two cases that wait, the worker has already dropped the last reference and been
        // joined, yet the object must still exist.
        if (c.after != After::Nothing) {
            EXPECT_EQ(goneOn, std::thread::id()) << "not yet";
        }
        if (c.after == After::Turn)
            loop->ProcessMessages();
        if (c.after == After::LoopEnd)
            loop.reset();
        // Checked before the comparison below, because an object that was never deleted would also
        // give "not on this thread" and let the case without a loop pass.
        EXPECT_NE(goneOn, std::thread::id());
        EXPECT_EQ(goneOn == std::this_thread::get_id(), c.goneOnMain);
    }
}
