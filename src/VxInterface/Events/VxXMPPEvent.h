// Paths of the events the XMPP library publishes on the host's event bus, one
// constant per path, for plugins and hosts that hook them. The texts are the
// bus's own and stay as they are, misspellings included ("receviexml",
// "changpass", "intiate", "discoinf").
#pragma once

#include <cstdint>

namespace vx {

// Session: the connection, the raw stream and what arrives outside the other objects.
inline constexpr char16_t EVENT_XMPP_CORE_BEGINCONNECT[] = u"/event/xmpp/core/beginconnect";
inline constexpr char16_t EVENT_XMPP_CORE_CONNECTRESULT[] = u"/event/xmpp/core/connectresult";
inline constexpr char16_t EVENT_XMPP_CORE_DISCONNECT[] = u"/event/xmpp/core/disconnect";
inline constexpr char16_t EVENT_XMPP_CORE_CHANGEPASS[] = u"/event/xmpp/core/changpass";
inline constexpr char16_t EVENT_XMPP_CORE_REGISTER[] = u"/event/xmpp/core/register";
inline constexpr char16_t EVENT_XMPP_SENDXML[] = u"/event/xmpp/sendxml";
inline constexpr char16_t EVENT_XMPP_RECEIVEXML[] = u"/event/xmpp/receviexml";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_INVITE[] = u"/event/xmpp/conference/invite";
inline constexpr char16_t EVENT_XMPP_IQOOB_RECEIVE[] = u"/event/xmpp/iqoob/receive";
inline constexpr char16_t EVENT_XMPP_FILETRANSFER_RECEIVE[] = u"/event/xmpp/filetransfer/receive";
inline constexpr char16_t EVENT_XMPP_REMOTEASSISTANCE_CLIENT[] = u"/event/xmpp/remoteassistance/client";

// Messages.
inline constexpr char16_t EVENT_XMPP_MESSAGE_BEFORESEND[] = u"/event/xmpp/message/beforesend";
inline constexpr char16_t EVENT_XMPP_MESSAGE_AFTERSEND[] = u"/event/xmpp/message/aftersend";
inline constexpr char16_t EVENT_XMPP_MESSAGE_RECEIVE[] = u"/event/xmpp/message/receive";
inline constexpr char16_t EVENT_XMPP_MESSAGE_STATE_NOTIFY[] = u"/event/xmpp/message/state/notify";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_MESSAGE[] = u"/event/xmpp/conference/message";

// Roster and presence.
inline constexpr char16_t EVENT_XMPP_ROSTER_ITEMADD[] = u"/event/xmpp/roster/itemadd";
inline constexpr char16_t EVENT_XMPP_ROSTER_ITEMDELETE[] = u"/event/xmpp/roster/itemdelete";
inline constexpr char16_t EVENT_XMPP_ROSTER_ITEMCHANGE[] = u"/event/xmpp/roster/itemchange";
// wParam: the contact's JID. lParam: empty for an add the server refused; a
// result code when the answer to the contact's request to subscribe could
// not be sent.
inline constexpr char16_t EVENT_XMPP_ROSTER_ITEMERROR[] = u"/event/xmpp/roster/itemerror";
// No roster comes for this login, and it stays empty. wParam says why: the
// server's answer was read past without being kept (the bound it broke,
// "size" or "depth"), no answer came after the fetch's retries
// ("unanswered"), or the server answered with an error ("refused").
inline constexpr char16_t EVENT_XMPP_ROSTER_FETCHERROR[] = u"/event/xmpp/roster/fetcherror";
inline constexpr char16_t EVENT_XMPP_ROSTER_BEFOREADD[] = u"/event/xmpp/roster/beforeadd";
inline constexpr char16_t EVENT_XMPP_PRESENCE_CHANGE[] = u"/event/xmpp/presence/change";
inline constexpr char16_t EVENT_XMPP_PRESENCE_CHANGE_PHOTO[] = u"/event/xmpp/presence/change/photo";
inline constexpr char16_t EVENT_XMPP_PRESENCE_SUBSCRIBE[] = u"/event/xmpp/presence/subscribe";

// Bookmarks, privacy lists, cards and what another client says of itself.
inline constexpr char16_t EVENT_XMPP_BOOKMARK_FETCH[] = u"/event/xmpp/bookmark/fetch";
inline constexpr char16_t EVENT_XMPP_PRIVACY_COMPLETE[] = u"/event/xmpp/privacy/complete";
inline constexpr char16_t EVENT_XMPP_VCARD_FETCHRESULT[] = u"/event/xmpp/vcard/fetchresult";
inline constexpr char16_t EVENT_XMPP_VCARD_UPDATERESULT[] = u"/event/xmpp/vcard/updateresult";
inline constexpr char16_t EVENT_XMPP_CLIENTINFO_FETCHRESULT[] = u"/event/xmpp/clientinfo/fetchresult";

// Service discovery.
inline constexpr char16_t EVENT_XMPP_SERVICE_DISCOINFO[] = u"/event/xmpp/service/discoinf";
inline constexpr char16_t EVENT_XMPP_SERVICE_LISTITEMS_OVER[] = u"/event/xmpp/service/listitems/over";
inline constexpr char16_t EVENT_XMPP_SERVICE_LISTITEMS_ITEM[] = u"/event/xmpp/service/listitems/item";

// Rooms.
inline constexpr char16_t EVENT_XMPP_CONFERENCE_JOIN[] = u"/event/xmpp/conference/join";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_LEAVE[] = u"/event/xmpp/conference/leave";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_ITEM_ADD[] = u"/event/xmpp/conference/item/add";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_ITEM_DELETE[] = u"/event/xmpp/conference/item/delete";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_ITEM_CHANGE[] = u"/event/xmpp/conference/item/change";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_ROOM_CHANGE[] = u"/event/xmpp/conference/room/change";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_CONFIG[] = u"/event/xmpp/conference/config";
inline constexpr char16_t EVENT_XMPP_CONFERENCE_REGISTER[] = u"/event/xmpp/conference/register";

// Publish-subscribe.
inline constexpr char16_t EVENT_XMPP_PUBSUB_SUBSCRIBE[] = u"/event/xmpp/pubsub/subscribe";
inline constexpr char16_t EVENT_XMPP_PUBSUB_UNSUBSCRIBE[] = u"/event/xmpp/pubsub/unsubscribe";
inline constexpr char16_t EVENT_XMPP_PUBSUB_MESSAGE[] = u"/event/xmpp/pubsub/message";

// Jingle sessions: calls, files and remote assistance.
inline constexpr char16_t EVENT_XMPP_JINGLE_SESSION_INITIATE[] = u"/event/xmpp/jingle/session/intiate";
inline constexpr char16_t EVENT_XMPP_JINGLE_SESSION_REQUEST[] = u"/event/xmpp/jingle/session/request";
inline constexpr char16_t EVENT_XMPP_JINGLE_SESSION_STATE[] = u"/event/xmpp/jingle/session/state";
inline constexpr char16_t EVENT_XMPP_JINGLE_SESSION_TERMINATE[] = u"/event/xmpp/jingle/session/terminate";
inline constexpr char16_t EVENT_XMPP_JINGLE_SESSION_WARNING[] = u"/event/xmpp/jingle/session/warning";
// The warning carries its code in wParam (the session id in lParam); this one
// says a call could not open the sound devices and stays silent.
inline constexpr std::int32_t JINGLE_WARNING_NO_AUDIO_DEVICE = static_cast<std::int32_t>(0x8004C424);
// The terminate event's reason (wParam) when the peer ended the call for want
// of a sound device (the library's vxjrMediaError).
inline constexpr std::int32_t JINGLE_REASON_MEDIA_ERROR = 3;
inline constexpr char16_t EVENT_XMPP_JINGLE_FILE_PROGRESS_CHANGE[] = u"/event/xmpp/jingle/file/progress/change";
inline constexpr char16_t EVENT_XMPP_JINGLE_FILE_COMPLETE[] = u"/event/xmpp/jingle/file/complete";
inline constexpr char16_t EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_REQUEST[] =
    u"/event/xmpp/jingle/assistance/control/request";
inline constexpr char16_t EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_CHANGE[] =
    u"/event/xmpp/jingle/assistance/control/change";

// Remote assistance: the desktop-sharing sessions.
inline constexpr char16_t EVENT_XMPP_ASSISTANCE_CLIENT_STATECHANGE[] = u"/event/xmpp/assistance/client/statechange";
inline constexpr char16_t EVENT_XMPP_ASSISTANCE_SERVER_STATECHANGE[] = u"/event/xmpp/assistance/server/statechange";
inline constexpr char16_t EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_REQUEST[] =
    u"/event/xmpp/assistance/server/control/request";
inline constexpr char16_t EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_CHANGE[] =
    u"/event/xmpp/assistance/server/control/change";

} // namespace vx
