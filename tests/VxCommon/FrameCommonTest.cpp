/*
 * Checks the plugin-side functions for events, services, configuration and the session lookup
 * against a host built in this program. InstallPluginResource hands them a THostResource, through
 * which they reach a real event bus, a real service registry and an in-memory configuration tree.
 * Before the install and after the uninstall they must stay quiet, answering with success,
 * defaults or null. The installed resource is shared state that outlasts a test body, so the
 * fixture removes it after each test.
 */
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxInterfaceBaseService.h"
#include "VxCommon/VxServiceManager.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vx;

namespace {

// A configuration node as the host's store behaves: backslash paths walk
// nested nodes, a missing named child is created without a value, children
// are reachable by position, and a value is a text, a boolean or nothing.
class TFakeConfig : public VxImplements<TVxDispatchObject, IVxConfigData> {
public:
    WideString name;
    // A list rather than a map, because children are also selected by position and a node's own
    // value has to be able to stand first.
    std::vector<std::pair<WideString, ComPtr<TFakeConfig>>> children;
    Variant stored; // empty: no value
    // Kept in step with stored by Set_StringValue and Store, and left empty when the stored value
    // is not text.
    WideString value; // the text form, for checks
    // Counts only writes made through the interface. Store does not add to it, so 0 means that the
    // code under test left the node alone.
    int writes = 0;

    HRESULT Get_Name(WideString* r) override { *r = name; return S_OK; }
    HRESULT Set_Name(const WideString&) override { return E_NOTIMPL; }
    HRESULT Get_Explain(WideString*) override { return E_NOTIMPL; }
    HRESULT Set_Explain(const WideString&) override { return E_NOTIMPL; }
    HRESULT Get_StringValue(WideString* r) override
    {
        if (stored.Type() != VT_BSTR)
            return E_FAIL; // no value, or one that is not text
        *r = stored.RawString();
        return S_OK;
    }
    HRESULT Set_StringValue(const WideString& v) override
    {
        stored = Variant(v);
        value = v;
        ++writes;
        return S_OK;
    }
    // Numbers are kept as text: "45" reads as 45, while "abc", a boolean or no value gives a type
    // mismatch and leaves the output untouched.
    HRESULT Get_LongValue(std::int32_t* r) override
    {
        std::int64_t n = 0;
        if (stored.Type() != VT_BSTR || !TryStrToInt64(stored.RawString(), n))
            return DISP_E_TYPEMISMATCH;
        *r = static_cast<std::int32_t>(n);
        return S_OK;
    }
    // Goes through Set_StringValue, so 30 is stored as the text "30" and counts as one write.
    HRESULT Set_LongValue(std::int32_t v) override { return Set_StringValue(Utf8ToWide(std::to_string(v))); }
    HRESULT Get_DoubleValue(double*) override { return E_NOTIMPL; }
    HRESULT Set_DoubleValue(double) override { return E_NOTIMPL; }
    HRESULT Get_ChildItems(std::int32_t* r) override
    {
        *r = static_cast<std::int32_t>(children.size()) - (listsOwnValue ? 1 : 0);
        return S_OK;
    }
    HRESULT RemoveChildItem(IVxConfigData*) override { return E_NOTIMPL; }
    // A VT_I4 selector is a position and never creates anything, whereas any other selector is
    // read as a path and creates what is missing. Code that must not create a key can therefore
    // only look for it by position.
    HRESULT GetChildItem(const Variant& selector, IVxConfigData** r) override
    {
        if (selector.Type() == VT_I4) {
            // A negative position turns into a very large unsigned number and is refused by the
            // same range check.
            const auto index = static_cast<size_t>(selector.RawInt());
            if (index >= children.size())
                return E_INVALIDARG;
            *r = ComPtr<IVxConfigData>(children[index].second.Get()).Detach();
            return S_OK;
        }
        *r = ComPtr<IVxConfigData>(&Key(selector.ToString())).Detach();
        return S_OK;
    }
    HRESULT Save() override { return S_OK; }

    // The node at a backslash path, made on the way when missing.
    TFakeConfig& Key(const WideString& path)
    {
        // Takes one step per call: "filetransfer\timeout" is split into "filetransfer", found or
        // made here, and "timeout", which is left to that child. Without a backslash the whole
        // path is the name and the child is the answer.
        const size_t cut = path.find(u'\\');
        const WideString first = path.substr(0, cut);
        TFakeConfig* child = nullptr;
        for (auto& [n, node] : children)
            if (n == first)
                child = node.Get();
        // Adding to the list may move its entries, but the nodes are separate objects held by
        // ComPtr, so references returned earlier stay valid.
        if (!child) {
            children.emplace_back(first, MakeCom<TFakeConfig>());
            child = children.back().second.Get();
            child->name = first;
        }
        return cut == WideString::npos ? *child : child->Key(path.substr(cut + 1));
    }
    // As the property-set store does: the node's own value is its first child
    // and is not counted.
    void ListOwnValueFirst()
    {
        // Each real child moves up one position while the count stays as it was. Call this once
        // per node, since Get_ChildItems takes off only one entry.
        auto own = MakeCom<TFakeConfig>();
        own->name = u"___PropertySetValue";
        children.insert(children.begin(), {own->name, own});
        listsOwnValue = true;
    }
    bool listsOwnValue = false;

    void Store(const WideString& path, Variant v)
    {
        TFakeConfig& key = Key(path);
        // The argument is moved from here, so the text form below is taken from key.stored and not
        // from v.
        key.stored = std::move(v);
        key.value = key.stored.Type() == VT_BSTR ? key.stored.RawString() : WideString();
    }
};

// Plays the host. Its members are public so that a test can look behind the interface and check
// where a call landed.
class THostResource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();
    // Empty unless a test fills it, in which case Get_ConfigData succeeds and hands out the tree
    // instead of null.
    ComPtr<TFakeConfig> config;

    // The temporary ComPtr takes a reference and Detach passes it to the caller, who has to
    // release it. The other getters that hand out an object do the same.
    HRESULT Get_EventDispatch(IVxEventDispatch** r) override
    {
        *r = ComPtr<IVxEventDispatch>(bus.Get()).Detach();
        return S_OK;
    }
    HRESULT Get_ServiceManager(IVxServiceManager** r) override
    {
        *r = ComPtr<IVxServiceManager>(registry.Get()).Detach();
        return S_OK;
    }
    HRESULT Get_ConfigData(IVxConfigData** r) override
    {
        *r = config ? ComPtr<IVxConfigData>(config.Get()).Detach() : nullptr;
        return S_OK;
    }
    HRESULT Get_FrameFunction(IVxFrameFunction** r) override { *r = nullptr; return S_OK; }
    HRESULT Get_PathInfo(TVxPathType, WideString* r) override { r->clear(); return S_OK; }
};

// Stands in for the session object: a service that also answers IVxXMPPSession.
struct IVxXMPPSessionStandIn : IDispatch {
    // Carries the real session's identifier, so a query for IVxXMPPSession succeeds on this
    // object. Only the IDispatch part exists behind it, and nothing further may be called.
    static constexpr GUID iid = IID_IVxXMPPSession;
};
class TSessionStandIn : public VxImplements<TVxInterfaceBaseService, IVxXMPPSessionStandIn> {
public:
    TSessionStandIn() { FID = u"/service/protocol/xmpp"; }
};

// A hook that counts its calls and may fail.
class TCounter : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    int calls = 0;
    bool fail = false;
    // Copies w into the result, which lets a caller check the way there and back with one value.
    // The result pointer is tested first because it may be null. The call is counted before it can
    // fail.
    HRESULT OnEvent(std::int32_t, const Variant& w, const Variant&, Variant* result, WordBool* handled) override
    {
        return SafeCall([&] {
            ++calls;
            if (fail)
                RaiseVxError(u"hook failed");
            if (result)
                *result = w;
            *handled = VARIANT_FALSE;
        });
    }
};

} // namespace

class FrameCommonTest : public testing::Test {
protected:
    MessageLoop loop;
    ComPtr<THostResource> host = MakeCom<THostResource>();
    // Runs before the members are destroyed, so the host is let go while the fixture still holds
    // it. It also runs when nothing is installed, as after the first and last tests, so a
    // superfluous uninstall has to be accepted.
    void TearDown() override { UnInstallPluginResource(); }
};

TEST_F(FrameCommonTest, WithoutResourceEverythingIsQuiet)
{
    EXPECT_FALSE(PluginResourceInstalled());
    std::int32_t handle = 77;
    EXPECT_EQ(RegisterEvent(u"/event/test", &handle), S_OK);
    EXPECT_EQ(handle, 77); // no handle written
    EXPECT_EQ(RemoveEvent(1), S_OK);
    EXPECT_NO_THROW(FireSyncEvent(1, {}, {}, nullptr));
    EXPECT_NO_THROW(FireAsyncNoResultEvent(1, {}, {}));
    auto service = MakeCom<TVxInterfaceBaseService>();
    EXPECT_EQ(RegisterService(u"/service/x", service.Get(), &handle), S_OK);
    EXPECT_EQ(handle, 77);
    EXPECT_EQ(GetConfigInt(u"a", 5), 5);
    EXPECT_EQ(GetConfigString(u"a", u"d"), u"d");
    // Null, not an exception: the lookup throws only when a resource is installed and the session
    // is missing, as the last test shows.
    EXPECT_FALSE(XMPPService());
    try {
        PluginResource();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "_EventDispatch can't be nil, please use UnInstallPluginResource first!");
    }
}

TEST_F(FrameCommonTest, EventsAndServicesLandOnTheHostsBusAndRegistry)
{
    InstallPluginResource(host.Get());
    EXPECT_EQ(PluginResource(), static_cast<IVxPluginResource*>(host.Get()));

    std::int32_t event = 0;
    ASSERT_EQ(RegisterEvent(u"/event/test", &event), S_OK);
    auto hook = MakeCom<TCounter>();
    std::int32_t hookHandle = 0;
    ASSERT_EQ(host->bus->HookEvent(u"/event/test", hook.As<IDispatch>().Get(), 0, &hookHandle), S_OK);

    Variant result;
    FireSyncEvent(event, Variant(std::int32_t(42)), {}, &result);
    EXPECT_EQ(hook->calls, 1);
    EXPECT_EQ(result.ToInt32(), 42);

    FireAsyncNoResultEvent(event, Variant(std::int32_t(1)), {});
    EXPECT_EQ(hook->calls, 1); // delivered later, through the host's loop
    loop.ProcessMessages();
    EXPECT_EQ(hook->calls, 2);

    // SafeCall in the hook turns the failure into a code, the bus returns it, and FireSyncEvent
    // raises it again as EOleSysError.
    hook->fail = true;
    EXPECT_THROW(FireSyncEvent(event, {}, {}, &result), EOleSysError);
    EXPECT_EQ(RemoveEvent(event), S_OK);

    auto service = MakeCom<TVxInterfaceBaseService>();
    std::int32_t serviceHandle = 0;
    ASSERT_EQ(RegisterService(u"/service/test", service.Get(), &serviceHandle), S_OK);
    ComPtr<IVxService> found;
    ASSERT_EQ(host->registry->Get_DefaultService(u"/service/test", found.ReleaseAndGetAddressOf()), S_OK);
    // Compares object identity, because one object can be reached through interface pointers with
    // different addresses.
    EXPECT_TRUE(SameObject(found.Get(), static_cast<IVxService*>(service.Get())));
    EXPECT_EQ(RemoveService(serviceHandle), S_OK);
    EXPECT_EQ(host->registry->Get_DefaultService(u"/service/test", found.ReleaseAndGetAddressOf()),
              VX_E_INDEX_OUT_OF_BOUND);
}

TEST_F(FrameCommonTest, ConfigurationReadsStoreDefaultsOnlyForMissingValues)
{
    host->config = MakeCom<TFakeConfig>();
    InstallPluginResource(host.Get());
    TFakeConfig& config = *host->config;

    // A missing key reads as the default and keeps it; the next read sees the stored value.
    EXPECT_EQ(GetConfigInt(u"filetransfer\\timeout", 30), 30);
    EXPECT_EQ(config.Key(u"filetransfer\\timeout").value, u"30");
    // 45 differs from the default, so the next read passes only if it takes the stored value.
    config.Store(u"filetransfer\\timeout", Variant(WideString(u"45")));
    EXPECT_EQ(GetConfigInt(u"filetransfer\\timeout", 30), 45);

    // A stored value that does not read as a number answers the default and
    // is never overwritten: a text, an empty text, a boolean, a valueless key.
    const std::pair<const char16_t*, Variant> kept[] = {
        {u"port", Variant(WideString(u"abc"))}, {u"empty", Variant(WideString())},
        {u"main\\flag", Variant(true)},        {u"folder", Variant()}};
    // With "abc" under "port" the number is the default 5222 and the text is still "abc". The
    // boolean gives the default for both. "folder" exists without a value, and that is enough for
    // no default to be written into it.
    for (const auto& [path, v] : kept) {
        config.Store(path, v);
        EXPECT_EQ(GetConfigInt(path, 5222), 5222) << WideToUtf8(path);
        EXPECT_EQ(GetConfigString(path, u"d"), v.Type() == VT_BSTR ? v.RawString() : u"d") << WideToUtf8(path);
        EXPECT_EQ(config.Key(path).writes, 0) << WideToUtf8(path);
        EXPECT_EQ(config.Key(path).stored, v) << WideToUtf8(path);
    }

    // The last child of a node that lists its own value first is found too.
    config.Key(u"ui").ListOwnValueFirst();
    config.Store(u"ui\\first", Variant(WideString(u"1")));
    // The list is now own value, "first", "last" at positions 0 to 2, but the count says 2. A
    // search that stopped before position 2 would take "last" for missing and store 7 over it.
    config.Store(u"ui\\last", Variant(true));
    EXPECT_EQ(GetConfigInt(u"ui\\last", 7), 7);
    EXPECT_EQ(config.Key(u"ui\\last").writes, 0);

    // Booleans read the whole stored value.
    struct Case { const char16_t* stored; bool def; bool expected; };
    // Each default is the opposite of the expected answer, so falling back to it fails the case.
    // "256" has a low byte of 0 and would read as false if the number were cut to a byte.
    const Case cases[] = {{u"2", false, true}, {u"256", false, true}, {u"1", false, true},
                          {u"0", true, false}, {u"-1", false, true}};
    for (const auto& c : cases) {
        config.Store(u"flag", Variant(WideString(c.stored)));
        EXPECT_EQ(GetConfigBool(u"flag", c.def), c.expected) << WideToUtf8(c.stored);
    }
    // A missing boolean keeps its default as a number in text form, here "1".
    EXPECT_TRUE(GetConfigBool(u"vcard\\autosave", true));
    EXPECT_EQ(config.Key(u"vcard\\autosave").value, u"1");

    config.Store(u"name", Variant(WideString(u"kelvo")));
    EXPECT_EQ(GetConfigString(u"name", u"x"), u"kelvo");
    EXPECT_EQ(GetConfigString(u"server\\addr", u"im.example"), u"im.example");
    EXPECT_EQ(config.Key(u"server\\addr").value, u"im.example");
}

TEST_F(FrameCommonTest, XMPPServiceIsFoundCachedAndDroppedAtUninstall)
{
    InstallPluginResource(host.Get());
    // This failure must not be remembered, since the same call has to find the session once it is
    // registered.
    EXPECT_THROW(XMPPService(), EOleSysError); // no session registered yet

    auto session = MakeCom<TSessionStandIn>();
    std::int32_t handle = 0;
    ASSERT_EQ(RegisterService(u"/service/protocol/xmpp", session.Get(), &handle), S_OK);
    ComPtr<IDispatch> found = XMPPService();
    ASSERT_TRUE(found);
    EXPECT_TRUE(SameObject(found.Get(), static_cast<IVxService*>(session.Get())));
    // The object has more than one IDispatch base, so the cast goes through the session interface
    // to name one. The lookup must return that pointer and not the one belonging to IVxService.
    EXPECT_EQ(found.Get(), static_cast<IDispatch*>(static_cast<IVxXMPPSessionStandIn*>(session.Get())));

    RemoveService(handle);
    EXPECT_EQ(XMPPService().Get(), found.Get()); // cached until uninstalled
    // Drops the test's own reference first. The difference of exactly one across the uninstall is
    // then the reference held by the cache.
    found = nullptr;
    const auto refsBefore = session->RefCount();
    UnInstallPluginResource();
    EXPECT_EQ(session->RefCount(), refsBefore - 1);
    EXPECT_FALSE(XMPPService());
}
