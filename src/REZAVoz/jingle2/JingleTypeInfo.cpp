#include "REZAVoz/jingle2/JingleTypeInfo.h"

#include "REZAVoz/jingle2/JingleTypes.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

constexpr MemberDesc kManager[] = {
    VxMethod<&IVxJingleManager::New>(u"New", 1001),
    VxMethod<&IVxJingleManager::QuerySession>(u"QuerySession", 1002),
    VxMethod<&IVxJingleManager::RequestSession>(u"RequestSession", 1003),
    VxPropGet<&IVxJingleManager::Get_Count>(u"Count", 2001),
    VxPropGet<&IVxJingleManager::Get_Items>(u"Items", 2002),
};

constexpr MemberDesc kSession[] = {
    VxMethod<&IVxJingleSession::Start>(u"Start", 1001),
    VxMethod<&IVxJingleSession::Terminate>(u"Terminate", 1002),
    VxPropGet<&IVxJingleSession::Get_State>(u"State", 2001),
    VxPropGet<&IVxJingleSession::Get_Initiator>(u"Initiator", 2002),
    VxPropGet<&IVxJingleSession::Get_Responder>(u"Responder", 2003),
    VxPropGet<&IVxJingleSession::Get_SessionID>(u"SessionID", 2004),
    VxPropPut<&IVxJingleSession::Set_SessionID>(u"SessionID", 2004),
    VxPropGet<&IVxJingleSession::Get_JID>(u"JID", 2005),
    VxPropGet<&IVxJingleSession::Get_UsedTime>(u"UsedTime", 2006),
    VxPropGet<&IVxJingleSession::Get_LastError>(u"LastError", 2007),
};

} // namespace

extern constexpr TypeDesc kTypeIVxJingleManager{TypeKind::Dispatch, u"IVxJingleManager", IVxJingleManager::iid,
                                                kManager, {}};
extern constexpr TypeDesc kTypeIVxJingleSession{TypeKind::Dispatch, u"IVxJingleSession", IVxJingleSession::iid,
                                                kSession, {}};

} // namespace vx
