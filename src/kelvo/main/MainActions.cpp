// The main window's action list, made from one table, its pop-up menus and
// the rules that enable the actions by the session and the roster tree's
// selection.
//
// Each row of the table names an action, its caption, its category, its Tag
// and what runs it. An action whose window is not part of the program yet is
// marked kLater and stays disabled; an action nobody runs is marked kNone and
// stays hidden. Whoever adds such a window gives its row a handler.
#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxButtonEdit.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxShortCut.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/contacts/AddRosterItem.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/options/OptionsForm.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/debug/AboutForm.h"
#include "kelvo/pickers/SelectUsers.h"
#include "kelvo/debug/DebugForm.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/messagecentre/MessageForm.h"
#include "kelvo/messagecentre/MsgCenterForm.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/portal/SmsForm.h"
#include "kelvo/portal/WebSignOn.h"
#include "kelvo/recent/LastContracts.h"
#include "kelvo/recent/RecentTree.h"
#include "kelvo/rooms/RoomDialogs.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/roster/RosterRules.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/services/Services.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/vcard/VCardView.h"
#include "platform/sys/JudgedProgram.h"
#include "platform/sys/TrustedFile.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <QStackedWidget>

#include <filesystem>

namespace vx::host {

namespace {

// Turns a constant table into QActions, keeps them by name in aclMain and hangs them in four
// pop-up menus. CreateActions has to run first, because the menus and the enabling rules find each
// action through that map. A click passes through one shared lambda to the row's handler, which
// calls a tree, another window or a member function here. State flows the other way: UpdateActions
// sets what the session allows, then UpdateSelectionActions narrows it by the selected row, and
// the menus refresh the rest as they open.
constexpr const char* kMain = "Main";
constexpr const char* kStatus = "Status";
constexpr const char* kMessage = "Message";
constexpr const char* kConference = "Conference";
constexpr const char* kView = "View";
constexpr const char* kRecent = "LastContacts";
constexpr const char* kWorkgroup = "Workgroup";

// Compares text, not pointers: the category arrives as a QString read back from the action's
// property, so it no longer shares an address with the constants above.
bool SessionCategory(const QString& category)
{
    return category == QLatin1String(kStatus) || category == QLatin1String(kMessage) ||
           category == QLatin1String(kConference);
}

} // namespace

using THandler = void (*)(TfrmMain&, QAction*);

// What runs an action that has no handler of its own.
enum TWiring { kRun, kLater, kNone };

// One row of ActionTable. The rows are aggregate-initialized, so the order of the fields is the
// order of the values in each row; the last two have defaults and may be left out.
struct TfrmMain::TActionDef {
    const char* Name;
    // Goes through TranslateText when the action is made, so it is the untranslated text and not
    // what the user finally reads.
    const char16_t* Caption;
    // "Status", "Message" and "Conference" need a session.
    const char* Category;
    // Copied into the action's data. The status rows carry the presence show here, which lets them
    // share one handler that receives the action.
    int Tag;
    // Null means nobody runs the action. CreateActions records this as the "wired" property, and
    // EnableAction later refuses to enable an action without it.
    THandler Handler;
    // Read only when Handler is null: kNone then hides the action, while the other values leave it
    // visible but disabled.
    TWiring Wiring;
    // Shortcut as the configuration stores hot keys (0 none).
    std::uint16_t ShortCut = 0;
    // Status rows with a handler become checkable without this flag, because CreateActions puts
    // them in the exclusive group.
    bool Checkable = false;
};

// Returns null for a name that has no row. Several callers use the result without a check, so
// renaming a row means changing each place that names it, in the menus and in the rules.
QAction* TfrmMain::Action(const std::string& name) const
{
    const auto it = aclMain.find(name);
    return it == aclMain.end() ? nullptr : it->second;
}

// Makes one QAction per row, owned by the window, and files it in aclMain. It must run before
// CreateMenus, EnableAction and the Prepare functions, which look the actions up there. The
// visibility taken from the system configuration near the end is read once here, not each time a
// menu opens.
void TfrmMain::CreateActions()
{
    TVxConfigData& config = *GlobalConfigData();
    IVxConfigData* system = config.GetSystemConfig().Get();
    // Exclusive, so checking one status action unchecks the one checked before it and at most one
    // status carries the mark.
    auto* statusGroup = new QActionGroup(this);
    statusGroup->setExclusive(true);
    for (const TActionDef& def : ActionTable()) {
        auto* action = new QAction(Q(TranslateText(def.Caption)), this);
        action->setObjectName(QString::fromLatin1(def.Name));
        action->setData(def.Tag);
        action->setProperty("category", QString::fromLatin1(def.Category));
        // Kept on the action so that EnableAction can tell later, without the table, whether a
        // handler exists.
        action->setProperty("wired", def.Handler != nullptr);
        if (def.ShortCut != 0) {
            // The shortcut works inside the window only; hot keys are separate.
            action->setShortcut(QKeySequence(ShortCutToKeyCombination(def.ShortCut)));
            action->setShortcutContext(Qt::WindowShortcut);
            // Qt triggers a shortcut only for an action that belongs to a widget in the active
            // window. Being in a pop-up menu that is closed is not enough, so the window itself
            // takes the action.
            addAction(action);
        }
        // This compares pointers, not text. It holds because the status rows use the constant
        // kStatus itself; a row that spelled out "Status" as a literal could miss this branch and
        // stay outside the group.
        if (def.Category == kStatus && def.Handler) {
            action->setCheckable(true);
            action->setActionGroup(statusGroup);
        } else {
            action->setCheckable(def.Checkable);
        }
        if (def.Handler) {
            const THandler handler = def.Handler;
            // The one connection for all handlers. The handler is a plain function pointer without
            // captures, so the window and the action are handed to it at the click.
            connect(action, &QAction::triggered, this, [this, handler, action] {
                // Qt does not support exceptions thrown out of a slot into its event loop, so they
                // have to be caught before the lambda returns.
                try {
                    handler(*this, action);
                } catch (const std::exception& e) {
                    // An exception ends that action only.
                    DebugMsg(std::string("action ") + action->objectName().toStdString() + ": " + e.what());
                    ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
                }
            });
        } else {
            action->setEnabled(false);
            if (def.Wiring == kNone)
                action->setVisible(false);
        }
        // emplace keeps the first entry when a name occurs twice, so a second row of the same name
        // would have an action that no lookup finds. Names in the table must be unique.
        aclMain.emplace(def.Name, action);
    }
    // These lines use Action's result unchecked and rely on the rows being in the table. They set
    // the visibility directly, which EnableAction never touches, so later rule updates do not
    // bring a hidden action back.
    Action("Ac_Logout")->setVisible(false);
    Action("Ac_Skin")->setVisible(false);
    Action("Ac_MuiMessage")->setVisible(config.Get(system, Con_Sys_ShowBroadcast));
    Action("Ac_Debug")->setVisible(config.Get(system, Con_Sys_ShowDebug));
    Action("Ac_Services")->setVisible(config.Get(system, Con_Sys_ShowServiceBrowser));
    // No updater ships with the program: "Update" only where one was installed.
    Action("Ac_AutoUpdate")->setEnabled(!UpdaterFile.empty() && std::filesystem::exists(UpdaterFile));
}

// Builds the pop-ups once; later only the contents of the invite and move submenus are rebuilt. An
// action may hang in two menus, as Ac_AddFriend does in popMain and popRosterTree, and then has
// one state in both: disabling it for one menu disables it in the other.
void TfrmMain::CreateMenus()
{
    // Every name passed here must be a row of the table, since the looked-up action goes to the
    // menu without a check.
    auto add = [this](QMenu* menu, const char* name) { menu->addAction(Action(name)); };

    popMain = new QMenu(this);
    popMain->setObjectName(QStringLiteral("popMain"));
    QMenu* status = popMain->addMenu(Q(TranslateText(u"Status")));
    status->setObjectName(QStringLiteral("mniStatus"));
    for (const char* name : {"Ac_Status_Online", "Ac_Status_Away", "Ac_Status_Chat", "Ac_Status_Invisible",
                             "Ac_Status_Offline", "Ac_Status_Hide"})
        add(status, name);
    popMain->addSeparator();
    for (const char* name : {"Ac_UserInfo", "Ac_AddFriend", "Ac_Services", "Ac_Options", "Ac_Skin", "Ac_Debug"})
        add(popMain, name);
    QMenu* help = popMain->addMenu(Q(TranslateText(u"Help")));
    help->setObjectName(QStringLiteral("mniHelp"));
    for (const char* name : {"Ac_Help_OnlineHelp", "Ac_Help_Website", "Ac_AutoUpdate", "Ac_Help_About"})
        add(help, name);
    popMain->addSeparator();
    for (const char* name : {"Ac_Login", "Ac_Logout", "Ac_Exit"})
        add(popMain, name);
    // Read at each opening, so a change of this setting shows the next time the menu opens, unlike
    // the settings read once in CreateActions.
    connect(popMain, &QMenu::aboutToShow, this, [this] {
        TVxConfigData& config = *GlobalConfigData();
        Action("Ac_Status_Hide")->setVisible(config.Get(config.GetSystemConfig().Get(), Con_Sys_ShowHideStatus));
    });

    popRosterTree = new QMenu(this);
    popRosterTree->setObjectName(QStringLiteral("popRosterTree"));
    for (const char* name : {"Ac_Chat", "Ac_Message", "Ac_MuiMessage", "Ac_TransferFile"})
        add(popRosterTree, name);
    // Starts empty. RebuildInviteMenus fills it with the bookmarked rooms, and
    // UpdateSelectionActions enables its title entry through menuAction().
    mniInviteRoom = popRosterTree->addMenu(Q(TranslateText(u"Invite Room")));
    mniInviteRoom->setObjectName(QStringLiteral("mniInviteRoom"));
    popRosterTree->addSeparator();
    for (const char* name : {"Ac_AddFriend", "Ac_EditFriend", "Ac_DeleteFriend", "Ac_BlockFriend"})
        add(popRosterTree, name);
    // Filled by PrepareMoveToGroupMenu each time the roster menu is about to show, since the
    // choices depend on the selected contact's present group.
    mniMoveToGroup = popRosterTree->addMenu(Q(TranslateText(u"Move To Group")));
    mniMoveToGroup->setObjectName(QStringLiteral("mniMoveToGroup"));
    for (const char* name : {"AC_MoveToNormal", "AC_RemoveFromNomal", "AC_RemoveFromGroup"})
        add(popRosterTree, name);
    popRosterTree->addSeparator();
    for (const char* name : {"Ac_AddGroup", "Ac_EditGroup", "Ac_DeleteGroup"})
        add(popRosterTree, name);
    popRosterTree->addSeparator();
    for (const char* name : {"Ac_RosterItemInfo", "Ac_History", "Ac_ResendRequest", "AC_ResendAuth"})
        add(popRosterTree, name);
    popRosterTree->addSeparator();
    QMenu* sort = popRosterTree->addMenu(Q(TranslateText(u"Sort")));
    sort->setObjectName(QStringLiteral("mniSort"));
    add(sort, "Ac_SortAscending");
    add(sort, "Ac_SortDescending");
    for (const char* name : {"Ac_OnlyOnline", "AC_ShowOrHideSelf"})
        add(popRosterTree, name);
    // aboutToShow comes before the menu is drawn, so the rules and the submenus are brought up to
    // date for the row selected at that moment.
    connect(popRosterTree, &QMenu::aboutToShow, this, [this] { PrepareRosterMenu(); });

    popConferenceTree = new QMenu(this);
    popConferenceTree->setObjectName(QStringLiteral("popConferenceTree"));
    for (const char* name : {"Ac_JoinRoom", "Ac_AutoJoinRoom", "Ac_ChangePassword", "Ac_RoomConfig", "Ac_EditRoom"})
        add(popConferenceTree, name);
    popConferenceTree->addSeparator();
    for (const char* name : {"Ac_CreateRoom", "Ac_AddRoom", "Ac_DelRoom"})
        add(popConferenceTree, name);

    popLastContactsTree = new QMenu(this);
    popLastContactsTree->setObjectName(QStringLiteral("popLastContactsTree"));
    for (const char* name : {"Ac_LastChat", "Ac_LastMessage", "Ac_LastTransferFile"})
        add(popLastContactsTree, name);
    mniLastInviteRoom = popLastContactsTree->addMenu(Q(TranslateText(u"Invite Room")));
    mniLastInviteRoom->setObjectName(QStringLiteral("mniLastInviteRoom"));
    for (const char* name : {"Ac_LastHistory", "Ac_LastVCard", "Ac_LastRemove"})
        add(popLastContactsTree, name);
    connect(popLastContactsTree, &QMenu::aboutToShow, this, [this] { PrepareRecentMenu(); });
}

// The gate for the rules on enabling. For example, UpdateActions allows every "Status" action on a
// live session, and Ac_EditStatus among them: its "allowed" becomes true, but its "wired" is
// false, so it stays disabled. An unknown name is ignored.
void TfrmMain::EnableAction(const std::string& name, bool enabled)
{
    QAction* action = Action(name);
    if (!action)
        return;
    // An action nobody runs yet stays disabled whatever the rules say; what
    // the rules said is kept beside it.
    action->setProperty("allowed", enabled);
    action->setEnabled(enabled && action->property("wired").toBool());
}

// Works from coarse to fine. The loop gives every session-bound action the same state, then
// UpdateSelectionActions switches off those that need a suitable row. Ac_Chat, for instance, is
// enabled by the loop on a live session, switched off again and enabled once more only if the
// selected row allows it. Calling the two in the other order would lose the selection's rules.
void TfrmMain::UpdateActions()
{
    // Without a session object nothing is changed, so the actions keep the state they had.
    if (!XMPPSession)
        return;
    // Any state other than disconnected counts, including whatever lies between the two ends of a
    // login.
    const bool connected = SessionState() != XMPPssDisconnect;
    for (const auto& [name, action] : aclMain)
        if (SessionCategory(action->property("category").toString()))
            EnableAction(name, connected);
    EnableAction("Ac_NormalMsg", connected);
    EnableAction("Ac_Services", connected);
    if (edtFilter)
        edtFilter->setEnabled(connected);
    UpdateSelectionActions();
}

// Switches everything that depends on the selection off first and then enables what the row
// allows, so each early return leaves the rest disabled. Actions missing from the first list, such
// as Ac_AddFriend and Ac_History, keep the state UpdateActions gave them.
void TfrmMain::UpdateSelectionActions()
{
    for (const char* name : {"Ac_Chat", "Ac_Message", "Ac_TransferFile", "Ac_EditFriend", "Ac_DeleteFriend",
                             "Ac_EditGroup", "Ac_DeleteGroup", "Ac_RosterItemInfo", "Ac_ResendRequest",
                             "AC_ResendAuth", "Ac_BlockFriend", "Ac_MuiMessage", "AC_RemoveFromGroup",
                             "AC_MoveToNormal", "AC_RemoveFromNomal"})
        EnableAction(name, false);
    mniInviteRoom->menuAction()->setEnabled(false);
    mniMoveToGroup->menuAction()->setEnabled(false);
    const TVxRosterNode* node = RosterTree ? RosterTree->GetSelectedNodeData() : nullptr;
    if (!node)
        return;
    // A broadcast may go to any group, but only a group with a name of its own can be renamed or
    // deleted: the nameless one, shown as "General", and the block group cannot. The return skips
    // the contact rules below, which need a roster item.
    if (node->IsGroup()) {
        EnableAction("Ac_MuiMessage", true);
        const bool named = !node->Data.GroupName.empty() && !WideSameText(node->Data.GroupName, kBlockGroupName);
        EnableAction("Ac_EditGroup", named);
        EnableAction("Ac_DeleteGroup", named);
        return;
    }
    if (!node->Data.Item)
        return;
    WideString jid;
    OleCheck(node->Data.Item->Get_JID(&jid));
    const bool own = SameJID(jid, GetOwnJID(), false);
    // Starts as offline, so a contact or resource for which no presence object comes back is
    // treated as offline.
    TVxXMPPPresenceShow show = XMPPswOffline;
    {
        ComPtr<IVxXMPPPresence> presence;
        // A resource row is judged by the presence of that one resource, a contact row by the
        // presence of the contact as a whole.
        if (node->IsResource())
            OleCheck(node->Data.Item->ResPresence(node->Data.Resource, presence.ReleaseAndGetAddressOf()));
        else
            OleCheck(node->Data.Item->Get_Presence(presence.ReleaseAndGetAddressOf()));
        if (presence)
            OleCheck(presence->Get_Show(&show));
    }
    const bool offline = show == XMPPswOffline;
    if (!own) {
        for (const char* name : {"Ac_Chat", "Ac_Message", "Ac_DeleteFriend", "Ac_BlockFriend", "Ac_EditFriend",
                                 "AC_RemoveFromGroup", "Ac_RosterItemInfo"})
            EnableAction(name, true);
        mniInviteRoom->menuAction()->setEnabled(true);
        EnableAction("Ac_TransferFile", !offline);
        const bool blocked = RosterTree->IsSelectedBlocked();
        const bool inNormal = RosterTree->IsSelectedInNormal();
        // At most one of the two is enabled. A contact in the normal group that is not blocked
        // gets only the removal, one outside it only the move, and a blocked contact neither.
        EnableAction("AC_RemoveFromNomal", inNormal && !blocked);
        EnableAction("AC_MoveToNormal", !inNormal && !blocked);
    } else {
        EnableAction("Ac_RosterItemInfo", true);
        // True for the user's own contact row and for the resource this program is logged in with.
        // With jid "ann@host" and resource "Home", the address compared is "ann@host/Home".
        // Another resource of the same account gives false, so the user can write to it or send it
        // files like to a contact.
        const bool ownDefault = node->IsContact() || IsOwnFullJID(jid + u"/" + node->Data.Resource);
        if (!ownDefault) {
            EnableAction("Ac_Chat", true);
            EnableAction("Ac_Message", true);
            mniInviteRoom->menuAction()->setEnabled(true);
            EnableAction("Ac_TransferFile", !offline);
        }
    }
    // By the subscription.
    TVxXMPPSubscriptionState subscription = XMPPssNone;
    OleCheck(node->Data.Item->Get_SubscriptionState(&subscription));
    // In XMPP terms, "none" and "from" mean the user does not receive the contact's presence, so
    // asking again makes sense. With "to" the user receives it but the contact does not receive
    // the user's, so what can be repeated is the authorization. With "both" neither is offered.
    EnableAction("Ac_ResendRequest", !own && (subscription == XMPPssNone || subscription == XMPPssFrom));
    EnableAction("AC_ResendAuth", !own && subscription == XMPPssTo);
    const bool blocked = RosterTree->IsSelectedBlocked();
    // The caption follows the same IsSelectedBlocked answer by which the handler later chooses
    // between blocking and unblocking, so the two must keep using one test.
    Action("Ac_BlockFriend")->setText(Q(TranslateText(blocked ? u"Unblock" : u"Block him/her")));
    // For the user's own row the submenu simply stays off, as set at the top.
    if (!own)
        mniMoveToGroup->menuAction()->setEnabled(!blocked);
    // Has to come after the branches above, which enable the submenu without looking at presence.
    // An offline contact gets true there and false here.
    if (offline)
        mniInviteRoom->menuAction()->setEnabled(false);
    RebuildInviteMenus();
}

// Runs UpdateActions first, so that the menu opens with the present session and selection, and
// then adds what only this menu needs. AC_ShowOrHideSelf belongs to the "View" category, which the
// session loop skips, so it is enabled here.
void TfrmMain::PrepareRosterMenu()
{
    UpdateActions();
    QAction* self = Action("AC_ShowOrHideSelf");
    // The caption names what the click will do, not the present state: while the own node is
    // hidden it reads "Show Self".
    self->setText(Q(TranslateText(RosterTree && RosterTree->HideSelfNode() ? u"Show Self" : u"Hide Self")));
    EnableAction("AC_ShowOrHideSelf", OwnResourceOnline());
    PrepareMoveToGroupMenu();
}

// Counts the resources in the user's own roster item. No connection, no own item or no resource
// list all give false.
bool TfrmMain::OwnResourceOnline()
{
    if (!IsXMPPConnected(XMPPSession.Get()))
        return false;
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(XMPPSession->Get_User(user.ReleaseAndGetAddressOf()));
    if (!user)
        return false;
    ComPtr<IVxWideStringList> resources;
    OleCheck(user->Get_ResourceList(resources.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (resources)
        OleCheck(resources->Get_Count(&count));
    return count > 0;
}

// Offers the groups a contact can move to. For a group row, a resource row or no row the submenu
// stays empty. RosterGroups is refilled beside the menu in the same order, so both are cleared
// together.
void TfrmMain::PrepareMoveToGroupMenu()
{
    mniMoveToGroup->clear();
    RosterGroups.clear();
    const TVxRosterNode* node = RosterTree ? RosterTree->GetSelectedNodeData() : nullptr;
    if (!node || !node->IsContact() || !node->Data.Item)
        return;
    WideString current;
    OleCheck(node->Data.Item->Get_Group(&current));
    if (!RosterTree->GetSingleLevelOption()) {
        // The several-level layout asks for the group with the user picker.
        QAction* pick = mniMoveToGroup->addAction(Q(TranslateText(u"Move To Group")));
        // The lambda holds its own reference to the item, because the tree may rebuild its nodes
        // between the menu's opening and the click.
        ComPtr<IVxXMPPRosterItem> contact = node->Data.Item;
        connect(pick, &QAction::triggered, this, [this, contact, current] {
            // Cancelling the picker or choosing the group the contact is already in changes
            // nothing.
            if (WideString group; PickGroup(this, group) && group != current)
                OleCheck(contact->Set_Group(group));
        });
        return;
    }
    // Leaves out the two groups with their own actions and the contact's present group. With the
    // groups "", "Work" and "Friends" and a contact in "Work", the menu shows "General" and
    // "Friends", and RosterGroups holds "" and "Friends".
    for (const WideString& group : RosterTree->GetGroupNames()) {
        if (WideSameText(group, kBlockGroupName) || WideSameText(group, kNormalGroupName) ||
            WideSameText(group, current))
            continue;
        RosterGroups.push_back(group);
        // "General" is only the caption of the nameless group; what is stored and passed to
        // Set_Group is the empty name.
        QAction* item = mniMoveToGroup->addAction(Q(group.empty() ? TranslateText(u"General") : group));
        ComPtr<IVxXMPPRosterItem> contact = node->Data.Item;
        connect(item, &QAction::triggered, this, [contact, group] { OleCheck(contact->Set_Group(group)); });
    }
}

// These actions are in the "LastContacts" category, which UpdateActions skips, so their state
// depends on a selected entry and not on the session. Functions they run that need a connection
// check it themselves.
void TfrmMain::PrepareRecentMenu()
{
    const bool selected = LastContactsTree && !LastContactsTree->GetSelectedRecentJID().empty();
    for (const char* name : {"Ac_LastChat", "Ac_LastMessage", "Ac_LastTransferFile", "Ac_LastHistory",
                             "Ac_LastVCard", "Ac_LastRemove"})
        EnableAction(name, selected);
    mniLastInviteRoom->menuAction()->setEnabled(selected);
    RebuildInviteMenus();
}

// Refills the invite submenus from the room tree. Both are emptied first, and only the one for the
// page in view is filled, the roster at index 0 or the recent contacts at index 2. On another
// page, or without a room tree, both stay empty.
void TfrmMain::RebuildInviteMenus()
{
    mniInviteRoom->clear();
    mniLastInviteRoom->clear();
    if (!ConferenceTree)
        return;
    const bool rosterPage = RosterPageIndex() == 0;
    const bool recentPage = RosterPageIndex() == 2;
    for (int row = 0; row < ConferenceTree->NodeCount(); ++row) {
        const TVxRoomNodeData* node = ConferenceTree->NodeAt(row);
        // The tree may hold rows other than rooms and rooms without a bookmark; an invitation
        // needs the bookmark, so those are passed over.
        if (!node || node->Kind != TVxRoomNodeData::TKind::Room || !node->Bookmark)
            continue;
        WideString name;
        OleCheck(node->Bookmark->Get_Name(&name));
        // Each entry keeps the bookmark's index and not the node or its row: nodes may be gone by
        // the click, and the rows passed over make the row number differ from the index.
        const std::int32_t index = node->BookmarkIndex;
        if (rosterPage) {
            // A bookmark without an open room counts as disconnected, so its entry is listed but
            // disabled. Only a room the user is in can be picked from the roster's submenu.
            TVxXMPPRoomState state = XMPPrsDisconnected;
            if (node->Room)
                OleCheck(node->Room->Get_RoomState(&state));
            QAction* item = mniInviteRoom->addAction(Q(name));
            item->setData(index);
            item->setEnabled(state == XMPPrsConnected);
            // Captures the index but reads the selected contact at the click, so the invitation
            // goes to whoever is selected then.
            connect(item, &QAction::triggered, this, [this, index] {
                InviteToRoom(Variant(index), RosterTree ? RosterTree->GetSelectedJID() : WideString());
            });
        }
        // Unlike the roster's submenu, this one offers every bookmarked room whatever its state.
        if (recentPage) {
            QAction* item = mniLastInviteRoom->addAction(Q(name));
            item->setData(index);
            connect(item, &QAction::triggered, this, [this, index] { InviteRecentToRoom(index); });
        }
    }
}

// Takes either the bookmark's index, as the menu entries pass it, or the room's address, as
// InviteRecentToRoom passes it after a question. Without a router, a bookmark list or a contact
// address it does nothing.
void TfrmMain::InviteToRoom(const Variant& bookmarkIndexOrJID, const WideString& jid)
{
    IVxMsgConcentrator* router = host::MsgConcentrator();
    const ComPtr<IVxXMPPBookmarkList> bookmarks = SessionBookmarks();
    if (!router || !bookmarks || jid.empty())
        return;
    ComPtr<IVxXMPPBKConference> bookmark;
    OleCheck(bookmarks->Get_Items(bookmarkIndexOrJID, bookmark.ReleaseAndGetAddressOf()));
    if (!bookmark) // gone meanwhile
        return;
    // The router expects a list of people, so the one address is wrapped in a list of one entry.
    auto jids = MakeCom<TVxWideStringList>();
    OleCheck(jids->Add(jid));
    OleCheck(router->OpenRoomAndInvite(bookmark.Get(), jids.Get()));
}

// Chooses whom to invite in three steps: an ordinary address is used as it is, an occupant whose
// person is known is invited at that person's bare address, and for an unknown occupant the
// conversation decides first.
void TfrmMain::InviteRecentToRoom(std::int32_t bookmarkIndex)
{
    if (!LastContactsTree)
        return;
    // Both are copied before anything is opened, so the rest of the function works on this entry
    // even if the selection changes during the question.
    const WideString jid = LastContactsTree->GetSelectedRecentJID();
    const WideString person = LastContactsTree->GetSelectedRecentPerson();
    if (!IsOccupantAddress(jid)) {
        InviteToRoom(Variant(bookmarkIndex), jid);
        return;
    }
    // The nickname may be someone else's by now: where the room showed who
    // the entry is, the invitation goes to that person's own address.
    if (!person.empty()) {
        // Cuts the resource, so "ann@host/Home" becomes "ann@host" and the invitation is not tied
        // to one of the person's clients.
        InviteToRoom(Variant(bookmarkIndex), JIDWithoutRes(person));
        return;
    }
    // Elsewhere the entry's conversation asks whether the one under the
    // nickname now is meant. The room is taken by its address before: the
    // question runs a nested loop, in which the bookmarks may change.
    WideString room;
    if (const ComPtr<IVxXMPPBookmarkList> bookmarks = SessionBookmarks()) {
        ComPtr<IVxXMPPBKConference> bookmark;
        OleCheck(bookmarks->Get_Items(Variant(bookmarkIndex), bookmark.ReleaseAndGetAddressOf()));
        if (bookmark)
            OleCheck(bookmark->Get_JID(&room));
    }
    // No bookmark list, or no bookmark at that index any more: stop before the user is asked
    // anything.
    if (room.empty())
        return;
    LastContactsTree->ChatWithSelectedRecent();
    TVxChatRouter* router = ProgramChatRouter();
    // The conversation opened above is found again by the same address. No router, no such
    // conversation or an answer that forbids reaching the peer ends the invitation here.
    TVxPeerChatFrame* frame = router ? AsPeerFrame(router->FindFrame(jid)) : nullptr;
    if (!frame || !frame->MayReachPeer())
        return;
    // The question ran a nested loop: the login may have ended meanwhile.
    if (IsRetired(this) || !LoggedIn())
        return;
    // Passes the room's address instead of bookmarkIndex: if a bookmark was removed during the
    // question, the old index could now mean another room. If this room's bookmark itself is gone,
    // InviteToRoom stops at its own check.
    InviteToRoom(Variant(room), jid);
}

// Narrows the room actions, which UpdateActions enables by the session alone. All are switched off
// first, creating and adding then depend on their dialogs only, and the others need a selected
// bookmarked room.
void TfrmMain::PrepareRoomMenu()
{
    for (const char* name : {"Ac_AutoJoinRoom", "Ac_JoinRoom", "Ac_DelRoom", "Ac_CreateRoom", "Ac_AddRoom",
                             "Ac_ChangePassword", "Ac_RoomConfig"})
        EnableAction(name, false);
    Action("Ac_AutoJoinRoom")->setChecked(false);
    const ComPtr<IVxXMPPBookmarkList> bookmarks = SessionBookmarks();
    if (!bookmarks || !ConferenceTree)
        return;
    // Creating and adding need their dialogs.
    EnableAction("Ac_CreateRoom", static_cast<bool>(ConferenceTree->AskNewRoom));
    EnableAction("Ac_AddRoom", static_cast<bool>(ConferenceTree->AskGuideRoom));
    std::int32_t count = 0;
    OleCheck(bookmarks->Get_Count(&count));
    const TVxRoomNodeData* node = ConferenceTree->GetSelectedRoomData();
    if (count == 0 || !node || !node->Bookmark)
        return;
    WordBool autoJoin = VARIANT_FALSE;
    OleCheck(node->Bookmark->Get_AutoJoin(&autoJoin));
    // Shows the bookmark's stored value. setChecked does not emit triggered, so setting the mark
    // does not run the handler that flips it.
    Action("Ac_AutoJoinRoom")->setChecked(autoJoin != VARIANT_FALSE);
    // Ac_RoomConfig is allowed here too but has no handler in the table, so EnableAction keeps it
    // disabled until its row gets one.
    for (const char* name : {"Ac_AutoJoinRoom", "Ac_JoinRoom", "Ac_DelRoom", "Ac_RoomConfig", "Ac_ChangePassword"})
        EnableAction(name, true);
}

// The host:: in the call below is needed: inside the class the plain name would find this member
// again, and it would call itself without end.
void TfrmMain::ShowAddContactDialog(const WideString& jid, const WideString& name, const WideString& group)
{
    // Whoever proposes the group (the selected row, a link's "group"), the
    // program's own groups are never offered: a new contact is not added blocked.
    host::ShowAddContactDialog(jid, name, ProposedContactGroup(group));
}

// Serves both Ac_EditFriend and Ac_EditGroup by opening the tree's in-place editor on the current
// row; without a current row nothing happens.
void TfrmMain::EditSelectedNode()
{
    if (RosterTree && RosterTree->currentIndex().isValid())
        RosterTree->edit(RosterTree->currentIndex());
}

// Collects plain addresses before asking, because the question runs a nested loop in which the
// tree may drop its nodes. Contacts selected ahead of the first group are still collected; what
// follows that group is not.
void TfrmMain::DeleteSelectedContacts()
{
    if (!RosterTree)
        return;
    std::vector<WideString> jids;
    WideString name;
    for (const QModelIndex& index : RosterTree->selectionModel()->selectedRows()) {
        const TVxRosterNode* node = RosterTree->NodeAt(index);
        if (!node)
            continue;
        // Stops at the first selected group.
        if (node->IsGroup())
            break;
        if (node->Data.Item) {
            jids.push_back(ItemJID(node->Data.Item.Get()));
            // Kept for the question only, and only used when a single contact was collected. A
            // contact without a name is asked about by its address.
            name = ItemName(node->Data.Item.Get());
            if (name.empty())
                name = jids.back();
        }
    }
    // One contact is asked about by the name the roster shows.
    const WideString question = jids.size() == 1
        ? Tr(u"Do you want to delete %s?").replace(QLatin1String("%s"), OutsideHeading(QString::fromStdU16String(name))).toStdU16String()
        : TranslateText(u"Do you want to delete friends?");
    if (!ConfirmBox(AppName, question, 2))
        return;
    // The box ran a nested loop: the session may have ended meanwhile.
    if (!RosterTree || !LoggedIn())
        return;
    // Fetched only after the answer, so that the removal works on the roster of the session that
    // still exists.
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(XMPPSession->Get_Roster(roster.ReleaseAndGetAddressOf()));
    if (!roster)
        return;
    for (const WideString& jid : jids)
        OleCheck(roster->Remove(jid));
}

// A recent entry is only an address, so the contact's present full address is looked up in the
// roster by the bare one. Nothing is sent without a connection or a roster entry.
void TfrmMain::SendFileToRecent()
{
    const WideString jid = LastContactsTree ? LastContactsTree->GetSelectedRecentJID() : WideString();
    if (jid.empty() || !IsXMPPConnected(XMPPSession.Get()))
        return;
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(XMPPSession->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPRosterItem> item;
    // Uses Failed instead of OleCheck, since a recent contact may no longer be in the roster and
    // that is no error to report. GetErrorInfo takes the pending error object off the thread, so
    // it is not mistaken for the cause of a later failure.
    if (!roster || Failed(roster->Get_Items(Variant(JIDWithoutRes(jid)), item.ReleaseAndGetAddressOf())) || !item) {
        (void)GetErrorInfo();
        return;
    }
    WideString full;
    OleCheck(item->Get_FullJID(&full));
    // A file goes to one running client, so the address needs a resource: "ann@host/Home" is sent
    // to, plain "ann@host" is passed over.
    if (!JIDResource(full).empty())
        if (IVxMsgConcentrator* router = host::MsgConcentrator())
            OleCheck(router->SendFileTo(full));
}

// The dialog belongs to the skin module and is only borrowed here. Of the files selected, the
// first is used.
void TfrmMain::ChooseSkin()
{
    TmodSkin* skin = modSkin();
    if (!skin)
        return;
    QFileDialog& dialog = skin->dlgOpen();
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        skin->SetSkinFile(dialog.selectedFiles().front().toStdString());
}

// Keeps four things in step: both trees, the check mark and the user's configuration. The action
// says "Hide offline users", the reverse of show: checking it calls this with false, and
// setChecked(!false) leaves it checked. setChecked emits no triggered signal, so the handler is
// not entered again.
void TfrmMain::SetShowOffline(bool show)
{
    if (RosterTree)
        RosterTree->SetShowOffline(show);
    if (LastContactsTree)
        LastContactsTree->SetShowOffline(show);
    Action("Ac_OnlyOnline")->setChecked(!show);
    GlobalConfigData()->SetUserConfigBool(Con_User_ShowOffline.Key, show);
}

// The selected contacts' roster item, the one of a resource node too.
static ComPtr<IVxXMPPRosterItem> SelectedItem(TVxBaseRosterTree* tree)
{
    // Null for no tree, no selection or a group, so callers need just one check. The returned
    // pointer holds its own reference to the item.
    const TVxRosterNode* node = tree ? tree->GetSelectedNodeData() : nullptr;
    return node && !node->IsGroup() ? node->Data.Item : nullptr;
}

// The table. Handlers are lambdas of this member function, so that they may
// call the window's private parts.
const std::vector<TfrmMain::TActionDef>& TfrmMain::ActionTable()
{
    // Built at the first call and kept for the life of the program. The lambdas capture nothing,
    // which lets them convert to the plain function pointer THandler.
    static const std::vector<TActionDef> table = {
        // The login cycle.
        {"Ac_Login", u"Login", kMain, 0, [](TfrmMain& f, QAction*) { f.AcLogin(); }, kRun},
        {"Ac_Logout", u"Logout", kMain, 0, [](TfrmMain& f, QAction*) { f.AcLogout(); }, kRun},
        {"Ac_Exit", u"Exit", kMain, 0, [](TfrmMain& f, QAction*) { f.AcExit(); }, kRun},
        // Presence, mapped by Tag (the names do not match their shows).
        {"Ac_Status_Online", u"Online", kStatus, XMPPswNone, [](TfrmMain& f, QAction* a) { f.StatusActionExecute(a); }, kRun},
        {"Ac_Status_Away", u"Away", kStatus, XMPPswAway, [](TfrmMain& f, QAction* a) { f.StatusActionExecute(a); }, kRun},
        {"Ac_Status_Chat", u"Free for chat", kStatus, XMPPswChat, [](TfrmMain& f, QAction* a) { f.StatusActionExecute(a); }, kRun},
        {"Ac_Status_Invisible", u"Do Not Disturb", kStatus, XMPPswDnd, [](TfrmMain& f, QAction* a) { f.StatusActionExecute(a); }, kRun},
        {"Ac_Status_Offline", u"Extended Away", kStatus, XMPPswXa, [](TfrmMain& f, QAction* a) { f.StatusActionExecute(a); }, kRun},
        {"Ac_Status_Hide", u"Hide", kStatus, XMPPswOffline, [](TfrmMain& f, QAction* a) { f.StatusActionExecute(a); }, kRun},
        {"Ac_EditStatus", u"Edit status", kStatus, 0, nullptr, kNone},
        // Contacts.
        {"Ac_NormalMsg", u"(0)", kMessage, 0, [](TfrmMain&, QAction*) { GetMsgCenterForm()->ShowFiltered(true, true); },
         kRun},
        {"Ac_Chat", u"Chat", kMessage, 0, [](TfrmMain& f, QAction*) { f.RosterTree->ChatWithSelected(); }, kRun},
        {"Ac_Message", u"Send message", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             // MessageRecipientsOf is given null when there is no tree. An empty answer opens no
             // window, so a message window never starts without a recipient.
             if (const WideString to = MessageRecipientsOf(f.RosterTree ? f.RosterTree->GetSelectedNodeData() : nullptr);
                 !to.empty())
                 ShowMessageWindow(to);
         },
         kRun},
        {"Ac_MuiMessage", u"Broadcast message", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             TVxRosterNode* node = f.RosterTree ? f.RosterTree->GetSelectedNodeData() : nullptr;
             // The group test is repeated at the click because GetGroupMembers needs a group row;
             // for any other row nothing opens.
             if (node && node->IsGroup())
                 ShowMessageWindow(f.RosterTree->GetGroupMembers(node));
         },
         kRun},
        {"Ac_TransferFile", u"Transfer file", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             const TVxRosterNode* node = f.RosterTree->GetSelectedNodeData();
             if (!node || !node->Data.Item)
                 return;
             // For a resource row this address names that client. Without a resource there is no
             // single client to take the file, so nothing is sent.
             const WideString jid = f.RosterTree->GetNodeJID(node);
             if (!JIDResource(jid).empty())
                 if (IVxMsgConcentrator* router = host::MsgConcentrator())
                     OleCheck(router->SendFileTo(jid));
         },
         kRun},
        {"Ac_AddFriend", u"Add contact", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             // The selected row's group is only a proposal: ShowAddContactDialog passes it through
             // ProposedContactGroup before the dialog sees it.
             f.ShowAddContactDialog({}, {}, f.RosterTree->GetSelectedGroupPath());
         },
         kRun},
        {"Ac_EditFriend", u"Rename", kMessage, 0, [](TfrmMain& f, QAction*) { f.EditSelectedNode(); }, kRun},
        {"Ac_EditGroup", u"Rename group", kMessage, 0, [](TfrmMain& f, QAction*) { f.EditSelectedNode(); }, kRun},
        {"Ac_DeleteFriend", u"Remove contact", kMessage, 0, [](TfrmMain& f, QAction*) { f.DeleteSelectedContacts(); }, kRun},
        {"Ac_AddGroup", u"New group", kMessage, 0, [](TfrmMain& f, QAction*) { f.RosterTree->AddNewGroup(); }, kRun},
        {"Ac_DeleteGroup", u"Remove group", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             if (ConfirmBox(AppName, TranslateText(u"Do you want to delete group?"), 2))
                 f.RosterTree->DeleteSelectedGroup();
         },
         kRun},
        {"Ac_BlockFriend", u"Block him/her", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             // Unblocking happens at once, while blocking is confirmed first because it moves the
             // contact into the block group.
             if (f.RosterTree->IsSelectedBlocked())
                 f.RosterTree->UnblockSelected();
             else if (ConfirmBox(AppName, TranslateText(u"Do you Move roster to blockgroup?"), 2))
                 f.RosterTree->BlockSelected();
         },
         kRun},
        {"AC_MoveToNormal", u"Move to normal", kMessage, 0,
         [](TfrmMain& f, QAction*) { f.RosterTree->MoveSelectedToNormal(); }, kRun},
        {"AC_RemoveFromNomal", u"Remove from nomal", kMessage, 0,
         [](TfrmMain& f, QAction*) { f.RosterTree->RemoveSelectedFromNormal(); }, kRun},
        {"AC_RemoveFromGroup", u"Remove from group", kMessage, 0,
         [](TfrmMain& f, QAction*) { f.RosterTree->RemoveSelectedFromGroup(); }, kRun},
        {"AC_MoveToGroup", u"Move To Group", kMessage, 0, nullptr, kNone},
        {"Ac_RosterItemInfo", u"VCard", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             if (const TVxRosterNode* node = f.RosterTree->GetSelectedNodeData(); node && node->Data.Item)
                 ShowVCardWindow(f.RosterTree->GetNodeJID(node));
         },
         kRun},
        {"Ac_UserInfo", u"VCard", kMessage, 0, [](TfrmMain&, QAction*) { ShowVCardWindow(GetOwnJID()); }, kRun},
        {"Ac_ResendRequest", u"Resend request", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             // SelectedItem gives null for a group or an empty selection, and then no request goes
             // out. The THandScope object stands around the Subscribe call and ends with this
             // block, so keep it declared before the call.
             if (const ComPtr<IVxXMPPRosterItem> item = SelectedItem(f.RosterTree)) {
                 const THandScope hand;
                 OleCheck(item->Subscribe());
             }
         },
         kRun},
        {"AC_ResendAuth", u"Resend authorization", kMessage, 0,
         [](TfrmMain& f, QAction*) {
             // The counterpart of Ac_ResendRequest: here the user grants the contact their
             // presence instead of asking for the contact's. UpdateSelectionActions enables it for
             // the subscription state "to".
             if (const ComPtr<IVxXMPPRosterItem> item = SelectedItem(f.RosterTree)) {
                 const THandScope hand;
                 OleCheck(item->Authorize());
             }
         },
         kRun},
        {"Ac_History", u"History", kMessage, 0,
         [](TfrmMain& f, QAction*) { history::ShowHistory(f.RosterTree ? f.RosterTree->GetSelectedJID() : WideString()); },
         kRun},
        {"Ac_Services", u"Services", kMessage, 0,
         [](TfrmMain& f, QAction*) { ShowServerServices(f.ConferenceTree ? f.ConferenceTree->AskGuideRoom : nullptr); },
         kRun},
        {"Ac_Filter", u"Filter", kMessage, 0, [](TfrmMain& f, QAction*) { f.ApplyFilterBox(); }, kRun},
        {"Ac_Register", u"Register", kMessage, 0, nullptr, kNone},
        {"Ac_ChangeImage", u"Change picture", kMessage, 0, nullptr, kNone},
        {"Ac_ClearImagae", u"Clear picture", kMessage, 0, nullptr, kNone},
        // How the roster tree shows its contacts.
        {"AC_ShowOrHideSelf", u"Hide Self", kView, 0,
         [](TfrmMain& f, QAction*) { f.RosterTree->SetHideSelfNode(!f.RosterTree->HideSelfNode()); }, kRun},
        {"Ac_OnlyOnline", u"Hide offline users", kView, 0,
         [](TfrmMain& f, QAction* a) { f.SetShowOffline(!a->isChecked()); }, kRun, 0, true},
        {"Ac_SortAscending", u"Ascending", kView, 0,
         [](TfrmMain& f, QAction*) { f.RosterTree->SetSortDirection(Qt::AscendingOrder); }, kRun},
        {"Ac_SortDescending", u"Descending", kView, 1,
         [](TfrmMain& f, QAction*) { f.RosterTree->SetSortDirection(Qt::DescendingOrder); }, kRun},
        // Rooms: the room tree's operations.
        {"Ac_CreateRoom", u"Create room", kConference, 0,
         [](TfrmMain& f, QAction*) {
             f.ConferenceTree->CreateRoom();
             // The invite submenus are filled from the room tree, so a new room appears there only
             // after a rebuild.
             f.RebuildInviteMenus();
         },
         kRun},
        {"Ac_DelRoom", u"Remove room", kConference, 0,
         [](TfrmMain& f, QAction*) {
             f.ConferenceTree->DeleteSelectedBookmark();
             // Needed after a removal because the old entries hold bookmark indexes: if the first
             // of three bookmarks goes, the index kept for the second would no longer fit it.
             f.RebuildInviteMenus();
         },
         kRun},
        {"Ac_AddRoom", u"Add room", kConference, 0, [](TfrmMain& f, QAction*) { f.ConferenceTree->AddRoomFromGuide(); },
         kRun},
        {"Ac_JoinRoom", u"Join room", kConference, 0, [](TfrmMain& f, QAction*) { f.ConferenceTree->OpenRoomOfNode(); },
         kRun},
        {"Ac_AutoJoinRoom", u"Auto join room", kConference, 0,
         [](TfrmMain& f, QAction*) {
             const TVxRoomNodeData* node = f.ConferenceTree->GetSelectedRoomData();
             const ComPtr<IVxXMPPBookmarkList> bookmarks = SessionBookmarks();
             if (!node || !node->Bookmark || !bookmarks)
                 return;
             WordBool autoJoin = VARIANT_FALSE;
             // The new value comes from the bookmark and not from the action's check mark, which
             // Qt has already flipped by the time the handler runs.
             OleCheck(node->Bookmark->Get_AutoJoin(&autoJoin));
             OleCheck(node->Bookmark->Set_AutoJoin(autoJoin ? VARIANT_FALSE : VARIANT_TRUE));
             // Set_AutoJoin changes the bookmark; saving the list is the separate step that stores
             // it.
             OleCheck(bookmarks->Save());
         },
         kRun, 0, true},
        {"Ac_ChangePassword", u"Change Password", kConference, 0,
         [](TfrmMain& f, QAction*) { ChangeRoomPassword(f.ConferenceTree->GetSelectedRoomData()); }, kRun},
        {"Ac_EditRoom", u"Edit room", kConference, 0, nullptr, kNone},
        {"Ac_RoomConfig", u"Room settings", kConference, 0, nullptr, kNone},
        // The recent contacts' pop-up.
        {"Ac_LastChat", u"Chat", kRecent, 0,
         [](TfrmMain& f, QAction*) { f.LastContactsTree->ChatWithSelectedRecent(); }, kRun},
        {"Ac_LastMessage", u"Send message", kRecent, 0,
         [](TfrmMain& f, QAction*) {
             // An occupant address, a room's address with a nickname as its resource, goes to the
             // conversation; any other address opens the message window, and an empty one opens
             // nothing.
             const WideString to = f.LastContactsTree->GetSelectedRecentJID();
             // A room occupant's nickname may be someone else's by now: the
             // entry's own conversation, whose question holds every line,
             // takes what the user writes to that person.
             if (IsOccupantAddress(to))
                 f.LastContactsTree->ChatWithSelectedRecent();
             else if (!to.empty())
                 ShowMessageWindow(to);
         },
         kRun},
        {"Ac_LastTransferFile", u"Transfer file", kRecent, 0, [](TfrmMain& f, QAction*) { f.SendFileToRecent(); }, kRun},
        {"Ac_LastHistory", u"History", kRecent, 0,
         [](TfrmMain& f, QAction*) { history::ShowHistory(f.LastContactsTree->GetSelectedRecentJID()); }, kRun},
        {"Ac_LastVCard", u"VCard", kRecent, 0,
         [](TfrmMain& f, QAction*) {
             // A room occupant's entry shows its person's card where the room
             // showed who that is.
             const WideString person = f.LastContactsTree->GetSelectedRecentPerson();
             ShowVCardWindow(!person.empty() ? person : f.LastContactsTree->GetSelectedRecentJID());
         },
         kRun},
        {"Ac_LastRemove", u"Remove from last contracts", kRecent, 0,
         [](TfrmMain& f, QAction*) {
             // Passes the person as well as the address, because the address of a room occupant
             // alone may not tell two entries apart.
             if (TVxLastContracts* list = RecentContacts())
                 list->RemoveRecent(f.LastContactsTree->GetSelectedRecentJID(),
                                    f.LastContactsTree->GetSelectedRecentPerson());
         },
         kRun},
        // Program, help and the organisation's services.
        {"Ac_Options", u"Options", kMain, 0, [](TfrmMain&, QAction*) { ShowOptionsPage(0, opNormal); }, kRun},
        {"Ac_Skin", u"Change Skin", kMain, 0, [](TfrmMain& f, QAction*) { f.ChooseSkin(); }, kRun},
        {"Ac_AutoUpdate", u"Update", kMain, 0,
         [](TfrmMain&, QAction*) { StartUpdater({}, true); },
         kRun},
        {"Ac_Help", u"Help", kMain, 0, nullptr, kNone},
        {"Ac_Help_OnlineHelp", u"Online help", kMain, 0, nullptr, kNone},
        {"Ac_Help_Website", u"Website", kMain, 0, [](TfrmMain&, QAction*) { OpenUrlChecked(QString::fromStdU16String(WebSiteURL)); }, kRun},
        {"Ac_Help_About", u"About...", kMain, 0, [](TfrmMain&, QAction*) { ShowAbout(); }, kRun},
        {"Ac_Debug", u"Debug", kMain, 0, [](TfrmMain&, QAction*) { ShowXMLConsole(); }, kRun, 0xC044},
        {"Ac_NetDisk", u"NetDisk", kMain, 0, [](TfrmMain& f, QAction*) { f.FWebSignOn->Ac_NetDiskExecute(); }, kRun},
        {"Ac_OA", u"电子政务", kMain, 0, [](TfrmMain& f, QAction*) { f.FWebSignOn->Ac_OAExecute(); }, kRun},
        {"Ac_Sms", u"Sms", kMain, 0, [](TfrmMain&, QAction*) { ShowSmsWaiting(); }, kRun},
        // Workgroups: no menu or button shows them.
        {"Ac_IncomingJoin", u"加入工作组", kWorkgroup, 0, nullptr, kNone},
        {"AC_IncomingRemove", u"撤出工作组", kWorkgroup, 0, nullptr, kNone},
    };
    // A reference to the static table, so callers may keep it or pointers into it as long as the
    // program runs.
    return table;
}

// Returns whether the updater was started. With tellUser false a failure is only logged, which
// suits a caller that acts without the user; the menu action passes true and no arguments.
bool StartUpdater(const QStringList& arguments, bool tellUser)
{
    // Code like every module: run only when nobody but the user or the
    // system can change it or a folder above it (so nobody else can put
    // another in its place before it starts).
    // It is started from the very file judged, never again by its name.
    std::vector<std::string> words;
    // toStdString gives UTF-8, so arguments outside ASCII keep their characters. Each argument
    // stays a word of its own and needs no quoting.
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    const JudgedStart started = StartJudgedProgram(UpdaterFile, words);
    if (!started.Started) {
        // The reason is logged whether or not the user is told. It is passed through "%s" because
        // it may contain a percent sign, which must not be read as a format.
        DebugMsg(kDebugError, "%s", started.Why.c_str());
        if (tellUser)
            ShowMessageBox(AppName, Utf8ToWide(started.Why), 1);
        return false;
    }
    return true;
}

} // namespace vx::host
