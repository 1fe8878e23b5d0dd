// One incoming file offer behind IVxXMPPFileTransferRecv: the session object
// fills it from the offer and hands it to the host, which accepts it into a
// file or stream of its choosing, or refuses it. Main thread; the receiving
// operation's thread reads the fields and releases the target stream.
#pragma once

#include "REZAVoz/transfer/TransferSession.h"
#include "VxCommon/VxComObj.h"

namespace vx {

class TJabberSessionLink;

struct IVxXMPPFileTransferRecv : IDispatch {
    static constexpr GUID iid = "{1DE98203-CCC3-493B-A5DF-2538AD42BACC}"_guid;
    virtual HRESULT Accept(const WideString& valLocalPath, std::int64_t valOffset, std::int64_t valLength,
                           IVxAsynchronous** result) = 0;
    virtual HRESULT AcceptToStream(IVxStream* pvalStream, std::int64_t valOffset, std::int64_t valLength,
                                   IVxAsynchronous** result) = 0;
    virtual HRESULT Deny() = 0;
    virtual HRESULT Get_FromJID(WideString* result) = 0;
    virtual HRESULT Get_SessionID(WideString* result) = 0;
    virtual HRESULT Get_FileName(WideString* result) = 0;
    virtual HRESULT Get_Comment(WideString* result) = 0;
    virtual HRESULT Get_ModifyDate(double* result) = 0;
    virtual HRESULT Get_HashCode(WideString* result) = 0;
    virtual HRESULT Get_MimeType(WideString* result) = 0;
    virtual HRESULT Get_FileSize(std::int64_t* result) = 0;
    virtual HRESULT Get_FileSize32(std::int32_t* result) = 0;
};

// What became of an offer: a view that shows the offer again asks it.
struct IVxFileOfferAnswer : IUnknown {
    static constexpr GUID iid = "{DEB111BD-6916-45EB-A7DF-8EE2BF3833BF}"_guid;
    enum TAnswer : std::int32_t { faNone = 0, faAccepted = 1, faRefused = 2 };
    virtual HRESULT Get_Answer(std::int32_t* result) = 0;
};

// Whether the sender can send a part of the file: only then may a kept part
// be resumed.
struct IVxFileOfferRange : IUnknown {
    static constexpr GUID iid = "{5C1F7A2E-8B0D-4E36-9A41-27D3C6E5B804}"_guid;
    virtual HRESULT Get_Ranged(bool* result) = 0;
};

class TVxXMPPFileTransferRecv
    // The offer's interface last: it stays the default one.
    : public VxImplements<TVxDispatchObject, IVxFileOfferAnswer, IVxFileOfferRange, IVxXMPPFileTransferRecv> {
public:
    // Answers go through the library's core session.
    TVxXMPPFileTransferRecv();
    // Answers go through the given session, which must outlive this object.
    explicit TVxXMPPFileTransferRecv(TJabberSessionLink& session);

    // Accept writes into the file at the host's path (kept beyond the
    // written range, cut to the offered size when written to its end);
    // AcceptToStream into the host's stream. A range outside the offered size
    // fails with 0x8004A1B9 and sends nothing, and so does any range of an
    // offer whose sender cannot send one (it would send the whole file).
    HRESULT Accept(const WideString& valLocalPath, std::int64_t valOffset, std::int64_t valLength,
                   IVxAsynchronous** result) override;
    HRESULT AcceptToStream(IVxStream* pvalStream, std::int64_t valOffset, std::int64_t valLength,
                           IVxAsynchronous** result) override;
    // Refuses the offer (403 "Declined"); nothing is sent without a
    // connection. An offer answered already (accepted or refused) fails with
    // E_FAIL and sends nothing.
    HRESULT Deny() override;
    HRESULT Get_FromJID(WideString* result) override;
    HRESULT Get_SessionID(WideString* result) override;
    HRESULT Get_FileName(WideString* result) override;
    HRESULT Get_Comment(WideString* result) override;
    HRESULT Get_ModifyDate(double* result) override;
    HRESULT Get_HashCode(WideString* result) override;
    HRESULT Get_MimeType(WideString* result) override;
    HRESULT Get_FileSize(std::int64_t* result) override;
    HRESULT Get_FileSize32(std::int32_t* result) override;
    HRESULT Get_Answer(std::int32_t* result) override;
    HRESULT Get_Ranged(bool* result) override;

    // Filled by the session object from the offer.
    WideString FFromJID;
    WideString FPacketID;
    WideString FMimeType;
    WideString FSessionID;
    WideString FComment;
    WideString FFileName;
    std::int64_t FFileSize = 0;
    double FModifyDate = 0;
    WideString FHashCode;
    bool FRanged = false; // the offer said the sender can send a range
    std::int64_t FOffset = 0;
    std::int64_t FLength = 0;
    ComPtr<IVxStream> FStream; // from acceptance until the receiving thread ends
    bool FCutAtEnd = false;    // Accept's own file: cut to the offered size at its end
    bool FAccepted = false;    // accepted once already: a second answer fails
    bool FDenied = false;      // refused once already: a second answer fails

    // Sends the acceptance with the range (main thread).
    void SendAcceptance();
    const TTransferSession& Session() const { return FTransferSession; }

private:
    ComPtr<IVxAsynchronous> AcceptInto(IVxStream* stream, std::int64_t offset, std::int64_t length, bool cutAtEnd);
    void CheckNotAnswered() const;

    TTransferSession FTransferSession;
};

} // namespace vx
