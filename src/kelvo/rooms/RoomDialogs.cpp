// Main thread only.
#include "kelvo/rooms/RoomDialogs.h"

#include "kelvo/rooms/CreateRoom.h"
#include "kelvo/rooms/Invited.h"
#include "kelvo/rooms/RoomGuide.h"
#include "kelvo/rooms/RoomWaits.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"

#include "VxCommon/VxUtils.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/forms/InputBox.h"
#include "kelvo/language/Language.h"

#include <QPointer>

#include <algorithm>

namespace vx::host {

// Runs the modal room dialogs and hands them to the room tree as callbacks. InstallRoomDialogs
// stores functions in the tree; when the tree calls one that asks for a room, a dialog runs and
// its fields come back as one plain value, or as nothing on cancel. Invitations go through
// OfferRoomInvitation, whose handler opens a window of its own; that window's callback adds the
// bookmark through the tree and then saves the list. ChangeRoomPassword stands apart from the
// tree's callbacks and works on a single node.
std::optional<TVxNewRoom> AskNewRoom(QWidget* owner)
{
    THeapDialog<TfrmCreateRoom> form(owner);
    if (form.Exec() != QDialog::Accepted)
        return std::nullopt;
    return TVxNewRoom{form->GetRoomName(), form->GetServer(), form->GetDescription(), form->GetPassword(),
                      form->GetMaxUsers()};
}

void ChangeRoomPassword(const TVxRoomNodeData* node)
{
    if (!node || !node->Bookmark)
        return;
    // The node is the tree's and the box runs a loop, in which a logout clears
    // the tree: the room is kept by its own references and its bookmark is
    // found again in the login's list afterwards.
    WideString jid;
    OleCheck(node->Bookmark->Get_JID(&jid));
    const ComPtr<IVxXMPPConferenceRoom> room = node->Room;
    WideString caption = TranslateText(u"%s change password");
    // A translation without the placeholder is shown as it is; otherwise the two characters of the
    // placeholder give way to the room's name.
    if (const auto at = caption.find(u"%s"); at != WideString::npos)
        caption.replace(at, 2, JIDName(jid));
    bool save = true;
    WideString password;
    if (ShowInputBox(caption, TranslateText(u"please, input the password"), {}, 100, ibmPassword,
                     TranslateText(u"save password"), save, password) != QDialog::Accepted)
        return;
    const ComPtr<IVxXMPPBookmarkList> bookmarks = SessionBookmarks();
    ComPtr<IVxXMPPBKConference> bookmark;
    // A bookmark that is gone after the box ends the change before the room object is touched, so
    // room and bookmark do not end up with different passwords.
    if (!bookmarks || Failed(bookmarks->Get_Items(Variant(jid), bookmark.ReleaseAndGetAddressOf())) || !bookmark) {
        std::fill(password.begin(), password.end(), u'\0');
        return;
    }
    if (room) {
        TVxXMPPRoomState state = XMPPrsDisconnected;
        OleCheck(room->Get_RoomState(&state));
        if (state == XMPPrsDisconnected)
            OleCheck(room->Set_Password(password));
    }
    OleCheck(bookmark->Set_Password(password));
    std::fill(password.begin(), password.end(), u'\0');
    // With the box unticked the bookmark object still holds the new password; only saving the list
    // is left out.
    if (save)
        OleCheck(bookmarks->Save());
}

void InstallRoomDialogs(TVxConferenceTree& tree)
{
    tree.AskNewRoom = [owner = QPointer<QWidget>(tree.window())] { return AskNewRoom(owner); };
    tree.AskGuideRoom = [owner = QPointer<QWidget>(tree.window())]() -> std::optional<TVxGuideRoom> {
        THeapDialog<TfrmRoomGuide> guide(owner);
        // An accepted guide without a room name counts as a cancel.
        if (guide.Exec() != QDialog::Accepted || guide->GetRoomName().empty())
            return std::nullopt;
        return TVxGuideRoom{guide->GetRoomName(), guide->GetServer(), guide->GetPassword(), guide->GetNick()};
    };
    tree.SetPendingRoomConfig = [](QWidget* frame, const TVxNewRoom& room) { SetPendingRoomConfig(frame, room); };
    tree.ShowInvitation = [treePtr = QPointer<TVxConferenceTree>(&tree)](IVxXMPPConferenceInvite* invite,
                                                                           bool notBookmarked) {
        OfferRoomInvitation(invite, notBookmarked, [treePtr](const TRoomInvitation& invitation) {
            // Checked when the handler runs: without a connection the invitation opens no window.
            if (!IsXMPPConnected(GetXMPPSession().Get()))
                return;
            // The window frees itself when it closes.
            auto* window = new TfrmInited;
            window->AddBookmark = [treePtr](const WideString& name, const WideString& jid, const WideString& password,
                                            const WideString& nickName) {
                // The invitation window can outlive the tree; the guarded pointer is then null and
                // no bookmark is added.
                if (!treePtr)
                    return;
                treePtr->AddRoomBookmark(name, jid, password, nickName, true);
                if (const ComPtr<IVxXMPPBookmarkList> bookmarks = SessionBookmarks())
                    OleCheck(bookmarks->Save());
            };
            window->ShowInvite(invitation);
        });
    };
}

} // namespace vx::host
