// One login with the program's face parts, for the picture tests and the
// benchmark: the program's folders, configuration, Qt-driven loop, the real
// library through the plugin manager, the face store, publishing and loader,
// and the main window's row for announced Jingle sessions. Main thread only;
// one per process (the parts are the program's globals).
#pragma once

#include "Components/VxComponent/VxNSHandler.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/FaceServices.h"
#include "kelvo/facesloader/NamespaceLoader.h"
#include "kelvo/plugins/PluginManager.h"
#include "platform/com/ClassRegistry.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"
#include "support/PlaceModule.h"
#include "support/XmppServer.h"

#include <QColor>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace vxtest {

using namespace vx;
using namespace vx::host;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One side: the program's folders, configuration, Qt-driven loop, plugins
// (the real library) and face parts, logged in as a harness account (none:
// not logged in).
class FacesSide {
public:
    explicit FacesSide(const char* user)
    {
        ClassRegistry::Instance();
        const fs::path program = dir.Path() / "program";
        fs::create_directories(program / "Plugins");
        fs::create_symlink(BinDir() / "sharbox.so", program / "sharbox.so");
        PlaceModule(BinDir() / "Plugins" / "VxREZAVoz.so", program / "Plugins" / "VxREZAVoz.so");
        InitFolders(program, dir.Path() / "data" / "kelvo");
        CreateGlobalConfigData();
        manager = std::make_unique<TVxPluginManager>();
        session = GetXMPPSession();
        CreateFaceServices();
        InstallNamespaceLoader();
        RegisterXmppNamespaceHandler();
        // The main window's row: a picture request takes its session, the rest is journalled here.
        initiates = MakeCom<Sink>([this](const Variant& w, const Variant& l) {
            const ComPtr<IVxJingleSession> s = l.ToInterface<IVxJingleSession>();
            WideString sid;
            if (s)
                s->Get_SessionID(&sid);
            initiated.push_back(sid);
            if (!AttachFaceSession(l) && s) {
                unattached.push_back(sid);
                s->Terminate();
            }
            (void)w;
        });
        initiateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_INITIATE, initiates.Get());

        if (!user)
            return; // the store and the loader only
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        const auto& account = server.User(user);
        TVxXMPPProfile profile;
        profile.JID = Utf8ToWide(account.jid);
        profile.Password = Utf8ToWide(account.password);
        profile.Resource = u"faces";
        profile.Host = Utf8ToWide(server.Host());
        profile.Port = server.StartTlsPort();
        if (!session || session->Connect(profile) != S_OK)
            return;
        Pump([&] { return State() != XMPPssConnecting; }, 20s);
        if (State() == XMPPssConnected) {
            OleCheck(session->Send(u"<presence/>"));
            fullJid = profile.JID + u"/faces";
        }
    }
    ~FacesSide()
    {
        UnHookEvent(initiateHook);
        if (session && State() == XMPPssConnected) {
            (void)session->Disconnect();
            Pump([&] { return State() == XMPPssDisconnect; }, 20s);
        }
        UnregisterXmppNamespaceHandler();
        NamespaceLoaderClass = nullptr;
        FreeFaceServices();
        session.Reset();
        manager.reset();
        FreeGlobalConfigData();
        ClearFolders();
    }

    TVxXMPPSessionState State()
    {
        TVxXMPPSessionState state = XMPPssDisconnecting;
        OleCheck(session->Get_SessionState(&state));
        return state;
    }
    // Qt's loop and the library's together, in short slices (worker threads
    // change state without waking the loop).
    static bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            MessageLoop::Current()->PumpUntil(done, 20ms);
        }
        return true;
    }
    ComPtr<IVxJingleManager> Jingle()
    {
        ComPtr<IVxJingleManager> jingle;
        OleCheck(session->Get_JingleManager(jingle.ReleaseAndGetAddressOf()));
        return jingle;
    }

    // Sends `to` a chat message showing the pictures, through the library's
    // chat object as a chat window does; true when it went out.
    bool SendPictures(const WideString& to, const std::vector<WideString>& ids)
    {
        ComPtr<IVxXMPPChat> chat;
        OleCheck(session->Get_Chat(chat.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPMessage> message;
        OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
        WideString html;
        for (const WideString& id : ids)
            html += u"<img src=\"xmpp:" + fullJid + u"?recvfile;sid=" + id + u"|protocol=jingle\"/>";
        OleCheck(message->Set_ToJID(to));
        OleCheck(message->Set_MessageType(XMPPmtChat));
        OleCheck(message->Set_Body(u"pictures"));
        OleCheck(message->Set_HtmlBody(html));
        return chat->SendStructMsg(message.Get()) == S_OK;
    }

    class Sink : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
    public:
        explicit Sink(std::function<void(const Variant&, const Variant&)> f) : f_(std::move(f)) {}
        HRESULT OnEvent(std::int32_t, const Variant& w, const Variant& l, Variant*, WordBool* handled) override
        {
            *handled = VARIANT_FALSE;
            return SafeCall([&] { f_(w, l); });
        }

    private:
        std::function<void(const Variant&, const Variant&)> f_;
    };

    vxtest::TempDir dir;
    TQtLoopBackend backend;
    MessageLoop loop{backend};
    std::unique_ptr<TVxPluginManager> manager;
    ComPtr<IVxXMPPSession> session;
    ComPtr<Sink> initiates;
    std::int32_t initiateHook = 0;
    std::vector<WideString> initiated, unattached;
    WideString fullJid;
};

// A picture of 40 x 30 red pixels as a PNG file.
inline fs::path RedPicture(const fs::path& folder)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    const fs::path path = folder / "red.png";
    image.save(QString::fromStdString(path.string()), "PNG");
    return path;
}

} // namespace vxtest
