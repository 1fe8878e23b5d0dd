// Main thread only.
#include "kelvo/contacts/Subscription.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/contacts/ContactRules.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/pickers/SelectUsers.h"
#include "platform/loop/UnhandledException.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vx::host {

namespace {

// Asks the user to answer a subscription request and tells the asker the decision.
// AnswerSubscription runs a TfrmSubscription, whose OK button may add the asker to the roster, and
// then sends the presence that grants or refuses. If the dialog is closed without OK while the
// user is hidden, the address goes into a postponed list instead, which AskPostponedSubscriptions
// works through. Open dialogs stand in a shared list, through which CloseSubscriptionDialogs
// rejects them.
std::vector<TfrmSubscription*>& OpenDialogs()
{
    static std::vector<TfrmSubscription*> dialogs;
    return dialogs;
}


} // namespace

const std::vector<TfrmSubscription*>& SubscriptionDialogs() { return OpenDialogs(); }

WideString GetSubscriberName(const WideString& jid)
{
    // A card that cannot be had (logged out meanwhile, a failing call) leaves the name empty.
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return {};
    ComPtr<IVxXMPPVCard> card;
    WideString nickName, shown;
    // The tests run left to right, so the card is used only after the query has delivered one. The
    // nickname decides whether there is a name to give; the text returned is the one from
    // Get_ShowJID.
    if (Failed(session->QueryVCard(JIDWithoutRes(jid), card.ReleaseAndGetAddressOf())) || !card ||
        Failed(card->Get_NickName(&nickName)) || nickName.empty() || Failed(card->Get_ShowJID(&shown))) {
        (void)GetErrorInfo();
        return {};
    }
    return shown;
}

TfrmSubscription::TfrmSubscription(QWidget* owner, const WideString& jid) : TVxEventForm(owner)
{
    setObjectName(QStringLiteral("frmSubscription"));
    setWindowTitle(QStringLiteral("Subscription"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    lblMessage = new QLabel(this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setWordWrap(true);
    lblMessage->setMinimumWidth(300);
    lblUser = new QLabel(this);
    lblUser->setObjectName(QStringLiteral("lblUser"));
    rgSubscription = new QGroupBox(this);
    rgSubscription->setObjectName(QStringLiteral("rgSubscription"));
    rbDenySubscription = new QRadioButton(QStringLiteral("Deny the subscription"), rgSubscription);
    rbDenySubscription->setObjectName(QStringLiteral("rbDenySubscription"));
    rbAuthAndAdd = new QRadioButton(QStringLiteral("Auth and Add"), rgSubscription);
    rbAuthAndAdd->setObjectName(QStringLiteral("rbAuthAndAdd"));
    edtGroup = new QLineEdit(rgSubscription);
    edtGroup->setObjectName(QStringLiteral("edtGroup"));
    btnSelectGroup = new QToolButton(rgSubscription);
    btnSelectGroup->setObjectName(QStringLiteral("btnSelectGroup"));
    btnSelectGroup->setText(QStringLiteral("..."));
    edtRosterItemName = new QLineEdit(rgSubscription);
    edtRosterItemName->setObjectName(QStringLiteral("edtRosterItemName"));
    btnOK = new QPushButton(QStringLiteral("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* group = new QHBoxLayout;
    group->setContentsMargins(0, 0, 0, 0);
    group->addWidget(edtGroup, 1);
    group->addWidget(btnSelectGroup);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Groups:"), group);
    fields->addRow(QStringLiteral("Des:"), edtRosterItemName);
    auto* choices = new QVBoxLayout(rgSubscription);
    choices->addWidget(rbDenySubscription);
    choices->addWidget(rbAuthAndAdd);
    choices->addLayout(fields);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblMessage);
    layout->addWidget(lblUser);
    layout->addWidget(rgSubscription);
    layout->addLayout(buttons);
    // Ties the window to its layout's size hint, so it follows when ShowRequestText changes the
    // message.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnSelectGroup, &QToolButton::clicked, this, [this] {
        if (WideString picked; PickGroup(this, picked))
            edtGroup->setText(QString::fromStdU16String(picked));
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Comes after the widgets, because it writes to lblMessage, and before the hook, because
    // OnEvent compares addresses with FJID.
    SetJID(jid);
    OpenDialogs().push_back(this);
    rbAuthAndAdd->setChecked(true);
    FVCardFetchHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
}

TfrmSubscription::~TfrmSubscription()
{
    if (FVCardFetchHook != 0)
        UnHookEvent(FVCardFetchHook);
    // Does nothing when CloseSubscriptionDialogs has already emptied the list.
    std::erase(OpenDialogs(), this);
}

// Tells only which radio button is set. Accepting is preselected, so this is true after Cancel as
// well; callers have to check the result of Exec first.
bool TfrmSubscription::IsAccepted() const { return !rbDenySubscription->isChecked(); }

void TfrmSubscription::SetJID(const WideString& jid)
{
    FJID = jid;
    WideString name;
    // The roster's own name wins over the card. A listed contact with an empty name is not looked
    // up further and is shown by address.
    if (const ComPtr<IVxXMPPRosterItem> item = FindRosterItem(jid))
        OleCheck(item->Get_Name(&name));
    else
        name = GetSubscriberName(jid);
    ShowRequestText(name);
}

void TfrmSubscription::ShowRequestText(const WideString& name)
{
    // Without a name (no card, no nickname, a contact named nothing) the
    // asker is named by the address: among many requests each tells whom it is from.
    const WideString asker = name.empty() ? JIDWithoutRes(FJID) : name;
    ShowOutsideText(*lblMessage, FormatText(TranslateText(u"%s want to be your friend."), {asker}));
}

bool TfrmSubscription::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam,
                               Variant* pValResult)
{
    // The base class gets every event first. The form itself reacts only to its own hook, with
    // lParam 0 and the asker's address in wParam.
    TVxEventForm::OnEvent(HookHandle, wParam, lParam, pValResult);
    // The asker's card came: its name is shown (the card's, also for a contact).
    if (HookHandle == FVCardFetchHook && lParam.ToInt32() == 0 && SameJID(wParam.ToString(), FJID, false))
        ShowRequestText(GetSubscriberName(FJID));
    return false;
}

void TfrmSubscription::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the button so that Escape ends exactly like Cancel, which
        // AnswerSubscription treats as no decision.
        btnCancel->click();
        return;
    }
    TVxEventForm::keyPressEvent(event);
}

void TfrmSubscription::btnOKClick()
{
    try {
        if (rbAuthAndAdd->isChecked()) {
            // A listed contact (one the user blocked) is only accepted: its
            // name and groups stay as they are.
            if (!FindRosterItem(FJID)) {
                // FindRosterItem finds nothing while logged out too, so the roster is checked
                // separately; a lost connection raises instead of closing the dialog with nobody
                // added.
                const ComPtr<IVxXMPPRoster> roster = SessionRoster();
                if (!roster)
                    RaiseHResult(kNotConnected);
                OleCheck(roster->Add(FJID, edtRosterItemName->text().toStdU16String(),
                                     edtGroup->text().toStdU16String(), VARIANT_TRUE));
            }
        }
        // Denying also ends as Accepted: the user has decided, and IsAccepted tells which way.
        accept();
    } catch (...) {
        // The dialog stays open; the program's handler shows what went wrong.
        HandleException(std::current_exception());
    }
}

bool AskSubscription(const WideString& jid)
{
    THeapDialog<TfrmSubscription> dialog(nullptr, jid);
    // Cancel and a denial both come back as false, and nothing is sent from here.
    return dialog.Exec() == QDialog::Accepted && dialog->IsAccepted();
}

namespace {

// Bare addresses in the order in which they were put off.
std::vector<WideString>& Postponed()
{
    static std::vector<WideString> jids;
    return jids;
}

WideString AttributeText(const WideString& text)
{
    // The text ends up between single quotes, where a bare quote would end the attribute: a'b
    // becomes a&apos;b. Working character by character keeps the ampersands added here from being
    // escaped again.
    WideString out;
    for (const char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'\'': out += u"&apos;"; break;
        case u'"': out += u"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

const std::vector<WideString>& PostponedSubscriptions() { return Postponed(); }

void ForgetPostponedSubscriptions() { Postponed().clear(); }

void AnswerSubscription(const WideString& jid)
{
    const WideString bare = JIDWithoutRes(jid);
    // Removed before asking, so the entry is back in the list only if this answer is postponed
    // again.
    std::erase(Postponed(), bare);
    THeapDialog<TfrmSubscription> dialog(nullptr, bare);
    const bool closedWithOK = dialog.Exec() == QDialog::Accepted;
    const bool accepted = closedWithOK && dialog->IsAccepted();
    // Fetched after the dialog has closed, because the connection may have gone while it was open.
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return; // the server brings the request again at the next login
    // Hidden, a dialog closed without a decision tells the asker nothing:
    // a refusal would show that the user is there.
    if (!closedWithOK && UserHidden()) {
        Postponed().push_back(bare);
        return;
    }
    try {
        // OK with accepting chosen sends subscribed. OK with denying chosen, or closing the dialog
        // while not hidden, sends unsubscribed.
        OleCheck(SendByHand(session.Get(), u"<presence to='" + AttributeText(bare) + u"' type='" +
                                               (accepted ? u"subscribed" : u"unsubscribed") + u"'/>"));
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void AskPostponedSubscriptions()
{
    // One question at a time; each answer may take the user back to hiding.
    while (!Postponed().empty() && IsXMPPConnected(GetXMPPSession().Get()) && !UserHidden()) {
        // This has to be a copy: AnswerSubscription erases the entry from the list, and a
        // reference to the front would dangle.
        const WideString next = Postponed().front();
        // The loop ends because each pass removes its entry, and it is put back only while the
        // user is hidden, which the loop condition then sees.
        AnswerSubscription(next);
    }
}

void CloseSubscriptionDialogs()
{
    std::vector<TfrmSubscription*> dialogs;
    // The list is swapped out first, since a dialog destroyed during the loop erases itself from
    // the shared list and would disturb the iteration.
    dialogs.swap(OpenDialogs());
    // The newest dialog goes first, so that nested modal loops end from the inside out.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        (*it)->reject();
}

} // namespace vx::host
