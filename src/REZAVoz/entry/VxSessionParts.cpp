// The session's table of families, filled from the families this library
// links; the library entry installs it when the module loads (main thread).
#include "REZAVoz/entry/VxSessionParts.h"

#include "REZAVoz/chat/VxXMPPChat.h"
#include "REZAVoz/chat/VxXMPPConferenceInvite.h"
#include "REZAVoz/contacts/ContactQueries.h"
#include "REZAVoz/contacts/VxXMPPBookmarks.h"
#include "REZAVoz/contacts/VxXMPPPrivacy.h"
#include "REZAVoz/contacts/VxXMPPRoster.h"
#include "REZAVoz/contacts/VxXMPPRosterItem.h"
#include "REZAVoz/assistance/VxXMPPVNCClient.h"
#include "REZAVoz/assistance/VxXMPPVNCService.h"
#include "REZAVoz/discovery/VxExResponders.h"
#include "REZAVoz/discovery/VxXMPPClientInfo.h"
#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/discovery/VxXMPPTransaction.h"
#include "REZAVoz/jingle2/VxJingleManager.h"
#include "REZAVoz/pubsub/VxXMPPPubSub.h"
#include "REZAVoz/rooms/VxXMPPConference.h"
#include "REZAVoz/rooms/VxXMPPConferenceRoom.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "REZAVoz/transfer/PeerInput.h"
#include "REZAVoz/transfer/StreamHostCatch.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"

namespace vx {

// Most of the table is filled with lambdas that capture nothing, so assigning a slot creates no
// family object; that happens when the slot is called. The install calls in the body and the proxy
// source at the end take effect at once instead. The object slots make a concrete class and hand
// it out as an interface, so users of the table need not know the class.
void InstallSessionParts()
{
    // This has to be a reference: a copy would be filled and then dropped, leaving the shared
    // table as it was.
    TVxXMPPSessionParts& parts = SessionParts();
    parts.NewChat = [] { return MakeCom<TVxXMPPChat>().As<IVxXMPPChat>(); };
    // The result is an empty pointer when the sender's address does not pass the room test, so a
    // caller has to check it before use.
    parts.NewConferenceInvite = [](const TXMLTag& message) {
        // Only a room invites to itself: from anyone else (a contact's or a
        // stranger's own message carrying an invitation) the "room" would be
        // the sender's own address, and accepting would send it our presence.
        if (!IsInvitingRoomAddress(message.GetAttribute(u"from")))
            return ComPtr<IVxXMPPConferenceInvite>();
        ComPtr<TVxXMPPConferenceInvite> invite = MakeCom<TVxXMPPConferenceInvite>();
        invite->ParserTag(message);
        return invite.As<IVxXMPPConferenceInvite>();
    };
    // Wraps a form that is already at hand in a transaction that counts as finished. The state is
    // set last, so the transaction is not marked complete before it holds its address, namespace
    // and form.
    parts.NewFormTransaction = [](const WideString& jid, const WideString& ns, const TXMLTag& form) {
        ComPtr<TVxXMPPTransaction> transaction = MakeCom<TVxXMPPTransaction>();
        transaction->JID = jid;
        transaction->NameSpace = ns;
        transaction->DataFormObj().SetDataFormTag(form);
        transaction->SetState(XMPPrsComplete);
        return transaction.As<IDispatch>();
    };

    // The old catch is destroyed before the new one is built, so two never exist side by side, and
    // if the construction throws the pointer stays empty. With false it is left empty on purpose,
    // which makes QueryService below report that there is no connection.
    parts.ResetServiceCatch = [](bool create) {
        ServiceCatch.reset();
        if (create)
            ServiceCatch = std::make_unique<TVxXMPPServiceCatch>();
    };
    // Needs ResetServiceCatch(true) to have run first. The error leaves as an exception, not as a
    // return value, so the caller needs a guard that turns it into an HRESULT.
    parts.QueryService = [](const WideString& jid, const WideString& node) {
        if (!ServiceCatch)
            RaiseHResult(XMPP_E_NOT_CONNECTED);
        return ServiceCatch->QueryService(jid, node).As<IVxXMPPService>();
    };
    parts.QueryServiceSet = [](const WideString& category, const WideString& type) {
        return ServiceJIDs(category, type);
    };
    parts.NewClientInfo = [](const WideString& jid, bool isSelf) {
        return MakeCom<TVxXMPPClientInfo>(jid, isSelf).As<IVxXMPPClientInfo>();
    };
    // Discovered entities that offer publish-subscribe hand out the pub-sub service.
    InstallPubSubFeature();
    // Discovered entities that offer group chat hand out the conference service.
    InstallConferenceFeature();
    // One slot serves both directions: true sets the responders up, false takes them down.
    parts.Responders = [](bool install) {
        if (install)
            InitResponders();
        else
            CleanupResponders();
    };
    parts.NewRoster = [] { return MakeCom<TVxXMPPRoster>().As<IVxXMPPRoster>(); };
    // The item's constructor and AddItem take the roster class, so the interface is first resolved
    // back to its object. A roster for which that gives null is refused with E_INVALIDARG. The
    // item is added to the roster before it is returned, so the caller receives one that is
    // already listed.
    parts.NewSelfRosterItem = [](IVxXMPPRoster* roster) {
        TVxXMPPRoster* owner = InterfaceToObject<TVxXMPPRoster>(roster);
        if (!owner)
            RaiseHResult(E_INVALIDARG);
        ComPtr<TVxXMPPSelfRosterItem> self = MakeCom<TVxXMPPSelfRosterItem>(owner);
        owner->AddItem(self.Get());
        return self.As<IVxXMPPRosterItem>();
    };
    parts.NewBookmarks = [] { return MakeCom<TVxXMPPBookmarkList>().As<IVxXMPPBookmarkList>(); };
    parts.NewPrivacy = [] { return MakeCom<TVxXMPPPrivacy>().As<IVxXMPPPrivacy>(); };
    // In XMPP, a "from" subscription means the contact receives our presence, and "both" means it
    // goes each way. A contact with only "to" is seen by us but does not see us, so the answer is
    // false.
    parts.MaySeePresence = [](const WideString& jid) {
        const TVxXMPPSubscriptionState state = RosterSubscription(jid);
        return state == XMPPssFrom || state == XMPPssBoth;
    };
    parts.PresenceHiddenFrom = [](const WideString& jid) { return HiddenByInvisibility(jid); };
    parts.ShowWhileHidden = [](const WideString& jid, bool shown) { ShowWhileHidden(jid, shown); };
    // Inside the lambda the name means the free function, not this slot, which can be reached only
    // through parts; the call does not recurse.
    parts.IsJoinedRoom = [](const WideString& bareJID) { return IsJoinedRoom(bareJID); };

    parts.NewFileTransfer = [] { return MakeCom<TVxXMPPFileTransfer>().As<IVxXMPPFileTransfer>(); };
    parts.NewVNCService = [] { return MakeCom<TVxXMPPVNCService>().As<IVxXMPPVNCService>(); };
    parts.NewJingleManager = [] { return MakeCom<TVxJingleManager>().As<IVxJingleManager>(); };
    // Carries the offer over field by field into a new receiver. A field added to the offer
    // reaches the receiver only if it is also copied here.
    parts.NewFileTransferRecv = [](const TVxXMPPFileOffer& offer) {
        ComPtr<TVxXMPPFileTransferRecv> receiver = MakeCom<TVxXMPPFileTransferRecv>();
        receiver->FFromJID = offer.FromJID;
        receiver->FPacketID = offer.PacketID;
        receiver->FMimeType = offer.MimeType;
        receiver->FSessionID = offer.SessionID;
        receiver->FComment = offer.Comment;
        // The name is the one field that goes through a helper instead of being copied as it came;
        // keep that step, since the name arrives with the offer.
        receiver->FFileName = PlainFileName(offer.FileName);
        receiver->FFileSize = offer.FileSize;
        receiver->FModifyDate = offer.ModifyDate;
        receiver->FHashCode = offer.HashCode;
        receiver->FRanged = offer.Ranged;
        return receiver.As<IDispatch>();
    };
    // The client reads its data from the request before it is handed out, so the caller does not
    // have to parse the tag itself.
    parts.NewVNCClient = [](const TXMLTag& iq) {
        ComPtr<TVxXMPPVNCClient> client = MakeCom<TVxXMPPVNCClient>();
        client->ParserTag(iq);
        return client.As<IDispatch>();
    };
    parts.ClearStreamHost = [] { ClearStreamHost(); };
    // The bytestreams' proxies are the login's discovered proxy services.
    SetProxyServiceSource([] { return ServiceJIDs(u"proxy", u"bytestreams"); });
}

} // namespace vx
