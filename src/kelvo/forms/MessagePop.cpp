// Notices of waiting messages. Main thread only.
#include "kelvo/forms/MessagePop.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"

#include <QCoreApplication>

namespace vx::host {

namespace {

std::unique_ptr<TfrmMessagePop> gMessagePop;

std::function<void()>& ShowMessageCentre()
{
    static std::function<void()> show;
    return show;
}


} // namespace

void SetShowMessageCentre(std::function<void()> show) { ShowMessageCentre() = std::move(show); }

TVxMessagePopText MessagePopText(IVxXMPPMessage* message)
{
    TVxMessagePopText result;
    if (!message) {
        result.Shown = false;
        return result;
    }
    WideString from, subject, body, html;
    TVxXMPPMessageType type = XMPPmtNormal;
    message->Get_FromJID(&from);
    message->Get_Subject(&subject);
    message->Get_Body(&body);
    message->Get_HtmlBody(&html);
    message->Get_MessageType(&type);
    if (body.empty()) {
        result.Caption = Q(GetJIDName(from));
        result.Title = Q(subject);
        // Any letter case: our own composer writes "<img".
        result.Text = Q(html).contains(QStringLiteral("<img"), Qt::CaseInsensitive) ? Tr(u"A picture")
                                                                                      : Tr(u"A message");
        return result;
    }
    switch (type) {
    case XMPPmtChat:
        result.Caption = Q(GetJIDName(from));
        result.Title = Q(subject);
        result.Text = Q(body);
        break;
    case XMPPmtGroupChat:
        result.Shown = false;
        break;
    case XMPPmtHeadLine:
        result.Caption = Tr(u"message prompt");
        result.Title = Q(subject);
        result.Text = Tr(u"a new %s message").replace(QStringLiteral("%s"), Tr(u"HeadLine"));
        break;
    case XMPPmtError:
        result.Caption = Tr(u"message send failed");
        result.Title = Tr(u"send to %s").replace(QStringLiteral("%s"), Q(from));
        result.Text = Q(body);
        break;
    default:
        result.Caption = Tr(u"message prompt");
        result.Title = Q(subject);
        result.Text = Tr(u"a new %s message").replace(QStringLiteral("%s"), Tr(u"Normal"));
        break;
    }
    return result;
}

TfrmMessagePop::TfrmMessagePop(QWidget* owner) : TfrmLoopPopMsg(owner) { setObjectName("frmMessagePop"); }

void TfrmMessagePop::ShowItem(std::unique_ptr<TVxPopItem> item)
{
    // A loop, not a call per skipped notice: a flood of them must not deepen the stack.
    while (item) {
        TfrmLoopPopMsg::ShowItem(std::move(item));
        const auto* popItem = dynamic_cast<const TVxMessagePopItem*>(CurrentItem());
        FCurrentMessage = popItem ? popItem->Message : nullptr;
        if (!popItem || !FCurrentMessage)
            return;
        TVxXMPPMessageType type = XMPPmtNormal;
        FCurrentMessage->Get_MessageType(&type);
        // A message a window took since its notice was queued has none; neither has a room's.
        const TVxMessagePool* pool = MessagePool();
        const bool taken = type != XMPPmtError && pool && pool->IndexOf(FCurrentMessage.Get()) == -1;
        const TVxMessagePopText text = MessagePopText(FCurrentMessage.Get());
        if (!taken && text.Shown) {
            Popup(text.Caption, text.Title, text.Text, popItem->LifeTime, popItem->Kind);
            return;
        }
        // The next one instead; with none left the window goes.
        item = Dequeue();
    }
    hide();
    FCurrentMessage = nullptr;
}

void TfrmMessagePop::Expire()
{
    TfrmLoopPopMsg::Expire();
    if (!isVisible())
        FCurrentMessage = nullptr;
}

void TfrmMessagePop::OpenCurrent()
{
    const ComPtr<IVxXMPPMessage> message = std::move(FCurrentMessage);
    if (!message)
        return;
    TVxXMPPMessageType type = XMPPmtNormal;
    WideString from;
    message->Get_MessageType(&type);
    message->Get_FromJID(&from);
    if (type == XMPPmtChat) {
        if (IVxMsgConcentrator* router = MsgConcentrator())
            router->OpenChat(from);
    } else if (type == XMPPmtHeadLine || type == XMPPmtNormal) {
        if (ShowMessageCentre())
            ShowMessageCentre()();
    }
    ClearQueue();
}

void ShowMessagePopup(std::uint8_t kind, IVxXMPPMessage* message, std::int32_t lifeTime)
{
    // A message as the program ends waits in the pool and the store, as
    // any unread one does.
    if (!message || PopupWindowsEnded())
        return;
    if (!gMessagePop) {
        gMessagePop = std::make_unique<TfrmMessagePop>();
        EndPopupWindowsAtQuit();
    }
    TVxXMPPMessageType type = XMPPmtNormal;
    message->Get_MessageType(&type);
    // Set by the first notice that can be opened, and kept.
    if (type != XMPPmtError && !gMessagePop->OnTextClick)
        gMessagePop->OnTextClick = [](QObject*) {
            if (gMessagePop)
                gMessagePop->OpenCurrent();
        };
    gMessagePop->Enqueue(std::make_unique<TVxMessagePopItem>(kind, lifeTime, message));
}

TfrmMessagePop* MessagePopWindow() { return gMessagePop.get(); }

void FreePopupWindows()
{
    gMessagePop.reset();
    FreeSysPopBox();
}

} // namespace vx::host
