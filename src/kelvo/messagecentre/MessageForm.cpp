// The single-message window. Main thread only.
#include "kelvo/messagecentre/MessageForm.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxHtmlCleaner.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/roster/RosterStore.h"
#include "kelvo/vcard/VCardView.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace vx::host {

namespace {

// The subject a reply starts with: the sender's, cut to a heading, without
// the direction controls that would turn it around in the edit field. The
// field is text the user sends: a mark standing for a control ("[U+202E]",
// as read-only views show them) would go back to the sender as letters.
QString ReplySubject(const WideString& subject)
{
    // Copying stops at kOutsideHeadingLimit + 2 characters, not counting skipped controls. A huge
    // subject is never copied whole, yet an overlong one still reaches OutsideHeading longer than
    // the limit: with a limit of 100, a subject of 5000 letters arrives as 102.
    QString plain;
    plain.reserve(static_cast<qsizetype>(std::min<std::size_t>(subject.size(), kOutsideHeadingLimit + 2)));
    for (const char16_t c : subject) {
        if (IsDirectionControl(c))
            continue;
        plain += QChar(c);
        if (plain.size() > kOutsideHeadingLimit + 1)
            break;
    }
    return OutsideHeading(plain, kOutsideHeadingLimit);
}

// The one slot for the login's window. It is returned by reference so that GetMessageWindow can
// fill it and FreeMessageWindow can hand it to Retire.
std::unique_ptr<TfrmMessage>& HeldMessageWindow()
{
    static std::unique_ptr<TfrmMessage> window;
    return window;
}

constexpr int kReplyHeight = 240;

} // namespace

// Builds the two panes of the splitter, the message view above and the composer below, with the
// composer hidden until SetLayout shows it. The session goes straight on to the composer.
TfrmMessage::TfrmMessage(QWidget* owner, TVxComposerSession session) : TVxStandAloneEventForm(owner)
{
    setObjectName("frmMessage");
    setWindowTitle(Tr(u"normal message"));
    setMinimumSize(450, 300);
    resize(520, 460);
    OnShowDone = [](const WideString& caption, const WideString& text) { ShowMessageBox(caption, text, 0); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    layout->addWidget(Splitter1);

    pnlMessage = new QWidget(Splitter1);
    pnlMessage->setObjectName("pnlMessage");
    auto* messageLayout = new QVBoxLayout(pnlMessage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    auto* senderBox = new QGroupBox(pnlMessage);
    senderBox->setObjectName("TntGroupBox3");
    auto* senderLayout = new QVBoxLayout(senderBox);
    lblStatus = new TVxClickLabel(senderBox);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setCursor(Qt::PointingHandCursor);
    lblStatus->setStyleSheet("color: blue;");
    QFont underlined = lblStatus->font();
    underlined.setUnderline(true);
    lblStatus->setFont(underlined);
    // The sender is read from FMessage at the click, so the label follows whichever message is
    // held then. After ComposeTo there is none and a click does nothing.
    lblStatus->OnClick = [this](TVxClickLabel*) {
        WideString from;
        if (FMessage && Succeeded(FMessage->Get_FromJID(&from)) && !from.empty())
            ShowVCardWindow(JIDWithoutRes(from));
    };
    senderLayout->addWidget(lblStatus);
    messageLayout->addWidget(senderBox);
    auto* viewBox = new QGroupBox(pnlMessage);
    viewBox->setObjectName("TntGroupBox4");
    auto* viewLayout = new QVBoxLayout(viewBox);
    memRecive = new TVxHtmlEditor(viewBox);
    memRecive->setObjectName("memRecive");
    memRecive->setContextMenuPolicy(Qt::NoContextMenu);
    viewLayout->addWidget(memRecive);
    messageLayout->addWidget(viewBox, 1);

    grbSend = new QGroupBox(Splitter1);
    grbSend->setObjectName("grbSend");
    auto* sendLayout = new QVBoxLayout(grbSend);
    sendLayout->setContentsMargins(2, 2, 2, 2);
    frmSend = new TfrmSend(grbSend, std::move(session));
    frmSend->setObjectName("frmSend");
    sendLayout->addWidget(frmSend);
    grbSend->hide();

    // Normal messages with a subject, from the own full JID, no chat states.
    frmSend->SetSubjectVisible(true);
    frmSend->ChatStates = false;
    frmSend->MessageType = XMPPmtNormal;
    // Taken once, when the window is built; nothing else in this class sets it again.
    frmSend->FromJID = GetOwnFullJID();
    frmSend->OnBtnSendClick = [this] { SendDone(); };

    // A page loaded again (a theme switch, a renderer that died) shows the
    // held message again, once; the layout, recipients and subject stay as
    // the user left them.
    memRecive->OnDocumentReady = [this](TVxHtmlEditor*) {
        memRecive->ClearContent();
        if (FMessage)
            memRecive->AppendMessage(FMessage.Get(), false);
    };
    // The conversation theme's own page: it gets the session's own item and roster.
    memRecive->SetSessionObjects(true);
    // Comes after OnDocumentReady is set, so the handler is in place before this page can report
    // itself ready.
    memRecive->SetDefaultPage(ChatThemePage);
}

TfrmMessage::~TfrmMessage() = default;

// Shows or hides the two panes for a mode. Any value other than 0 and 2 gives the reading layout,
// but Layout() still returns the value as it was passed.
void TfrmMessage::SetLayout(std::uint8_t mode)
{
    FLayout = mode;
    switch (mode) {
    case 0:
        pnlMessage->hide();
        grbSend->show();
        break;
    case 2: {
        pnlMessage->show();
        grbSend->show();
        // The reply box gets 240 and the message the rest: a splitter 600 high is split 360 to
        // 240. Below 480 the total is raised to 480, which asks for 240 each, and QSplitter scales
        // that down to equal halves. The message's share can therefore not become zero or
        // negative.
        const int total = std::max(Splitter1->height(), kReplyHeight * 2);
        Splitter1->setSizes({total - kReplyHeight, kReplyHeight});
        break;
    }
    default:
        pnlMessage->show();
        grbSend->hide();
        break;
    }
}

void TfrmMessage::ComposeTo(const WideString& recipients)
{
    // A new message: the one read before is no longer what the window answers.
    FMessage = nullptr;
    memRecive->ClearContent();
    frmSend->edtSubject->clear();
    frmSend->SetRecipients(recipients);
    SetLayout(0);
    // The editor is only cleared once it reports itself ready. SetMessage keeps the same rule.
    if (frmSend->IsEditorReady())
        frmSend->ClearEditor();
}

// Sets the title from the message type, then holds the message and shows it. A null message
// empties the view and the editor but leaves title, layout, recipients and subject as they were.
void TfrmMessage::SetMessage(IVxXMPPMessage* message)
{
    TVxXMPPMessageType type = XMPPmtNormal;
    if (message && Succeeded(message->Get_MessageType(&type))) {
        switch (type) {
        case XMPPmtChat: setWindowTitle(Tr(u"chat message")); break;
        case XMPPmtGroupChat: setWindowTitle(Tr(u"groupchat message")); break;
        case XMPPmtHeadLine: setWindowTitle(Tr(u"headline message")); break;
        case XMPPmtNormal: setWindowTitle(Tr(u"normal message")); break;
        case XMPPmtError: setWindowTitle(Tr(u"error message")); break;
        default: break;
        }
    }
    // Must come before DisplayMessage, which takes no argument and works from FMessage, as do the
    // two steps it calls.
    FMessage = message;
    DisplayMessage();
    if (frmSend->IsEditorReady())
        frmSend->ClearEditor();
}

void TfrmMessage::DisplayMessage()
{
    memRecive->ClearContent();
    if (!FMessage)
        return;
    // The composer stays out of sight while the view is filled; ArrangeForMessage brings it back
    // for a normal message.
    grbSend->hide();
    ShowSender();
    ArrangeForMessage();
}

// Fills the sender label and also puts the message into the view. It needs FMessage set, which
// DisplayMessage checks before the call.
void TfrmMessage::ShowSender()
{
    WideString from;
    FMessage->Get_FromJID(&from);
    WideString name;
    // The roster name is optional: without a session, a roster or a matching item, name stays
    // empty and the label falls back to the JID.
    if (const ComPtr<IVxXMPPSession> session = GetXMPPSession()) {
        ComPtr<IVxXMPPRoster> roster;
        ComPtr<IVxXMPPRosterItem> item;
        if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
            Succeeded(roster->Get_Items(Variant(from), item.ReleaseAndGetAddressOf())) && item)
            item->Get_Name(&name);
    }
    // Roster name and JID alike go through OutsideText with the heading limit, so a long one
    // cannot fill the label without end.
    lblStatus->SetCaption(OutsideText(name.empty() ? from : name, kOutsideHeadingLimit));
    memRecive->AppendMessage(FMessage.Get(), false);
}

void TfrmMessage::ArrangeForMessage()
{
    grbSend->hide();
    TVxXMPPMessageType type = XMPPmtNormal;
    WideString from, subject;
    FMessage->Get_MessageType(&type);
    FMessage->Get_FromJID(&from);
    FMessage->Get_Subject(&subject);
    // Only normal messages are answered here.
    SetLayout(type == XMPPmtNormal ? 2 : 1);
    frmSend->SetRecipients(from);
    // The translated pattern is completed here: untranslated, "Lunch" becomes "Re: Lunch", and
    // "Re: Lunch" becomes "Re: Re: Lunch". The subject goes in as the replacement text, so a "%s"
    // inside it is not expanded.
    frmSend->edtSubject->setText(
        Tr(u"Re: %s").replace(QStringLiteral("%s"), ReplySubject(subject)));
}

// Called by the composer's OnBtnSendClick. The close() at its end runs closeEvent, which keeps the
// window for the next message.
void TfrmMessage::SendDone()
{
    if (OnShowDone)
        OnShowDone(AppName, TranslateText(u"Message completed"));
    // The box runs a loop: a logout in it has retired this window already.
    if (!IsRetired(this))
        close();
}

void TfrmMessage::closeEvent(QCloseEvent* event)
{
    // Hidden, not freed: the window and its message stay for the next use.
    frmSend->edtSubject->clear();
    TVxStandAloneEventForm::closeEvent(event);
}

// Creates the window if there is none, so it does not return null. Code that only wants to know
// whether a window exists uses MessageWindow, which creates nothing and may return null.
TfrmMessage* GetMessageWindow()
{
    if (!HeldMessageWindow())
        HeldMessageWindow() = std::make_unique<TfrmMessage>();
    return HeldMessageWindow().get();
}

TfrmMessage* MessageWindow() noexcept { return HeldMessageWindow().get(); }

// The window goes through Retire because a call of its own may still be running, such as SendDone
// waiting on its box.
void FreeMessageWindow() noexcept { Retire(HeldMessageWindow()); }

void ShowMessageWindow(const WideString& recipients)
{
    TfrmMessage* window = GetMessageWindow();
    window->show();
    window->raise();
    window->ComposeTo(recipients);
}

void ShowMessageInWindow(IVxXMPPMessage* message)
{
    // Shown before the message is set, so that SetLayout measures the splitter at the size it has
    // on screen.
    TfrmMessage* window = GetMessageWindow();
    window->show();
    window->raise();
    window->SetMessage(message);
}

// A resource node gives one full address, and a contact one for each named resource. A null node,
// or one that is neither, gives an empty string.
WideString MessageRecipientsOf(const TVxRosterNode* node)
{
    if (!node)
        return {};
    if (node->IsResource())
        return node->BareJID() + u"/" + node->Data.Resource;
    if (!node->IsContact())
        return {};
    WideString recipients;
    ComPtr<IVxWideStringList> resources;
    std::int32_t count = 0;
    // Any step that fails here skips the loop and leaves recipients empty, which leads to the bare
    // JID below.
    if (node->Data.Item && Succeeded(node->Data.Item->Get_ResourceList(resources.ReleaseAndGetAddressOf())) &&
        resources && Succeeded(resources->Get_Count(&count)))
        for (std::int32_t i = 0; i < count; ++i) {
            WideString resource;
            // With the resources "home" and "work" the result is "JID/home;JID/work;", with a
            // semicolon after the last one too. Empty names are skipped, so a list holding nothing
            // else also ends as the bare JID, without a semicolon.
            if (Succeeded(resources->Get_Strings(i, &resource)) && !resource.empty())
                recipients += node->BareJID() + u"/" + resource + u";";
        }
    return recipients.empty() ? node->BareJID() : recipients;
}

} // namespace vx::host
