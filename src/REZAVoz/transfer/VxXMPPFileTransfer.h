// The per-login file-transfer object behind IVxXMPPFileTransfer: sends files
// by stream initiation, publishes files to peers and asks peers to start
// files they published, and answers such requests. Main thread.
#pragma once

#include "REZAVoz/transfer/TransferSession.h"
#include "VxCommon/VxComObj.h"

#include <set>
#include <utility>
#include <vector>

namespace vx {

class TJabberSessionLink;
class TXMLTag;

struct IVxXMPPFileTransfer : IDispatch {
    static constexpr GUID iid = "{A8942A71-07AE-40F0-B73A-16E0BA5AA234}"_guid;
    virtual HRESULT Send(const WideString& valJID, const WideString& valFilePath, const WideString& valComment,
                         const WideString& valMime, const WideString& valSesionID, IVxAsynchronous** result) = 0;
    virtual HRESULT Publish(const WideString& valJID, const WideString& valFilePath, const WideString& valComment,
                            const WideString& valMime, const WideString& valSesionID) = 0;
    virtual HRESULT Request(const WideString& valJID, const WideString& valSesionID, WordBool* result) = 0;
};

class TVxXMPPFileTransfer : public VxImplements<TVxDispatchObject, IVxXMPPFileTransfer> {
public:
    // On the library's core session.
    TVxXMPPFileTransfer();
    // On the given session, which must outlive this object.
    explicit TVxXMPPFileTransfer(TJabberSessionLink& session);
    ~TVxXMPPFileTransfer() override;

    // Send offers the file and returns the running operation; Publish sends
    // the publication once per id; Request waits up to 5 seconds for the
    // publisher's answer.
    HRESULT Send(const WideString& valJID, const WideString& valFilePath, const WideString& valComment,
                 const WideString& valMime, const WideString& valSesionID, IVxAsynchronous** result) override;
    HRESULT Publish(const WideString& valJID, const WideString& valFilePath, const WideString& valComment,
                    const WideString& valMime, const WideString& valSesionID) override;
    HRESULT Request(const WideString& valJID, const WideString& valSesionID, WordBool* result) override;

    // One published file; found by its id, exactly.
    struct TVxXMPPPublishFileItem {
        WideString SessionID;
        WideString FilePath;
        WideString Comment;
        WideString MimeType;
        WideString PublishedTo; // the JID it was published to
    };

private:
    // A peer asks to start a published file.
    void CallbackPublish(TXMLTag* tag);
    ComPtr<IVxAsynchronous> SendFile(const WideString& jid, const WideString& path, const WideString& comment,
                                     const WideString& sessionID);

    TJabberSessionLink* FSession;
    bool FOnMainSession = false; // the library's session, which may go first
    TTransferSession FTransferSession;
    std::int32_t FEHCallbackPublish = -1;
    std::vector<TVxXMPPPublishFileItem> FList;
    std::set<std::pair<WideString, WideString>> FStartedRequests; // (requester, request id) already started
};

} // namespace vx
