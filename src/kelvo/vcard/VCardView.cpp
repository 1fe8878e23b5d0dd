// The card window and the list of open card windows. Fetches and updates
// are asynchronous: their results arrive as bus events. Main thread only.
#include "kelvo/vcard/VCardView.h"

#include "Components/VxComponent/VxPictureImage.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/vcard/VCardFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vx::host {

namespace {

constexpr std::int32_t kPopupTime = 8000;

// Holds one entry per registered window: the card's JID as it was at registration, and a pointer
// that does not own the window. Entries leave through the destructor, Detach or
// CloseAllVCardViews, so a pointer found here has not been deleted yet.
std::vector<std::pair<WideString, TfrmVCardView*>>& Views()
{
    static std::vector<std::pair<WideString, TfrmVCardView*>> views;
    return views;
}

TfrmVCardView* FindView(const WideString& jid)
{
    for (const auto& [key, view] : Views())
        if (SameJID(key, jid, true))
            return view;
    return nullptr;
}

WideString CardJID(IVxXMPPVCard* vcard)
{
    WideString jid;
    OleCheck(vcard->Get_JID(&jid));
    return jid;
}

} // namespace

// The widgets are built first because SetReadOnly and SetVCard below already work on btnUpdate and
// frmVCard. A window made without a card is not registered, so ShowVCardView cannot find it again,
// and its Refresh and Update send no card request.
TfrmVCardView::TfrmVCardView(QWidget* owner, bool readOnly, IVxXMPPClientInfo* clientInfo, IVxXMPPVCard* vcard)
    : TVxStandAloneEventForm(owner), FClientInfo(clientInfo)
{
    setObjectName("frmVCardView");
    setWindowTitle("VCard");
    // Closing deletes the window and its destructor drops the list entry, so callers must not keep
    // the pointer returned by ShowVCardView beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    frmVCard = new TfrmVCard(this);
    btnUpdate = new QPushButton("&Update", this);
    btnUpdate->setObjectName("btnUpdate");
    btnRefresh = new QPushButton("&Refresh", this);
    btnRefresh->setObjectName("btnRefresh");
    btnClose = new QPushButton("&Close", this);
    btnClose->setObjectName("btnClose");
    lblWaiting = new QLabel(this);
    lblWaiting->setObjectName("lblWaiting");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblWaiting, 1);
    buttons->addWidget(btnUpdate);
    buttons->addWidget(btnRefresh);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frmVCard);
    layout->addLayout(buttons);
    // The window follows its layout's size hint and cannot be resized by hand; the frame's minimum
    // width below therefore also sets how narrow it can get.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    frmVCard->setMinimumWidth(460);

    connect(btnUpdate, &QPushButton::clicked, this, [this] { btnUpdateClick(); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

    // The three handles are kept apart because OnEvent tells the kinds of result by comparing
    // them.
    FEHFetchResult = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FEHUpdateResult = HookEvent(EVENT_XMPP_VCARD_UPDATERESULT);
    FEHClientInfoResult = HookEvent(EVENT_XMPP_CLIENTINFO_FETCHRESULT);

    SetReadOnly(readOnly);
    SetVCard(vcard);
    if (vcard)
        Views().emplace_back(CardJID(vcard), this);
}

TfrmVCardView::~TfrmVCardView()
{
    auto& views = Views();
    views.erase(std::remove_if(views.begin(), views.end(), [this](const auto& entry) { return entry.second == this; }),
                views.end());
}

// Ends the window's part in events and in the list while the object itself lives on. Each handle
// is swapped for 0 before it is unhooked, so a second call unhooks nothing.
void TfrmVCardView::Detach()
{
    for (std::int32_t* hook : {&FEHFetchResult, &FEHUpdateResult, &FEHClientInfoResult})
        if (const std::int32_t handle = std::exchange(*hook, 0))
            UnHookEvent(handle);
    auto& views = Views();
    std::erase_if(views, [this](const auto& entry) { return entry.second == this; });
}

// Also called with the card already held, after a successful fetch, to load the fields again.
void TfrmVCardView::SetVCard(IVxXMPPVCard* vcard)
{
    FVCard = vcard;
    frmVCard->SetVCard(vcard);
}

void TfrmVCardView::SetReadOnly(bool value)
{
    FReadOnly = value;
    btnUpdate->setVisible(!value);
    frmVCard->SetReadOnly(value);
}

void TfrmVCardView::ClearCard() { frmVCard->ClearFields(); }

// ClientUnasked is more than a test: when it returns true it has already written the reason into
// the client fields.
void TfrmVCardView::FetchClientInfo()
{
    if (!FClientInfo)
        return;
    if (!ClientUnasked())
        OleCheck(FClientInfo->Fetch());
}

bool TfrmVCardView::ClientUnasked()
{
    // Hidden: the contact's resource is asked nothing (its answers would
    // tell that the user is there); the fields say why they are empty.
    if (!UserHidden() || SameJID(FPeerJID, GetOwnJID(), false))
        return false;
    frmVCard->ShowClientInfoUnasked(QString::fromStdU16String(TranslateText(u"Not asked while you are hidden")));
    return true;
}

// Spontaneous show events come from the window system, for example when a minimized window is
// restored; skipping them keeps the client from being asked again each time.
void TfrmVCardView::showEvent(QShowEvent* event)
{
    TVxStandAloneEventForm::showEvent(event);
    if (!event->spontaneous() && FClientInfo && IsXMPPConnected(GetXMPPSession().Get()))
        FetchClientInfo();
}

// Both request buttons are off while a result is pending, but Close stays usable. The waiting ends
// with a request that fails at once, or in OnEvent with a fetch or update result for this card's
// JID, whoever asked for it.
void TfrmVCardView::SetWaiting(bool waiting)
{
    btnUpdate->setEnabled(!waiting);
    btnRefresh->setEnabled(!waiting);
    lblWaiting->setText(waiting ? QString::fromStdU16String(TranslateText(u"please waiting ...")) : QString());
}

void TfrmVCardView::btnRefreshClick()
{
    {
        // Asked by the user: the card goes to the contact's server (not to
        // the contact) even while hidden.
        const THandScope hand;
        FetchCard();
    }
    // This runs after the scope above has ended, so it does not count as asked by hand. A failing
    // request is ignored here, whereas a failing card request is shown to the user.
    if (FClientInfo && !ClientUnasked())
        (void)FClientInfo->Fetch();
}

void TfrmVCardView::FetchCard()
{
    if (!FVCard)
        return;
    // Set before the request: done afterwards, it would switch the waiting back on if the result
    // were delivered during the call.
    SetWaiting(true);
    // A request that could not leave has no result to wait for.
    if (const HRESULT result = FVCard->Fetch(); Failed(result)) {
        SetWaiting(false);
        ShowResult(result);
    }
}

void TfrmVCardView::btnUpdateClick()
{
    if (!FVCard || FReadOnly)
        return;
    SetWaiting(true);
    // The fields must be in the card before Update is called on it. If the update fails, the card
    // object still holds the edited values.
    frmVCard->SaveToVCard();
    const HRESULT result = FVCard->Update();
    if (Failed(result)) {
        SetWaiting(false);
        ShowResult(result);
    }
}

void TfrmVCardView::ShowResult(HRESULT code)
{
    WideString text = TmodSkin::GetErrorMessage(code);
    // A code without a text is shown as eight hex digits: 0x80004005 becomes "(80004005)", ten
    // characters and the terminator, which fits the buffer.
    if (text.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "(%08X)", static_cast<unsigned>(code));
        text = Utf8ToWide(hex);
    }
    ShowSysPopup(kPopBottomRight, QString::fromStdU16String(AppName), windowTitle(), QString::fromStdU16String(text),
                 kPopupTime);
}

// The base class sees every event first and its answer is returned unchanged. The JID in wParam is
// compared because results for other cards and clients arrive on the same hooks; lParam carries
// the result code of a card request.
bool TfrmVCardView::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam,
                            Variant* pValResult)
{
    const bool handled = TVxStandAloneEventForm::OnEvent(HookHandle, wParam, lParam, pValResult);
    if (HookHandle == FEHClientInfoResult) {
        if (FClientInfo && SameJID(wParam.ToString(), FPeerJID, true))
            frmVCard->ShowClientInfo(FClientInfo.Get());
    } else if ((HookHandle == FEHFetchResult || HookHandle == FEHUpdateResult) && FVCard &&
               SameJID(wParam.ToString(), CardJID(FVCard.Get()), true)) {
        SetWaiting(false);
        const auto code = static_cast<HRESULT>(lParam.ToInt32());
        if (HookHandle == FEHFetchResult) {
            // Only S_OK counts as success; another non-failing code such as S_FALSE takes the
            // error branch. Success reloads the fields, replacing anything typed meanwhile.
            if (code == S_OK) {
                SetVCard(FVCard.Get());
            } else {
                // Only the fields are emptied; FVCard stays, so Refresh can try again. A failed
                // update, in contrast, leaves the fields as typed.
                ClearCard();
                ShowResult(code);
            }
        } else if (code == S_OK) {
            ShowSysPopup(kPopBottomRight, QString::fromStdU16String(AppName), windowTitle(),
                         QString::fromStdU16String(TranslateText(u"Update vcard success!")), kPopupTime);
        } else {
            ShowResult(code);
        }
    }
    return handled;
}

// --- the open windows ---------------------------------------------------------------------

const std::vector<std::pair<WideString, TfrmVCardView*>>& OpenVCardViews() { return Views(); }

// The resource is cut off before the card is queried, so a full JID leads to the contact's own
// card. Returns null without a session or a card.
TfrmVCardView* ShowVCardWindow(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!session)
        return nullptr;
    ComPtr<IVxXMPPVCard> vcard;
    OleCheck(session->QueryVCard(JIDWithoutRes(jid), vcard.ReleaseAndGetAddressOf()));
    // A card the session did not know yet is being fetched already; its
    // result fills the window.
    return vcard ? ShowVCardView(vcard.Get()) : nullptr;
}

// Reuses the window registered for the card's JID, which keeps the card and client information it
// was made with and is only brought to the front.
TfrmVCardView* ShowVCardView(IVxXMPPVCard* vcard)
{
    if (!vcard)
        return nullptr;
    // Windows are found under the key they were registered with: the card's
    // JID (a room occupant's card has its own).
    const WideString key = CardJID(vcard);
    TfrmVCardView* view = FindView(key);
    if (!view) {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        // A contact's client is asked at its first resource; an occupant's
        // card already names the occupant.
        WideString jid = key;
        if (session && jid.find(u'@') != WideString::npos && IsBareJID(jid)) {
            ComPtr<IVxXMPPRoster> roster;
            ComPtr<IVxXMPPRosterItem> item;
            ComPtr<IVxWideStringList> resources;
            WideString resource;
            if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
                Succeeded(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf())) && item &&
                Succeeded(item->Get_ResourceList(resources.ReleaseAndGetAddressOf())) && resources &&
                Succeeded(resources->Get_Default(&resource)) && !resource.empty())
                jid += u"/" + resource;
        }
        ComPtr<IVxXMPPClientInfo> clientInfo;
        if (session)
            OleCheck(session->QueryClientInfo(jid, clientInfo.ReleaseAndGetAddressOf()));
        // Only the user's own card can be edited.
        const bool readOnly = !SameJID(jid, GetOwnJID(), false);
        view = new TfrmVCardView(nullptr, readOnly, clientInfo.Get(), vcard);
        // Must precede show(): showEvent can reach ClientUnasked, which compares this JID with the
        // user's own, and OnEvent matches client results against it.
        view->SetPeerJID(jid);
    }
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

// Without a session, an own JID, a card or a photo the pointer stays null, and ShowHeadPicture
// falls back to the default picture. Failures are not reported.
void ShowOwnHeadPicture(TVxPictureImage* image)
{
    if (!image)
        return;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPVCard> vcard;
    ComPtr<IVxPicture> photo;
    const WideString own = GetOwnJID();
    if (session && !own.empty() && Succeeded(session->QueryVCard(own, vcard.ReleaseAndGetAddressOf())) && vcard &&
        Failed(vcard->Get_Photo(photo.ReleaseAndGetAddressOf())))
        photo = nullptr;
    ShowHeadPicture(image, photo.Get());
}

// The list is emptied into a local copy first, so the erasing done by Detach and the destructors
// cannot disturb the loop. Each window is detached before Retire takes ownership, so no result
// reaches it through its hooks while it awaits deletion.
void CloseAllVCardViews()
{
    // A dialog of a window (a photo to choose, a box) may still run.
    const auto views = std::exchange(Views(), {});
    for (const auto& entry : views) {
        entry.second->Detach();
        Retire(std::unique_ptr<QObject>(entry.second));
    }
}

} // namespace vx::host
