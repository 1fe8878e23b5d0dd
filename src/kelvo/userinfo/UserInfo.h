// The "VCard" tab of a one-to-one chat window: a short card of the peer
// (nick name, company, unit, title, e-mail, picture) and, folded out at its
// bottom, the user's own picture; refreshed whenever the card of the peer or
// of the user comes in. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Frame.h"

#include <QImage>

#include <functional>
#include <optional>

class QFrame;
class QLabel;

namespace vx {
class TVxClickLabel;
class TVxPictureImage;
class TVxPngSpeedButton;
} // namespace vx

namespace vx::host {

// What the panel shows of a card.
struct TVxUserCard {
    WideString JID;
    WideString ShowJID;
    WideString OrgName;
    WideString OrgUnit;
    WideString Title;
    WideString Email;
};

// What the panel asks of the session and the program; the default answers
// from the running session, tests give their own.
struct TVxUserInfoHost {
    // The card of the bare JID as the session holds it; nothing without a session.
    std::function<std::optional<TVxUserCard>(const WideString& bareJID)> Card;
    // Asks the server for the card of the bare JID.
    std::function<void(const WideString& bareJID)> Fetch;
    std::function<bool(const WideString& bareJID)> InRoster;
    // The photo of the bare JID's card; none without one.
    std::function<ComPtr<IVxPicture>(const WideString& bareJID)> Photo;
    // The default head picture; none when there is none.
    std::function<ComPtr<IVxPicture>()> DefaultPicture;
    std::function<WideString()> OwnJID;
    std::function<WideString()> OwnFullJID;
    // How a JID is named when its card names nothing.
    std::function<WideString(const WideString& jid)> JIDName;
    // Opens the card window of the JID.
    std::function<void(const WideString& jid)> ShowCardWindow;
};

TVxUserInfoHost SessionUserInfoHost();

class TfrmUserInfo : public TVxEventFrame {
public:
    static constexpr int FoldedHeight = 23;
    static constexpr int UnfoldedHeight = 174;

    // Hooks "/event/xmpp/vcard/fetchresult" and "/event/xmpp/vcard/updateresult"; ends folded.
    explicit TfrmUserInfo(QWidget* owner = nullptr, TVxUserInfoHost host = SessionUserInfoHost());
    ~TfrmUserInfo() override;

    // Keeps the JID and asks the server for its card.
    void SetJID(const WideString& jid);
    const WideString& JID() const { return FJID; }
    // The card and both pictures.
    void Refresh();
    void ShowCard(const WideString& jid);
    void FoldMyPicture();
    void UnfoldMyPicture();
    bool Folded() const { return FFolded; }
    // A card fetch or update ended for the JID (0: success).
    void CardResult(const WideString& jid, std::int32_t result);

    void btnUpDownClick();
    void imgFriendClick();
    void imgMeClick();
    void lblMoreClick();

    QWidget* TntPanel4 = nullptr;
    QWidget* pnlFriendPiture = nullptr;
    TVxPictureImage* imgFriend = nullptr;
    QWidget* pnlFriendInfo = nullptr;
    QLabel* lbFriendNickName = nullptr;
    QLabel* lbFriendCompany = nullptr;
    QLabel* lbFriendUnit = nullptr;
    QLabel* lbFriendTitle = nullptr;
    QLabel* lbFriendEmail = nullptr;
    TVxClickLabel* lblMore = nullptr;
    QWidget* pnlMePiture = nullptr;
    QFrame* belMyTitle = nullptr;
    TVxPngSpeedButton* btnUpDown = nullptr;
    TVxPictureImage* imgMe = nullptr;
    // The fold button's tag: 99 until the first click, then 0 unfolded, 1 folded.
    int UpDownTag = 99;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceMyPicture();
    void ShowPicture(TVxPictureImage* image, ComPtr<IVxPicture> picture);

    TVxUserInfoHost FHost;
    WideString FJID;
    bool FFolded = true;
    QFrame* FTitleLine = nullptr;
    std::int32_t FFetchHook = 0;
    std::int32_t FUpdateHook = 0;
};

} // namespace vx::host
