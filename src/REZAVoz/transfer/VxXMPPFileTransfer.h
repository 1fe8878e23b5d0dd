// The per-login file-transfer object behind IVxXMPPFileTransfer: it answers
// peers' requests to start a published file. Main thread.
#pragma once

#include "VxCommon/VxComObj.h"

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

    // Sending, publishing and requesting files come with the bytestreams;
    // until then they answer E_NOTIMPL.
    HRESULT Send(const WideString& valJID, const WideString& valFilePath, const WideString& valComment,
                 const WideString& valMime, const WideString& valSesionID, IVxAsynchronous** result) override;
    HRESULT Publish(const WideString& valJID, const WideString& valFilePath, const WideString& valComment,
                    const WideString& valMime, const WideString& valSesionID) override;
    HRESULT Request(const WideString& valJID, const WideString& valSesionID, WordBool* result) override;

private:
    // A peer asks to start a published file.
    void CallbackPublish(TXMLTag* tag);

    TJabberSessionLink* FSession;
    bool FOnMainSession = false; // the library's session, which may go first
    std::int32_t FEHCallbackPublish = -1;
};

} // namespace vx
