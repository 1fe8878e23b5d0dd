// Main thread only.
#include "kelvo/rooms/RoomWaits.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/chat/ChatFrame.h"
#include "kelvo/com/EventController.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace vx::host {

namespace {

// Fetches and fills in room configuration forms, whose answers come back as events.
// FetchRoomConfigForm blocks its caller: it hooks the event, sends the request and pumps the
// message loop until the answer or the time limit. SetPendingRoomConfig returns at once: if the
// room window does not take the settings, a TPendingRoomConfig waits for the join event, fetches
// the form, fills it in, submits it and deletes itself. Both hook the configuration event before
// they send the request, so an early answer is not missed.
constexpr const char16_t* kJoinEvent = EVENT_XMPP_CONFERENCE_JOIN;
constexpr const char16_t* kConfigEvent = EVENT_XMPP_CONFERENCE_CONFIG;
constexpr std::chrono::seconds kConfigWait{15};
// The maximum of occupants of a new room whose dialog named none.
constexpr std::int32_t kDefaultMaxUsers = 30;

WideString RoomJID(IVxXMPPConferenceRoom* room)
{
    WideString jid;
    OleCheck(room->Get_JID(&jid));
    return jid;
}

// The outcome of the room's configuration requests: the form type, -1 on failure.
class TConfigWatch : public TVxEventOwner {
public:
    explicit TConfigWatch(WideString jid) : FJID(std::move(jid)) { FHook = HookEvent(kConfigEvent); }
    ~TConfigWatch() override { UnHookEvent(FHook); }
    // Empty until an answer comes, which keeps "no answer" apart from a failure reported as -1.
    std::optional<std::int32_t> Outcome;

protected:
    bool OnEvent(std::int32_t hook, const Variant& wParam, const Variant& lParam, Variant*) override
    {
        // The event is shared by all rooms, so the JID picks out the answers for this one. If
        // several arrive, the last one counts.
        if (hook == FHook && WideSameText(wParam.ToString(), FJID))
            Outcome = lParam.ToInt32();
        return false;
    }

private:
    WideString FJID;
    std::int32_t FHook = 0;
};

// Waits for the new room, then configures it once.
class TPendingRoomConfig : public QObject, public TVxEventOwner {
public:
    // The window owns this object as its QObject parent, so closing the window ends the wait. The
    // JID is read once here and used to match every later event.
    TPendingRoomConfig(QObject* owner, IVxXMPPConferenceRoom* room, TVxNewRoom settings)
        : QObject(owner), FRoom(room), FJID(RoomJID(room)), FSettings(std::move(settings))
    {
        FJoinHook = HookEvent(kJoinEvent);
        FConfigHook = HookEvent(kConfigEvent);
    }
    ~TPendingRoomConfig() override
    {
        UnHookEvent(FJoinHook);
        UnHookEvent(FConfigHook);
        std::fill(FSettings.Password.begin(), FSettings.Password.end(), u'\0');
    }

protected:
    bool OnEvent(std::int32_t hook, const Variant& wParam, const Variant& lParam, Variant*) override
    {
        // After Finish the object stays hooked until the event loop deletes it; FDone makes it
        // ignore events in that time.
        if (FDone || !WideSameText(wParam.ToString(), FJID))
            return false;
        try {
            if (hook == FJoinHook)
                Joined(lParam.ToInt32());
            else if (hook == FConfigHook)
                Configured(lParam.ToInt32());
        } catch (...) {
            // A failed call ends the wait here, so the settings are not tried again on a later
            // event.
            Finish();
            HandleException(std::current_exception());
        }
        return false;
    }

private:
    void Joined(std::int32_t code)
    {
        if (code == XMPP_S_ROOM_CREATED) {
            ComPtr<IVxXMPPRoomTransaction> config;
            OleCheck(FRoom->Get_Option2(config.ReleaseAndGetAddressOf()));
            OleCheck(config->Fetch());
            FFetching = true;
        } else {
            // The room was there already: its settings stay as they are.
            Finish();
        }
    }
    void Configured(std::int32_t type)
    {
        // Other requests for the same room raise this event too, so it counts only after this
        // object's own Fetch.
        if (!FFetching)
            return;
        FFetching = false;
        if (type != XMPPdftForm) {
            DebugMsg(kDebugError, "configuration of the new room %s not fetched (%d)", WideToUtf8(FJID).c_str(), type);
            Finish();
            return;
        }
        ComPtr<IVxXMPPRoomTransaction> config;
        OleCheck(FRoom->Get_Option2(config.ReleaseAndGetAddressOf()));
        OleCheck(config->Set_RoomDesc(FSettings.Description));
        // A maximum of 0 or less leaves the value that the fetched form carries.
        if (FSettings.MaxUsers > 0)
            OleCheck(config->Set_MaxUsers(FSettings.MaxUsers));
        OleCheck(config->Set_IsProtectedRoom(FSettings.Password.empty() ? VARIANT_FALSE : VARIANT_TRUE));
        if (!FSettings.Password.empty())
            OleCheck(config->Set_Password(FSettings.Password));
        OleCheck(config->Update());
        Finish();
    }
    void Finish()
    {
        // Finish runs inside this object's own event handler, so deletion is left to the event
        // loop; an immediate delete would destroy the object while it is still executing.
        FDone = true;
        deleteLater();
    }

    ComPtr<IVxXMPPConferenceRoom> FRoom;
    WideString FJID;
    TVxNewRoom FSettings;
    std::int32_t FJoinHook = 0;
    std::int32_t FConfigHook = 0;
    bool FFetching = false;
    bool FDone = false;
};

} // namespace

TRoomConfigFetch FetchRoomConfigForm(IVxXMPPConferenceRoom* room)
{
    // Must exist before Fetch is sent. Being a local, it also unhooks when a call below throws.
    TConfigWatch watch(RoomJID(room));
    ComPtr<IVxXMPPRoomTransaction> config;
    OleCheck(room->Get_Option2(config.ReleaseAndGetAddressOf()));
    OleCheck(config->Fetch());
    MessageLoop* loop = MessageLoop::Current();
    // Without a message loop there is no waiting, and an Outcome still empty then gives NoAnswer.
    if (loop)
        loop->PumpUntil([&] { return watch.Outcome.has_value(); }, kConfigWait);
    // An empty Outcome compares unequal to every form type, so a timeout falls through to the log,
    // where it shows as -2.
    if (watch.Outcome == XMPPdftForm)
        return TRoomConfigFetch::Arrived;
    DebugMsg(kDebugError, "room configuration not fetched: %s (%d)", WideToUtf8(RoomJID(room)).c_str(),
             watch.Outcome.value_or(-2));
    return watch.Outcome ? TRoomConfigFetch::Refused : TRoomConfigFetch::NoAnswer;
}

bool FetchRoomConfig(IVxXMPPConferenceRoom* room)
{
    return FetchRoomConfigForm(room) == TRoomConfigFetch::Arrived;
}

void SetPendingRoomConfig(QWidget* roomFrame, const TVxNewRoom& room)
{
    auto* frame = dynamic_cast<TVxRoomChatFrame*>(roomFrame);
    if (!frame || !frame->Room())
        return;
    if (frame->SetPendingRoomConfig(room.RoomName, room.MaxUsers > 0 ? room.MaxUsers : kDefaultMaxUsers,
                                    room.Password, !room.Password.empty(), room.Description))
        return;
    // No pointer is kept: the object deletes itself when done, or goes with the frame.
    new TPendingRoomConfig(frame, frame->Room(), room);
}

} // namespace vx::host
