// The roster tree's rules that need no tree: the group names with a fixed
// meaning, the path form of the multi-level layout, the edits of a contact's
// group list, new-group numbers, the multi-level group-name list and the
// sort keys of groups, contacts and room occupants. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace vx::host {

// The group whose contacts are blocked, and the group a contact belongs to
// besides its others. Both compared as written.
inline constexpr char16_t kBlockGroupName[] = u"block";
inline constexpr char16_t kNormalGroupName[] = u"normal";
// Whether two group names name one group: the fixed groups ("block",
// "normal") only by their exact names, as the group edits test them; any
// other group without regard to letter case.
bool SameGroupName(WideStringView a, WideStringView b);

using TVxGroupList = std::vector<WideString>;

// The group "Add contact" proposes for the selected group: "block" and
// "normal" are no groups to add a contact to (the new contact would be
// blocked), so they propose none.
WideString ProposedContactGroup(WideStringView selectedPath);

// The segments of a multi-level group name: an empty name is one empty
// segment (General); a backslash ends a segment unless it directly follows a
// separating one, in which case it (and every further one) starts the next
// segment's text; a trailing empty segment is dropped.
TVxGroupList SplitGroupPath(WideStringView path);
// The segments joined with single backslashes.
WideString JoinGroupPath(const TVxGroupList& segments);

// The groups a contact is shown in: "block" alone when its list names it,
// else every name in list order, else General (the empty name).
TVxGroupList ShownGroups(const TVxGroupList& subGroup);

// One change of a contact's group list; the library sends each change to
// the server as the contact's new groups.
struct TVxGroupEdit {
    enum TKind { None, Add, Delete, Replace };
    TKind Kind = None;
    int Index = -1;  // Delete, Replace
    WideString Text; // Add, Replace
    bool operator==(const TVxGroupEdit&) const = default;
};
TVxGroupList ApplyGroupEdit(TVxGroupList list, const TVxGroupEdit& edit);

// Moving a contact from one group to another: into "block" or "normal" it
// keeps its other groups, out of them it loses that entry, else the old
// entry becomes the new group (or the new group is added).
TVxGroupEdit ChangeItemGroupEdit(const TVxGroupList& list, WideStringView oldGroup, WideStringView newGroup);
// Taking a contact out of a group: its only group, or its group beside
// "normal", becomes General (the empty name); else the entry goes.
TVxGroupEdit RemoveFromGroupEdit(const TVxGroupList& list, WideStringView group);

// Whether editing a group named `oldName` into `text` (already trimmed) may
// rename it: neither may be empty, "block" or "normal" (nor, for the text,
// their shown forms), in any letter case.
bool AcceptsGroupRename(WideStringView oldName, WideStringView text, WideStringView shownBlock,
                        WideStringView shownNormal);

// The smallest n from 1 whose name by the format (its "%d" replaced) is not
// among the names, compared without regard to case.
int FreeGroupNumber(const TVxGroupList& names, WideStringView format);
WideString FormatGroupNumber(WideStringView format, int n);

// The multi-level group names from every group's path in tree order: the
// deepest paths only. A path that is an upper part (whole segments) of a
// listed one is dropped; a listed one that is an upper part of the path is
// replaced by it; an empty path is always added.
TVxGroupList DeepestGroupPaths(const TVxGroupList& pathsInTreeOrder);

// The format with each "%d" or "%s" replaced by the next argument (the
// trees' resource texts); further conversions stay as written.
WideString FormatText(WideString format, std::initializer_list<WideString> args);
// The decimal text of the number.
WideString IntText(int n);

// A sort key: by rank, then by the text in the trees' comparison (letters
// without regard to case, in the legacy code page's order). A stable sort by
// these keys gives the tree's orders.
struct TVxSortKey {
    int Rank = 0;
    std::string Text;
};
int CompareSortKeys(const TVxSortKey& a, const TVxSortKey& b);
inline bool operator<(const TVxSortKey& a, const TVxSortKey& b) { return CompareSortKeys(a, b) < 0; }

// Groups: "normal", General, the others by name, "block".
TVxSortKey GroupSortKey(WideStringView groupName);
// Contacts of a group: the own account first, then the online contacts,
// then the offline ones, each by name.
TVxSortKey ContactSortKey(WideStringView name, bool self, bool offline);

// Room occupants: admins and owners, then those without affiliation, then
// members, then outcasts; within each class the online ones first; then by
// nickname. Online-first within one affiliation and nickname order across
// two affiliations cannot both hold (offline "Amy" and online "Zed" without
// affiliation with a member "Bob" would go round in a circle), so "none" and
// "member" are classes of their own and their order gives way.
enum class TVxOccupantClass { AdminOrOwner = 0, None = 1, Member = 2, Outcast = 3 };
TVxSortKey OccupantSortKey(TVxOccupantClass cls, bool online, WideStringView nickName);

// A nickname as an occupant list shows it: every character that does not print
// (controls, format characters such as the direction controls or zero-width
// spaces, default-ignorable characters, the blank U+2800) and every space
// other than U+0020 as a visible mark, "[U+00A0]", so "Alice" and "Alice"
// followed by a no-break space never show alike; in a name that mixes Latin
// with Cyrillic or Greek letters, those letters as marks too ("[U+0410]lice").
WideString VisibleNick(WideStringView nick);
// The form two nicknames that look alike share: compatibility-normalised,
// without the characters that do not print, Unicode's confusable skeleton
// in either letter case, every run of spaces one U+0020, trimmed.
WideString NickLookKey(WideStringView nick);

} // namespace vx::host
