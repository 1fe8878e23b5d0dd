#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/transfer/TransferNames.h"

namespace vx {

TVxXMPPFileTransferRecv::TVxXMPPFileTransferRecv() : FSession(MainSession) {}

TVxXMPPFileTransferRecv::TVxXMPPFileTransferRecv(TJabberSessionLink& session) : FSession(&session) {}

HRESULT TVxXMPPFileTransferRecv::Accept(const WideString&, std::int64_t, std::int64_t, IVxAsynchronous** result)
{
    if (result)
        *result = nullptr;
    return E_NOTIMPL;
}

HRESULT TVxXMPPFileTransferRecv::AcceptToStream(IVxStream*, std::int64_t, std::int64_t, IVxAsynchronous** result)
{
    if (result)
        *result = nullptr;
    return E_NOTIMPL;
}

HRESULT TVxXMPPFileTransferRecv::Deny()
{
    return SafeCall([&] {
        if (!FSession || !FSession->GetActive())
            return;
        TXMLTag answer(u"iq");
        answer.setAttribute(u"type", u"error");
        answer.setAttribute(u"id", FPacketID);
        answer.setAttribute(u"to", FFromJID);
        answer.AddTag(u"query");
        TXMLTag* error = answer.AddBasicTag(u"error", u"Declined");
        error->setAttribute(u"code", u"403");
        FSession->SendElement(answer);
    });
}

HRESULT TVxXMPPFileTransferRecv::Get_FromJID(WideString* result) { return SafeCall([&] { *result = FFromJID; }); }
HRESULT TVxXMPPFileTransferRecv::Get_SessionID(WideString* result) { return SafeCall([&] { *result = FSessionID; }); }
HRESULT TVxXMPPFileTransferRecv::Get_FileName(WideString* result) { return SafeCall([&] { *result = FFileName; }); }
HRESULT TVxXMPPFileTransferRecv::Get_Comment(WideString* result) { return SafeCall([&] { *result = FComment; }); }
HRESULT TVxXMPPFileTransferRecv::Get_ModifyDate(double* result) { return SafeCall([&] { *result = FModifyDate; }); }
HRESULT TVxXMPPFileTransferRecv::Get_HashCode(WideString* result) { return SafeCall([&] { *result = FHashCode; }); }
HRESULT TVxXMPPFileTransferRecv::Get_MimeType(WideString* result) { return SafeCall([&] { *result = FMimeType; }); }
HRESULT TVxXMPPFileTransferRecv::Get_FileSize(std::int64_t* result) { return SafeCall([&] { *result = FFileSize; }); }

HRESULT TVxXMPPFileTransferRecv::Get_FileSize32(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(static_cast<std::uint32_t>(FFileSize)); });
}

} // namespace vx
