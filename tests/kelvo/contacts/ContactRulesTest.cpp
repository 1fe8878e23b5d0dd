// The rules the contact dialogs share: the group a typed text stands for and
// what adding a contact that may be listed already comes to.
#include "kelvo/contacts/ContactRules.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

TEST(ContactRulesTest, TypedGroupTexts)
{
    // Without a catalogue the resource texts are the English ones.
    const std::pair<WideString, WideString> cases[] = {
        {u"", u""}, {u"normal", u""}, {u"General", u""}, {u"block", u"block"},
        {u"Friends", u"Friends"}, {u"Block", u"Block"}, {u"Sales\\North", u"Sales\\North"},
    };
    for (const auto& [text, group] : cases)
        EXPECT_EQ(GroupOfText(text), group) << WideToUtf8(text);
}

TEST(ContactRulesTest, AddingAContactThatMayBeListed)
{
    using A = TVxAddAction;
    struct Case {
        bool listed;
        TVxGroupList groups;
        bool onlyOnce;
        WideString group;
        A action;
    };
    const Case cases[] = {
        {false, {}, true, u"Friends", A::Add},
        {false, {}, false, u"", A::Add},
        // Listed, added only once: reported, but not for a contact only in "normal".
        {true, {u"Friends"}, true, u"Work", A::WarnExists},
        {true, {}, true, u"", A::WarnExists},
        {true, {u"normal"}, true, u"Work", A::Nothing},
        {true, {u"normal", u"Friends"}, true, u"Work", A::WarnExists},
        // Listed, added more than once: only into a group it is not in yet.
        {true, {u"Friends"}, false, u"Work", A::Add},
        {true, {u"Friends"}, false, u"friends", A::WarnExists},
        {true, {u"Friends", u"Work"}, false, u"Work", A::WarnExists},
        {true, {}, false, u"", A::WarnExists},          // in General already
        {true, {u"Friends"}, false, u"", A::Add},       // General is a further group
        {true, {u"block"}, false, u"block", A::WarnExists},
        {true, {u"normal"}, false, u"Work", A::Add},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddAction(c.listed, c.groups, c.onlyOnce, c.group), c.action)
            << c.listed << " " << c.onlyOnce << " " << WideToUtf8(c.group);
}

} // namespace
