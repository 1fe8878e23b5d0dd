// The groups' "[online/total]" counters: a contact's share (its resources or
// itself, and its online resources while shown) kept in the groups above it
// as nodes come, go and are shown or hidden, and the groups whose counters
// changed since the view last took them. Only counts and that list change
// here: no node is added, moved, shown or hidden (the own account's nodes are
// placed by the store, PlaceSelf). Main thread only.
#include "kelvo/roster/RosterStore.h"

#include <utility>
#include <vector>

namespace vx::host {

void TVxRosterStore::CountGroupMembers(const TVxRosterNode& node, int& total, int& online)
{
    // The own account may have become known since the nodes were counted,
    // as a walk would find.
    OwnKey();
    RecountSelf();
    // No contact lies below a contact.
    if (node.Data.Kind != rnkGroup)
        return;
    total += node.FTotal;
    online += node.FOnline;
}

void TVxRosterStore::WalkGroupMembers(const TVxRosterNode& node, int& total, int& online)
{
    for (const auto& child : node.FChildren) {
        if (child->IsGroup()) {
            WalkGroupMembers(*child, total, online);
            continue;
        }
        if (!child->IsContact())
            continue;
        IVxXMPPRosterItem* item = child->Data.Item.Get();
        if (child->ChildCount() > 0)
            total += child->ChildCount();
        else if (child->FVisible || !IsSelf(*child))
            total += 1;
        if (child->FVisible)
            for (const WideString& resource : ItemResources(item))
                if (ItemShow(item, resource) != XMPPswOffline)
                    ++online;
    }
}

std::vector<TVxRosterNode*> TVxRosterStore::TakeChangedCounters()
{
    RecountSelf();
    PlaceSelf();
    for (TVxRosterNode* group : FChangedCounters)
        group->FCountsTold = false;
    return std::exchange(FChangedCounters, {});
}

void TVxRosterStore::Recount(TVxRosterNode& contact)
{
    // A contact with resources shown below it counts each of them; without,
    // itself, but for the own account's node while hidden. Only a shown
    // contact's online resources count.
    const int total = contact.ChildCount() > 0 ? contact.ChildCount()
                      : contact.FVisible || !IsSelf(contact) ? 1
                                                              : 0;
    const int online = contact.FVisible ? contact.FResourcesOnline : 0;
    const int addTotal = total - std::exchange(contact.FTotal, total);
    const int addOnline = online - std::exchange(contact.FOnline, online);
    // A node not yet among its parent's children adds its counts as it comes.
    if (contact.FSlot.Block)
        AddCounts(contact.FParent, addTotal, addOnline);
}

void TVxRosterStore::ReadPresence(TVxRosterNode& contact, const TVxGroupList& resources)
{
    int online = 0;
    if (IVxXMPPRosterItem* item = contact.Data.Item.Get())
        for (const WideString& resource : resources)
            if (ItemShow(item, resource) != XMPPswOffline)
                ++online;
    contact.FResourcesOnline = online;
    Recount(contact);
}

void TVxRosterStore::AddCounts(TVxRosterNode* node, int total, int online)
{
    if (total == 0 && online == 0)
        return;
    for (; node; node = node->FParent) {
        node->FTotal += total;
        node->FOnline += online;
        // A rebuild is shown whole once it ends.
        if (!FBulk && node->IsGroup() && !std::exchange(node->FCountsTold, true)) {
            FChangedCounters.push_back(node);
            if (FChangedCounters.size() == 1 && FListener)
                FListener->CountersChanged();
        }
    }
}

void TVxRosterStore::Placed(TVxRosterNode& node)
{
    if (node.IsResource())
        Recount(*node.FParent);
    else
        AddCounts(node.FParent, node.FTotal, node.FOnline);
}

void TVxRosterStore::ForgetCounters()
{
    FRoot.FTotal = FRoot.FOnline = 0;
    FChangedCounters.clear();
    FSelfUncounted = false;
    FSelfUnplaced = false;
}

void TVxRosterStore::RecountSelf()
{
    if (!std::exchange(FSelfUncounted, false))
        return;
    if (const auto found = FContacts.find(FOwnKey); found != FContacts.end()) {
        for (TVxRosterNode* node : found->second)
            Recount(*node);
        // Asked from a paint too: rows are shown, hidden or moved only once
        // the listener comes back.
        FSelfUnplaced = true;
        if (FListener)
            FListener->CountersChanged();
    }
}

} // namespace vx::host
