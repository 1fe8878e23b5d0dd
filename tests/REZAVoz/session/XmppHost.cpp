/*
 * Runs the plugin library inside a test process. A resource object carries the bus, the registry
 * and the configuration folder; the constructors obtain the plugin through its registered class or
 * through the class factory of a copied library, and Start loads it with that resource and then
 * looks the session up in the same registry. Sinks hooked on the bus append to one shared journal,
 * which Fired filters and WaitFor polls. Login, Logout and WaitFor wait by pumping the current
 * thread's message loop. Teardown reverses the start: log out, release the session, unload,
 * release the plugin.
 */
#include "REZAVoz/session/XmppHost.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include "platform/com/ComCreate.h"
#include "platform/com/ModuleLoader.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

using namespace vx;

namespace vxtest {

namespace {

class TEventSink : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    TEventSink(std::u16string path, std::vector<TFired>* journal, XmppHost::Action action)
        : path_(std::move(path)), journal_(journal), action_(std::move(action)) {}

    HRESULT OnEvent(std::int32_t, const Variant& w, const Variant& l, Variant* result, WordBool* handled) override
    {
        return SafeCall([&] {
            journal_->push_back({path_, w, l});
            // The firing is in the journal before the action runs, so an action that reads the
            // journal finds its own event there.
            if (action_)
                action_(w, result);
            *handled = VARIANT_FALSE;
        });
    }

private:
    std::u16string path_;
    // Not owned: it points at the host's journal, which the host declares ahead of resource_ and
    // so destroys after its own reference to the bus is gone.
    std::vector<TFired>* journal_;
    XmppHost::Action action_;
};

} // namespace

// The host's plugin resource: its own bus and registry, a configuration folder.
class XmppHost::Resource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    explicit Resource(WideString config) : config_(std::move(config)) {}
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();

    HRESULT Get_EventDispatch(IVxEventDispatch** result) override
    {
        return ComPtr<IVxEventDispatch>(bus).CopyTo(result);
    }
    HRESULT Get_ServiceManager(IVxServiceManager** result) override
    {
        return ComPtr<IVxServiceManager>(registry).CopyTo(result);
    }
    // Answers success with a null pointer, so the plugin under test has to manage without this
    // object.
    HRESULT Get_ConfigData(IVxConfigData** result) override
    {
        *result = nullptr;
        return S_OK;
    }
    HRESULT Get_FrameFunction(IVxFrameFunction** result) override
    {
        *result = nullptr;
        return S_OK;
    }
    // Path types other than VxptConfigData get the folder of the test binaries. Both answers end
    // in a slash, so a file name can be appended directly.
    HRESULT Get_PathInfo(TVxPathType type, WideString* result) override
    {
        *result = type == VxptConfigData ? config_ : Utf8ToWide(BinDir().string() + "/");
        return S_OK;
    }

private:
    WideString config_;
};

XmppHost::XmppHost()
{
    resource_ = MakeCom<Resource>(Utf8ToWide(config_.Path().string() + "/"));
    // The next step creates the class by name, which needs the library registered first.
    OleCheck(RegisterServer(BinDir() / "Plugins" / "VxREZAVoz.so"));
    Start(CreateOleObject(u"VxREZAVozrary.CoVxREZAVoz").As<IVxPlugin>());
}

XmppHost::XmppHost(const std::filesystem::path& copyAs)
{
    resource_ = MakeCom<Resource>(Utf8ToWide(config_.Path().string() + "/"));
    // A file that already stands at copyAs is kept and loaded as it is, so a stale copy from an
    // earlier build would be the one tested.
    std::filesystem::copy_file(BinDir() / "Plugins" / "VxREZAVoz.so", copyAs,
                               std::filesystem::copy_options::skip_existing);
    // The factory is taken from the copy's own export rather than by class name, because the
    // registered name does not lead to this file.
    const auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(ModuleLoader::Instance().Symbol(copyAs, "DllGetClassObject"));
    if (!getClassObject)
        throw Exception("cannot load " + copyAs.string() + ": " + ModuleLoader::Instance().LastError());
    ComPtr<IClassFactory> factory;
    OleCheck(getClassObject(&CLSID_CoVxREZAVoz, &IClassFactory::iid,
                            reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())));
    ComPtr<IVxPlugin> plugin;
    OleCheck(factory->CreateInstance(nullptr, IVxPlugin::iid, reinterpret_cast<void**>(plugin.ReleaseAndGetAddressOf())));
    Start(std::move(plugin));
}

void XmppHost::Start(ComPtr<IVxPlugin> plugin)
{
    plugin_ = std::move(plugin);
    if (!plugin_)
        throw Exception("the plugin class does not implement IVxPlugin");
    OleCheck(plugin_->Load(resource_.Get()));
    // As the program's plugin manager does: the entry for the user's hand
    // is taken once, right after the load.
    if (const ComPtr<IVxXMPPHandEntrySource> source = plugin_.As<IVxXMPPHandEntrySource>())
        (void)source->TakeHandEntry(hand_.ReleaseAndGetAddressOf());
    // The lookup has to follow Load: the registry is a fresh one that belongs to this host, and
    // the plugin receives it through the resource.
    ComPtr<IVxService> service;
    OleCheck(resource_->registry->Get_DefaultService(u"/service/protocol/xmpp", service.ReleaseAndGetAddressOf()));
    session_ = service.As<IVxXMPPSession>();
    if (!session_)
        throw Exception("the service does not implement IVxXMPPSession");
}

XmppHost::~XmppHost()
{
    // The session reference is dropped before UnLoad so that this member does not keep a session
    // alive past the unload.
    if (session_) {
        Logout();
        session_ = nullptr;
    }
    EXPECT_EQ(plugin_->UnLoad(), S_OK);
    plugin_ = nullptr;
}

IVxEventDispatch* XmppHost::Bus() const { return resource_->bus.Get(); }
IVxServiceManager* XmppHost::Registry() const { return resource_->registry.Get(); }

void XmppHost::Hook(const char16_t* path, Action action)
{
    // The sink remembers its path because one journal serves all hooks; Fired later tells the
    // entries apart by it.
    auto sink = MakeCom<TEventSink>(path, &journal, std::move(action));
    std::int32_t handle = 0;
    // The handle is not kept, so the host has no way to take a hook off again.
    OleCheck(Bus()->HookEvent(path, sink.As<IDispatch>().Get(), 0, &handle));
}

void XmppHost::HookSessionEvents()
{
    for (const char16_t* path :
         {EVENT_XMPP_CORE_BEGINCONNECT, EVENT_XMPP_CORE_CONNECTRESULT, EVENT_XMPP_CORE_DISCONNECT,
          EVENT_XMPP_SENDXML, EVENT_XMPP_RECEIVEXML, EVENT_XMPP_CORE_CHANGEPASS,
          EVENT_XMPP_CORE_REGISTER, EVENT_XMPP_CONFERENCE_INVITE, EVENT_XMPP_IQOOB_RECEIVE,
          EVENT_XMPP_FILETRANSFER_RECEIVE, EVENT_XMPP_REMOTEASSISTANCE_CLIENT})
        Hook(path);
}

std::vector<TFired> XmppHost::Fired(std::u16string_view path) const
{
    std::vector<TFired> out;
    for (const TFired& f : journal)
        if (f.path == path)
            out.push_back(f);
    return out;
}

bool XmppHost::WaitFor(std::u16string_view path, std::size_t count, std::chrono::milliseconds timeout)
{
    // Firings from before the call count too. After one connect result, waiting for the next needs
    // a count of 2; a count of 1 returns true at once.
    return Pump([&] { return Fired(path).size() >= count; }, timeout);
}

bool XmppHost::Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return MessageLoop::Current()->PumpUntil(done, timeout);
}

TVxXMPPProfile XmppHost::Profile(std::string_view user, std::uint16_t port, TVxXMPPSSLType ssl)
{
    const XmppServer& server = XmppServer::Get();
    const XmppServer::Account& account = server.User(user);
    TVxXMPPProfile p;
    p.JID = Utf8ToWide(account.jid);
    p.Password = Utf8ToWide(account.password);
    p.Resource = u"kelvo";
    p.Host = Utf8ToWide(server.Host());
    p.Port = port;
    p.SSL = ssl;
    return p;
}

TVxXMPPSessionState XmppHost::State() const
{
    TVxXMPPSessionState state = XMPPssDisconnecting;
    OleCheck(session_->Get_SessionState(&state));
    return state;
}

bool XmppHost::Login(const TVxXMPPProfile& profile)
{
    // Success codes other than S_OK also count as a login that did not start.
    if (session_->Connect(profile) != S_OK)
        return false;
    // The wait ends on leaving the connecting state, whichever way that goes. Its result is
    // ignored because the state check below yields false for a refusal and a time-out alike.
    Pump([&] { return State() != XMPPssConnecting; });
    return State() == XMPPssConnected;
}

void XmppHost::Logout()
{
    // Makes a second call harmless, so the destructor can log out after a test has already done
    // so.
    if (State() == XMPPssDisconnect)
        return;
    session_->Disconnect();
    Pump([&] { return State() == XMPPssDisconnect; });
}

} // namespace vxtest
