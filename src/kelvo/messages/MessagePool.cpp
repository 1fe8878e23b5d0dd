// The message pool and its filter chain. Main thread only.
#include "kelvo/messages/MessagePool.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/messages/MessageFilter.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/messages/Notices.h"
#include "kelvo/sounds/Voice.h"

#include <QTimer>

#include <algorithm>
#include <string>
#include <utility>

namespace vx::host {

namespace {

TVxMessagePool* gMessagePool = nullptr;

WideString SenderOf(IVxXMPPMessage* message)
{
    WideString from;
    OleCheck(message->Get_FromJID(&from));
    return from;
}

TVxXMPPMessageType TypeOf(IVxXMPPMessage* message)
{
    TVxXMPPMessageType type = XMPPmtChat;
    OleCheck(message->Get_MessageType(&type));
    return type;
}

inline constexpr std::int32_t kMessageNoticeKind = 3;
inline constexpr std::int32_t kMessageNoticeTime = 8000;

// The JID matches the sender, resources compared only when the JID has one.
bool FromJID(const WideString& jid, const WideString& sender) { return SameJID(jid, sender, HasResource(jid)); }

// What a pooled message holds, about: its texts, the element it came in
// (kept as its text beside the fields, whatever extension children it
// carries) and a share for the rest.
std::size_t BytesOf(IVxXMPPMessage* message)
{
    WideString subject, body, html, xml;
    (void)message->Get_Subject(&subject);
    (void)message->Get_Body(&body);
    (void)message->Get_HtmlBody(&html);
    (void)message->Get_XML(&xml);
    return 256 + 2 * (subject.size() + body.size() + html.size() + xml.size());
}

// A flood's dropped messages are told once it has come in.
inline constexpr int kDroppedNoticeDelay = 1000;

} // namespace

TVxMessagePoolHost ProgramMessagePoolHost()
{
    TVxMessagePoolHost host;
    host.OwnFullJID = [] {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        ComPtr<IVxXMPPRosterItem> user;
        WideString jid;
        if (IsXMPPConnected(session.Get()) && Succeeded(session->Get_User(user.ReleaseAndGetAddressOf())) && user)
            (void)user->Get_FullJID(&jid);
        return jid;
    };
    host.Connected = [] { return IsXMPPConnected(GetXMPPSession().Get()); };
    host.HideStrangeMsg = [] {
        TVxConfigData* config = GlobalConfigData();
        return config && config->UserStore() && config->Get(config->UserStore(), Con_User_HideStrangeMsg);
    };
    host.IsKnown = [](const WideString& bare) {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        if (!session)
            return false;
        ComPtr<IVxXMPPRoster> roster;
        if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster) {
            ComPtr<IVxXMPPRosterItem> item;
            if (Succeeded(roster->Get_Items(Variant(bare), item.ReleaseAndGetAddressOf())) && item)
                return true;
        }
        ComPtr<IVxXMPPBookmarkList> bookmarks;
        if (Succeeded(session->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf())) && bookmarks) {
            ComPtr<IVxXMPPBKConference> bookmark;
            if (Succeeded(bookmarks->Get_Items(Variant(bare), bookmark.ReleaseAndGetAddressOf())) && bookmark)
                return true;
        }
        return false;
    };
    host.PlaySound = [](std::int32_t sound) {
        if (TVxVoice* voice = GlobalVoice())
            voice->Play(sound);
    };
    host.ShowMessagePopup = [](IVxXMPPMessage* message) {
        ShowMessagePopup(kMessageNoticeKind, message, kMessageNoticeTime);
    };
    host.ShowDroppedNotice = [](std::int32_t count) {
        DebugMsg("MessagePool: " + std::to_string(count) + " unread messages left the pool", kDebugNormal);
    };
    host.Later = [](std::function<void()> run) { QTimer::singleShot(kDroppedNoticeDelay, std::move(run)); };
    return host;
}

TVxMessagePool* MessagePool() { return gMessagePool; }
void SetMessagePool(TVxMessagePool* pool) { gMessagePool = pool; }

TVxMessagePool::TVxMessagePool(TVxMessagePoolHost host, TVxMessagePoolLimits limits)
    : host_(std::move(host)), limits_(limits)
{
    beforeSendHook_ = HookEvent(kMessageBeforeSendEvent);
    receiveHook_ = HookEvent(kMessageReceiveEvent);
    conferenceHook_ = HookEvent(kConferenceMessageEvent);
    OleCheck(RegisterEvent(kMessagePoolChangeEvent, &changeEvent_));
    const auto own = MakeCom<TVxMessageFilter>(host_.OwnFullJID, [this](IVxXMPPMessage* m) { OwnFilterNotice(m); });
    AddFilter(own.Get());
}

TVxMessagePool::~TVxMessagePool()
{
    if (gMessagePool == this)
        gMessagePool = nullptr;
    for (const std::int32_t hook : {beforeSendHook_, receiveHook_, conferenceHook_}) {
        if (hook == 0)
            continue;
        try {
            UnHookEvent(hook);
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "unhook event %d failed: %s", hook, e.what());
        }
    }
    if (changeEvent_)
        (void)RemoveEvent(changeEvent_);
}

void TVxMessagePool::AddFilter(IVxMessageFilter* filter)
{
    if (!filter || std::find(filters_.begin(), filters_.end(), ComPtr<IVxMessageFilter>(filter)) != filters_.end())
        return;
    filters_.emplace_back(filter);
}

void TVxMessagePool::RemoveFilter(IVxMessageFilter* filter)
{
    std::erase(filters_, ComPtr<IVxMessageFilter>(filter));
}

ComPtr<IVxXMPPMessage> TVxMessagePool::GetMessage(std::int32_t index) const
{
    if (index < 0 || index >= GetCount())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return messages_[static_cast<std::size_t>(index)].Message;
}

std::int32_t TVxMessagePool::IndexOf(IVxXMPPMessage* message) const
{
    for (std::size_t i = 0; i < messages_.size(); ++i)
        if (messages_[i].Message.Get() == message)
            return static_cast<std::int32_t>(i);
    return -1;
}

WideString TVxMessagePool::SenderKey(const WideString& jid)
{
    const TVxXMPPJID parts = StrToJID(jid);
    return parts.UserName + u"@" + WideLowerCase(parts.Host);
}

std::size_t TVxMessagePool::IndexOfSerial(std::uint64_t serial) const
{
    const auto it = std::lower_bound(messages_.begin(), messages_.end(), serial,
                                     [](const TPooled& p, std::uint64_t s) { return p.Serial < s; });
    return static_cast<std::size_t>(it - messages_.begin());
}

std::vector<std::uint64_t> TVxMessagePool::Bucket(const WideString& jid) const
{
    const auto it = bySender_.find(SenderKey(jid));
    return it == bySender_.end() ? std::vector<std::uint64_t>() : it->second;
}

void TVxMessagePool::Erase(std::size_t index)
{
    const auto at = messages_.begin() + static_cast<std::ptrdiff_t>(index);
    const WideString key = SenderKey(at->Sender);
    const auto bucket = bySender_.find(key);
    if (bucket != bySender_.end()) {
        std::erase(bucket->second, at->Serial);
        if (bucket->second.empty())
            bySender_.erase(bucket);
    }
    const auto bytes = senderBytes_.find(key);
    if (bytes != senderBytes_.end()) {
        bytes->second -= std::min(bytes->second, at->Bytes);
        if (bytes->second == 0 || !bySender_.contains(key))
            senderBytes_.erase(bytes);
    }
    totalBytes_ -= std::min(totalBytes_, at->Bytes);
    messages_.erase(at);
}

void TVxMessagePool::DeleteAt(std::int32_t index)
{
    if (index < 0 || index >= GetCount())
        return;
    Erase(static_cast<std::size_t>(index));
    FireChange();
}

std::int32_t TVxMessagePool::Trim(const WideString& senderKey)
{
    std::int32_t dropped = 0;
    // The sender's own oldest first: one contact's flood pushes out its own messages.
    for (;;) {
        const auto bucket = bySender_.find(senderKey);
        if (bucket == bySender_.end() || bucket->second.size() < 2)
            break;
        const auto bytes = senderBytes_.find(senderKey);
        const std::size_t held = bytes == senderBytes_.end() ? 0 : bytes->second;
        if (bucket->second.size() <= limits_.SenderCount && held <= limits_.SenderBytes)
            break;
        const std::size_t index = IndexOfSerial(bucket->second.front());
        NoteDropped(messages_[index]);
        Erase(index);
        ++dropped;
    }
    while (messages_.size() > 1 && (messages_.size() > limits_.TotalCount || totalBytes_ > limits_.TotalBytes)) {
        NoteDropped(messages_.front());
        Erase(0);
        ++dropped;
    }
    return dropped;
}

void TVxMessagePool::NoteDropped(const TPooled& pooled)
{
    if (pooled.Type != XMPPmtChat)
        return;
    const WideString key = SenderKey(pooled.Sender);
    const auto found = droppedChats_.find(key);
    if (found != droppedChats_.end())
        ++found->second;
    else if (droppedChats_.size() < limits_.TotalCount)
        droppedChats_.emplace(key, 1);
}

std::int64_t TVxMessagePool::TakeDroppedChats(const WideString& jid)
{
    const auto found = droppedChats_.find(SenderKey(jid));
    if (found == droppedChats_.end())
        return 0;
    const std::int64_t count = found->second;
    droppedChats_.erase(found);
    return count;
}

void TVxMessagePool::TellDropped(std::int32_t count)
{
    if (count <= 0 || !host_.ShowDroppedNotice)
        return;
    if (!host_.Later) {
        host_.ShowDroppedNotice(count);
        return;
    }
    // The first drop of a burst asks for the one notice; the others add to its count.
    const bool asked = *dropped_ > 0;
    *dropped_ += count;
    if (asked)
        return;
    host_.Later([dropped = dropped_, show = host_.ShowDroppedNotice] {
        const std::int32_t n = std::exchange(*dropped, 0);
        if (n > 0)
            show(n);
    });
}

void TVxMessagePool::Remove(IVxXMPPMessage* message) { DeleteAt(IndexOf(message)); }

void TVxMessagePool::Clear()
{
    messages_.clear();
    bySender_.clear();
    droppedChats_.clear();
    senderBytes_.clear();
    totalBytes_ = 0;
    if (host_.FreePopupWindows)
        host_.FreePopupWindows();
}

// Walks the given messages from the newest to the oldest, so the result keeps
// pool order when each match goes to its front. Each match is removed with
// DeleteAt, one change event each.
template <class Match>
ComPtr<TVxInterfaceList> TVxMessagePool::Take(const std::vector<std::uint64_t>& serials, Match&& match)
{
    auto result = MakeCom<TVxInterfaceList>();
    for (auto it = serials.rbegin(); it != serials.rend(); ++it) {
        const std::size_t index = IndexOfSerial(*it);
        if (index >= messages_.size() || messages_[index].Serial != *it || !match(messages_[index]))
            continue;
        result->InsertItem(0, messages_[index].Message.Get());
        DeleteAt(static_cast<std::int32_t>(index));
    }
    return result;
}

// A JID can only match senders of its own bucket: the walks over one sender
// read that bucket, not the whole pool.
ComPtr<TVxInterfaceList> TVxMessagePool::TakeMessagesFrom(const WideString& jid)
{
    return Take(Bucket(jid), [&](const TPooled& p) { return FromJID(jid, p.Sender); });
}

ComPtr<TVxInterfaceList> TVxMessagePool::TakeMessagesOfType(TVxXMPPMessageType type)
{
    std::vector<std::uint64_t> all;
    all.reserve(messages_.size());
    for (const TPooled& p : messages_)
        all.push_back(p.Serial);
    return Take(all, [&](const TPooled& p) { return p.Type == type; });
}

ComPtr<TVxInterfaceList> TVxMessagePool::TakeMessagesFromOfType(const WideString& jid, TVxXMPPMessageType type,
                                                                 const std::function<bool(IVxXMPPMessage*)>& only)
{
    return Take(Bucket(jid), [&](const TPooled& p) {
        return FromJID(jid, p.Sender) && p.Type == type && (!only || only(p.Message.Get()));
    });
}

WideString TVxMessagePool::GetLastSenderOfType(TVxXMPPMessageType type) const
{
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
        if (it->Type == type)
            return it->Sender;
    return {};
}

ComPtr<TVxInterfaceList> TVxMessagePool::GetMessagesOfType(TVxXMPPMessageType type) const
{
    auto result = MakeCom<TVxInterfaceList>();
    for (const TPooled& p : messages_)
        if (p.Type == type)
            result->AddItem(p.Message.Get());
    return result;
}

ComPtr<TVxInterfaceList> TVxMessagePool::GetMessagesFrom(const WideString& jid, TVxXMPPMessageType type) const
{
    auto result = MakeCom<TVxInterfaceList>();
    const auto bucket = bySender_.find(SenderKey(jid));
    if (bucket == bySender_.end())
        return result;
    for (const std::uint64_t serial : bucket->second) {
        const TPooled& p = messages_[IndexOfSerial(serial)];
        // A room's messages come from its occupants (room@service/nick).
        const bool roomMessage = p.Type == XMPPmtGroupChat && HasResource(p.Sender) && SameJID(jid, p.Sender, false);
        if (roomMessage || (FromJID(jid, p.Sender) && p.Type == type && type != XMPPmtGroupChat))
            result->AddItem(p.Message.Get());
    }
    return result;
}

bool TVxMessagePool::IsHiddenStranger(IVxXMPPMessage* message) const
{
    if (!host_.HideStrangeMsg || !host_.HideStrangeMsg())
        return false;
    if (host_.Connected && !host_.Connected())
        return false;
    const WideString bare = JIDWithoutRes(SenderOf(message));
    // Servers and services are never strangers.
    if (bare.find(u'@') == WideString::npos)
        return false;
    return !(host_.IsKnown && host_.IsKnown(bare));
}

bool TVxMessagePool::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam,
                             Variant* pValResult)
{
    const bool handled = TVxEventListen::OnEvent(HookHandle, wParam, lParam, pValResult);
    if (HookHandle == 0 ||
        (HookHandle != beforeSendHook_ && HookHandle != receiveHook_ && HookHandle != conferenceHook_))
        return handled;
    ComPtr<IVxXMPPMessage> message;
    try {
        message = wParam.ToInterface<IVxXMPPMessage>();
    } catch (const std::exception&) {
        message = nullptr;
    }
    if (!message) {
        DebugMsg("MessagePool: the event's parameter is no message", kDebugError);
        return handled;
    }
    // A sent message comes from the user, who is no stranger.
    const bool outgoing = HookHandle == beforeSendHook_;
    if (outgoing || !IsHiddenStranger(message.Get()))
        ProcessMessage(message.Get(), outgoing);
    // Never handled and the result left alone: the other hooks still run
    // and a send is never stopped here.
    return handled;
}

bool TVxMessagePool::RunFilters(IVxXMPPMessage* message)
{
    // The chain as it stands now, counted: a filter added meanwhile takes
    // part from the next message on; one removed meanwhile (its window
    // closed) is asked no more, and lives until the run is over.
    const std::vector<ComPtr<IVxMessageFilter>> chain = filters_;
    for (const auto& filter : chain) {
        if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
            continue;
        WordBool handled = VARIANT_FALSE;
        try {
            OleCheck(filter->Process(message, &handled));
        } catch (const std::exception& e) {
            DebugMsg(std::string("Process Error: ") + e.what(), kDebugNormal);
            continue;
        }
        if (handled)
            return true;
    }
    return false;
}

void TVxMessagePool::ProcessMessage(IVxXMPPMessage* message, bool outgoing)
{
    if (!message)
        return;
    const bool handled = RunFilters(message);
    if (handled || outgoing)
        return;
    const TVxXMPPMessageType type = TypeOf(message);
    if (type == XMPPmtChat) {
        if (IVxMsgConcentrator* router = MsgConcentrator()) {
            const WideString sender = SenderOf(message);
            WordBool hasWindow = VARIANT_FALSE;
            if (Succeeded(router->HasWindow(sender, &hasWindow)) && hasWindow) {
                OleCheck(router->DeliverMessage(sender, message));
                return;
            }
        }
    }
    if (messages_.empty())
        PlayNewMessageSound(type);
    TPooled pooled{ComPtr<IVxXMPPMessage>(message), SenderOf(message), type, nextSerial_++, BytesOf(message)};
    const WideString key = SenderKey(pooled.Sender);
    bySender_[key].push_back(pooled.Serial);
    senderBytes_[key] += pooled.Bytes;
    totalBytes_ += pooled.Bytes;
    messages_.push_back(std::move(pooled));
    TellDropped(Trim(key));
    // One notice per message, now that it is pooled: the notice window skips
    // a message the pool does not hold, so the own filter's notice of a
    // headline or normal message waits until here. An error had its notice
    // from the own filter; none comes for it here.
    if (type != XMPPmtError)
        ShowMessageToast(message);
    FireChange();
}

void TVxMessagePool::PlayNewMessageSound(TVxXMPPMessageType type)
{
    std::int32_t sound = 0;
    switch (type) {
    case XMPPmtChat: sound = kSoundChat; break;
    case XMPPmtGroupChat: sound = kSoundGroupChat; break;
    case XMPPmtHeadLine: sound = kSoundHeadLine; break;
    case XMPPmtNormal: sound = kSoundNormal; break;
    default: return;
    }
    if (host_.PlaySound)
        host_.PlaySound(sound);
}

void TVxMessagePool::ShowMessageToast(IVxXMPPMessage* message)
{
    if (host_.ShowMessagePopup)
        host_.ShowMessagePopup(message);
}

void TVxMessagePool::OwnFilterNotice(IVxXMPPMessage* message)
{
    // Headline and normal messages get theirs once pooled (ProcessMessage).
    if (TypeOf(message) == XMPPmtError)
        ShowMessageToast(message);
}

void TVxMessagePool::FireChange()
{
    if (changeEvent_)
        FireAsyncNoResultEvent(changeEvent_, Variant(), Variant());
}

} // namespace vx::host
