#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/transfer/TransferNames.h"
#include "REZAVoz/transfer/VxFTRecvAsync2.h"
#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "VxCommon/VxStream.h"
#include "platform/sys/WriteOpen.h"

#include <utility>

namespace vx {

namespace {

// The range must lie inside the offered file, and be one the sender can send.
void CheckRange(bool ranged, std::int64_t size, std::int64_t offset, std::int64_t length)
{
    if (offset < 0 || length < 0 || offset > size || length > size - offset)
        RaiseHResult(XMPP_E_INVALID_ARGUMENT);
    if (!ranged && (offset != 0 || length != 0))
        RaiseHResult(XMPP_E_INVALID_ARGUMENT);
}

} // namespace

TVxXMPPFileTransferRecv::TVxXMPPFileTransferRecv() : FTransferSession() {}

TVxXMPPFileTransferRecv::TVxXMPPFileTransferRecv(TJabberSessionLink& session)
    : FTransferSession(session)
{
}

HRESULT TVxXMPPFileTransferRecv::Accept(const WideString& valLocalPath, std::int64_t valOffset,
                                        std::int64_t valLength, IVxAsynchronous** result)
{
    return SafeCall([&] {
        *result = nullptr;
        CheckNotAnswered();
        CheckRange(FRanged, FFileSize, valOffset, valLength);
        const std::string path = WideToUtf8(valLocalPath);
        // A part keeps what lies outside it in an existing file; the whole
        // file starts it anew, so no tail of an earlier, longer one is left
        // for a later resume to take as received. It is opened once, never
        // through a link (a resumed file as a new one).
        const bool whole = valOffset == 0 && valLength == 0;
        WriteOpened opened = OpenForWriting(path, whole ? WriteOpen::Replace : WriteOpen::Keep, 0666, true);
        if (opened.Error != 0)
            throw Exception("Cannot write \"" + path + "\": " + opened.Why());
        auto file = MakeCom<TVxStream>(std::move(opened.File));
        *result = AcceptInto(file.Get(), valOffset, valLength, true).Detach();
    });
}

HRESULT TVxXMPPFileTransferRecv::AcceptToStream(IVxStream* pvalStream, std::int64_t valOffset,
                                                std::int64_t valLength, IVxAsynchronous** result)
{
    return SafeCall([&] {
        *result = nullptr;
        if (!pvalStream)
            RaiseHResult(E_POINTER);
        CheckNotAnswered();
        CheckRange(FRanged, FFileSize, valOffset, valLength);
        *result = AcceptInto(pvalStream, valOffset, valLength, false).Detach();
    });
}

void TVxXMPPFileTransferRecv::CheckNotAnswered() const
{
    // One offer, one answer: a second receiving thread would read the same
    // stream, and a refusal after an acceptance would tell the sender the
    // opposite of what runs.
    if (FAccepted || FDenied)
        RaiseHResult(E_FAIL);
}

ComPtr<IVxAsynchronous> TVxXMPPFileTransferRecv::AcceptInto(IVxStream* stream, std::int64_t offset,
                                                            std::int64_t length, bool cutAtEnd)
{
    FOffset = offset;
    FLength = length;
    FCutAtEnd = cutAtEnd;
    FStream = stream;
    auto operation = MakeCom<TVxFTRecvAsync2>(*this);
    FTransferSession.Call(
        [&](TJabberSessionLink& link) { operation->HoldHandMark(link.OpenHandExchange(FFromJID, FSessionID)); });
    FAccepted = true;
    operation->Accept();
    return ComPtr<IVxAsynchronous>(operation);
}

void TVxXMPPFileTransferRecv::SendAcceptance()
{
    auto answer = std::make_unique<TXMLTag>(u"iq");
    answer->setAttribute(u"type", u"result");
    answer->setAttribute(u"id", FPacketID);
    answer->setAttribute(u"to", FFromJID);
    TXMLTag* si = answer->AddTagNS(u"si", kNsStreamInitiation);
    si->setAttribute(u"id", FSessionID);
    TXMLTag* x = si->AddTagNS(u"feature", kNsFeatureNeg)->AddTagNS(u"x", u"jabber:x:data");
    x->setAttribute(u"type", u"submit");
    TXMLTag* field = x->AddTag(u"field");
    field->setAttribute(u"var", u"stream-method");
    field->AddBasicTag(u"value", kNsByteStreams);
    // The part asked for sits in the answer's file element, where senders
    // look for it; no length is the rest of the file.
    if (FOffset != 0 || FLength != 0) {
        TXMLTag* range = si->AddTagNS(u"file", kNsFileTransferProfile)->AddTag(u"range");
        range->setAttribute(u"offset", Utf8ToWide(std::to_string(FOffset)));
        if (FLength != 0)
            range->setAttribute(u"length", Utf8ToWide(std::to_string(FLength)));
    }
    FTransferSession.SendElement(std::move(answer));
}

HRESULT TVxXMPPFileTransferRecv::Deny()
{
    return SafeCall([&] {
        CheckNotAnswered();
        // The login may have ended while the offer waited (a logout closes
        // the receive window): nobody is told then, and the offer is not
        // answered.
        TJabberSessionLink* session = FTransferSession.Get();
        if (!session || !session->GetActive())
            return;
        FDenied = true;
        TXMLTag answer(u"iq");
        answer.setAttribute(u"type", u"error");
        answer.setAttribute(u"id", FPacketID);
        answer.setAttribute(u"to", FFromJID);
        answer.AddTag(u"query");
        TXMLTag* error = answer.AddBasicTag(u"error", u"Declined");
        error->setAttribute(u"code", u"403");
        session->SendElement(answer);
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

HRESULT TVxXMPPFileTransferRecv::Get_Answer(std::int32_t* result)
{
    return SafeCall([&] { *result = FAccepted ? faAccepted : FDenied ? faRefused : faNone; });
}

HRESULT TVxXMPPFileTransferRecv::Get_Ranged(bool* result) { return SafeCall([&] { *result = FRanged; }); }

HRESULT TVxXMPPFileTransferRecv::Get_FileSize32(std::int32_t* result)
{
    return SafeCall([&] { *result = static_cast<std::int32_t>(static_cast<std::uint32_t>(FFileSize)); });
}

} // namespace vx
