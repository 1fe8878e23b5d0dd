// The conversation frame of one group-chat room: joins the room and answers
// the join results (nickname refused, password, a room this join created),
// shows its messages, subject and occupants, sends through a composer and
// offers the room commands (invite, nickname, subject, settings, kick, ban,
// access level, destroy, private chat, card, history). Main thread only.
#pragma once

#include "kelvo/chat/ChatFrame.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QToolBar;
class QToolButton;

namespace vx {
class TVxHtmlEditor;
}

namespace vx::host {

class TfrmSend;
class TMessageFilterController;
class TVxRoomRosterTree;
class TVxThemeMenu;

// The configuration a room gets when this join created it.
struct TVxRoomConfig {
    WideString Name;
    std::int32_t MaxUsers = 0;
    WideString Description;
    bool PasswordProtected = false;
    WideString Password;
    bool MembersOnly = false;
    bool Persistent = false;
};

// What the enabled state of the room commands depends on.
struct TVxRoomMenuState {
    bool Invite = false;
    bool Chat = false;
    bool VCard = false;
    bool ChangeNick = false;
    bool AccessLevel = false;
    bool ChangeSubject = false;
    bool Kick = false;
    bool Ban = false;
    bool UserManage = false;
    bool RoomOptions = false;
    bool Destroy = false;
    bool operator==(const TVxRoomMenuState&) const = default;
};

// The commands enabled for the own affiliation and role.
TVxRoomMenuState RoomMenuState(bool connected, TVxXMPPRoomAffiliations affiliation, TVxXMPPRoomRole role);

// "Kick" and "Ban" of the occupant menu, and whether "Ban" reads "UnBan".
struct TVxOccupantMenuState {
    bool Kick = false;
    bool Ban = false;
    bool UnBan = false;
    bool operator==(const TVxOccupantMenuState&) const = default;
};
TVxOccupantMenuState OccupantMenuState(bool self, TVxXMPPRoomRole ownRole, TVxXMPPRoomAffiliations occupant);

// The dialogs the frame runs; the program's by default, tests answer them.
struct TVxRoomChatDialogs {
    // The input box; true on OK (text and checked written then).
    std::function<bool(const WideString& caption, const WideString& prompt, const WideString& value,
                       int maxLength, int mode, const WideString& checkCaption, bool& checked, WideString& text)>
        InputBox;
    // The contacts to invite (online ones) and the reason; nothing on cancel.
    std::function<std::optional<std::vector<WideString>>(QWidget* owner, WideString& reason)> PickInvitees;
    // The room's settings on a page (0 options, 1 users).
    // "Change subject" and "User manage" on their page; "Room options" with `options`.
    std::function<void(IVxXMPPConferenceRoom* room, int page, QWidget* owner, bool options)> RoomConfig;
    // The access level of an occupant; true on OK with the new values.
    std::function<bool(QWidget* owner, TVxXMPPRoomAffiliations& affiliation, TVxXMPPRoomRole& role,
                       TVxXMPPRoomAffiliations own)>
        AccessLevel;
    // The registration dialog with the nick; true on OK with nick and FAQ entry.
    std::function<bool(QWidget* owner, WideString& nick, WideString& faq)> Register;
    std::function<void(const WideString& bareJID)> ShowVCard;
    std::function<void(const WideString& roomJID)> ShowHistory;
};
TVxRoomChatDialogs ProgramRoomChatDialogs();

class TfrmRoomChat : public TVxRoomChatFrame {
public:
    explicit TfrmRoomChat(QWidget* owner = nullptr, TVxRoomChatDialogs dialogs = ProgramRoomChatDialogs());
    ~TfrmRoomChat() override;
    void Detach() override;

    void EnterRoom() override;
    bool CanClose() override;
    void Activated() override;
    void Deactivated() override {}

    // A room made through the create-room dialog: these values replace the
    // default configuration once the join created the room.
    bool SetPendingRoomConfig(const WideString& name, std::int32_t maxUsers, const WideString& password,
                              bool passwordProtected, const WideString& description) override;
    const TVxRoomConfig* PendingRoomConfig() const { return FPendingConfig.get(); }

    // The message pool's filter: claims the messages of this room.
    void FilterMessage(IVxXMPPMessage* message, bool& handled);
    // The room's pooled messages, shown once the view's page is ready.
    void TakePooledMessages();
    // Every occupant anew.
    void RefreshOccupants();
    // The nodes an event about that occupant (room JID and nickname) concerns
    // added, updated or removed, one at a time.
    void OccupantChanged(const WideString& occupantJID);
    void UpdateMenus();
    void UpdateOccupantMenu();
    void UpdateCaption();
    bool IsTemporaryRoom() const;
    std::int32_t UnreadCount() const { return FUnreadCount; }
    bool Busy() const { return FBusy; }

    // The commands.
    void InviteClick();
    void ChangeNickClick();
    void ChangeSubjectClick();
    void RoomOptionsClick();
    void UserManageClick();
    void DestroyClick();
    // An occupant as the user chose them for an act behind a box: the act
    // applies to them alone, and to nobody when they left meanwhile.
    struct TChosenOccupant {
        ComPtr<IVxXMPPRoomRosterItem> Entry;
        WideString Nick;
        WideString RealJID;
        bool Here = false;
    };
    static TChosenOccupant ChooseOccupant(IVxXMPPRoomRosterItem* occupant);
    // False, with a line that says so, when another entry or person holds the
    // nickname now, or the occupant left.
    bool StillChosen(const TChosenOccupant& chosen);
    void KickClick();
    void BanClick();
    void AccessLevelClick();
    void ChatClick();
    void VCardClick();
    void HistoryClick();

    TVxRoomChatDialogs Dialogs;

    // The controls, named as in the form.
    QToolBar* tbMain = nullptr;
    QToolButton* btnInvite = nullptr;
    QToolButton* btnOption = nullptr;
    QToolButton* btnHistory = nullptr;
    QToolButton* btnTheme = nullptr;
    vx::TVxHtmlEditor* memRecive = nullptr;
    TfrmSend* frmSend = nullptr;
    QGroupBox* grpSubject = nullptr;
    QPlainTextEdit* memSubject = nullptr;
    QGroupBox* grpUsers = nullptr;
    TVxRoomRosterTree* tvUsers = nullptr;
    TVxThemeMenu* mnuTheme = nullptr;
    QMenu* popOption = nullptr;
    QAction* mnuChangeNick = nullptr;
    QAction* mnuChangeSubject = nullptr;
    QAction* mnuUserManage = nullptr;
    QAction* mnuRoomOptions = nullptr;
    QAction* mnuDestroy = nullptr;
    QMenu* popUser = nullptr;
    QAction* mnuChat = nullptr;
    QAction* mnuVCard = nullptr;
    QAction* mnuKick = nullptr;
    QAction* mnuBan = nullptr;
    QAction* mnuAccessLevelSep = nullptr;
    QAction* mnuAccessLevel = nullptr;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;

private:
    void BuildControls();
    void JoinResult(std::int32_t code);
    void AskNickName();
    void AskPassword();
    void JoinFailed();
    void RoomJoined();
    void Left(const Variant& departure);
    void OccupantGone(const WideString& roomJID, const Variant& departure);
    void ConfigFetched(std::int32_t result);
    void ApplyPendingConfig(IVxXMPPRoomTransaction* config);
    void RegistrationResult(std::int32_t result);
    void AppendRoomMessage(IVxXMPPMessage* message);
    void SaveBookmarkPassword(const WideString& password);
    void SaveBookmarkNick(const WideString& nick);
    // Runs a step on the next loop turn, after the bus hook that asked for it
    // returned; nothing once the frame is gone.
    void Later(std::function<void()> step);
    // The own occupant item, and its affiliation and role (none without one).
    ComPtr<IVxXMPPRoomRosterItem> OwnOccupant() const;
    TVxXMPPRoomAffiliations OwnAffiliation() const;
    TVxXMPPRoomRole OwnRole() const;
    bool Connected() const;
    // The JID belongs to this room (resources aside).
    bool IsThisRoom(const WideString& jid) const;

    ComPtr<TMessageFilterController> FFilter;
    std::unique_ptr<TVxRoomConfig> FPendingConfig;
    std::int32_t FUnreadCount = 0;
    bool FBusy = false;
    // The configuration fetch that RoomJoined started is still to answer.
    bool FConfigFetch = false;
    std::int32_t FJoinHook = 0;
    std::int32_t FLeaveHook = 0;
    std::int32_t FItemAddHook = 0;
    std::int32_t FItemDeleteHook = 0;
    std::int32_t FItemChangeHook = 0;
    std::int32_t FRoomChangeHook = 0;
    std::int32_t FConfigHook = 0;
    std::int32_t FRegisterHook = 0;
    // Whether the tree was last filled without the outcasts.
    bool FOutcastsHidden = true;
};

} // namespace vx::host
