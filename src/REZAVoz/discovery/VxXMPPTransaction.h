// TVxXMPPTransaction: a form-based exchange with an entity: the form is
// fetched, filled in by the host and committed (or cancelled), each request
// over the core's IQ tracking. It holds itself alive while a request is
// outstanding, so its host may release it at once. Main thread only.
#pragma once

#include "REZAVoz/discovery/VxXMPPDataForm.h"

#include <memory>
#include <string>

namespace vx {

// Commit while a request is outstanding.
inline constexpr HRESULT XMPP_E_COMMIT_FAILED = MakeHResult(0x8004A029);
// A form with a password on a connection without TLS, plain text not allowed.
inline constexpr HRESULT XMPP_E_PLAIN_PASSWORD = MakeHResult(0x80049D0A);

class TVxXMPPTransaction : public VxImplements<TVxDispatchObject, IVxXMPPTransaction> {
public:
    TVxXMPPTransaction();

    // Sends one request of that IQ type, with the form when one is given.
    void StartRequest(const WideString& iqType, std::unique_ptr<TXMLTag> form);

    HRESULT Commit() override;
    HRESULT Cancel() override;
    HRESULT Get_DataForm(IVxXMPPDataForm** result) override;
    HRESULT Get_State(TVxXMPPTransactionState* result) override;

    // For the objects that make transactions.
    WideString JID;
    WideString NameSpace;
    WideString QueryTagName; // empty: "query"
    void SetQuerySubTag(const TXMLTag& tag) { FQuerySubTag = std::make_unique<TXMLTag>(tag); }
    TVxXMPPDataForm& DataFormObj() noexcept { return *FDataForm; }
    TVxXMPPTransactionState State() const noexcept { return FState; }
    void SetState(TVxXMPPTransactionState state) noexcept { FState = state; }
    // The text of the last error answer (empty after a time-out or a drop).
    const WideString& ErrorText() const noexcept { return FErrorText; }

private:
    // Sends one request; a tracked one sets the state and its answer fills
    // the form, an untracked one (the cancel notice) is answered into the void.
    void SendRequest(const WideString& iqType, std::unique_ptr<TXMLTag> form, bool tracked);
    void ItemsCallback(const std::string& event, TXMLTag* tag);

    ComPtr<TVxXMPPDataForm> FDataForm;
    std::unique_ptr<TXMLTag> FQuerySubTag;
    TVxXMPPTransactionState FState = XMPPrsComplete;
    WideString FErrorText;
    TVxModuleObject FModuleObject;
};

// The first data form anywhere inside the element, or none.
const TXMLTag* FindDataForm(const TXMLTag& tag);

} // namespace vx
