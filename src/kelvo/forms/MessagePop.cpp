// Notices of waiting messages. Main thread only.
#include "kelvo/forms/MessagePop.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"

#include <QCoreApplication>

namespace vx::host {

namespace {

std::unique_ptr<TfrmMessagePop> gMessagePop;

// Long enough to read the count of a flood.
constexpr std::int32_t kDroppedNoticeTime = 15000;

std::function<void()>& ShowMessageCentre()
{
    static std::function<void()> show;
    return show;
}


std::function<bool(const WideString&)>& RoomLookup()
{
    static std::function<bool(const WideString&)> isRoom;
    return isRoom;
}

std::function<WideString(IVxXMPPMessage*)>& PersonLookup()
{
    static std::function<WideString(IVxXMPPMessage*)> personOf;
    return personOf;
}

WideString PersonOf(IVxXMPPMessage* message) { return PersonLookup() ? PersonLookup()(message) : WideString(); }

} // namespace

void SetNoticePersonLookup(std::function<WideString(IVxXMPPMessage*)> personOf)
{
    PersonLookup() = std::move(personOf);
}

void SetShowMessageCentre(std::function<void()> show) { ShowMessageCentre() = std::move(show); }
void SetNoticeRoomLookup(std::function<bool(const WideString& bare)> isRoom) { RoomLookup() = std::move(isRoom); }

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
        // A room's occupant by the nickname, and the real address where the
        // room showed it: not the room's address, which all of them share.
        if (HasResource(from) && RoomLookup() && RoomLookup()(JIDWithoutRes(from))) {
            const WideString person = PersonOf(message);
            result.Caption = Q(JIDResource(from));
            if (!person.empty())
                result.Caption += QStringLiteral(" (%1)").arg(Q(person));
        } else {
            result.Caption = Q(GetJIDName(from));
        }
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

WideString TfrmMessagePop::KeyOf(const TVxMessagePopItem& item)
{
    // Errors apart from messages: they open nothing and are never pooled.
    return WideString(1, static_cast<char16_t>(u'0' + static_cast<int>(item.Type))) + item.Whose + u'\n' +
           item.Person;
}

namespace {

// The messages of the entry that wait in the pool, oldest first.
ComPtr<TVxInterfaceList> Waiting(const TVxMessagePopItem& item)
{
    const TVxMessagePool* pool = MessagePool();
    ComPtr<TVxInterfaceList> waiting = pool ? pool->GetMessagesFrom(item.Whose, item.Type) : nullptr;
    if (!waiting || item.Person.empty())
        return waiting;
    // Another person's messages under the nickname are not this notice's.
    auto own = MakeCom<TVxInterfaceList>();
    for (std::int32_t i = 0; i < waiting->Count(); ++i)
        if (const auto message = waiting->Items(i).As<IVxXMPPMessage>();
            message && SameJID(PersonOf(message.Get()), item.Person, false))
            own->InsertItem(own->Count(), message.Get());
    return own;
}

} // namespace

IVxXMPPMessage* TfrmMessagePop::MessageOf(const TVxMessagePopItem& item, std::int32_t* count)
{
    if (item.Type == XMPPmtError) {
        if (count)
            *count = item.Count;
        return item.Unpooled.Get();
    }
    const ComPtr<TVxInterfaceList> waiting = Waiting(item);
    const std::int32_t waits = waiting ? waiting->Count() : 0;
    if (count)
        *count = waits;
    // The pool holds it: the pointer lives as long as it waits there.
    return waits > 0 ? waiting->Items(waits - 1).As<IVxXMPPMessage>().Get() : nullptr;
}

IVxXMPPMessage* TfrmMessagePop::CurrentMessage() const
{
    const auto* item = dynamic_cast<const TVxMessagePopItem*>(CurrentItem());
    return item && isVisible() ? MessageOf(*item) : nullptr;
}

namespace {

// The caption with how many of the sender's messages the user finds waiting.
QString Counted(QString caption, std::int32_t count)
{
    return count > 1 ? caption + QStringLiteral(" (%1)").arg(count) : caption;
}

} // namespace

bool TfrmMessagePop::ShowCurrent()
{
    const auto* item = dynamic_cast<const TVxMessagePopItem*>(CurrentItem());
    std::int32_t count = 0;
    IVxXMPPMessage* message = item ? MessageOf(*item, &count) : nullptr;
    if (!message)
        return false;
    const TVxMessagePopText text = MessagePopText(message);
    if (!text.Shown)
        return false;
    FShownCaption = text.Caption;
    FShownMessage = message;
    Popup(Counted(text.Caption, count), text.Title, text.Text, item->LifeTime, item->Kind);
    return true;
}

void TfrmMessagePop::hideEvent(QHideEvent* event)
{
    FShownMessage = nullptr;
    TfrmLoopPopMsg::hideEvent(event);
}

bool TfrmMessagePop::CountCurrent()
{
    const auto* item = dynamic_cast<const TVxMessagePopItem*>(CurrentItem());
    std::int32_t count = 0;
    IVxXMPPMessage* newest = item ? MessageOf(*item, &count) : nullptr;
    if (!newest)
        return false;
    // The text stays the one shown (laying out a long text again for each
    // message of a flood would hold up everything else) while the pool
    // holds its message; once the pool let it go, the newest one shows.
    const TVxMessagePool* pool = MessagePool();
    if (FShownMessage.Get() != newest && (!pool || !FShownMessage || pool->IndexOf(FShownMessage.Get()) < 0)) {
        const TVxMessagePopText text = MessagePopText(newest);
        FShownCaption = text.Caption;
        FShownMessage = newest;
        ReplaceText(text.Title, text.Text);
    }
    SetOutsideWindowTitle(*this, Counted(FShownCaption, count));
    return true;
}

void TfrmMessagePop::ShowItem(std::unique_ptr<TVxPopItem> item)
{
    // A loop, not a call per skipped notice: a flood of them must not deepen the stack.
    while (item) {
        TfrmLoopPopMsg::ShowItem(std::move(item));
        if (!dynamic_cast<const TVxMessagePopItem*>(CurrentItem()))
            return;
        // A sender whose messages a window took (or the pool let go) since
        // has no notice; neither has a room's message.
        if (ShowCurrent())
            return;
        // The next one instead; with none left the window goes.
        item = Dequeue();
    }
    hide();
    TfrmLoopPopMsg::ShowItem(nullptr);
}

void TfrmMessagePop::Enqueue(std::unique_ptr<TVxPopItem> item)
{
    auto* notice = dynamic_cast<TVxMessagePopItem*>(item.get());
    if (!notice) {
        TfrmLoopPopMsg::Enqueue(std::move(item));
        return;
    }
    // A shown notice whose messages a window took meanwhile goes: the new one
    // is not told behind it, nor folded into it. Not while the pointer rests
    // on it: the user is about to click it, and the click would land on the
    // next sender's notice; the click opens the conversation it tells of.
    if (const auto* current = dynamic_cast<const TVxMessagePopItem*>(CurrentItem());
        current && isVisible() && !PointerOver() && !MessageOf(*current))
        Expire();
    const WideString key = KeyOf(*notice);
    auto* shown = dynamic_cast<TVxMessagePopItem*>(MutableCurrentItem());
    TVxMessagePopItem* same = nullptr;
    if (isVisible() && shown && KeyOf(*shown) == key)
        same = shown;
    else if (const auto it = FWaiting.find(key); it != FWaiting.end())
        same = it->second;
    if (same) {
        ++same->Count;
        // The click opens the resource that wrote last.
        same->Sender = notice->Sender;
        if (notice->Unpooled)
            same->Unpooled = std::move(notice->Unpooled);
        // The shown notice counts them at once, its time running on.
        if (same == shown && !CountCurrent())
            Expire();
        return;
    }
    if (isVisible())
        FWaiting.emplace(key, notice);
    TfrmLoopPopMsg::Enqueue(std::move(item));
}

std::unique_ptr<TVxPopItem> TfrmMessagePop::Dequeue()
{
    std::unique_ptr<TVxPopItem> item = TfrmLoopPopMsg::Dequeue();
    if (const auto* notice = dynamic_cast<const TVxMessagePopItem*>(item.get()))
        FWaiting.erase(KeyOf(*notice));
    return item;
}

void TfrmMessagePop::ClearQueue()
{
    FWaiting.clear();
    TfrmLoopPopMsg::ClearQueue();
}

std::vector<TVxMessagePopEntry> TfrmMessagePop::Entries() const
{
    std::vector<TVxMessagePopEntry> entries;
    if (const auto* shown = dynamic_cast<const TVxMessagePopItem*>(CurrentItem()); shown && isVisible())
        entries.push_back({shown->Sender, shown->Type, shown->Count, true});
    for (const auto& queued : Queue())
        if (const auto* notice = dynamic_cast<const TVxMessagePopItem*>(queued.get()))
            entries.push_back({notice->Sender, notice->Type, notice->Count, false});
    return entries;
}

void TfrmMessagePop::OpenCurrent()
{
    // What the notice shows is what opens, even when a window took its
    // messages meanwhile (that window comes up): a click is never passed on
    // to another sender's notice.
    const auto* item = dynamic_cast<const TVxMessagePopItem*>(CurrentItem());
    if (!item || !isVisible())
        return;
    const TVxXMPPMessageType type = item->Type;
    const WideString from = item->Sender;
    bool centre = false;
    if (type == XMPPmtChat) {
        // An occupant's notice opens the window of the one who wrote, whoever
        // holds the nickname now.
        const TWantedOccupantPerson wanted(item->Person);
        if (IVxMsgConcentrator* router = MsgConcentrator())
            router->OpenChat(from);
    } else if (type == XMPPmtHeadLine || type == XMPPmtNormal) {
        if (ShowMessageCentre()) {
            ShowMessageCentre()();
            centre = true;
        }
    }
    // The opened window shows the current entry (the click's Expire ends
    // it); the message centre shows every waiting headline and normal
    // message besides. Every other sender's notice keeps its turn.
    if (!centre)
        return;
    auto& queue = Queue();
    std::erase_if(queue, [this](const std::unique_ptr<TVxPopItem>& queued) {
        const auto* notice = dynamic_cast<const TVxMessagePopItem*>(queued.get());
        if (!notice || (notice->Type != XMPPmtHeadLine && notice->Type != XMPPmtNormal))
            return false;
        FWaiting.erase(KeyOf(*notice));
        return true;
    });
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
    WideString from;
    message->Get_MessageType(&type);
    message->Get_FromJID(&from);
    // Set by the first notice that can be opened, and kept.
    if (type != XMPPmtError && !gMessagePop->OnTextClick)
        gMessagePop->OnTextClick = [](QObject*) {
            if (gMessagePop)
                gMessagePop->OpenCurrent();
        };
    auto item = std::make_unique<TVxMessagePopItem>(kind, lifeTime, std::move(from), type);
    // A contact on two resources is one person with one notice: opening its
    // conversation takes what every resource wrote, and a second notice
    // would tell of nothing once it has.
    if (type == XMPPmtChat && HasResource(item->Sender) && RoomLookup() &&
        !RoomLookup()(JIDWithoutRes(item->Sender)))
        item->Whose = JIDWithoutRes(item->Sender);
    if (type == XMPPmtError)
        item->Unpooled = message;
    if (type == XMPPmtChat && item->Whose == item->Sender)
        item->Person = PersonOf(message);
    gMessagePop->Enqueue(std::move(item));
}

TfrmMessagePop* MessagePopWindow() { return gMessagePop.get(); }

void ShowDroppedMessagesNotice(std::int64_t count, TDroppedKept kept)
{
    if (count <= 0)
        return;
    // "Saved" is said only of what the history holds.
    const QString where =
        kept == TDroppedKept::InHistory ? Tr(u"They stay in the history.")
        : kept == TDroppedKept::WaitingForHistory
            ? Tr(u"The history cannot be written now: messages it could not take are written to it once it can.")
            : Tr(u"No history is kept: they are gone.");
    const auto text = [where](std::int64_t total) {
        return Tr(u"Too many messages came in at once: the %d oldest unread ones were taken off the message list.")
                   .replace(QStringLiteral("%d"), QString::number(total)) +
               QLatin1Char(' ') + where;
    };
    ShowCountingSysPopup(kPopBottomRight, QStringLiteral("dropped-messages-%1").arg(static_cast<int>(kept)), count,
                         Q(AppName), text, kDroppedNoticeTime);
}

void FreePopupWindows()
{
    gMessagePop.reset();
    FreeSysPopBox();
}

} // namespace vx::host
