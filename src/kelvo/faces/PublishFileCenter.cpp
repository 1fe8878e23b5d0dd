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

// The address without its resource, in lower case: the key of a recipient.
WideString RecipientKey(const WideString& jid)
{
    WideString bare = jid.substr(0, jid.find(u'/'));
    for (char16_t& c : bare)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return bare;
}

// An occupant's full address: the room's part in lower case, the nickname
// exactly (nicknames keep their case).
WideString OccupantKey(const WideString& jid)
{
    const std::size_t slash = jid.find(u'/');
    return slash == WideString::npos ? RecipientKey(jid) : RecipientKey(jid) + jid.substr(slash);
}

std::function<bool(const WideString&)>& RoomLookup()
{
    static std::function<bool(const WideString&)> lookup;
    return lookup;
}

} // namespace

void SetFaceRoomLookup(std::function<bool(const WideString& bare)> lookup) { RoomLookup() = std::move(lookup); }

std::vector<WideString> PictureIdsOfHtml(WideStringView html)
{
    constexpr WideStringView kCommand = u"?recvfile;";
    std::vector<WideString> ids;
    for (std::size_t at = html.find(kCommand); at != WideStringView::npos; at = html.find(kCommand, at + 1)) {
        // The parameters run to the end of the attribute's value.
        const std::size_t start = at + kCommand.size();
        const std::size_t end = html.find_first_of(u"\"'<> \t\r\n", start);
        WideStringView params = html.substr(start, end == WideStringView::npos ? WideStringView::npos : end - start);
        while (!params.empty()) {
            const std::size_t bar = params.find(u'|');
            const WideStringView item = params.substr(0, bar);
            if (item.substr(0, 4) == u"sid=" && item.size() > 4) {
                WideString id(item.substr(4));
                for (std::size_t amp = id.find(u"&amp;"); amp != WideString::npos; amp = id.find(u"&amp;", amp + 1))
                    id.replace(amp, 5, u"&");
                ids.push_back(std::move(id));
            }
            if (bar == WideStringView::npos)
                break;
            params.remove_prefix(bar + 1);
        }
    }
    return ids;
}

TVxFaceLinks SessionFaceLinks()
{
    TVxFaceLinks links;
    links.JingleManager = [] {
        ComPtr<IVxJingleManager> manager;
        if (const ComPtr<IVxXMPPSession> session = GetXMPPSession())
            (void)session->Get_JingleManager(manager.ReleaseAndGetAddressOf());
        return manager;
    };
    links.IsRoom = [](const WideString& bare) { return RoomLookup() && RoomLookup()(bare); };
    links.FileTransfer = [] {
        ComPtr<IVxXMPPFileTransfer> transfer;
        if (const ComPtr<IVxXMPPSession> session = GetXMPPSession())
            (void)session->Get_FileTransfer(transfer.ReleaseAndGetAddressOf());
        return transfer;
    };
    links.Visible = [] {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        return IsXMPPConnected(session.Get()) && GetOwnShow(session.Get()) != XMPPswOffline;
    };
    return links;
}

TVxPublishFileCenter::TVxPublishFileCenter(TVxFaceLinks links) : FLinks(std::move(links))
{
    RequestHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_REQUEST);
    TerminateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_TERMINATE);
    DisconnectHook = HookEvent(EVENT_XMPP_CORE_DISCONNECT);
    SentHook = HookEvent(EVENT_XMPP_MESSAGE_AFTERSEND);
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
    // A loader released last on another thread waits in its destructor for
    // this lock, whole until then; it is not taken back (nor released here,
    // where its destructor would wait for this lock).
    for (IVxFaceRequest* loader : Loaders)
        if (loader->Sid() == sid)
            if (ComPtr<IVxFaceRequest> held = LiveRef(loader))
                found.push_back(std::move(held));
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
    } else if (HookHandle == SentHook) {
        if (const ComPtr<IVxXMPPMessage> message = wParam.ToInterface<IVxXMPPMessage>())
            RecordSent(message.Get());
    }
    return false;
}

void TVxPublishFileCenter::RecordSent(IVxXMPPMessage* message)
{
    WideString to, html;
    if (!message || Failed(message->Get_ToJID(&to)) || to.empty() || Failed(message->Get_HtmlBody(&html)))
        return;
    // A private message to a room's occupant: the room's bare address is
    // every occupant's, so the picture goes to that occupant's full address.
    TVxXMPPMessageType type = XMPPmtChat;
    const bool toOccupant = to.find(u'/') != WideString::npos && Succeeded(message->Get_MessageType(&type)) &&
                            type != XMPPmtGroupChat && FLinks.IsRoom && FLinks.IsRoom(RecipientKey(to));
    const WideString key = toOccupant ? OccupantKey(to) : RecipientKey(to);
    for (WideString& id : PictureIdsOfHtml(html))
        Recipients[std::move(id)].insert(key);
}

bool TVxPublishFileCenter::WasSentTo(const WideString& id, const WideString& jid) const
{
    const auto found = Recipients.find(id);
    return found != Recipients.end() &&
           (found->second.count(RecipientKey(jid)) != 0 ||
            (jid.find(u'/') != WideString::npos && found->second.count(OccupantKey(jid)) != 0));
}

void TVxPublishFileCenter::Publish(const WideString& requester, const WideString& id)
{
    // A session would tell the requester that the user is online, and where:
    // none while the user is hidden, none to anyone the picture did not go to.
    if (!FLinks.Visible || !FLinks.Visible()) {
        DebugMsg("a request from " + Text(requester) + " for a picture while hidden or offline: " + Text(id));
        return;
    }
    if (!WasSentTo(id, requester)) {
        DebugMsg("a request from " + Text(requester) + " for a picture not sent to it: " + Text(id));
        return;
    }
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
