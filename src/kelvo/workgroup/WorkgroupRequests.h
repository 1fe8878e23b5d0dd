// The sending half of workgroups and apps: the requests a workgroup or apps
// view makes of the organisation's services. Each sends nothing while the
// session is not connected. Main thread only; the list queries ask the
// service what it offers first and wait for that answer.
#pragma once

#include "kelvo/workgroup/WorkgroupViews.h"

namespace vx::host {

// Clears the view; when "workgroup." + DefaultDomain offers the workgroup
// protocol, asks it for its workgroups (they arrive as "/xmpp/event/workgroup/list").
void QueryWorkgroups(TVxWorkgroupTree& view);
// The agent joins or leaves the queue of the node's workgroup (an invalid
// node: the view's selected one) and its room, when the node has one. A
// hidden user's join is refused with a message: the queue would not see it.
void JoinWorkgroup(TVxWorkgroupTree& view, const QModelIndex& node = {});
// What a hidden user's join says.
inline constexpr const char16_t* kWorkgroupWhileHiddenText =
    u"You are hidden. A workgroup sees its agents only while they are visible: change your status to join it.";
void LeaveWorkgroup(TVxWorkgroupTree& view, const QModelIndex& node = {});
// Clears the view; when "apps." + DefaultDomain offers the apps protocol,
// asks it for its apps (they arrive as "/xmpp/event/apps/list").
void QueryApps(TVxAppsTree& view);
// Starts the first app item named "mobilemessage"; with "passwdset" "yes"
// the login password goes along as its certificate.
void InvokeMobileMessageApp(TVxAppsTree& view);

} // namespace vx::host
