/*
 * Describes the three remote-assistance interfaces to automation as compile-time tables. Each
 * member entry ties an interface method to a name and a number, and a TypeDesc joins one such
 * table with its interface's name and iid. Code elsewhere reaches only the three TypeDesc objects,
 * since the tables have internal linkage.
 */
#include "REZAVoz/assistance/AssistanceTypeInfo.h"

#include "REZAVoz/assistance/AssistanceTypes.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

constexpr MemberDesc kService[] = {
    VxMethod<&IVxXMPPVNCService::Start>(u"Start", 1001),
};

// Numbers belong to one interface and don't carry over: Terminate is 1002 here but 1005 in
// kClient, and State is 2001 here but 2004 there.
constexpr MemberDesc kServer[] = {
    VxMethod<&IVxXMPPVNCServer::Terminate>(u"Terminate", 1002),
    VxMethod<&IVxXMPPVNCServer::StartControl>(u"StartControl", 1003),
    VxMethod<&IVxXMPPVNCServer::StopControl>(u"StopControl", 1004),
    VxPropGet<&IVxXMPPVNCServer::Get_State>(u"State", 2001),
    VxPropGet<&IVxXMPPVNCServer::Get_Controled>(u"Controled", 2002),
    VxPropGet<&IVxXMPPVNCServer::Get_JID>(u"JID", 2003),
};

constexpr MemberDesc kClient[] = {
    VxMethod<&IVxXMPPVNCClient::Accept>(u"Accept", 1001),
    VxMethod<&IVxXMPPVNCClient::Deny>(u"Deny", 1002),
    VxMethod<&IVxXMPPVNCClient::RequestControl>(u"RequestControl", 1003),
    VxMethod<&IVxXMPPVNCClient::StopControl>(u"StopControl", 1004),
    VxMethod<&IVxXMPPVNCClient::Terminate>(u"Terminate", 1005),
    VxPropGet<&IVxXMPPVNCClient::Get_JID>(u"JID", 2001),
    VxPropGet<&IVxXMPPVNCClient::Get_Width>(u"Width", 2002),
    VxPropGet<&IVxXMPPVNCClient::Get_Height>(u"Height", 2003),
    VxPropGet<&IVxXMPPVNCClient::Get_State>(u"State", 2004),
    VxPropGet<&IVxXMPPVNCClient::Get_Controled>(u"Controled", 2005),
};

} // namespace

// A constexpr object at namespace scope has internal linkage by default; extern, like the header's
// declarations, makes these visible to other translation units.
extern constexpr TypeDesc kTypeIVxXMPPVNCService{TypeKind::Dispatch, u"IVxXMPPVNCService", IVxXMPPVNCService::iid,
                                                 kService, {}};
extern constexpr TypeDesc kTypeIVxXMPPVNCServer{TypeKind::Dispatch, u"IVxXMPPVNCServer", IVxXMPPVNCServer::iid,
                                                kServer, {}};
extern constexpr TypeDesc kTypeIVxXMPPVNCClient{TypeKind::Dispatch, u"IVxXMPPVNCClient", IVxXMPPVNCClient::iid,
                                                kClient, {}};

} // namespace vx
