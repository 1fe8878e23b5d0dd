// The card window "VCard": a card frame with "&Update", "&Refresh" and
// "&Close", editable for the own account only, and the open windows by the
// card's JID, one window per card. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace vx {
class TVxPictureImage;
}

namespace vx::host {

class TfrmVCard;

class TfrmVCardView : public TVxStandAloneEventForm {
public:
    // Registers itself in the open windows under the card's JID; frees
    // itself when closed.
    TfrmVCardView(QWidget* owner, bool readOnly, IVxXMPPClientInfo* clientInfo, IVxXMPPVCard* vcard);
    ~TfrmVCardView() override;

    void SetVCard(IVxXMPPVCard* vcard);
    void SetReadOnly(bool value);
    void ClearCard();
    void FetchClientInfo();
    // While hidden the contact's client is not asked: true, its fields saying so.
    bool ClientUnasked();
    // Asks the server for the card; the buttons wait for its result.
    void FetchCard();
    // Off the bus and out of the open windows (a logout retires it).
    void Detach();

    IVxXMPPVCard* VCard() const { return FVCard.Get(); }
    IVxXMPPClientInfo* ClientInfo() const { return FClientInfo.Get(); }
    bool ReadOnly() const { return FReadOnly; }
    // The address the client information is asked of.
    const WideString& PeerJID() const { return FPeerJID; }
    void SetPeerJID(const WideString& jid) { FPeerJID = jid; }

    TfrmVCard* frmVCard;
    QPushButton* btnUpdate;
    QPushButton* btnRefresh;
    QPushButton* btnClose;
    QLabel* lblWaiting;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam,
                 Variant* pValResult) override;
    void showEvent(QShowEvent* event) override;

private:
    void btnRefreshClick();
    void btnUpdateClick();
    void SetWaiting(bool waiting);
    void ShowResult(HRESULT code);

    ComPtr<IVxXMPPVCard> FVCard;
    ComPtr<IVxXMPPClientInfo> FClientInfo;
    bool FReadOnly = false;
    WideString FPeerJID;
    std::int32_t FEHFetchResult = 0;
    std::int32_t FEHUpdateResult = 0;
    std::int32_t FEHClientInfoResult = 0;
};

// Asks the session for the card of the JID's bare address and shows it.
TfrmVCardView* ShowVCardWindow(const WideString& jid);
// Opens the window of that card, or raises the one already open.
TfrmVCardView* ShowVCardView(IVxXMPPVCard* vcard);
// Retires every open card window (after a logout): gone from view at once,
// freed once no nested loop (a dialog of the window) runs.
void CloseAllVCardViews();
// The own card's photo in the control, else the default head picture; the
// control is emptied without a session.
void ShowOwnHeadPicture(TVxPictureImage* image);
// The open windows under their card's JID, in the order they opened.
const std::vector<std::pair<WideString, TfrmVCardView*>>& OpenVCardViews();

} // namespace vx::host
