// The roster tree's rules without a tree: group paths, group-list edits,
// new-group numbers, group-name lists and sort keys.
#include "kelvo/roster/RosterRules.h"

#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/base/Pinyin.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vx;
using namespace vx::host;

namespace {

// Writes a list as bracketed names, so {Sales, North} becomes "[Sales][North]". A list with one
// empty name gives "[]" while an empty list gives "", which keeps "in General" and "no entry at
// all" apart in the comparisons below.
std::string Show(const TVxGroupList& list)
{
    std::string text;
    for (const WideString& s : list)
        text += "[" + WideToUtf8(s) + "]";
    return text;
}

} // namespace

// The split needs no escape character: one backslash ends a segment, and backslashes directly
// after it belong to the next segment. With three backslashes between A and B, the first separates
// and the other two open the second segment's text.
TEST(RosterRulesTest, SplitGroupPath)
{
    const struct {
        const char16_t* path;
        TVxGroupList segments;
    } cases[] = {
        {u"", {u""}},                       // General
        {u"A", {u"A"}},
        {u"A\\B", {u"A", u"B"}},
        {u"\\A", {u"", u"A"}},              // a sub-group of General
        {u"A\\", {u"A"}},                   // a trailing empty segment is dropped
        {u"A\\\\B", {u"A", u"\\B"}},        // a backslash after a separating one is text
        {u"A\\\\\\B", {u"A", u"\\\\B"}},    // ... and so is every further one
        {u"A\\\\B\\C", {u"A", u"\\B", u"C"}},
        {u"\\\\A", {u"", u"\\A"}},
        {u"Sales\\North", {u"Sales", u"North"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Show(SplitGroupPath(c.path)), Show(c.segments)) << WideToUtf8(c.path);
    }
    // Joining puts one backslash between segments, so an empty first segment yields a leading
    // backslash, the spelling of a sub-group of General. The round trip below needs that leading
    // empty segment to survive the split, although a trailing one is dropped.
    EXPECT_EQ(JoinGroupPath({u"Sales", u"North"}), u"Sales\\North");
    EXPECT_EQ(JoinGroupPath({u"", u"North"}), u"\\North");
    EXPECT_EQ(SplitGroupPath(JoinGroupPath({u"", u"Sales"})), (TVxGroupList{u"", u"Sales"}));
}

TEST(RosterRulesTest, ShownGroups)
{
    // A contact without groups still needs a place in the tree, so the result is one empty name,
    // General, and not an empty list.
    EXPECT_EQ(ShownGroups({}), TVxGroupList{u""});
    EXPECT_EQ(ShownGroups({u"A", u"normal"}), (TVxGroupList{u"A", u"normal"}));
    // "block" hides the contact's other groups only in what is shown. The edits tested below keep
    // those entries in the list, so unblocking can bring them back.
    EXPECT_EQ(ShownGroups({u"A", u"block"}), TVxGroupList{u"block"});
    EXPECT_EQ(ShownGroups({u"A", u"Block"}), (TVxGroupList{u"A", u"Block"})); // compared as written
}

TEST(RosterRulesTest, GroupListEdits)
{
    // The fixed groups are added beside the others, while ordinary groups replace each other.
    // Blocking {A} gives {A, block}, and leaving block for B gives {A} again: the target B is
    // ignored because the old group is still there. A replaced entry keeps its position, as {A, C}
    // turning into {B, C} shows.
    const struct {
        const char* rule;
        TVxGroupList list;
        const char16_t* from;
        const char16_t* to;
        TVxGroupList expected;
    } changes[] = {
        {"into block keeps the others", {u"A"}, u"A", u"block", {u"A", u"block"}},
        {"into block twice adds nothing", {u"A", u"block"}, u"A", u"block", {u"A", u"block"}},
        {"out of block drops only it", {u"A", u"block"}, u"block", u"B", {u"A"}},
        {"into normal keeps the others", {u"A"}, u"A", u"normal", {u"A", u"normal"}},
        {"out of normal drops only it", {u"A", u"normal"}, u"normal", u"B", {u"A"}},
        {"A to B replaces the entry", {u"A", u"C"}, u"A", u"B", {u"B", u"C"}},
        {"from General adds", {}, u"", u"B", {u"B"}},
        {"already in B: leaves A only", {u"A", u"B"}, u"A", u"B", {u"B"}},
        {"same group changes nothing", {u"A"}, u"A", u"A", {u"A"}},
        {"multi-level path", {u"Sales\\North"}, u"Sales\\North", u"Sales\\West", {u"Sales\\West"}},
        // Group names differ only in case: one group, as the tree has it.
        {"moved out of a group named in other case", {u"Friends", u"C"}, u"friends", u"B", {u"B", u"C"}},
        {"into a group it has in other case: leaves the old", {u"A", u"friends"}, u"A", u"Friends", {u"friends"}},
        {"a new spelling of the same group", {u"Friends"}, u"Friends", u"FRIENDS", {u"FRIENDS"}},
        {"fixed names stay as written", {u"Block"}, u"Block", u"block", {u"Block", u"block"}},
    };
    // The edit is worked out from the list and then applied to that same list. Testing the two
    // steps together checks the resulting groups without tying the test to how an edit is
    // represented.
    for (const auto& c : changes)
        EXPECT_EQ(Show(ApplyGroupEdit(c.list, ChangeItemGroupEdit(c.list, c.from, c.to))), Show(c.expected))
            << c.rule;

    // A contact that loses its last ordinary group falls back to General, even if "normal"
    // remains: {A, normal} without A becomes General and normal. With {A, B, normal}, B is still
    // an ordinary group, so A is simply dropped.
    const struct {
        const char* rule;
        TVxGroupList list;
        const char16_t* group;
        TVxGroupList expected;
    } removals[] = {
        {"only group: General", {u"A"}, u"A", {u""}},
        {"beside normal: General and normal", {u"A", u"normal"}, u"A", {u"", u"normal"}},
        {"among others: dropped", {u"A", u"B"}, u"A", {u"B"}},
        {"three with normal: dropped", {u"A", u"B", u"normal"}, u"A", {u"B", u"normal"}},
        {"not in the group: nothing", {u"B"}, u"A", {u"B"}},
        {"unblocking the only group", {u"block"}, u"block", {u""}},
        {"removed from a group named in other case", {u"Friends", u"B"}, u"FRIENDS", {u"B"}},
    };
    // General appears here as an explicit empty entry, printed "[]". A removal that left an empty
    // list would print "" and fail the first row.
    for (const auto& c : removals)
        EXPECT_EQ(Show(ApplyGroupEdit(c.list, RemoveFromGroupEdit(c.list, c.group))), Show(c.expected)) << c.rule;
}

TEST(RosterRulesTest, AddContactProposesNoFixedGroup)
{
    // The selected group is offered for a new contact unless it is one of the fixed groups; those
    // give the empty name, General. A nested path is offered whole, not just its last segment.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"block", u""}, {u"normal", u""}, {u"", u""}, {u"Work", u"Work"}, {u"Work\\Team", u"Work\\Team"},
        {u"Block", u"Block"}, // an ordinary group: the fixed names are exact
    };
    for (const auto& [selected, proposed] : cases)
        EXPECT_EQ(ProposedContactGroup(selected), proposed) << WideToUtf8(selected);
}

TEST(RosterRulesTest, GroupRenamesRefuseReservedNames)
{
    // A rename is checked from both sides: the old name must belong to a group that may be
    // renamed, and the new text must be neither empty nor reserved. Reserved names are refused
    // here in other letter cases too, so "NORMAL" is turned down although the sort and edit rules
    // take fixed names exactly.
    const struct {
        const char16_t* oldName;
        const char16_t* text;
        bool accepted;
    } cases[] = {
        {u"A", u"B", true},         {u"A", u"", false},         {u"A", u"block", false},
        {u"A", u"NORMAL", false},   {u"A", u"Gesperrt", false}, {u"A", u"Normal", false},
        {u"", u"B", false},         {u"block", u"B", false},    {u"Normal", u"B", false},
    };
    // The last two arguments are further names to refuse. "Gesperrt" is neither of the fixed
    // names, so its row can only fail through the argument passed here.
    for (const auto& c : cases)
        EXPECT_EQ(AcceptsGroupRename(c.oldName, c.text, u"Gesperrt", u"Normal"), c.accepted)
            << WideToUtf8(c.oldName) << " -> " << WideToUtf8(c.text);
}

// The number is found by formatting candidates from 1 upwards and taking the first name not in the
// list. A gap is therefore filled: with 1 and 3 taken the answer is 2, not 4.
TEST(RosterRulesTest, NewGroupTakesTheSmallestFreeNumber)
{
    const WideString format = u"New Group(%d)";
    EXPECT_EQ(FreeGroupNumber({}, format), 1);
    EXPECT_EQ(FreeGroupNumber({u"New Group(1)", u"New Group(3)"}, format), 2);
    // Names are compared without regard to case, so "new group(1)" uses up 1. "New Group(2)" uses
    // up 2, and "A" does not fit the format and has no effect.
    EXPECT_EQ(FreeGroupNumber({u"new group(1)", u"New Group(2)", u"A"}, format), 3);
    EXPECT_EQ(FormatGroupNumber(format, 12), u"New Group(12)");
}

TEST(RosterRulesTest, DeepestGroupPathsCompareWholeSegments)
{
    // A path is left out when another path continues it after a backslash, so Sales goes once
    // Sales\North is listed. The Wholesale rows catch a plain substring search: ignoring case,
    // "sale\" occurs inside "Wholesale\X", yet Sale is not its parent. The empty path stays even
    // beside \Sales, because contacts can sit in General itself.
    const struct {
        TVxGroupList tree;
        TVxGroupList names;
    } cases[] = {
        {{u"", u"Sales", u"Sales\\North", u"Sales\\South", u"block"},
         {u"", u"Sales\\North", u"Sales\\South", u"block"}},
        {{u"Wholesale", u"Wholesale\\X", u"Sale"}, {u"Wholesale\\X", u"Sale"}},
        {{u"Sale", u"Wholesale\\X"}, {u"Sale", u"Wholesale\\X"}},
        {{u"", u"\\Sales", u"A"}, {u"", u"\\Sales", u"A"}},
        {{u"sales", u"Sales\\North"}, {u"Sales\\North"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(DeepestGroupPaths(c.tree)), Show(c.names)) << Show(c.tree);
}

TEST(RosterRulesTest, GroupOrder)
{
    // The input mixes letter cases on purpose: compared by code unit, "Zed" would come before
    // "alpha2" and "beta". The expected order also puts normal ahead of General and block behind
    // every ordinary name.
    TVxGroupList groups = {u"block", u"beta", u"", u"Alpha", u"normal", u"alpha2", u"Zed"};
    std::stable_sort(groups.begin(), groups.end(),
                     [](const WideString& a, const WideString& b) { return GroupSortKey(a) < GroupSortKey(b); });
    EXPECT_EQ(Show(groups), Show({u"normal", u"", u"Alpha", u"alpha2", u"beta", u"Zed", u"block"}));
    // A group named like the General group's shown text is an ordinary group.
    EXPECT_LT(GroupSortKey(u""), GroupSortKey(u"General"));
}

TEST(RosterRulesTest, ContactOrder)
{
    struct C {
        const char16_t* name;
        bool self;
        bool offline;
    };
    // Bob appears online and offline, so the result shows that presence outranks the name: offline
    // Alf comes after online Carl. The own account precedes both groups.
    std::vector<C> contacts = {{u"bob", false, true},  {u"Carl", false, false}, {u"me", true, false},
                               {u"amy", false, false}, {u"Alf", false, true},   {u"bob", false, false}};
    std::stable_sort(contacts.begin(), contacts.end(), [](const C& a, const C& b) {
        return ContactSortKey(a.name, a.self, a.offline) < ContactSortKey(b.name, b.self, b.offline);
    });
    // The sign after each name stands for presence, since the two bobs could not be told apart by
    // name alone.
    std::string order;
    for (const C& c : contacts)
        order += WideToUtf8(c.name) + (c.offline ? "- " : "+ ");
    EXPECT_EQ(order, "me+ amy+ bob+ Carl+ Alf- bob- ");
    // Names differing only in case give equal keys, so the key does not settle their order. A
    // caller that wants a repeatable order has to use a stable sort, as above.
    EXPECT_EQ(CompareSortKeys(ContactSortKey(u"Amy", false, false), ContactSortKey(u"AMY", false, false)), 0);
    // A name in ASCII and one in Chinese: each key is the name in the tree's code page.
    for (const WideString& name : {WideString(u"Zed 12\t~"), WideString(u"张三 Li")})
        EXPECT_EQ(ContactSortKey(name, false, false).Text, WideToCodePage(name, kTreeCodePage)) << WideToUtf8(name);
}

// Admins and owners first, then those without affiliation, members and
// outcasts; within one class online before offline; then the nickname.
TEST(RosterRulesTest, OccupantOrder)
{
    using C = TVxOccupantClass;
    struct O {
        const char16_t* nick;
        C cls;
        bool online;
    };
    const struct {
        const char* rule;
        std::vector<O> occupants;
        // The nicknames in their expected order, each followed by one space, including the last,
        // to match how the loop builds its text.
        const char* order;
    } cases[] = {
        {"classes, online first within each, then nicknames",
         {{u"Zed", C::AdminOrOwner, true},
          {u"Bob", C::None, true},
          {u"Amy", C::None, true},
          {u"Eve", C::Outcast, true},
          {u"Ann", C::None, false},
          {u"Al", C::AdminOrOwner, false}},
         "Zed Al Amy Bob Ann Eve "},
        {"an offline occupant without affiliation before an online member",
         {{u"Bob", C::Member, true}, {u"Amy", C::None, false}},
         "Amy Bob "},
        {"an online occupant without affiliation before an offline member",
         {{u"Bob", C::Member, false}, {u"Amy", C::None, true}, {u"Zed", C::AdminOrOwner, true}},
         "Zed Amy Bob "},
        {"no circle: offline and online without affiliation, a member between their nicknames",
         {{u"Bob", C::Member, true}, {u"Zed", C::None, true}, {u"Amy", C::None, false}},
         "Zed Amy Bob "},
        {"members online first, then by nickname, case-blind",
         {{u"dan", C::Member, false}, {u"Cy", C::Member, true}, {u"bea", C::Member, true}, {u"Al", C::Member, false}},
         "bea Cy Al dan "},
        {"outcasts last whatever their presence or nickname",
         {{u"Aaron", C::Outcast, true}, {u"Zoe", C::Member, false}, {u"Abe", C::Outcast, false}},
         "Zoe Aaron Abe "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Every input order gives the same list: the order is a total one.
        std::vector<O> occupants = c.occupants;
        // std::next_permutation visits every arrangement only when it starts from the lowest one
        // under the same comparison. Both calls therefore use the plain nickname order, and the
        // nicknames within a row must differ. The first row's six occupants give 720 arrangements.
        std::sort(occupants.begin(), occupants.end(), [](const O& a, const O& b) { return WideString(a.nick) < b.nick; });
        do {
            // Sorting works on a copy because the loop steps on from the current arrangement.
            // Sorting in place would put the same arrangement back each round, and the others
            // would not be reached.
            std::vector<O> sorted = occupants;
            // With a stable sort, occupants whose keys tie would keep their input order, so a
            // missing tie-break would show up as a different result for some arrangement.
            std::stable_sort(sorted.begin(), sorted.end(), [](const O& a, const O& b) {
                return OccupantSortKey(a.cls, a.online, a.nick) < OccupantSortKey(b.cls, b.online, b.nick);
            });
            std::string order;
            for (const O& o : sorted)
                order += WideToUtf8(o.nick) + " ";
            EXPECT_EQ(order, c.order);
        } while (std::next_permutation(occupants.begin(), occupants.end(),
                                       [](const O& a, const O& b) { return WideString(a.nick) < b.nick; }));
    }
}

// Nicknames that do not print alike stay apart on screen; the look-alike key
// joins those a reader cannot tell apart.
TEST(RosterRulesTest, NicknamesThatLookAlike)
{
    struct Case {
        const char16_t* nick;
        const char16_t* shown;
        const char16_t* like; // a plain name with the same look-alike key
    };
    // Showing and keying are separate decisions. Doubled plain spaces are shown unchanged, yet the
    // key reduces each run of blanks to one space and drops those at the end. An all-Cyrillic name
    // is shown without marks although its key can equal that of the Latin "cap". A direction mark
    // is dropped from the key but the stored letter order stays, so that row matches "ecila", not
    // "alice".
    const Case cases[] = {
        {u"Alice", u"Alice", u"alice"},
        {u"Alice\u00A0", u"Alice[U+00A0]", u"alice"},
        {u"ALICE \u200B", u"ALICE [U+200B]", u"alice"},
        {u"\u202EecilA", u"[U+202E]ecilA", u"ecila"},
        {u"A\u3000b  c\tx", u"A[U+3000]b  c[U+0009]x", u"a b c x"},
        {u"\uFF21lice", u"\uFF21lice", u"alice"},            // fullwidth A
        // Cyrillic or Greek letters in a Latin name show as marks and look as the Latin ones.
        {u"d\u0435mo", u"d[U+0435]mo", u"demo"},
        {u"\u0410lice", u"[U+0410]lice", u"alice"},
        {u"B\u03BFb", u"B[U+03BF]b", u"bob"},
        // A name in one script is shown as it is, and keyed as what it looks like.
        {u"\u0412\u0430\u0441\u044F", u"\u0412\u0430\u0441\u044F", u"\u0432\u0430\u0441\u044F"},
        {u"\u0421\u0410\u0420", u"\u0421\u0410\u0420", u"cap"},
        // Han beside Latin is no look-alike mix.
        {u"\u5F20Bob", u"\u5F20Bob", u"\u5F20bob"},
        // Characters that show nothing: default-ignorable ones and the blank Braille pattern.
        {u"Alice\u034F", u"Alice[U+034F]", u"alice"},
        {u"Alice\uFE0F", u"Alice[U+FE0F]", u"alice"},
        {u"Alice\u3164", u"Alice[U+3164]", u"alice"},
        {u"Alice\u2800", u"Alice[U+2800]", u"alice"},
        // Letters a reader takes for others share the confusable skeleton.
        {u"AIice", u"AIice", u"alice"},
        {u"rnallory", u"rnallory", u"mallory"},
        {u"\U0001F600 x", u"\U0001F600 x", u"\U0001F600 x"}, // beyond the basic plane
        {u"\u05E9\u05DC\u200F", u"\u05E9\u05DC[U+200F]", u"\u05E9\u05DC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.nick));
        EXPECT_EQ(VisibleNick(c.nick), WideString(c.shown));
        // Both sides go through the key function, so only equality counts. The text of a key need
        // not be readable or equal the plain name in the table.
        EXPECT_EQ(NickLookKey(c.nick), NickLookKey(c.like));
    }
    // Names a reader tells apart keep apart.
    const std::pair<const char16_t*, const char16_t*> apart[] = {
        {u"alice", u"alicia"}, {u"\u5F20Bob", u"Bob"}, {u"demo", u"dome"}, {u"a b", u"ab"}};
    // The key must not fold too much: an ideograph still counts, a space inside a name is not
    // removed, and the order of the letters matters.
    for (const auto& [a, b] : apart)
        EXPECT_NE(NickLookKey(a), NickLookKey(b)) << WideToUtf8(a) << " / " << WideToUtf8(b);
}

TEST(RoomInvitationTest, OnlyTheWorkgroupServiceOfTheDefaultDomainJoinsAtOnce)
{
    const struct {
        const char16_t* from;
        bool joins;
    } cases[] = {
        {u"queue@workgroup.kelvo.test/agent", true},
        {u"workgroup.kelvo.test", true},
        {u"queue@WorkGroup.Kelvo.Test", true},
        {u"workgroup.kelvo.test@kelvo.test", false},     // a user named like the service
        {u"bot@workgroup.kelvo.test.example.org", false}, // a look-alike domain
        {u"bot@xworkgroup.kelvo.test", false},
        {u"bot@kelvo.test/workgroup.kelvo.test", false},
        {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWorkgroupInviter(c.from, u"kelvo.test"), c.joins) << WideToUtf8(c.from);
    // With no default domain the expected service name would shrink to "workgroup.", which this
    // address matches exactly. The empty domain therefore has to be refused on its own.
    EXPECT_FALSE(IsWorkgroupInviter(u"queue@workgroup.", u""));
}

TEST(RosterRulesTest, FormatFillsThePlacesInTurn)
{
    EXPECT_EQ(FormatText(u"%s want to be your friend.", {u"bob"}), u"bob want to be your friend.");
    // An empty argument still fills its place; it is not treated as a missing one, which would
    // leave "%s" in the text.
    EXPECT_EQ(FormatText(u"%s want to be your friend.", {u""}), u" want to be your friend.");
    EXPECT_EQ(FormatText(u"no place", {u"bob"}), u"no place");
    // The first place receives the text "%s" and the scan goes on behind it. The second place
    // stays because the arguments have run out, so both halves look the same for different
    // reasons.
    EXPECT_EQ(FormatText(u"%s and %s", {u"%s"}), u"%s and %s"); // an argument is not filled again
    // Arguments are texts for %d as well, so numbers must be turned into text by the caller.
    EXPECT_EQ(FormatText(u" [%d/%d]", {u"3", u"7"}), u" [3/7]");
    EXPECT_EQ(FormatText(u"100% of %s", {u"bob"}), u"100% of bob"); // other conversions stay as written
    EXPECT_EQ(FormatText(u"(%d)%s", {u"2"}), u"(2)%s");             // a place without an argument stays
    // A percent sign at the very end has no letter after it, so the scan must check the length
    // before looking at the next character.
    EXPECT_EQ(FormatText(u"trailing %", {u"bob"}), u"trailing %");
}
