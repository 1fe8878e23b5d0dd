/*
 * Describes three transfer interfaces to automation as compile-time data. Each member table binds
 * a name and a dispatch id to an interface method, and a TypeDesc joins the table to the
 * interface's name and iid. In these tables methods are numbered from 1001 and properties from
 * 2001.
 */
#include "REZAVoz/transfer/TransferTypeInfo.h"

#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

constexpr MemberDesc kFileTransfer[] = {
    VxMethod<&IVxXMPPFileTransfer::Send>(u"Send", 1001),
    VxMethod<&IVxXMPPFileTransfer::Publish>(u"Publish", 1002),
    VxMethod<&IVxXMPPFileTransfer::Request>(u"Request", 1003),
};

// The properties of an offer have getters only, so automation callers can read them but not assign
// them.
constexpr MemberDesc kFileTransferRecv[] = {
    VxMethod<&IVxXMPPFileTransferRecv::Accept>(u"Accept", 1001),
    VxMethod<&IVxXMPPFileTransferRecv::AcceptToStream>(u"AcceptToStream", 1002),
    VxMethod<&IVxXMPPFileTransferRecv::Deny>(u"Deny", 1003),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_FromJID>(u"FromJID", 2001),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_SessionID>(u"SessionID", 2002),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_FileName>(u"FileName", 2003),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_Comment>(u"Comment", 2004),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_ModifyDate>(u"ModifyDate", 2005),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_HashCode>(u"HashCode", 2006),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_MimeType>(u"MimeType", 2007),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_FileSize>(u"FileSize", 2008),
    VxPropGet<&IVxXMPPFileTransferRecv::Get_FileSize32>(u"FileSize32", 2009),
};

// A writable property takes two entries, a getter and a putter, with the same name and id, as
// automation tells them apart by the kind of call. State has only a getter. The ids need not be
// contiguous: 2003 and 2005 don't occur.
constexpr MemberDesc kByteStreamSend[] = {
    VxMethod<&IVxXMPPByteStreamSend::Connect>(u"Connect", 1001),
    VxMethod<&IVxXMPPByteStreamSend::Disconnect>(u"Disconnect", 1002),
    VxMethod<&IVxXMPPByteStreamSend::Send>(u"Send", 1003),
    VxMethod<&IVxXMPPByteStreamSend::Recv>(u"Recv", 1004),
    VxPropGet<&IVxXMPPByteStreamSend::Get_TargetJID>(u"TargetJID", 2001),
    VxPropPut<&IVxXMPPByteStreamSend::Set_TargetJID>(u"TargetJID", 2001),
    VxPropGet<&IVxXMPPByteStreamSend::Get_State>(u"State", 2002),
    VxPropGet<&IVxXMPPByteStreamSend::Get_Mode>(u"Mode", 2004),
    VxPropPut<&IVxXMPPByteStreamSend::Set_Mode>(u"Mode", 2004),
    VxPropGet<&IVxXMPPByteStreamSend::Get_Proxy>(u"Proxy", 2006),
    VxPropPut<&IVxXMPPByteStreamSend::Set_Proxy>(u"Proxy", 2006),
};

} // namespace

// A namespace-scope constant has internal linkage unless declared extern, and other files reach
// these through the header. Being constexpr, they are ready before any dynamic initialisation
// runs.
extern constexpr TypeDesc kTypeIVxXMPPByteStreamSend{TypeKind::Dispatch, u"IVxXMPPByteStreamSend",
                                                     IVxXMPPByteStreamSend::iid, kByteStreamSend, {}};
extern constexpr TypeDesc kTypeIVxXMPPFileTransfer{TypeKind::Dispatch, u"IVxXMPPFileTransfer",
                                                   IVxXMPPFileTransfer::iid, kFileTransfer, {}};
// Name, iid and table must belong to the same interface; a table of another interface would still
// compile here.
extern constexpr TypeDesc kTypeIVxXMPPFileTransferRecv{TypeKind::Dispatch, u"IVxXMPPFileTransferRecv",
                                                       IVxXMPPFileTransferRecv::iid, kFileTransferRecv, {}};

} // namespace vx
