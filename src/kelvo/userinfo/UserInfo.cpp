// The peer information panel. Main thread only.
#include "kelvo/userinfo/UserInfo.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "Components/VxComponent/VxPngSpeedButton.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/VCardView.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vx::host {

namespace {

QString T(WideStringView text) { return Q(TranslateText(text)); }

// Side of both pictures. In the 153-pixel top panel the peer's picture starts at y 14 and so ends
// at 134, leaving 19 pixels for the bevel line and spacing. The own picture starts 8 pixels below
// its title bar, so UnfoldedHeight has to be at least FoldedHeight + 128 to show it whole.
constexpr int kPictureSize = 120;

// Null stands for no session, a failed query and a query that succeeds without giving a card, so
// callers have one test to make before using the result.
ComPtr<IVxXMPPVCard> SessionCard(const WideString& bareJID)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPVCard> card;
    if (!session || Failed(session->QueryVCard(bareJID, card.ReleaseAndGetAddressOf()))) {
        (void)GetErrorInfo();
        return nullptr;
    }
    return card;
}

// A value label: one line of plain text, the card's value or "empty".
QLabel* ValueLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The values come from the peer's card, so markup in them has to appear as typed characters
    // instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(0);
    // With the horizontal size hint ignored, a long value cannot widen the panel; the label takes
    // whatever width the layout gives it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

// The lambdas capture nothing and look up the session, the card or the default picture when
// called. One host therefore keeps working while sessions come and go, and a call made without a
// session gives an empty result.
TVxUserInfoHost SessionUserInfoHost()
{
    TVxUserInfoHost host;
    // A missing card gives nullopt, which lets ShowCard fall back to the bare address; a card with
    // blank fields is still returned as a card. Failures of the single getters go through OleCheck
    // and are not turned into nullopt.
    host.Card = [](const WideString& bareJID) -> std::optional<TVxUserCard> {
        const ComPtr<IVxXMPPVCard> card = SessionCard(bareJID);
        if (!card)
            return std::nullopt;
        TVxUserCard result;
        TVxXMPPVCardOrg org;
        OleCheck(card->Get_JID(&result.JID));
        OleCheck(card->Get_ShowJID(&result.ShowJID));
        OleCheck(card->Get_Organization(&org));
        OleCheck(card->Get_Title(&result.Title));
        OleCheck(card->Get_Email(&result.Email));
        result.OrgName = org.OrgName;
        result.OrgUnit = org.OrgUnit;
        return result;
    };
    // This just starts the request. The answer reaches the panel through the hooked fetch event,
    // so nothing is redrawn here, and a request that cannot be started is merely logged.
    host.Fetch = [](const WideString& bareJID) {
        if (const ComPtr<IVxXMPPVCard> card = SessionCard(bareJID); card && Failed(card->Fetch()))
            DebugMsg(kDebugError, "the card of %s was not asked for", WideToUtf8(bareJID).c_str());
    };
    host.InRoster = [](const WideString& bareJID) {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        ComPtr<IVxXMPPRoster> roster;
        ComPtr<IVxXMPPRosterItem> item;
        // The order matters: the session is tested before it is used, and the roster is tested for
        // null even after a successful call, because the next call goes through it. A failure at
        // any of these steps counts as not in the roster.
        if (!session || Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster ||
            Failed(roster->Get_Items(Variant(bareJID), item.ReleaseAndGetAddressOf()))) {
            (void)GetErrorInfo();
            return false;
        }
        return item != nullptr;
    };
    // A null result covers both a missing card and a photo that cannot be had; ShowPicture answers
    // it with the default picture.
    host.Photo = [](const WideString& bareJID) -> ComPtr<IVxPicture> {
        const ComPtr<IVxXMPPVCard> card = SessionCard(bareJID);
        ComPtr<IVxPicture> photo;
        if (!card || Failed(card->Get_Photo(photo.ReleaseAndGetAddressOf())))
            return nullptr;
        return photo;
    };
    host.DefaultPicture = []() -> ComPtr<IVxPicture> {
        TVxHeadImageCenter* center = HeadImageCenter();
        TVxHeadImage* image = center ? center->GetDefaultImage() : nullptr;
        return image ? ComPtr<IVxPicture>(image->Picture()) : nullptr;
    };
    host.OwnJID = [] { return GetOwnJID(); };
    host.OwnFullJID = [] { return GetOwnFullJID(); };
    host.JIDName = [](const WideString& jid) { return GetJIDName(jid); };
    host.ShowCardWindow = [](const WideString& jid) { ShowVCardWindow(jid); };
    return host;
}

// Builds the widgets first, then hooks the card events, and folds last. The filter on
// pnlFriendInfo is installed once the fold-out widgets exist, because a resize of that panel runs
// PlaceMyPicture, which uses them without null tests.
TfrmUserInfo::TfrmUserInfo(QWidget* owner, TVxUserInfoHost host) : TVxEventFrame(owner), FHost(std::move(host))
{
    setObjectName(QStringLiteral("frmUserInfo"));
    resize(156, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TntPanel4 = new QWidget(this);
    TntPanel4->setFixedHeight(153);
    auto* top = new QVBoxLayout(TntPanel4);
    top->setContentsMargins(0, 0, 0, 0);
    pnlFriendPiture = new QWidget(TntPanel4);
    pnlFriendPiture->setObjectName(QStringLiteral("pnlFriendPiture"));
    imgFriend = new TVxPictureImage(pnlFriendPiture);
    imgFriend->setObjectName(QStringLiteral("imgFriend"));
    imgFriend->setFixedSize(kPictureSize, kPictureSize);
    imgFriend->setCursor(Qt::PointingHandCursor);
    // The x of 0 is provisional. A resize of the panel centres the picture through eventFilter and
    // keeps this y: at a width of 156, x becomes (156 - 120) / 2 = 18.
    imgFriend->move(0, 14);
    imgFriend->installEventFilter(this);
    pnlFriendPiture->installEventFilter(this);
    top->addWidget(pnlFriendPiture, 1);
    auto* bevel = new QFrame(TntPanel4);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    top->addWidget(bevel);
    layout->addWidget(TntPanel4);

    pnlFriendInfo = new QWidget(this);
    pnlFriendInfo->setObjectName(QStringLiteral("pnlFriendInfo"));
    auto* info = new QVBoxLayout(pnlFriendInfo);
    info->setContentsMargins(6, 6, 6, 6);
    info->setSpacing(2);
    // Adds a caption and its value label to the column and stores the label in the member passed
    // by reference. The rows appear in the order of the calls.
    const auto row = [&](const char16_t* caption, QLabel*& value, const char* name) {
        info->addWidget(new QLabel(T(caption), pnlFriendInfo));
        value = ValueLabel(pnlFriendInfo, name);
        value->setContentsMargins(8, 0, 0, 4);
        info->addWidget(value);
    };
    row(u"Nick name:", lbFriendNickName, "lbFriendNickName");
    row(u"Company:", lbFriendCompany, "lbFriendCompany");
    row(u"Unit:", lbFriendUnit, "lbFriendUnit");
    row(u"Title:", lbFriendTitle, "lbFriendTitle");
    row(u"EMail:", lbFriendEmail, "lbFriendEmail");
    lblMore = new TVxClickLabel(pnlFriendInfo);
    lblMore->setObjectName(QStringLiteral("lblMore"));
    lblMore->SetCaption(T(u"More..."));
    lblMore->OnClick = [this](TVxClickLabel*) { lblMoreClick(); };
    info->addWidget(lblMore, 0, Qt::AlignRight);
    info->addStretch(1);
    layout->addWidget(pnlFriendInfo, 1);

    // The fold-out area lies over the bottom of the info panel.
    pnlMePiture = new QWidget(pnlFriendInfo);
    pnlMePiture->setObjectName(QStringLiteral("pnlMePiture"));
    // This panel is not in the layout and overlaps the rows beneath it. A child widget is not
    // filled by default, so without this the value labels would show through.
    pnlMePiture->setAutoFillBackground(true);
    belMyTitle = new QFrame(pnlMePiture);
    belMyTitle->setObjectName(QStringLiteral("belMyTitle"));
    belMyTitle->setFixedHeight(FoldedHeight);
    FTitleLine = new QFrame(belMyTitle);
    FTitleLine->setFrameShape(QFrame::HLine);
    FTitleLine->setFrameShadow(QFrame::Sunken);
    auto* caption = new QLabel(T(u"my piture"), belMyTitle);
    caption->move(6, 4);
    btnUpDown = new TVxPngSpeedButton(belMyTitle);
    btnUpDown->setObjectName(QStringLiteral("btnUpDown"));
    btnUpDown->setFixedSize(20, 20);
    btnUpDown->SetFlat(true);
    connect(btnUpDown, &QToolButton::clicked, this, [this] { btnUpDownClick(); });
    imgMe = new TVxPictureImage(pnlMePiture);
    imgMe->setObjectName(QStringLiteral("imgMe"));
    imgMe->setFixedSize(kPictureSize, kPictureSize);
    imgMe->setCursor(Qt::PointingHandCursor);
    imgMe->installEventFilter(this);
    pnlMePiture->installEventFilter(this);
    pnlFriendInfo->installEventFilter(this);

    FFetchHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FUpdateHook = HookEvent(EVENT_XMPP_VCARD_UPDATERESULT);
    // Comes last because it places the title bar, button and picture created above. The info panel
    // may not have its final size yet; its later resize events place the area again.
    FoldMyPicture();
}

TfrmUserInfo::~TfrmUserInfo()
{
    // A handle of 0 means not hooked. Each one is set to 0 before UnHookEvent runs, so OnEvent no
    // longer recognises it from then on.
    for (std::int32_t* hook : {&FFetchHook, &FUpdateHook})
        if (*hook)
            UnHookEvent(std::exchange(*hook, 0));
}

// Stores the address with its resource but asks for the card by the bare address. The labels and
// pictures stay as they are until Refresh is called, directly or through a successful card result.
void TfrmUserInfo::SetJID(const WideString& jid)
{
    FJID = jid;
    // No address (a room occupant whose real address is hidden): no card is
    // asked for, which would be the user's own.
    if (FHost.Fetch && !jid.empty())
        FHost.Fetch(JIDWithoutRes(jid));
}

// Fills the labels from what the host knows now and sends no request. Without a card, the peer's
// bare address stands in and the other rows read "empty".
void TfrmUserInfo::ShowCard(const WideString& jid)
{
    const std::optional<TVxUserCard> card = FHost.Card && !jid.empty() ? FHost.Card(JIDWithoutRes(jid)) : std::nullopt;
    // The initialiser goes by position, with the address first. A field added or moved in
    // TVxUserCard has to be matched here.
    const TVxUserCard shown = card.value_or(TVxUserCard{JIDWithoutRes(jid), {}, {}, {}, {}, {}});
    const auto set = [](QLabel* label, const WideString& value) {
        if (value.empty())
            label->setText(T(u"empty"));
        else
            ShowOutsideText(*label, value, kOutsideHeadingLimit);
        // The tooltip is cleared for an empty value; otherwise the text of the peer shown before
        // would remain on the label.
        label->setToolTip(value.empty() ? QString() : OutsideToolTip(value));
    };
    // The name is chosen in three steps: the card's ShowJID, then the host's name for the address,
    // then the address itself if the host offers no name lookup.
    WideString nick = shown.ShowJID;
    if (nick.empty())
        nick = DisplayJID(FHost.JIDName ? FHost.JIDName(shown.JID) : shown.JID);
    set(lbFriendNickName, nick);
    set(lbFriendUnit, shown.OrgUnit);
    set(lbFriendTitle, shown.Title);
    set(lbFriendCompany, shown.OrgName);
    set(lbFriendEmail, shown.Email);
}

void TfrmUserInfo::ShowPicture(TVxPictureImage* image, ComPtr<IVxPicture> picture)
{
    // A card without a photo (or with one that cannot be read) shows the default picture.
    if (picture && image->LoadPicture(picture.Get()))
        return;
    // When there is no default picture either, null is loaded instead of returning early, which
    // would leave the earlier picture in place.
    const ComPtr<IVxPicture> fallback = FHost.DefaultPicture ? FHost.DefaultPicture() : nullptr;
    if (fallback)
        image->LoadPicture(fallback.Get());
    else
        image->LoadPicture(nullptr);
}

// Redraws from stored data without asking the server. The text rows are filled for strangers too;
// the photos depend on the roster.
void TfrmUserInfo::Refresh()
{
    ShowCard(FJID);
    const WideString peer = JIDWithoutRes(FJID);
    if (FHost.InRoster && FHost.InRoster(peer)) {
        ShowPicture(imgFriend, FHost.Photo ? FHost.Photo(peer) : nullptr);
        // Without an own address no photo is requested, and ShowPicture uses the default one.
        const WideString own = FHost.OwnJID ? JIDWithoutRes(FHost.OwnJID()) : WideString();
        ShowPicture(imgMe, FHost.Photo && !own.empty() ? FHost.Photo(own) : nullptr);
    } else {
        // A stranger's photo is not shown.
        imgFriend->LoadPicture(nullptr);
        ShowPicture(imgFriend, nullptr);
    }
}

// A failed result, meaning a non-zero code, leaves the panel as it is. A result for the user's own
// address also counts, since the panel shows the own picture as well. An empty own address is left
// out of the comparison, so that it cannot be matched with a result that names nobody.
void TfrmUserInfo::CardResult(const WideString& jid, std::int32_t result)
{
    if (result != 0 || FJID.empty())
        return;
    const WideString ownFull = FHost.OwnFullJID ? FHost.OwnFullJID() : WideString();
    if (SameJID(jid, FJID, false) || (!ownFull.empty() && SameJID(jid, ownFull, true)))
        Refresh();
}

bool TfrmUserInfo::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // wParam carries the address and lParam the result code. The test for 0 is needed because an
    // unhooked field holds 0 and would otherwise equal a zero handle.
    if ((HookHandle == FFetchHook || HookHandle == FUpdateHook) && HookHandle != 0)
        CardResult(wParam.ToString(), lParam.ToInt32());
    return false;
}

// --- the fold-out area ------------------------------------------------------

void TfrmUserInfo::FoldMyPicture()
{
    // Has to be set before PlaceMyPicture, which reads it to choose the height, the line's
    // position and whether the picture is visible. Without a skin the button keeps its image, but
    // the folding still takes place.
    FFolded = true;
    if (TmodSkin* skin = modSkin())
        btnUpDown->SetPngImage(skin->GetPngImage(38));
    PlaceMyPicture();
}

void TfrmUserInfo::UnfoldMyPicture()
{
    FFolded = false;
    if (TmodSkin* skin = modSkin())
        btnUpDown->SetPngImage(skin->GetPngImage(39));
    PlaceMyPicture();
}

// Anchors the area to the bottom edge of the info panel, so unfolding makes it grow upwards over
// the rows. At a width of 156 the 20-pixel button lands at x = 156 - 20 - 4 = 132 and the picture
// at 18. Must run again after a change of FFolded or of the panel's size.
void TfrmUserInfo::PlaceMyPicture()
{
    const int height = FFolded ? FoldedHeight : UnfoldedHeight;
    const int width = pnlFriendInfo->width();
    pnlMePiture->setGeometry(0, pnlFriendInfo->height() - height, width, height);
    belMyTitle->setGeometry(0, 0, width, FoldedHeight);
    // The title's line at its top when folded, at its bottom when unfolded.
    FTitleLine->setGeometry(0, FFolded ? 0 : FoldedHeight - 2, width, 2);
    btnUpDown->move(width - btnUpDown->width() - 4, (FoldedHeight - btnUpDown->height()) / 2);
    imgMe->move((width - imgMe->width()) / 2, FoldedHeight + 8);
    imgMe->setVisible(!FFolded);
    pnlMePiture->raise();
}

// The button goes by UpDownTag, not FFolded: non-zero means this click unfolds. After folding the
// tag is 1, after unfolding 0. Code that folds or unfolds by another way has to keep the tag in
// step, or the next click repeats the state already shown.
void TfrmUserInfo::btnUpDownClick()
{
    if (UpDownTag != 0) {
        UnfoldMyPicture();
        UpDownTag = 0;
    } else {
        FoldMyPicture();
        UpDownTag = 1;
    }
}

// --- clicks and layout ------------------------------------------------------

void TfrmUserInfo::imgFriendClick()
{
    // Passes the address as given to SetJID, resource included, unlike the card queries, which use
    // the bare one. Without an address the click does nothing.
    if (FHost.ShowCardWindow && !FJID.empty())
        FHost.ShowCardWindow(FJID);
}

void TfrmUserInfo::lblMoreClick() { imgFriendClick(); }

void TfrmUserInfo::imgMeClick()
{
    // The own address is read at the time of the click, so a changed login is followed; while it
    // is empty no window opens.
    const WideString own = FHost.OwnJID ? FHost.OwnJID() : WideString();
    if (FHost.ShowCardWindow && !own.empty())
        FHost.ShowCardWindow(own);
}

// Handles clicks on the two pictures and keeps the hand-placed widgets in position when their
// panels change size. The centring of imgMe uses the same formula as PlaceMyPicture, so the two
// agree whichever runs last.
bool TfrmUserInfo::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == imgFriend)
            imgFriendClick();
        else if (watched == imgMe)
            imgMeClick();
    } else if (event->type() == QEvent::Resize) {
        // Pictures stay centred across their panels.
        if (watched == pnlFriendPiture)
            imgFriend->move((pnlFriendPiture->width() - imgFriend->width()) / 2, imgFriend->y());
        else if (watched == pnlFriendInfo)
            PlaceMyPicture();
        else if (watched == pnlMePiture)
            imgMe->move((pnlMePiture->width() - imgMe->width()) / 2, imgMe->y());
    }
    // Handled events are passed on too, so the watched widgets still get their own mouse and
    // resize processing unless the base class filters them.
    return TVxEventFrame::eventFilter(watched, event);
}

} // namespace vx::host
