// The message pool: every message of the XMPP library passes here. Incoming
// and outgoing messages run the filter chain in registration order until a
// filter claims them; an unclaimed incoming chat message goes to its sender's
// open window, and any other unclaimed incoming message stays pooled as
// unread until a window or the message centre takes it. One pool per run,
// made by the main window. Main thread only.
#pragma once

#include "VxCommon/VxInterfaceList.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/com/EventController.h"
#include "kelvo/messages/VxMessageFilter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vx::host {

inline constexpr const char16_t* kMessagePoolChangeEvent = u"/event/main/messagepool/change";
inline constexpr const char16_t* kMessageBeforeSendEvent = EVENT_XMPP_MESSAGE_BEFORESEND;
inline constexpr const char16_t* kMessageReceiveEvent = EVENT_XMPP_MESSAGE_RECEIVE;
inline constexpr const char16_t* kConferenceMessageEvent = EVENT_XMPP_CONFERENCE_MESSAGE;

// The new-message sounds by message type.
inline constexpr std::int32_t kSoundChat = 1;
inline constexpr std::int32_t kSoundGroupChat = 2;
inline constexpr std::int32_t kSoundHeadLine = 3;
inline constexpr std::int32_t kSoundNormal = 4;

// What the pool asks of the rest of the program; a missing function does nothing.
struct TVxMessagePoolHost {
    // The user's own full JID; empty while logged out.
    std::function<WideString()> OwnFullJID;
    // Logged in; while not, nobody is a stranger.
    std::function<bool()> Connected;
    // The user setting that drops messages of strangers.
    std::function<bool()> HideStrangeMsg;
    // The bare JID is a contact of the roster or a room bookmark.
    std::function<bool(const WideString& bareJID)> IsKnown;
    std::function<void(std::int32_t sound)> PlaySound;
    // A message notice (kind 3, 8000 ms).
    std::function<void(IVxXMPPMessage* message)> ShowMessagePopup;
    std::function<void()> FreePopupWindows;
    // Tells the user that `count` unread messages left the pool past its
    // bounds (TVxMessagePoolLimits).
    std::function<void(std::int32_t count)> ShowDroppedNotice;
    // Runs the function a little later, once a burst of messages is in: the
    // messages a flood pushes out are told in one notice. Without it each
    // message that pushes others out tells at once.
    std::function<void(std::function<void()>)> Later;
};

// How much the pool keeps unread, per sender (a bare JID) and in all. A
// contact that floods the user (a stanza can carry a megabyte) would keep
// every message in memory until it is read; past a bound the oldest unread
// leave the pool. Those a filter logged stay in the message store.
struct TVxMessagePoolLimits {
    std::size_t SenderCount = 1000;
    std::size_t SenderBytes = std::size_t{16} << 20;
    std::size_t TotalCount = 10000;
    std::size_t TotalBytes = std::size_t{64} << 20;
};

// The host over the program's session and configuration; notices through
// ShowMessagePopup, sounds through the logged-in user's table (GlobalVoice,
// TVxVoice.Play; none while logged out).
TVxMessagePoolHost ProgramMessagePoolHost();

class TVxMessagePool : public TVxEventListen {
public:
    // Hooks the library's three message events, registers the change event
    // and adds the pool's own filter first.
    explicit TVxMessagePool(TVxMessagePoolHost host = ProgramMessagePoolHost(), TVxMessagePoolLimits limits = {});
    // Unhooks and releases everything; pooled messages are dropped, not stored.
    ~TVxMessagePool() override;

    // Appended unless that reference is already in the chain.
    void AddFilter(IVxMessageFilter* filter);
    void RemoveFilter(IVxMessageFilter* filter);
    // The chain in its order, the pool's own filter first.
    const std::vector<ComPtr<IVxMessageFilter>>& Filters() const { return filters_; }

    std::int32_t GetCount() const { return static_cast<std::int32_t>(messages_.size()); }
    // 0 = oldest; raises outside the pool.
    ComPtr<IVxXMPPMessage> GetMessage(std::int32_t index) const;
    // -1 when not pooled.
    std::int32_t IndexOf(IVxXMPPMessage* message) const;
    // Removes and announces; nothing outside 0 .. count - 1.
    void DeleteAt(std::int32_t index);
    void Remove(IVxXMPPMessage* message);
    // Empties the pool without announcing it and frees the notice windows.
    void Clear();

    // Removing forms: each message taken is announced; the result is in pool order.
    ComPtr<TVxInterfaceList> TakeMessagesFrom(const WideString& jid);
    ComPtr<TVxInterfaceList> TakeMessagesOfType(TVxXMPPMessageType type);
    // Of those, only the messages `only` says yes to, where it is given.
    ComPtr<TVxInterfaceList> TakeMessagesFromOfType(const WideString& jid, TVxXMPPMessageType type,
                                                    const std::function<bool(IVxXMPPMessage*)>& only = {});

    // Reading forms; the pool stays as it is.
    WideString GetLastSenderOfType(TVxXMPPMessageType type) const;
    ComPtr<TVxInterfaceList> GetMessagesOfType(TVxXMPPMessageType type) const;
    // A conversation's messages: for a room every pooled message of it,
    // whatever the type; for a contact those of the type.
    ComPtr<TVxInterfaceList> GetMessagesFrom(const WideString& jid, TVxXMPPMessageType type) const;

    // Runs the chain; an outgoing message only passes the filters. An
    // unclaimed incoming one goes to its open chat window or is pooled; past
    // the limits the oldest unread leave the pool (of the sender first, then
    // of all), and the user is told how many.
    void ProcessMessage(IVxXMPPMessage* message, bool outgoing);
    // How many chat messages of the JID's sender (any resource) left the
    // pool unread past its bounds since their conversation last asked;
    // asking forgets them. The conversation tells the user.
    std::int64_t TakeDroppedChats(const WideString& jid);
    // With the user setting on and logged in: the sender of an incoming
    // message is a user that is neither a contact nor a bookmarked room.
    bool IsHiddenStranger(IVxXMPPMessage* message) const;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;

private:
    bool RunFilters(IVxXMPPMessage* message);
    void OwnFilterNotice(IVxXMPPMessage* message);
    void PlayNewMessageSound(TVxXMPPMessageType type);
    void ShowMessageToast(IVxXMPPMessage* message);
    void FireChange();
    // A pooled message with what the queries read of it, read once when it
    // was pooled. Serials grow in pool order.
    struct TPooled {
        ComPtr<IVxXMPPMessage> Message;
        WideString Sender;
        TVxXMPPMessageType Type;
        std::uint64_t Serial;
        std::size_t Bytes;
    };
    // Removes the message at the index from the pool and its bucket; no event.
    void Erase(std::size_t index);
    // Past the limits, the oldest unread leave the pool; the newest, just
    // pooled, stays. Answers how many left.
    std::int32_t Trim(const WideString& senderKey);
    void TellDropped(std::int32_t count);
    // Counts a message that left unread for its conversation to tell.
    void NoteDropped(const TPooled& pooled);
    // The key of a JID's bucket: every sender a JID can match, with or
    // without resources, shares it (node as it is, server in lower case).
    static WideString SenderKey(const WideString& jid);
    std::size_t IndexOfSerial(std::uint64_t serial) const;
    // The serials of the messages whose sender shares the JID's key, oldest first.
    std::vector<std::uint64_t> Bucket(const WideString& jid) const;
    template <class Match>
    ComPtr<TVxInterfaceList> Take(const std::vector<std::uint64_t>& serials, Match&& match);

    TVxMessagePoolHost host_;
    std::vector<TPooled> messages_;
    std::unordered_map<WideString, std::vector<std::uint64_t>> bySender_;
    std::unordered_map<WideString, std::size_t> senderBytes_;
    std::size_t totalBytes_ = 0;
    TVxMessagePoolLimits limits_;
    // Dropped messages not yet told; shared with the call Later runs, which
    // may come after the pool is gone.
    std::shared_ptr<std::int32_t> dropped_ = std::make_shared<std::int32_t>(0);
    // Chat messages that left unread, by sender key, until their
    // conversation asks; at most as many senders as the pool keeps messages.
    std::unordered_map<WideString, std::int64_t> droppedChats_;
    std::uint64_t nextSerial_ = 0;
    std::vector<ComPtr<IVxMessageFilter>> filters_;
    std::int32_t receiveHook_ = 0;
    std::int32_t conferenceHook_ = 0;
    std::int32_t beforeSendHook_ = 0;
    std::int32_t changeEvent_ = 0;
};

// The program's one pool, owned by the main window; none before it is made.
TVxMessagePool* MessagePool();
void SetMessagePool(TVxMessagePool* pool);

} // namespace vx::host
