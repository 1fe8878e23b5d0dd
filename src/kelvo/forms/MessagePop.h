// Notices of waiting messages: one window that queues them, at most one
// entry per sender and kind (a contact's resources are one sender, a room's
// occupants each one of their own), each shown while a message of it still
// waits in the pool. An entry holds no message the pool holds: it finds the
// newest waiting one when its turn comes, so a flood costs one entry and
// nothing of what the pool let go. A click opens the message where it is
// read (its chat, or the message centre), always the one the notice shows,
// and drops only the entries that window shows. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/forms/PopMsg.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace vx::host {

// The notice of one sender's messages of one kind.
struct TVxMessagePopItem : TVxPopItem {
    TVxMessagePopItem(std::uint8_t kind, std::int32_t lifeTime, WideString sender, TVxXMPPMessageType type)
        : TVxPopItem(kind, lifeTime), Sender(std::move(sender)), Whose(Sender), Type(type) {}
    WideString Sender; // as the newest message came, resource and all
    // Whose messages the notice tells of: a contact's from every resource
    // (its bare address), as its conversation takes them; a room occupant's,
    // or anyone's not known apart from a room, by the full address.
    WideString Whose;
    TVxXMPPMessageType Type;
    // The messages this notice told of (the pool may have let some go since).
    std::int32_t Count = 1;
    // An error is never pooled: its notice keeps the newest one itself.
    ComPtr<IVxXMPPMessage> Unpooled;
    // A room occupant's real address where the room showed it: two people
    // under one nickname have a notice each.
    WideString Person;
};

// What the notice window holds of one entry, for a look from outside.
struct TVxMessagePopEntry {
    WideString Sender;
    TVxXMPPMessageType Type;
    std::int32_t Count;
    bool Showing;
};

class TfrmMessagePop : public TfrmLoopPopMsg {
public:
    explicit TfrmMessagePop(QWidget* owner = nullptr);

    // The message the shown notice tells of: its sender's newest waiting
    // one; none while nothing shows or once the pool holds none of it.
    IVxXMPPMessage* CurrentMessage() const;
    // The click on a notice: opens the current message; the entries of what
    // the opened window shows go, the other senders' stay.
    void OpenCurrent();
    // A notice of the message: folded into its sender's entry when there is
    // one (shown or waiting), else queued.
    void Enqueue(std::unique_ptr<TVxPopItem> item) override;
    std::unique_ptr<TVxPopItem> Dequeue() override;
    void ClearQueue() override;
    // The shown entry first, then the waiting ones in turn.
    std::vector<TVxMessagePopEntry> Entries() const;

protected:
    void ShowItem(std::unique_ptr<TVxPopItem> item) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The message an entry shows (its sender's newest waiting one), or none
    // when nothing of it waits; `count` how many wait.
    static IVxXMPPMessage* MessageOf(const TVxMessagePopItem& item, std::int32_t* count = nullptr);
    // Shows the current entry from what waits now; false when nothing does.
    bool ShowCurrent();
    // The shown notice's caption counts what waits now; false when nothing does.
    bool CountCurrent();
    static WideString KeyOf(const TVxMessagePopItem& item);
    // The waiting entries by key (the queue owns them).
    std::unordered_map<WideString, TVxMessagePopItem*> FWaiting;
    // The shown notice's caption without its count, and the message its
    // text is of (held while the notice shows).
    QString FShownCaption;
    ComPtr<IVxXMPPMessage> FShownMessage;
};

// Queues a notice of the message for lifeTime ms at the kind's place.
void ShowMessagePopup(std::uint8_t kind, IVxXMPPMessage* message, std::int32_t lifeTime);
// Tells the user that `count` unread messages left the pool past its bounds:
// one notice for a flood, its total growing in place while it shows or
// waits, not one per part of it.
// `kept` says where they are: in the history, waiting for the history to be
// writable again, or nowhere (no history is kept).
enum class TDroppedKept { InHistory, WaitingForHistory, NotKept };
void ShowDroppedMessagesNotice(std::int64_t count, TDroppedKept kept = TDroppedKept::InHistory);
// The message notice window; none before the first notice or after FreePopupWindows.
TfrmMessagePop* MessagePopWindow();

// Whether a bare address is a room's (its occupants write from it, each a
// person of their own); without it every resource is a person of its own.
void SetNoticeRoomLookup(std::function<bool(const WideString& bare)> isRoom);
// The real address (bare) of the room occupant a private message is with,
// as the room showed it; empty for any other message. None: nobody is known.
void SetNoticePersonLookup(std::function<WideString(IVxXMPPMessage* message)> personOf);

// What a click on a notice of a normal or headline message opens (the
// message centre showing the waiting messages); nothing until it is set.
void SetShowMessageCentre(std::function<void()> show);

// The texts of a message's notice: caption, title and text; `shown` false
// for a room message, which has no notice.
struct TVxMessagePopText {
    bool Shown = true;
    QString Caption;
    QString Title;
    QString Text;
};
TVxMessagePopText MessagePopText(IVxXMPPMessage* message);

} // namespace vx::host
