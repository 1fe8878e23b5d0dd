/*
 * Checks a registry that files services under a type name and hands out a handle for each
 * registration. Registering fills a set for the type, and the tests then look into that set by
 * count, index, ID or default service. Removal by handle undoes a registration, and reference
 * counts show who still holds the service. The Registry helper gives each test its own manager, so
 * no registrations carry over between tests.
 */
#include "VxCommon/VxServiceManager.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// A minimal service for registering. Only the ID differs between instances, which is what the
// lookups by ID rely on.
class TService : public VxImplements<TVxDispatchObject, IVxService> {
public:
    explicit TService(WideString id) : id_(std::move(id)) {}
    HRESULT Get_ID(WideString* r) override { return SafeCall([&] { *r = id_; }); }
    HRESULT Get_Name(WideString* r) override { return SafeCall([&] { *r = u"name"; }); }
    HRESULT Get_Description(WideString* r) override { return SafeCall([&] { *r = u""; }); }

private:
    WideString id_;
};

struct Registry {
    ComPtr<TVxServiceManager> mgr = MakeCom<TVxServiceManager>();

    std::int32_t Register(const char16_t* type, IVxService* s)
    {
        std::int32_t h = 0;
        EXPECT_EQ(mgr->RegisterService(type, s, &h), S_OK);
        return h;
    }
    // Expects a set even for a type that has no services. The count starts at -1, so a getter that
    // fails without writing is not mistaken for an empty set.
    std::int32_t Count(const char16_t* type)
    {
        ComPtr<IVxServiceSet> set;
        EXPECT_EQ(mgr->EnumServices(type, set.ReleaseAndGetAddressOf()), S_OK);
        std::int32_t n = -1;
        set->Get_Count(&n);
        return n;
    }
    // Hands the result code to the caller instead of checking it, because one test expects this
    // call to fail.
    ComPtr<IVxService> Default(const char16_t* type, HRESULT* hr = nullptr)
    {
        ComPtr<IVxService> s;
        const HRESULT r = mgr->Get_DefaultService(type, s.ReleaseAndGetAddressOf());
        if (hr)
            *hr = r;
        return s;
    }
};

} // namespace

TEST(ServiceManager, SamePointerTwiceIsOneRegistration)
{
    Registry reg;
    auto svc = MakeCom<TService>(u"xmpp");
    const auto a = reg.Register(u"/service/protocol/xmpp", svc.Get());
    const auto b = reg.Register(u"/service/protocol/xmpp", svc.Get());
    EXPECT_EQ(a, b);
    EXPECT_EQ(reg.Count(u"/service/protocol/xmpp"), 1);
    const auto other = reg.Register(u"/service/ui/mainframe", svc.Get());
    EXPECT_NE(other, a);
    // One removal is enough although the service was registered twice: the second call returned
    // the same handle and added nothing to undo.
    ASSERT_EQ(reg.mgr->RemoveService(a), S_OK);
    EXPECT_EQ(reg.Count(u"/service/protocol/xmpp"), 0);
    EXPECT_EQ(reg.Count(u"/service/ui/mainframe"), 1);
    // Removing a handle that was not handed out counts as success.
    EXPECT_EQ(reg.mgr->RemoveService(4242), S_OK);

    // No service is no registration: the set never holds a null to hand out.
    std::int32_t handle = 99;
    EXPECT_EQ(reg.mgr->RegisterService(u"/service/protocol/xmpp", nullptr, &handle), E_POINTER);
    EXPECT_EQ(reg.Count(u"/service/protocol/xmpp"), 0);
    reg.Register(u"/service/protocol/xmpp", svc.Get());
    ComPtr<IVxServiceSet> set;
    ASSERT_EQ(reg.mgr->EnumServices(u"/service/protocol/xmpp", set.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxService> found;
    EXPECT_EQ(set->GetServiceByID(u"xmpp", found.ReleaseAndGetAddressOf()), S_OK);
    // Both sides must be the same interface pointer, since an object's address can differ between
    // its base classes.
    EXPECT_EQ(found.Get(), static_cast<IVxService*>(svc.Get()));
}

TEST(ServiceManager, TypesIgnoreCaseAndTheDefaultIsTheEarliestStillPresent)
{
    Registry reg;
    auto first = MakeCom<TService>(u"first");
    auto second = MakeCom<TService>(u"second");
    const auto h1 = reg.Register(u"/service/protocol/xmpp", first.Get());
    reg.Register(u"/Service/Protocol/XMPP", second.Get());
    // The two registrations and this query each spell the type differently, yet all reach one set.
    EXPECT_EQ(reg.Count(u"/SERVICE/protocol/xmpp"), 2);
    EXPECT_EQ(reg.Default(u"/service/PROTOCOL/xmpp").Get(), static_cast<IVxService*>(first.Get()));
    // Removes the earliest registration, so the default must move on to the second service.
    reg.mgr->RemoveService(h1);
    EXPECT_EQ(reg.Default(u"/service/protocol/xmpp").Get(), static_cast<IVxService*>(second.Get()));

    ComPtr<IVxServiceSet> set;
    reg.mgr->EnumServices(u"/service/protocol/xmpp", set.ReleaseAndGetAddressOf());
    ComPtr<IVxService> found;
    EXPECT_EQ(set->GetServiceByID(u"SECOND", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IVxService*>(second.Get()));
    // An ID that is not found is no error: the call succeeds and leaves the pointer null,
    // replacing the service found before.
    EXPECT_EQ(set->GetServiceByID(u"missing", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(found);
    // One service is left in the set, so index 1 is the first one past the end.
    EXPECT_EQ(set->Get_Items(1, found.ReleaseAndGetAddressOf()), VX_E_INDEX_OUT_OF_BOUND);
    EXPECT_EQ(set->Get_Items(-1, found.ReleaseAndGetAddressOf()), VX_E_INDEX_OUT_OF_BOUND);
}

TEST(ServiceManager, AnUnknownTypeHasAnEmptySetButNoDefaultService)
{
    Registry reg;
    EXPECT_EQ(reg.Count(u"/service/none"), 0);
    ComPtr<IVxServiceSet> set;
    reg.mgr->EnumServices(u"/service/none", set.ReleaseAndGetAddressOf());
    ComPtr<IVxService> def;
    EXPECT_EQ(set->Get_DefaultService(def.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(def);
    HRESULT hr = S_OK;
    EXPECT_FALSE(reg.Default(u"/service/none", &hr));
    // The manager reports an error for a type without services, whereas the empty set above
    // answers success with a null pointer.
    EXPECT_EQ(hr, VX_E_INDEX_OUT_OF_BOUND);
}

TEST(ServiceManager, ASetGoesWithItsLastServiceAndRegistrationHoldsAReference)
{
    Registry reg;
    auto svc = MakeCom<TService>(u"a");
    const auto h = reg.Register(u"/service/a", svc.Get());
    // One reference belongs to the test's pointer and one to the registration.
    EXPECT_EQ(svc->RefCount(), 2);
    ComPtr<IVxServiceSet> oldSet;
    reg.mgr->EnumServices(u"/service/a", oldSet.ReleaseAndGetAddressOf());
    reg.mgr->RemoveService(h);
    EXPECT_EQ(svc->RefCount(), 1);
    reg.Register(u"/service/a", svc.Get());
    ComPtr<IVxServiceSet> newSet;
    reg.mgr->EnumServices(u"/service/a", newSet.ReleaseAndGetAddressOf());
    // The old set is still held here, so its address cannot have been reused and different
    // pointers do mean different sets.
    EXPECT_NE(oldSet.Get(), newSet.Get());
    std::int32_t n = -1;
    oldSet->Get_Count(&n);
    // The service registered again went into the new set only; the old one stays empty.
    EXPECT_EQ(n, 0);
    reg.mgr->Clear();
    // The test still holds the new set, so the count falls to 1 only if clearing empties the sets
    // as well as dropping them.
    EXPECT_EQ(svc->RefCount(), 1);
}
