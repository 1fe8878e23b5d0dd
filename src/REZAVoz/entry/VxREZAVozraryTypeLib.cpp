// Member tables of the library's interfaces and the type library they form.
#include "REZAVoz/entry/VxREZAVozrary.h"

#include "REZAVoz/assistance/AssistanceTypeInfo.h"
#include "REZAVoz/jingle2/JingleTypeInfo.h"
#include "REZAVoz/transfer/TransferTypeInfo.h"

#include "platform/disp/MemberTable.h"
#include "platform/disp/TypeLibrary.h"

namespace vx {

namespace {

constexpr MemberDesc kIVxXMPPSession[] = {
    VxMethod<&IVxXMPPSession::Connect>(u"Connect", 0x3E9),
    VxMethod<&IVxXMPPSession::Disconnect>(u"Disconnect", 0x3EA),
    VxMethod<&IVxXMPPSession::Register>(u"Register", 0x3EB),
    VxMethod<&IVxXMPPSession::UnRegister>(u"UnRegister", 0x3EC),
    VxMethod<&IVxXMPPSession::ChangePass>(u"ChangePass", 0x3EE),
    VxMethod<&IVxXMPPSession::Send>(u"Send", 0x3EF),
    VxMethod<&IVxXMPPSession::QueryServices>(u"QueryServices", 0x3F0),
    VxMethod<&IVxXMPPSession::QueryVCard>(u"QueryVCard", 0x3F1),
    VxMethod<&IVxXMPPSession::QueryClientInfo>(u"QueryClientInfo", 0x3F2),
    VxMethod<&IVxXMPPSession::SetClientInfo>(u"SetClientInfo", 0x3F3),
    VxMethod<&IVxXMPPSession::SendIQ>(u"SendIQ", 0x3F4),
    VxPropGet<&IVxXMPPSession::Get_User>(u"User", 0x7D1),
    VxPropGet<&IVxXMPPSession::Get_IsSSL>(u"IsSSL", 0x7D3),
    VxPropGet<&IVxXMPPSession::Get_Roster>(u"Roster", 0x7D6),
    VxPropGet<&IVxXMPPSession::Get_Chat>(u"Chat", 0x7D7),
    VxPropGet<&IVxXMPPSession::Get_Service>(u"Service", 0x7D8),
    VxPropGet<&IVxXMPPSession::Get_SessionState>(u"SessionState", 0x7D9),
    VxPropGet<&IVxXMPPSession::Get_Bookmarks>(u"Bookmarks", 0x7DA),
    VxPropGet<&IVxXMPPSession::Get_FileTransfer>(u"FileTransfer", 0x7DC),
    VxPropGet<&IVxXMPPSession::Get_Privacy>(u"Privacy", 0x7DD),
    VxPropGet<&IVxXMPPSession::Get_JingleManager>(u"JingleManager", 0x7DE),
    VxPropGet<&IVxXMPPSession::Get_ServerTime>(u"ServerTime", 0x7DF),
    VxPropGet<&IVxXMPPSession::Get_VNCService>(u"VNCService", 0x7E0),
};

constexpr MemberDesc kIVxXMPPApplication[] = {
    VxPropGet<&IVxXMPPApplication::Get_XMPPSession>(u"XMPPSession", 2001),
    VxPropGet<&IVxXMPPApplication::Get_EventDispatch>(u"EventDispatch", 2002),
};

constexpr ImplTypeDesc kCoVxREZAVoz[] = {{IVxPlugin::iid, true, false}};
constexpr ImplTypeDesc kCoVxXMPPApplication[] = {{IVxXMPPApplication::iid, true, false}};

constexpr TypeDesc kTypes[] = {
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPSession", IVxXMPPSession::iid, kIVxXMPPSession, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxXMPPApplication", IVxXMPPApplication::iid, kIVxXMPPApplication, {}},
    TypeDesc{TypeKind::CoClass, u"CoVxREZAVoz", CLSID_CoVxREZAVoz, {}, kCoVxREZAVoz},
    TypeDesc{TypeKind::CoClass, u"CoVxXMPPApplication", CLSID_CoVxXMPPApplication, {}, kCoVxXMPPApplication},
};

// The media, transfer and assistance objects describe their own interfaces.
constexpr const TypeDesc* kTypeList[] = {
    &kTypes[0], &kTypes[1], &kTypes[2], &kTypes[3],
    &kTypeIVxXMPPFileTransfer, &kTypeIVxXMPPFileTransferRecv,
    &kTypeIVxXMPPVNCService, &kTypeIVxXMPPVNCServer, &kTypeIVxXMPPVNCClient,
    &kTypeIVxJingleManager, &kTypeIVxJingleSession,
};

constexpr TypeLibDesc kVxREZAVozrary{u"VxREZAVozrary", LIBID_VxREZAVozrary, VxREZAVozrary_MajorVersion,
                                     VxREZAVozrary_MinorVersion, kTypeList};

} // namespace

ITypeLib* VxREZAVozraryTypeLibrary() { return StaticTypeLib(kVxREZAVozrary); }

} // namespace vx
