// Main thread only.
#include "kelvo/workgroup/WorkgroupRequests.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/workgroup/WorkgroupStanzas.h"

#include <exception>

namespace vx::host {

namespace {

// The connected session, or none.
ComPtr<IVxXMPPSession> ConnectedSession()
{
    ComPtr<IVxXMPPSession> session = GetXMPPSession();
    return IsXMPPConnected(session.Get()) ? session : ComPtr<IVxXMPPSession>();
}

// A service that cannot be asked (no answer, an error) offers nothing.
bool ServiceOffers(const WideString& service, const WideString& feature)
{
    try {
        return JIDHasFeature(service, feature);
    } catch (const std::exception& e) {
        DebugMsg("workgroup: " + WideToUtf8(service) + " could not be asked for its features: " + e.what());
        return false;
    }
}

// Each request is one the user made: it leaves even while the user is hidden.
void Send(IVxXMPPSession* session, const WideString& xml) { OleCheck(SendByHand(session, xml)); }

// The node, or the selected one, when it holds a workgroup element.
QModelIndex WorkgroupNode(TVxWorkgroupTree& view, const QModelIndex& node)
{
    const QModelIndex n = node.isValid() ? node : view.GetSelectedNode();
    const TVxWorkgroupNodeData* data = view.NodeData(n);
    return data && data->Workgroup ? n : QModelIndex();
}

} // namespace

void QueryWorkgroups(TVxWorkgroupTree& view)
{
    const ComPtr<IVxXMPPSession> session = ConnectedSession();
    if (!session)
        return;
    view.Clear();
    if (ServiceOffers(WorkgroupService(), kWorkgroupNamespace))
        Send(session.Get(), WorkgroupListQuery(NextStanzaId(u"wgrp"), GetOwnJID()));
}

void JoinWorkgroup(TVxWorkgroupTree& view, const QModelIndex& node)
{
    const ComPtr<IVxXMPPSession> session = ConnectedSession();
    const QModelIndex n = WorkgroupNode(view, node);
    if (!session || !n.isValid())
        return;
    // A workgroup knows its agents by their presence, which the list that
    // hides the user holds back from everyone but rooms entered by hand: a
    // hidden user's join would join nothing. The user is told; nothing goes.
    if (UserHidden()) {
        ShowMessageBox(AppName, kWorkgroupWhileHiddenText, 2);
        return;
    }
    TVxWorkgroupNodeData* data = view.NodeData(n);
    // The room's join passes the rooms' gate as every other does.
    if (data->Room && !MayJoinRoom())
        return;
    Send(session.Get(), WorkgroupPresence(NextStanzaId(u"wgrp"), data->Workgroup->AttributeView(u"jid"), false));
    if (data->Room) {
        const THandScope hand;
        OleCheck(data->Room->Join());
    }
}

void LeaveWorkgroup(TVxWorkgroupTree& view, const QModelIndex& node)
{
    const ComPtr<IVxXMPPSession> session = ConnectedSession();
    const QModelIndex n = WorkgroupNode(view, node);
    if (!session || !n.isValid())
        return;
    TVxWorkgroupNodeData* data = view.NodeData(n);
    if (data->Room)
        OleCheck(data->Room->Leave(WideString()));
    for (const char16_t* name : {u"status", u"count", u"time"})
        data->Workgroup->setAttribute(name, u"");
    Send(session.Get(), WorkgroupPresence(NextStanzaId(u"wgrp"), data->Workgroup->AttributeView(u"jid"), true));
    view.RepaintNode(n);
}

void QueryApps(TVxAppsTree& view)
{
    const ComPtr<IVxXMPPSession> session = ConnectedSession();
    if (!session)
        return;
    view.Clear();
    if (ServiceOffers(AppsService(), AppsNamespace()))
        Send(session.Get(), AppsListQuery(NextStanzaId(u"apps"), GetOwnJID()));
}

void InvokeMobileMessageApp(TVxAppsTree& view)
{
    const ComPtr<IVxXMPPSession> session = ConnectedSession();
    if (!session)
        return;
    for (const auto& item : view.AppItems()) {
        if (item->AttributeView(u"name") != u"mobilemessage")
            continue;
        const bool withPassword = item->AttributeView(u"passwdset") == u"yes";
        Send(session.Get(), StartAppPresence(NextStanzaId(u"apps"), item->AttributeView(u"jid"),
                                             withPassword ? &LoginPassword() : nullptr));
        return;
    }
}

} // namespace vx::host
