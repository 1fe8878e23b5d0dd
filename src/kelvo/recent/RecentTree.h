// The tree of the main window's recent tab: the recent contacts in list
// order with presence pictures, display names and unread counts; a double
// click opens a chat. It lives as long as the main window and follows the
// list of the current login through its events. Main thread only.
#pragma once

#include "kelvo/base/VirtualTree.h"

#include <QAbstractListModel>
#include <QIcon>

#include <functional>
#include <optional>
#include <vector>

namespace vx::host {

// A roster contact as the tree needs it.
struct TVxRecentContact {
    WideString Name;
    WideString FullJID;
    bool Offline = true;
};

// What the tree asks of the session, the pool, the skin and the router; a
// missing function answers nothing.
struct TVxRecentTreeHost {
    std::function<bool()> Connected;
    // The roster item of the JID; none for a stranger.
    std::function<std::optional<TVxRecentContact>(const WideString& jid)> Contact;
    // The shown JID of the bare JID's card; empty without one.
    std::function<WideString(const WideString& bareJID)> CardShowJID;
    // The chat messages of the JID waiting in the message pool: those with
    // the person where one is given (a room's occupant).
    std::function<int(const WideString& jid, const WideString& person)> PooledChats;
    // The contact's picture; a null icon without one.
    std::function<QIcon(const WideString& jid)> Picture;
    std::function<void(const WideString& jid)> OpenChat;
};

// The host over the program's session, pool, skin module and router.
TVxRecentTreeHost ProgramRecentTreeHost();

class TVxLastContactsTree : public TVxEventVirtualTree {
public:
    explicit TVxLastContactsTree(QWidget* owner = nullptr, TVxRecentTreeHost host = ProgramRecentTreeHost());
    ~TVxLastContactsTree() override;

    // One node per entry of the current login's list, in its order.
    void ReloadRecent();
    // Removes every node (logout).
    void Clear();
    // The selected node's JID; empty when none.
    WideString GetSelectedRecentJID() const;
    // The selected node's person (a room occupant's real address); empty
    // when none is known.
    WideString GetSelectedRecentPerson() const;
    // Opens the selected node's chat: of a room's occupant, the window of
    // the node's person, whoever holds the nickname now.
    void ChatWithSelectedRecent();

    bool ShowOffline() const { return FShowOffline; }
    void SetShowOffline(bool value);

    // The JIDs of the nodes in order, and whether a node shows (tests).
    std::vector<WideString> NodeJIDs() const;
    bool IsNodeVisible(const WideString& jid) const;
    QString NodeText(const WideString& jid, const WideString& person = {}) const;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void DoVTDbClickEvent(const QModelIndex& node) override;

private:
    class TModel;
    friend class TModel;

    void AddContactNode(const WideString& jid, const WideString& person, bool atTop);
    void RemoveContactNode(const WideString& jid, const WideString& person);
    // Every node of the JID (two people under one nickname are two).
    void RefreshRecentNode(const WideString& jid);
    // The row of the first node of the entry (its JID without resources,
    // and its person where both know one), or -1.
    int FindNode(const WideString& jid, const WideString& person = {}) const;
    // The selected node's row in the model, or -1.
    int SelectedRow() const;
    void RefreshRow(int row);
    // A contact that writes again is taken out of the list and put back
    // first, an event each: when its node is the first already, the node
    // stays for the event that puts it back and takes that event's text.
    // Anything else first removes the node as the first event asked.
    bool ComesBackFirst(const WideString& jid, const WideString& person) const;
    void SettleFirst() const;
    QString TextOf(const WideString& jid, const WideString& person) const;
    QIcon PictureOf(const WideString& jid) const;

    TVxRecentTreeHost FHost;
    TModel* FModel;
    bool FShowOffline = true;
    mutable bool FFirstComesBack = false;
    std::int32_t FPresenceHook = 0;
    std::int32_t FRosterHook = 0;
    std::int32_t FNewHook = 0;
    std::int32_t FRemoveHook = 0;
    std::int32_t FPoolHook = 0;
};

} // namespace vx::host
