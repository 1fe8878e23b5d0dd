// The two group layouts: every group at the top level, or groups nested by
// backslash paths. Each finds a group by its path and the path of a node,
// and moves, renames and deletes groups and the contacts in them, across
// levels in the nested layout. A contact's groups change through the store's
// edits (ChangeItemGroup, RemoveFromGroup), whose roster push the store then
// follows; the tree changes only through the store's protected members
// (InsertGroup, Reparent, DeleteNode, ...): a node's own fields, the index and
// the counters are the store's. Main thread only.
#include "kelvo/roster/RosterStore.h"

#include "VxCommon/VxUtils.h"

#include <algorithm>
#include <vector>

namespace vx::host {

namespace {

bool IsFixedGroup(const TVxRosterNode& node)
{
    return node.IsGroup() && node.Parent() && !node.Parent()->Parent() &&
           (node.Data.GroupName.empty() || node.Data.GroupName == kBlockGroupName);
}

} // namespace

// --- one level --------------------------------------------------------------

TVxRosterNode* TVxSinglelevelRosterStore::GetGroupNode(const WideString& path)
{
    if (TVxRosterNode* found = FindGroupNode(path))
        return found;
    return &InsertGroup(Root(), path);
}

WideString TVxSinglelevelRosterStore::GetGroupPath(const TVxRosterNode* node) const
{
    const TVxRosterNode* group = GetTopGroupNode(const_cast<TVxRosterNode*>(node));
    return group ? group->Data.GroupName : WideString();
}

TVxRosterNode* TVxSinglelevelRosterStore::FindGroupNode(WideStringView path) const
{
    return ChildGroup(const_cast<TVxSinglelevelRosterStore*>(this)->Root(), path);
}

TVxRosterNode* TVxSinglelevelRosterStore::FindItemNode(WideStringView jid, WideStringView group,
                                                       bool withResource) const
{
    // Groups are found without regard to case, so their contacts are too:
    // else a contact of group "a" shown under "A" would be added at every update.
    const TVxRosterNode* groupNode = FindGroupNode(group);
    if (!groupNode)
        return nullptr;
    if (!withResource)
        return ContactNodeIn(jid, groupNode);
    for (const auto& child : groupNode->Children())
        if (child->IsContact() && SameJID(GetNodeJID(*child), jid, true))
            return child.get();
    return nullptr;
}

void TVxSinglelevelRosterStore::MoveNodeTo(TVxRosterNode& node, TVxRosterNode* target)
{
    TVxRosterNode* targetGroup = GetTopGroupNode(target);
    if (!targetGroup)
        targetGroup = GetGeneralGroupNode();
    if (!targetGroup || targetGroup == &node)
        return;
    if (node.IsContact()) {
        ChangeItemGroup(node, node.Parent()->Data.GroupName, targetGroup->Data.GroupName);
        return;
    }
    if (!node.IsGroup())
        return;
    const WideString from = node.Data.GroupName;
    std::vector<TVxRosterNode*> contacts;
    for (const auto& child : node.Children())
        if (child->IsContact())
            contacts.push_back(child.get());
    for (TVxRosterNode* contact : contacts) {
        ChangeItemGroup(*contact, from, targetGroup->Data.GroupName);
        // A contact the target already shows keeps that node only.
        if (FindItemNode(ItemJID(contact->Data.Item.Get()), targetGroup->Data.GroupName, false))
            DeleteNode(*contact);
        else
            Reparent(*contact, *targetGroup);
    }
    if (node.Children().empty() && from != kBlockGroupName)
        DeleteNode(node);
}

void TVxSinglelevelRosterStore::RenameGroup(TVxRosterNode& node, const WideString& name)
{
    if (!node.IsGroup() || FindGroupNode(name))
        return;
    const WideString old = node.Data.GroupName;
    node.Data.GroupName = name;
    GroupRenamed();
    Changed(node);
    std::vector<TVxRosterNode*> contacts;
    for (const auto& child : node.Children())
        if (child->IsContact())
            contacts.push_back(child.get());
    for (TVxRosterNode* contact : contacts)
        ChangeItemGroup(*contact, old, name);
    Resort(node);
}

void TVxSinglelevelRosterStore::DeleteGroup(TVxRosterNode& node)
{
    if (!node.IsGroup() || IsFixedGroup(node))
        return;
    // An empty group (one just made) goes at once.
    if (node.Children().empty()) {
        DeleteNode(node);
        return;
    }
    std::vector<TVxRosterNode*> contacts;
    for (const auto& child : node.Children())
        if (child->IsContact())
            contacts.push_back(child.get());
    for (TVxRosterNode* contact : contacts)
        RemoveFromGroup(*contact, node.Data.GroupName);
}

WideString TVxSinglelevelRosterStore::GetGroupMembers(const TVxRosterNode& node) { return ContactMembers(node); }

TVxRosterNode* TVxSinglelevelRosterStore::AddNewGroup(WideStringView format, TVxRosterNode*)
{
    return GetGroupNode(FormatGroupNumber(format, FreeGroupNumber(GetGroupNames(), format)));
}

TVxGroupList TVxSinglelevelRosterStore::GetGroupNames() const
{
    TVxGroupList names;
    for (const auto& group : const_cast<TVxSinglelevelRosterStore*>(this)->Root().Children())
        names.push_back(group->Data.GroupName);
    return names;
}

// --- several levels ---------------------------------------------------------

namespace {

bool IsWithin(const TVxRosterNode* node, const TVxRosterNode& ancestor)
{
    for (; node; node = node->Parent())
        if (node == &ancestor)
            return true;
    return false;
}

} // namespace

bool TVxMultilevelRosterStore::SameGroup(WideStringView a, WideStringView b) const
{
    const TVxGroupList x = SplitGroupPath(a);
    const TVxGroupList y = SplitGroupPath(b);
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](const WideString& p, const WideString& q) {
               return SameGroupName(p, q);
           });
}

TVxRosterNode* TVxMultilevelRosterStore::GetGroupNode(const WideString& path)
{
    TVxRosterNode* parent = &Root();
    for (const WideString& segment : SplitGroupPath(path)) {
        TVxRosterNode* child = ChildGroup(*parent, segment);
        parent = child ? child : &InsertGroup(*parent, segment);
    }
    return parent;
}

WideString TVxMultilevelRosterStore::GetGroupPath(const TVxRosterNode* node) const
{
    TVxGroupList segments;
    for (; node && node->Parent(); node = node->Parent())
        if (node->IsGroup())
            segments.insert(segments.begin(), node->Data.GroupName);
    return JoinGroupPath(segments);
}

TVxRosterNode* TVxMultilevelRosterStore::FindGroupNode(WideStringView path) const
{
    const TVxRosterNode* parent = &const_cast<TVxMultilevelRosterStore*>(this)->Root();
    for (const WideString& segment : SplitGroupPath(path)) {
        parent = ChildGroup(*parent, segment);
        if (!parent)
            return nullptr;
    }
    return const_cast<TVxRosterNode*>(parent);
}

TVxRosterNode* TVxMultilevelRosterStore::FindItemNode(WideStringView jid, WideStringView group, bool) const
{
    return ContactNodeIn(jid, FindGroupNode(group));
}

void TVxMultilevelRosterStore::MoveGroupContents(TVxRosterNode& group, const WideString& path)
{
    const WideString from = GetGroupPath(&group);
    // Contents moved to where they are would only lose their rows.
    if (SameGroup(from, path))
        return;
    std::vector<TVxRosterNode*> children;
    for (const auto& child : group.Children())
        children.push_back(child.get());
    // A contact's node goes (and with the last one the group and each group
    // above it that empties); sub-groups without contacts stay, so the group
    // lives on until the last of those goes.
    for (TVxRosterNode* child : children) {
        if (child->IsContact()) {
            ChangeItemGroup(*child, from, path);
            DeleteContactNode(*child);
        } else if (child->IsGroup() && child->ChildCount() > 0) {
            MoveGroupContents(*child, path + u"\\" + child->Data.GroupName);
        }
    }
}

void TVxMultilevelRosterStore::MoveNodeTo(TVxRosterNode& node, TVxRosterNode* target)
{
    TVxRosterNode* targetGroup = GetTopGroupNode(target);
    if (!targetGroup)
        targetGroup = GetGeneralGroupNode();
    // A node dropped where it already is changes nothing.
    if (!targetGroup || node.Parent() == targetGroup)
        return;
    if (node.IsContact()) {
        ChangeItemGroup(node, GetGroupPath(&node), GetGroupPath(targetGroup));
        return;
    }
    // A group never goes into itself or below itself.
    if (!node.IsGroup() || IsWithin(targetGroup, node))
        return;
    if (node.ChildCount() == 0) {
        Reparent(node, *targetGroup);
        return;
    }
    if (targetGroup->Data.GroupName == kBlockGroupName)
        MoveGroupContents(node, kBlockGroupName);
    else
        MoveGroupContents(node, GetGroupPath(targetGroup) + u"\\" + node.Data.GroupName);
}

void TVxMultilevelRosterStore::RenameGroup(TVxRosterNode& node, const WideString& name)
{
    if (!node.IsGroup())
        return;
    TVxRosterNode& parent = *node.Parent();
    if (ChildGroup(parent, name))
        return;
    // A group without contacts (one just made) is renamed in place: no
    // contact carries its name to the server.
    if (node.ChildCount() == 0) {
        node.Data.GroupName = name;
        GroupRenamed();
        Changed(node);
        Resort(node);
        return;
    }
    MoveGroupContents(node, &parent == &Root() ? name : GetGroupPath(&parent) + u"\\" + name);
}

void TVxMultilevelRosterStore::DeleteGroup(TVxRosterNode& node)
{
    if (!node.IsGroup() || IsFixedGroup(node))
        return;
    if (node.ChildCount() == 0) {
        DeleteNode(node);
        return;
    }
    TVxRosterNode& parent = *node.Parent();
    MoveGroupContents(node, &parent == &Root() ? WideString() : GetGroupPath(&parent));
}

WideString TVxMultilevelRosterStore::GetGroupMembers(const TVxRosterNode& node)
{
    WideString members = ContactMembers(node);
    for (const auto& child : node.Children())
        if (child->IsGroup() && child->ChildCount() > 0)
            members += GetGroupMembers(*child);
    return members;
}

TVxRosterNode* TVxMultilevelRosterStore::AddNewGroup(WideStringView format, TVxRosterNode* selected)
{
    TVxRosterNode* parent = GetTopGroupNode(selected);
    if (parent && parent->Data.GroupName == kBlockGroupName && parent->Parent() == &Root())
        parent = nullptr;
    TVxRosterNode& under = parent ? *parent : Root();
    TVxGroupList names;
    for (const auto& child : under.Children())
        if (child->Data.Kind == rnkGroup)
            names.push_back(child->Data.GroupName);
    return &InsertGroup(under, FormatGroupNumber(format, FreeGroupNumber(names, format)));
}

TVxGroupList TVxMultilevelRosterStore::GetGroupNames() const
{
    TVxGroupList paths;
    for (TVxRosterNode* node : AllNodes())
        if (node->IsGroup())
            paths.push_back(GetGroupPath(node));
    return DeepestGroupPaths(paths);
}

} // namespace vx::host
