// Main thread only; the loader list is guarded for the loaders' own
// additions and removals.
#include "kelvo/faces/PublishFileCenter.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/faces/CustomFaceDatabase.h"

#include <algorithm>

namespace vx::host {

namespace {

TVxPublishFileCenter* gCenter = nullptr;

std::string Text(const WideString& text) { return WideToUtf8(text); }

// The session's peer is the picture's sender: the same bare JID, and the
// same resource when the picture's address names one.
bool IsSender(const WideString& peer, const WideString& sender)
{
    return SameJID(peer, sender, sender.find(u'/') != WideString::npos);
}

} // namespace

TVxFaceLinks SessionFaceLinks()
{
    TVxFaceLinks links;
    links.JingleManager = [] {
        ComPtr<IVxJingleManager> manager;
        if (const ComPtr<IVxXMPPSession> session = GetXMPPSession())
            (void)session->Get_JingleManager(manager.ReleaseAndGetAddressOf());
        return manager;
    };
    links.FileTransfer = [] {
        ComPtr<IVxXMPPFileTransfer> transfer;
        if (const ComPtr<IVxXMPPSession> session = GetXMPPSession())
            (void)session->Get_FileTransfer(transfer.ReleaseAndGetAddressOf());
        return transfer;
    };
    return links;
}

TVxPublishFileCenter::TVxPublishFileCenter(TVxFaceLinks links) : FLinks(std::move(links))
{
    RequestHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_REQUEST);
    TerminateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_TERMINATE);
    DisconnectHook = HookEvent(EVENT_XMPP_CORE_DISCONNECT);
    gCenter = this;
}

TVxPublishFileCenter::~TVxPublishFileCenter()
{
    if (gCenter == this)
        gCenter = nullptr;
    const std::lock_guard lock(Lock);
    for (IVxFaceRequest* loader : Loaders)
        loader->CenterGone();
    Loaders.clear();
}

TVxPublishFileCenter* PublishFileCenter() { return gCenter; }

void TVxPublishFileCenter::AddLoader(IVxFaceRequest* loader)
{
    const std::lock_guard lock(Lock);
    Loaders.push_back(loader);
}

void TVxPublishFileCenter::RemoveLoader(IVxFaceRequest* loader)
{
    const std::lock_guard lock(Lock);
    std::erase(Loaders, loader);
}

std::vector<ComPtr<IVxFaceRequest>> TVxPublishFileCenter::LoadersOf(const WideString& sid) const
{
    std::vector<ComPtr<IVxFaceRequest>> found;
    const std::lock_guard lock(Lock);
    for (IVxFaceRequest* loader : Loaders)
        if (loader->Sid() == sid)
            found.emplace_back(loader);
    return found;
}

IVxFaceRequest* TVxPublishFileCenter::FindPendingRequest(const WideString& sid) const
{
    const std::lock_guard lock(Lock);
    for (IVxFaceRequest* loader : Loaders)
        if (loader->Sid() == sid && loader->IsWaiting())
            return loader;
    return nullptr;
}

IVxFaceRequest* TVxPublishFileCenter::FindFetching(const WideString& sid, const IVxFaceRequest* other) const
{
    const std::lock_guard lock(Lock);
    for (IVxFaceRequest* loader : Loaders)
        if (loader != other && loader->Sid() == sid && loader->IsFetching())
            return loader;
    return nullptr;
}

void TVxPublishFileCenter::FetchEnded(const WideString& sid, bool stored, IVxFaceRequest* leader, bool handOver)
{
    for (const ComPtr<IVxFaceRequest>& loader : LoadersOf(sid)) {
        if (loader.Get() == leader)
            continue;
        if (handOver) {
            loader->TakeOver();
            if (loader->IsWaiting())
                return; // the others follow it now
        } else {
            loader->FetchEnded(stored);
        }
    }
}

bool TVxPublishFileCenter::AttachJingleSession(IUnknown* session)
{
    ComPtr<IVxJingleFileSession> file;
    ComPtr<IVxJingleSession> jingle;
    if (!session || Failed(session->QueryInterface(IVxJingleFileSession::iid, reinterpret_cast<void**>(file.ReleaseAndGetAddressOf()))) ||
        Failed(session->QueryInterface(IVxJingleSession::iid, reinterpret_cast<void**>(jingle.ReleaseAndGetAddressOf()))))
        return false;
    WideString sid, peer;
    if (Failed(jingle->Get_SessionID(&sid)) || Failed(jingle->Get_JID(&peer)))
        return false;
    for (const ComPtr<IVxFaceRequest>& loader : LoadersOf(sid)) {
        if (loader->IsWaiting() && IsSender(peer, loader->Sender())) {
            loader->AttachFileSession(file.Get());
            return true;
        }
    }
    return false;
}

bool TVxPublishFileCenter::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    if (HookHandle == RequestHook) {
        try {
            Publish(wParam.ToString(), lParam.ToString());
        } catch (const std::exception& e) {
            DebugMsg(std::string("publishing a picture failed: ") + e.what());
        }
    } else if (HookHandle == TerminateHook) {
        // Only an ended session leaves: several may serve the same picture.
        const WideString sid = lParam.ToString();
        std::erase_if(Sessions, [&](const ComPtr<IVxJingleSession>& session) {
            WideString id;
            TVxJingleSessionState state = XMPPJssInitiate;
            return Succeeded(session->Get_SessionID(&id)) && id == sid && Succeeded(session->Get_State(&state)) &&
                   state == XMPPJssTerminate;
        });
    } else if (HookHandle == DisconnectHook) {
        Sessions.clear();
    }
    return false;
}

void TVxPublishFileCenter::Publish(const WideString& requester, const WideString& id)
{
    TVxCustomFaceDatabase* database = CustomFaceDatabase();
    const std::string path = database ? database->FindFace(id) : std::string();
    if (requester.empty() || path.empty()) {
        // No session for a picture that is not here, nor for a name that could leave the store.
        DebugMsg("a request from " + Text(requester) + " for a picture that is not here: " + Text(id));
        return;
    }
    const ComPtr<IVxJingleManager> manager = FLinks.JingleManager ? FLinks.JingleManager() : nullptr;
    if (!manager)
        return;
    ComPtr<IVxJingleSession> session;
    OleCheck(manager->New(requester, XMPPJstFile, session.ReleaseAndGetAddressOf()));
    const ComPtr<IVxJingleFileSession> file = session ? session.As<IVxJingleFileSession>() : nullptr;
    if (!file)
        return;
    OleCheck(session->Set_SessionID(id));
    OleCheck(file->Init(Utf8ToWide(path)));
    OleCheck(session->Start());
    Sessions.push_back(session);
}

} // namespace vx::host
