// The frame of a one-to-one conversation: the conversation view, the composer,
// a tool bar (send file, history, invite, calls, themes, add contact), the
// side panel and a notice bar over the view. It claims the conversation's
// messages from the message pool, shows the stored history once its view is
// ready, and follows the peer's presence, chat states and call sessions.
// Main thread only.
#pragma once

#include "kelvo/chat/ChatFrame.h"
#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/com/DynamicObject.h"

#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolButton;

namespace vx {
class TVxDisplayCalls;
class TVxHtmlEditor;
struct IVxChatWindowService;
} // namespace vx

namespace vx::history {
class TVxMessageLogCenter;
}

namespace vx::host {

class TfrmChat;
class TfrmSend;
class TMessageFilterController;
class TVxPortalUpload;
class TVxChatPageControl;
class TVxChatWindowService;
class TVxThemeMenu;

// What the frame uses of the login's pieces that the main window owns; each
// function may be empty, and the frame then goes without.
struct TVxChatFormHost {
    // The login's message store; none while logged out or without a store.
    std::function<history::TVxMessageLogCenter*()> MessageStore;
    // Opens the audio and video settings dialog.
    std::function<void(QWidget* owner)> ShowAVSettings;
    // Chooses files and sends them to the frame's peer (the Send file button).
    std::function<void(TfrmChat& frame)> SendFiles;
};
const TVxChatFormHost& ChatFormHost();
void SetChatFormHost(TVxChatFormHost host);

// The namespaces the frame looks for in the peer's and the server's services.
inline constexpr const char16_t* kNsJingleCall = u"urn:xmpp:jingle:1";
inline constexpr const char16_t* kNsRemoteAssistance = u"http://jabber.org/protocol/si/profile/remote-assistance";
inline constexpr const char16_t* kNsMuc = u"http://jabber.org/protocol/muc";

class TfrmChat : public TVxPeerChatFrame, public TVxChatPageHost {
public:
    explicit TfrmChat(QWidget* owner = nullptr);
    // Unbinds the service, removes the hooks and the filter.
    ~TfrmChat() override;
    void Detach() override;

    // Prepares the frame for its JID; runs again when a bare JID turns full.
    void Start() override;
    // Shows a message of the conversation (not as history); an empty one is skipped.
    void AppendMessage(IVxXMPPMessage* message) override;
    // Incoming file offers, the Send file button and the call tab of a
    // session; the session's terminate notice comes from this frame alone.
    void ShowFileOffer(IVxXMPPFileTransferRecv* offer) override;
    void SendFile() override;
    void AddSessionTab(IUnknown* session) override;
    void Activated() override;
    void Deactivated() override;
    // False while the history loads. Otherwise the answer comes later: the
    // page is asked about transfers, the user may be asked, and a frame that
    // may go closes its host itself; until then the answer is false.
    bool CanClose() override;
    bool CloseAnswerPending() const override { return FCloseCheck; }

    void AppendSysText(const WideString& text) override;
    void AppendSysHtml(const WideString& html) override;
    // The frame's pool filter: claims the chat messages between the peer
    // and the user.
    void ProcessMessage(IVxXMPPMessage* message, bool& handled);
    // The stored conversation, with the peer's unread messages, into the view.
    void LoadHistory();
    // The live messages shown since the last look that the store could not
    // write are told once the turn's write is settled.
    void TellNotStored();
    // Where the user's messages go: the resource of the contact that wrote
    // last, else the frame's JID.
    WideString Addressee() const override;
    // A room occupant's window reaches the occupant while the nickname is in
    // the room and, where the room shows real addresses, held by the real
    // address the window met; any other window reaches its peer.
    bool PeerReached() const override;
    void SendRefused() override;
    bool AddressTakenByAnother() const override;
    WideString OccupantPerson() const override;
    // In a room that hides real addresses, the first line after someone
    // joined under the occupant's nickname waits for the user to say it goes
    // to them.
    bool ConfirmSend() override;
    bool PeerConfirmed() const override;
    // The peer is reached, and the user said yes where the question of a
    // taken nickname is open.
    bool MayReachPeer() override;
    // The window was opened on a room occupant's address.
    bool OccupantWindow() const { return FOccupantWindow; }
    // Whether the message store records the messages as they pass.
    bool StoreRecords() const;
    void UpdateButtons();
    // Asks the peer's features (Call and Assistance follow the answer);
    // nothing while the user is hidden.
    void AskPeerFeatures();
    void UpdateCaption();
    void UpdatePresenceState();
    // While connected: the own item for the own JID, else the JID's roster item.
    ComPtr<IVxXMPPRosterItem> GetRosterItem() const;
    // The frame's full JID names a resource the contact no longer has, and no
    // other window holds one of the contact's resources now online.
    bool PeerResourceGone() const;
    // The contact's resource of this full address is online.
    bool ResourceOnline(const WideString& jid) const;
    void ShowNotice(const WideString& text, int time);
    void HideNotice();
    // Widens or narrows the window with the side panel.
    void SetInfoPanelWidth(int width) override;
    WideString ChatPageJID() const override;
    // How the page names the message's sender: the occupant's nickname in a
    // room occupant's window, else nothing (the page names the address).
    WideString SenderName(IVxXMPPMessage* message) const;
    // The first sub-service of the server's service that lists the namespace.
    WideString FindServiceWithFeature(const WideString& ns) const;
    int UnreadCount() const { return FUnreadCount; }
    // The ids of the call sessions this frame shows.
    const std::vector<WideString>& SessionIDs() const { return FSessionIDs; }
    bool NoticeShown() const;
    WideString NoticeText() const;
    // The conversation's service for plugins; bound while the frame lives.
    IVxChatWindowService* ChatWindowService() const override;

    // --- files: incoming offers and the page's externals -------------------
    // An offer waits while the page loads (a later one replaces it); then it
    // continues an unfinished earlier transfer of the same file from the same
    // sender, and shows in the page when the page shows transfers, else in a
    // receive window.
    // `RecvFilePath` and the offered name as a plain base name.
    static std::string DefaultReceivePath(const WideString& fileName);
    // The page's "appendFileRecvMessage" with the offer, the path, the offset and the resume flag.
    void AppendFileRecvMessage(IVxXMPPFileTransferRecv* offer, const std::string& path, bool resume,
                               std::int64_t offset);
    // Any of / \ : * ? " < > |.
    static bool HasBadFileNameChar(const WideString& text);
    // The page's externals; every call answers S_OK, an unknown id does nothing.
    HRESULT CallExternal(DISPID dispID, DISPPARAMS* params, Variant* result);
    IDispatch* Externals() const;
    // Offers that came before the page was ready, shown once it is: as many
    // as the view keeps for its page, the oldest past them refused.
    std::size_t PendingOffers() const { return FPendingOffers.size(); }
    // Live messages the store recorded while the page was not ready, kept to
    // be shown from the log (as many as the view keeps for its page).
    std::size_t RecordedWaiting() const;
    // Sends the file through the organisation's portal and the peer a link
    // to it, in the background; files go one after the other. Closing the
    // frame stops the upload and sends nothing.
    // False when nothing was started (the peer not reached, or the user said no).
    bool UploadFileToPortal(const std::string& path);
    TVxPortalUpload* PortalUpload() const { return FUpload.get(); }
    // The files to send ("Send file"): none on Cancel; the skin's open dialog
    // with multiple selection by default.
    std::function<std::vector<std::string>()> AskOpenFiles;
    // The save dialog of "SaveDialog" (name, filter "*.ext"): the chosen
    // path, none on Cancel; the skin's dialog with an overwrite prompt by default.
    std::function<std::optional<std::string>(const std::string& name, const std::string& filter)> AskSaveFile;

    // Tool bar and menu handlers (the chat window service runs them too).
    void btnSendFileClick();
    void btnMessageLogClick();
    void btnInviteClick();
    void btnAssistanceClick();
    void btnAddFriendClick();
    void miAudioCallClick();
    void miVideoCallClick();
    void miAVSetGuideClick();
    void popMediaPopup();

    // The controls, named as in the form.
    QWidget* TntToolBar1 = nullptr;
    QToolButton* btnSendFile = nullptr;
    QToolButton* btnMessageLog = nullptr;
    QToolButton* btnInvite = nullptr;
    QToolButton* btnCall = nullptr;
    QToolButton* btnAssistance = nullptr;
    QToolButton* btnThemes = nullptr;
    QToolButton* btnAddFriend = nullptr;
    QWidget* pnlInfo = nullptr;
    // The side panel's tabs: the peer's card, call and file sessions, plugin panels.
    TVxChatPageControl* Pages = nullptr;
    QWidget* imgSplitter = nullptr;
    QWidget* TntPanel2 = nullptr;
    QWidget* TntPanel3 = nullptr;
    TVxHtmlEditor* memRecive = nullptr;
    QWidget* pnlNotify = nullptr;
    QLabel* lblNotify = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* TntPanel1 = nullptr;
    TfrmSend* frmSend = nullptr;
    QTimer* timNotify = nullptr;
    QMenu* popMedia = nullptr;
    QAction* miAudioCall = nullptr;
    QAction* miVideoCall = nullptr;
    QAction* miAVSetGuide = nullptr;
    TVxThemeMenu* ThemeMenu = nullptr;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void memReciveDocumentReady();
    void NewSession(TVxJingleSessionType type);
    // A call menu item's click: the call, then the marks.
    void CallClick(TVxJingleSessionType type);
    // Marks the call menu's item of the call that runs, and no other.
    void ShowCallMarks();
    // A Jingle session of this conversation that is no file session.
    bool IsConversationSession(const WideString& sessionID) const;
    void TransfersAnswered(bool free);
    // Files.
    void CreateExternals();
    void RunExternal(DISPID dispID, DISPPARAMS* params, Variant* result);
    void ShowPendingOffer();
    void ChooseFilesToSend();
    void AppendNotice(const WideString& text);
    void SendFileLink(const std::string& downloadUrl, const std::string& fileName);
    // A message of the contact came from that address: it is answered from now on.
    void AnswerResourceOf(const WideString& sender);
    // Where the occupant of this window stands now, by the room's list.
    enum class TOccupantStand { Here, Gone, RoomLeft, Another };
    TOccupantStand OccupantStand() const;
    // The room's list changed: the conversation says when its occupant left,
    // came back, or another person took the nickname.
    void FollowOccupant();

    ComPtr<TVxChatWindowService> FService;
    ComPtr<TMessageFilterController> FFilter;
    std::int32_t FStateNotifyHook = 0;
    std::int32_t FTerminateHook = 0;
    std::int32_t FSessionStateHook = 0;
    std::int32_t FWarningHook = 0;
    std::int32_t FDiscoInfoHook = 0;
    std::int32_t FPresenceHook = 0;
    std::int32_t FVCardHook = 0;
    std::int32_t FRoomItemAddHook = 0;
    std::int32_t FRoomItemDeleteHook = 0;
    std::int32_t FRoomItemChangeHook = 0;
    std::int32_t FRoomJoinHook = 0;
    std::int32_t FRoomLeaveHook = 0;
    ComPtr<IVxXMPPService> FPeerService;
    // The sessions this frame shows (their ids).
    std::vector<WideString> FSessionIDs;
    bool FLoading = false;
    // Live messages that wait for the first page and that the message store
    // recorded as they came: the page's history shows them from the store.
    // As many as the view keeps for its page, and the count of those that
    // left past that bound.
    std::unique_ptr<TVxDisplayCalls> FRecordedWaiting;
    // The first page showed the history; a page loaded again shows what the
    // last one showed (the view keeps it), with or without a store.
    bool FHistoryLoaded = false;
    // Live messages shown since the store last answered for them (a look is
    // posted with the first), and whether the conversation has said that the
    // history cannot be written: said again only once a message was written since.
    std::vector<ComPtr<IVxXMPPMessage>> FLiveUnsettled;
    bool FToldNotStored = false;
    // A close check runs (from the question to the page until the host is
    // closed or the close refused); the user allowed the close that follows.
    bool FCloseCheck = false;
    bool FCloseAllowed = false;
    int FUnreadCount = 0;
    // Another resource of the contact than the JID's, which wrote last; empty: the JID.
    WideString FAddressee;
    // A room occupant's window: the occupant's real address as the window
    // met it (bare; empty while the room hides it), and where the
    // conversation last said the occupant stands.
    bool FOccupantWindow = false;
    WideString FOccupantRealJID;
    TOccupantStand FOccupantSaid = TOccupantStand::Here;
    // Someone joined under the nickname of a room that hides who they are:
    // the user is asked before the next line goes to them.
    bool FAskBeforeSend = false;
    // Files: the page's externals with their ids in the order registered,
    // and an offer that came before the page was ready.
    ComPtr<TVxDynamicObject> FExternals;
    std::vector<DISPID> FExternalIDs;
    std::deque<ComPtr<IVxXMPPFileTransferRecv>> FPendingOffers; // in the order they came
    // Offers refused past that bound, not yet told in the conversation.
    std::int64_t FRefusedOffers = 0;
    std::unique_ptr<TVxPortalUpload> FUpload;
    // The paths a transfer may be accepted into: those the frame gave the
    // page with an offer, those the user chose in the save dialog, and the
    // free names CheckFileName found for either. The page's TransferAccept
    // names no other.
    std::set<std::string> FChosenPaths;
};

} // namespace vx::host
