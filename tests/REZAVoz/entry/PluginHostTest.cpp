// A host that loads Plugins/VxREZAVoz.so the way the program does, and one
// that uses the library through its application object.
#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComCreate.h"
#include "platform/com/ModuleLoader.h"
#include "platform/disp/TypeLibrary.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace vx;

namespace {

// A function and not a constant, so the directory is asked for when a test needs it and not while
// static objects are being set up.
const auto kPlugin = [] { return vxtest::BinDir() / "Plugins" / "VxREZAVoz.so"; };
constexpr const char16_t* kXMPPService = u"/service/protocol/xmpp";
constexpr const char16_t* kBeginConnect = EVENT_XMPP_CORE_BEGINCONNECT;
constexpr const char16_t* kDisconnect = EVENT_XMPP_CORE_DISCONNECT;
// What the session's members return while there is no login.
constexpr HRESULT kNotConnected = MakeHResult(0x80049E3E);

// The host's plugin resource: its own bus and registry, no configuration
// store, no frame functions.
class THostResource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    // Public so that the tests can hook events and look up services directly, without passing
    // through the interface methods below.
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();
    // Set to a failure code, it makes Get_ServiceManager fail with that code, which is how a test
    // breaks a load halfway.
    HRESULT registryFailure = S_OK;

    HRESULT Get_EventDispatch(IVxEventDispatch** result) override
    {
        return ComPtr<IVxEventDispatch>(bus).CopyTo(result);
    }
    HRESULT Get_ServiceManager(IVxServiceManager** result) override
    {
        *result = nullptr;
        return Failed(registryFailure) ? registryFailure : ComPtr<IVxServiceManager>(registry).CopyTo(result);
    }
    HRESULT Get_ConfigData(IVxConfigData** result) override
    {
        *result = nullptr;
        // Success with a null pointer: the host has no store, and the plugin must be able to load
        // without one.
        return S_OK;
    }
    HRESULT Get_FrameFunction(IVxFrameFunction** result) override
    {
        *result = nullptr;
        return S_OK;
    }
    // The configuration goes to a temporary directory, so a test neither reads nor writes real
    // settings. Any other path type gets the directory of the binaries. Both end in a slash, so a
    // file name can be appended directly.
    HRESULT Get_PathInfo(TVxPathType type, WideString* result) override
    {
        *result = Utf8ToWide((type == VxptConfigData ? config.Path() : vxtest::BinDir()).string() + "/");
        return S_OK;
    }
    vxtest::TempDir config;
};

// One event as a sink saw it. The copied parameter may hold a reference to an object made by the
// plugin, and then keeps the module in use until the journal is cleared.
struct TFired {
    std::u16string path;
    Variant wParam;
};

// A hook that journals what reaches it and may act on the result.
class TEventSink : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    using Action = std::function<void(const Variant& w, Variant* result)>;
    // The journal is only borrowed and must exist for as long as the bus can still call this sink.
    // The action may be left empty.
    TEventSink(std::u16string path, std::vector<TFired>* journal, Action action = {})
        : path_(std::move(path)), journal_(journal), action_(std::move(action)) {}

    // The event is noted before the action runs, so it is in the journal even when the action
    // throws. The event is never marked as handled; a sink influences the sender only through the
    // result its action sets.
    HRESULT OnEvent(std::int32_t, const Variant& w, const Variant&, Variant* result, WordBool* handled) override
    {
        return SafeCall([&] {
            journal_->push_back({path_, w});
            if (action_)
                action_(w, result);
            *handled = VARIANT_FALSE;
        });
    }

private:
    std::u16string path_;
    std::vector<TFired>* journal_;
    Action action_;
};

// The local reference to the sink ends with this function, so from then on the hook on the bus
// keeps it. The handle returned is for UnHookEvent; tests that ignore it leave the hook in place
// for as long as the bus exists.
std::int32_t Hook(IVxEventDispatch* bus, const char16_t* path, std::vector<TFired>* journal,
                  TEventSink::Action action = {})
{
    auto sink = MakeCom<TEventSink>(path, journal, std::move(action));
    std::int32_t handle = 0;
    OleCheck(bus->HookEvent(path, sink.As<IDispatch>().Get(), 0, &handle));
    return handle;
}

// Compares the text of the paths, not the pointers, as each entry has its own copy.
bool Fired(const std::vector<TFired>& journal, const char16_t* path)
{
    for (const auto& f : journal)
        if (f.path == path)
            return true;
    return false;
}

// Asks the module itself, through its exported function, whether anything still uses it: S_FALSE
// while it does, S_OK when not. The tests use it to find references that were not given back.
HRESULT CanUnloadNow()
{
    auto fn = reinterpret_cast<DllCanUnloadNowFn>(ModuleLoader::Instance().Symbol(kPlugin(), "DllCanUnloadNow"));
    // A missing export gives E_FAIL, which differs from both regular answers and so fails
    // whichever one a test expects.
    return fn ? fn() : E_FAIL;
}

// Asks the file system whether both paths lead to one file, so spelling and links do not matter.
// With the error code passed in, a path that does not exist gives false and no exception, which
// the registration test relies on with its "/nonexistent" entry.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// The class of a module's type library that implements IVxPlugin, with its ProgID.
struct TPluginClass {
    CLSID clsid;
    WideString progId;
};

// Reads only the type library: it goes through the types, passes over those that are not classes,
// and looks for IVxPlugin among the interfaces a class lists. Nothing is created, so it works
// before any registration. The first match wins; none gives an empty optional.
std::optional<TPluginClass> FindPluginClass(ITypeLib* lib)
{
    LibAttr libAttr{};
    OleCheck(lib->GetLibAttr(&libAttr));
    for (std::uint32_t i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        OleCheck(lib->GetTypeInfo(i, info.ReleaseAndGetAddressOf()));
        TypeAttr attr{};
        OleCheck(info->GetTypeAttr(&attr));
        if (attr.kind != TypeKind::CoClass)
            continue;
        for (std::uint32_t j = 0; j < attr.implTypeCount; ++j) {
            ImplTypeDesc impl{};
            OleCheck(info->GetImplType(j, &impl));
            // The ProgID is the library's name, a dot and the class's name: VxREZAVozrary and
            // CoVxREZAVoz give VxREZAVozrary.CoVxREZAVoz.
            if (impl.iid == IVxPlugin::iid)
                return TPluginClass{attr.guid, libAttr.name + u"." + attr.name};
        }
    }
    return std::nullopt;
}

// The program's road: the type library without registering, the class that
// implements IVxPlugin, registration when the class is not registered to this
// very file, creation by ProgID.
ComPtr<IVxPlugin> CreatePlugin(const std::filesystem::path& module)
{
    ComPtr<ITypeLib> lib;
    OleCheck(LoadTypeLib(module, lib.ReleaseAndGetAddressOf()));
    const auto cls = FindPluginClass(lib.Get());
    if (!cls)
        throw Exception("the module has no plugin class");
    // An entry for the right class is not enough. It may name another copy of the module, and
    // creating by ProgID would then load that one.
    const auto entry = ClassRegistry::Instance().FindClass(cls->clsid);
    if (!entry || !SameFile(entry->module, module))
        OleCheck(RegisterServer(module));
    // The class was chosen by what the type library claims; the query on the created object checks
    // the claim.
    ComPtr<IVxPlugin> plugin = CreateOleObject(cls->progId).As<IVxPlugin>();
    if (!plugin)
        throw Exception("the plugin class does not implement IVxPlugin");
    return plugin;
}

// Returns the default service under the session's path, or null when there is none. The count is
// written before the default service is asked for, so a caller gets it in both cases; an empty set
// must answer both questions without a failure, or OleCheck would throw.
ComPtr<IVxXMPPSession> FindSession(IVxServiceManager* registry, std::int32_t* count = nullptr)
{
    ComPtr<IVxServiceSet> set;
    OleCheck(registry->EnumServices(kXMPPService, set.ReleaseAndGetAddressOf()));
    std::int32_t n = 0;
    OleCheck(set->Get_Count(&n));
    if (count)
        *count = n;
    ComPtr<IVxService> service;
    OleCheck(set->Get_DefaultService(service.ReleaseAndGetAddressOf()));
    return service.As<IVxXMPPSession>();
}

// A server on loopback that refuses the connection: a login fails at once.
TVxXMPPProfile Profile()
{
    TVxXMPPProfile p;
    p.JID = u"alice@example.org";
    p.Password = u"secret";
    p.Resource = u"kelvo";
    p.Host = u"127.0.0.1";
    p.Port = 1;
    return p;
}

} // namespace

class PluginHostTest : public testing::Test {
protected:
    // Declared first and so destroyed last: the journal and the resource, with whatever they still
    // hold, are released while the loop exists.
    MessageLoop loop;
    ComPtr<THostResource> resource = MakeCom<THostResource>();
    std::vector<TFired> journal;

    void Pump() { loop.ProcessMessages(); }
};

TEST_F(PluginHostTest, LoadsFindsTheSessionReceivesItsEventAndUnloads)
{
    // Loading the type library registers nothing.
    ClassRegistry::Instance().UnregisterTypeLib(LIBID_VxREZAVozrary, 1, 0);
    // The registration was removed just above, because an earlier test in the same process may
    // have left one, and the check after loading would then prove nothing.
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(kPlugin(), lib.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(ClassRegistry::Instance().TypeLibPath(LIBID_VxREZAVozrary, 1, 0));
    const auto cls = FindPluginClass(lib.Get());
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->clsid, CLSID_CoVxREZAVoz);
    EXPECT_EQ(cls->progId, u"VxREZAVozrary.CoVxREZAVoz");

    // A class registered to another file is registered again, to this one.
    ClassRegistry::Instance().RegisterClass(CLSID_CoVxREZAVoz, "VxREZAVozrary.CoVxREZAVoz",
                                            "/nonexistent/Plugins/VxREZAVoz.so");
    // The false entry names the right class but a file that does not exist, so the file comparison
    // fails and the module registers itself over it.
    ComPtr<IVxPlugin> plugin = CreatePlugin(kPlugin());
    ASSERT_TRUE(plugin);
    const auto entry = ClassRegistry::Instance().FindClass(CLSID_CoVxREZAVoz);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(SameFile(entry->module, kPlugin()));
    EXPECT_TRUE(ClassRegistry::Instance().TypeLibPath(LIBID_VxREZAVozrary, 1, 0));
    // The plugin object held here is enough to keep the module in use.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    TVxPluginInfo info;
    ASSERT_EQ(plugin->Get_PluginInfo(&info), S_OK);
    EXPECT_EQ(info.Name, u"XMPP library");
    EXPECT_EQ(info.Version, u"1.0.0.1");
    EXPECT_EQ(info.PluginType, VxptProtocol);
    EXPECT_EQ(info.Priority, 0);

    ASSERT_EQ(plugin->Load(resource.Get()), S_OK);
    std::int32_t count = 0;
    {
        // The session is held only inside this block. A reference left over at UnLoad would upset
        // the unload checks at the end.
        ComPtr<IVxXMPPSession> session = FindSession(resource->registry.Get(), &count);
        EXPECT_EQ(count, 1);
        ASSERT_TRUE(session);
        WideString id;
        ASSERT_EQ(session.As<IVxService>()->Get_ID(&id), S_OK);
        EXPECT_EQ(id, kXMPPService);

        // The library fires on the host's bus: beginconnect at once, the end of
        // the refused attempt through the host's loop.
        Hook(resource->bus.Get(), kBeginConnect, &journal);
        Hook(resource->bus.Get(), kDisconnect, &journal);
        EXPECT_EQ(session->Connect(Profile()), S_OK);
        // Only one entry right after Connect returns: beginconnect was fired during the call,
        // while the failure waits until the loop runs.
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].path, kBeginConnect);
        // The limit keeps a lost event from hanging the test; a refused connection on loopback
        // comes back long before it.
        ASSERT_TRUE(loop.PumpUntil([&] { return Fired(journal, kDisconnect); }, std::chrono::seconds(10)));
        EXPECT_EQ(journal.back().wParam.ToInt32(), 0);
        // Starts with the opposite value, so a call that succeeds without writing the state is
        // noticed.
        TVxXMPPSessionState state = XMPPssConnected;
        ASSERT_EQ(session->Get_SessionState(&state), S_OK);
        EXPECT_EQ(state, XMPPssDisconnect);
    }

    ASSERT_EQ(plugin->UnLoad(), S_OK);
    EXPECT_FALSE(FindSession(resource->registry.Get(), &count));
    EXPECT_EQ(count, 0);
    // The one reference left is the fixture's own.
    EXPECT_EQ(resource->RefCount(), 1); // the module holds the resource no longer
    // Unloading ends the session but not the plugin object, which is still referenced here and
    // released on the next line.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    plugin = nullptr;
    // The journal still holds the profile object the beginconnect hook saw.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    // Releases the last object that came from the module, after which nothing keeps it loaded.
    journal.clear();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// What a beginconnect hook decides.
struct ConnectCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // What the hook writes to the event's result: 0 lets the attempt go on, -1 stops it.
    std::int32_t hookResult;
    // A veto comes back to the caller as the result of Connect: -1 has the same 32 bits as
    // 0xFFFFFFFF.
    HRESULT connectResult;
    // A vetoed attempt never began, so no disconnect event may follow it.
    bool disconnectFires;
};

class ConnectOutcomeTest : public PluginHostTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectOutcomeTest, BeginConnectHookSeesTheProfileAndMayVeto)
{
    const ConnectCase& c = GetParam();
    ComPtr<IVxPlugin> plugin = CreatePlugin(kPlugin());
    ASSERT_EQ(plugin->Load(resource.Get()), S_OK);
    {
        ComPtr<IVxXMPPSession> session = FindSession(resource->registry.Get());
        ASSERT_TRUE(session);
        // Filled by the hook, so the check after Connect shows both that the hook ran and that it
        // could read the profile.
        WideString seenJID;
        Hook(resource->bus.Get(), kBeginConnect, &journal, [&](const Variant& w, Variant* result) {
            // The session's own copy of the profile, as an object.
            const ComPtr<IVxXMPPConnectProfile> profile = w.ToDispatch().As<IVxXMPPConnectProfile>();
            OleCheck(profile->Get_JID(&seenJID));
            *result = Variant(c.hookResult);
        });
        Hook(resource->bus.Get(), kDisconnect, &journal);

        // Twice: a vetoed or failed attempt leaves the session ready for the next.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Without this the disconnect of the first attempt would satisfy the wait for the
            // second.
            journal.clear();
            EXPECT_EQ(session->Connect(Profile()), c.connectResult);
            EXPECT_EQ(seenJID, u"alice@example.org");
            if (c.disconnectFires) {
                ASSERT_TRUE(loop.PumpUntil([&] { return Fired(journal, kDisconnect); }, std::chrono::seconds(10)));
            }
            // In the vetoed case nothing is waited for, so the loop is run once here; a disconnect
            // event left in the queue would otherwise go unseen.
            Pump();
            EXPECT_EQ(Fired(journal, kDisconnect), c.disconnectFires);
            TVxXMPPSessionState state = XMPPssConnected;
            ASSERT_EQ(session->Get_SessionState(&state), S_OK);
            EXPECT_EQ(state, XMPPssDisconnect);
        }
    }
    EXPECT_EQ(plugin->UnLoad(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectOutcomeTest,
                         testing::Values(ConnectCase{"Vetoed", -1, MakeHResult(0xFFFFFFFF), false},
                                         ConnectCase{"Refused", 0, S_OK, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PluginHostTest, SessionMembersBeforeALogin)
{
    ComPtr<IVxPlugin> plugin = CreatePlugin(kPlugin());
    ASSERT_EQ(plugin->Load(resource.Get()), S_OK);
    {
        ComPtr<IVxXMPPSession> s = FindSession(resource->registry.Get());
        ASSERT_TRUE(s);
        // Not empty at first, so the check after the loop shows that the refused SendIQ cleared
        // its result.
        WideString text = u"stale";
        ComPtr<IVxXMPPService> service;
        ComPtr<IVxXMPPVCard> vcard;
        ComPtr<IVxXMPPClientInfo> clientInfo;
        ComPtr<IVxXMPPRosterItem> user;
        ComPtr<IVxXMPPRoster> roster;
        ComPtr<IVxXMPPChat> chat;
        // The calls are only stored here and run in the loop below, all on the same session. They
        // capture by reference, so the variables above hold what the calls left when the loop is
        // done.
        const struct {
            const char* member;
            std::function<HRESULT()> call;
            HRESULT expected;
        } cases[] = {
            {"Disconnect", [&] { return s->Disconnect(); }, kNotConnected},
            {"UnRegister", [&] { return s->UnRegister(); }, kNotConnected},
            {"ChangePass", [&] { return s->ChangePass(u"a", u"b"); }, kNotConnected},
            {"Send", [&] { return s->Send(u"<presence/>"); }, kNotConnected},
            {"QueryServices", [&] { return s->QueryServices(u"example.org", u"", service.ReleaseAndGetAddressOf()); },
             kNotConnected},
            {"SendIQ", [&] { return s->SendIQ(u"example.org", u"", XMPPiqGet, u"<query/>", VARIANT_TRUE, &text); },
             kNotConnected},
            {"User", [&] { return s->Get_User(user.ReleaseAndGetAddressOf()); }, kNotConnected},
            {"Roster", [&] { return s->Get_Roster(roster.ReleaseAndGetAddressOf()); }, kNotConnected},
            {"Chat", [&] { return s->Get_Chat(chat.ReleaseAndGetAddressOf()); }, kNotConnected},
            {"QueryVCard", [&] { return s->QueryVCard(u"bob@example.org", vcard.ReleaseAndGetAddressOf()); },
             kNotConnected},
            {"QueryClientInfo",
             [&] { return s->QueryClientInfo(u"bob@example.org/x", clientInfo.ReleaseAndGetAddressOf()); },
             kNotConnected},
            {"SetClientInfo", [&] { return s->SetClientInfo(u"kelvo", u"0.1", 0); }, S_OK},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.member);
            EXPECT_EQ(c.call(), c.expected);
            // The one call that succeeds, SetClientInfo, is left out, as it has no error to
            // describe.
            if (Failed(c.expected)) {
                // Error information about the session's interface, found in the module's type library.
                ComPtr<IErrorInfo> error = GetErrorInfo();
                ASSERT_TRUE(error);
                GUID guid{};
                error->GetGUID(&guid);
                EXPECT_EQ(guid, IVxXMPPSession::iid);
            }
        }
        EXPECT_TRUE(text.empty());
        EXPECT_FALSE(service || vcard || clientInfo || user || roster || chat);

        // Before the first login there are no per-login objects and no TLS.
        ASSERT_EQ(s->Get_Service(service.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_FALSE(service);
        ComPtr<IVxXMPPBookmarkList> bookmarks;
        ComPtr<IVxXMPPFileTransfer> files;
        ComPtr<IVxXMPPPrivacy> privacy;
        ComPtr<IVxJingleManager> jingle;
        ComPtr<IVxXMPPVNCService> vnc;
        EXPECT_EQ(s->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(s->Get_FileTransfer(files.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(s->Get_Privacy(privacy.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(s->Get_JingleManager(jingle.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(s->Get_VNCService(vnc.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_FALSE(bookmarks || files || privacy || jingle || vnc);
        // Starts as true, so that an untouched value does not pass for "no TLS".
        WordBool ssl = VARIANT_TRUE;
        EXPECT_EQ(s->Get_IsSSL(&ssl), S_OK);
        EXPECT_EQ(ssl, VARIANT_FALSE);
        double serverTime = 0;
        EXPECT_EQ(s->Get_ServerTime(&serverTime), S_OK);
        // An automation date counts days from 30 December 1899, with the time of day as the
        // fraction. The bound only tells a real present-day date from zero or some other unit.
        EXPECT_GT(serverTime, 45000.0); // local time: a date after 2023

        // Through automation, by the names of the module's type library.
        ComPtr<IDispatch> disp = s.As<IDispatch>();
        // The name is resolved at run time through the object's dispatch interface, so this also
        // covers the module's type information.
        EXPECT_EQ(DispatchInvokeByName(disp.Get(), u"SessionState", {}, DISPATCH_PROPERTYGET).ToInt32(),
                  XMPPssDisconnect);
    }
    EXPECT_EQ(plugin->UnLoad(), S_OK);
}

TEST_F(PluginHostTest, AFailedLoadLeavesNothingBehind)
{
    ComPtr<IVxPlugin> plugin = CreatePlugin(kPlugin());
    // The bus is still handed out, so the load gets under way and fails only when it asks for the
    // registry; that code must come back from Load unchanged.
    resource->registryFailure = E_ACCESSDENIED;
    EXPECT_EQ(plugin->Load(resource.Get()), E_ACCESSDENIED);
    // The resource is uninstalled again and the session made for it is gone.
    EXPECT_EQ(resource->RefCount(), 1);
    // Starts at -1, so the 0 below was really written. The registry is read directly from the
    // resource, where the failure set above does not apply.
    std::int32_t count = -1;
    EXPECT_FALSE(FindSession(resource->registry.Get(), &count));
    EXPECT_EQ(count, 0);

    // The same plugin loads with a working resource afterwards.
    auto good = MakeCom<THostResource>();
    // A resource of its own, with an empty registry, so the session found next can come only from
    // this load.
    ASSERT_EQ(plugin->Load(good.Get()), S_OK);
    EXPECT_TRUE(FindSession(good->registry.Get()));
    ASSERT_EQ(plugin->UnLoad(), S_OK);
    EXPECT_EQ(good->RefCount(), 1);
    plugin = nullptr;
    // After a failed and a successful load, releasing the plugin must leave nothing of the module
    // in use.
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// A host without a loop of its own: the library makes the loop at load and
// ends it at unload.
TEST(ApplicationObjectTest, CreatingLoadsAndReleasingUnloads)
{
    // A precondition: with a loop already on this thread, the later checks could not tell whether
    // the library made one.
    ASSERT_EQ(MessageLoop::Current(), nullptr);
    ASSERT_EQ(RegisterServer(kPlugin()), S_OK);
    // Creating the object is all a host does here; there is no Load call and no resource to hand
    // over, so the bus and the session are asked from the object.
    ComPtr<IDispatch> appDisp = CreateOleObject(u"VxREZAVozrary.CoVxXMPPApplication");
    ComPtr<IVxXMPPApplication> app = appDisp.As<IVxXMPPApplication>();
    ASSERT_TRUE(app);
    ASSERT_NE(MessageLoop::Current(), nullptr);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    // Declared outside the block, so it outlives the sink that writes to it.
    std::vector<TFired> journal;
    {
        ComPtr<IVxXMPPSession> session;
        ASSERT_EQ(app->Get_XMPPSession(session.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(session);
        // The same session through automation.
        const Variant bySession = DispatchInvokeByName(appDisp.Get(), u"XMPPSession", {}, DISPATCH_PROPERTYGET);
        // Compares the identity of the objects, since the two pointers may be of different
        // interfaces and need not be equal.
        EXPECT_TRUE(SameObject(bySession.ToUnknown().Get(), session.Get()));

        ComPtr<IVxEventDispatch> bus;
        ASSERT_EQ(app->Get_EventDispatch(bus.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(bus);
        const std::int32_t hook = Hook(bus.Get(), kDisconnect, &journal);
        EXPECT_EQ(session->Connect(Profile()), S_OK);
        // This is the library's own loop. The test runs it, because the end of the attempt is
        // delivered through it.
        ASSERT_TRUE(MessageLoop::Current()->PumpUntil([&] { return Fired(journal, kDisconnect); },
                                                      std::chrono::seconds(10)));
        EXPECT_EQ(journal.back().wParam.ToInt32(), 0);
        // Takes the sink off the bus while the journal still exists. The block then ends and
        // releases the session and the bus before the application object goes.
        EXPECT_EQ(bus->UnHookEvent(hook), S_OK);
    }

    // Both pointers refer to the application object, and only the release of the second one ends
    // it. There is no UnLoad to call: the two checks below show that this release alone freed the
    // module and removed its loop.
    app = nullptr;
    appDisp = nullptr;
    EXPECT_EQ(CanUnloadNow(), S_OK);
    EXPECT_EQ(MessageLoop::Current(), nullptr);
}
