// How privacy rules, privacy lists and room bookmarks read and write their
// elements: the texts each property maps, what a received list looks like
// to the host, and the children an option or a nickname adds and removes.
#include "REZAVoz/contacts/VxXMPPBookmarks.h"
#include "REZAVoz/contacts/VxXMPPPrivacy.h"
#include "REZAVoz/contacts/VxXMPPRosterItem.h"
#include "REZAVoz/oxel/session/JabberRosterItem.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// The caller owns the tag. In the form *Element(...) it lives only until the end of that
// statement. The XML has to be well formed, since callers dereference the result at once.
std::unique_ptr<TXMLTag> Element(const WideString& xml)
{
    std::unique_ptr<TXMLTag> tag = CreateTagFromXML(xml);
    EXPECT_TRUE(tag);
    return tag;
}

template <class I, class T>
T Read(I* object, HRESULT (I::*get)(T*))
{
    T out{};
    OleCheck((object->*get)(&out));
    return out;
}

} // namespace

TEST(PrivacyItem, PropertiesReadTheirAttributesExactly)
{
    struct Case {
        const char16_t* xml;
        TVxXMPPPrivacyItemType type;
        WordBool allow;
        std::int32_t order;
    };
    // Texts match by exact case: "JID" gives no type and "Allow" counts as deny. An order that is
    // missing or not a number, such as "x", reads as 0.
    const Case cases[] = {
        {u"<item type='jid' value='a@b' action='allow' order='7'/>", XMPPpiJID, VARIANT_TRUE, 7},
        {u"<item type='group' action='deny' order='x'/>", XMPPpiGroup, VARIANT_FALSE, 0},
        {u"<item type='subscription' action='Allow' order='2'/>", XMPPpiSubscription, VARIANT_FALSE, 2},
        {u"<item type='JID' action='allow'/>", XMPPpiNone, VARIANT_TRUE, 0},
        {u"<item action='deny' order='1'/>", XMPPpiNone, VARIANT_FALSE, 1},
    };
    for (const Case& c : cases) {
        ComPtr<TVxXMPPPrivacyItem> item = MakeCom<TVxXMPPPrivacyItem>(*Element(c.xml));
        // Names the element in a failure message, as all the cases share the same three checks.
        SCOPED_TRACE(WideToUtf8(c.xml));
        EXPECT_EQ(Read<IVxXMPPPrivacyItem>(item.Get(), &IVxXMPPPrivacyItem::Get_Types), c.type);
        EXPECT_EQ(Read<IVxXMPPPrivacyItem>(item.Get(), &IVxXMPPPrivacyItem::Get_Allow), c.allow);
        EXPECT_EQ(Read<IVxXMPPPrivacyItem>(item.Get(), &IVxXMPPPrivacyItem::Get_Order), c.order);
    }
}

// Builds a rule from nothing through its setters and then takes parts away again, comparing the
// element itself at the end.
TEST(PrivacyItem, WritesChangeOnlyWhatTheyName)
{
    ComPtr<TVxXMPPPrivacyItem> item = MakeCom<TVxXMPPPrivacyItem>();
    ASSERT_EQ(item->Set_Types(XMPPpiGroup), S_OK);
    ASSERT_EQ(item->Set_Value(u"friends"), S_OK);
    // Set twice on purpose: an option is a child element, and the second call must not add another
    // one.
    ASSERT_EQ(item->Set_OptionPresenceOut(VARIANT_TRUE), S_OK);
    ASSERT_EQ(item->Set_OptionPresenceOut(VARIANT_TRUE), S_OK);
    ASSERT_EQ(item->Set_OptionMessage(VARIANT_TRUE), S_OK);
    EXPECT_EQ(item->Tag().QueryTags(u"presence-out").Count(), 1);
    // The call still reports success, so a caller cannot tell from the result that the value 9 was
    // ignored.
    ASSERT_EQ(item->Set_Types(static_cast<TVxXMPPPrivacyItemType>(9)), S_OK); // unknown: no change
    EXPECT_EQ(item->Types(), XMPPpiGroup);
    // No type and an empty value remove their attributes instead of writing empty ones.
    ASSERT_EQ(item->Set_Types(XMPPpiNone), S_OK);
    ASSERT_EQ(item->Set_Value(u""), S_OK);
    ASSERT_EQ(item->Set_OptionMessage(VARIANT_FALSE), S_OK);
    // Comparing the whole text shows that no empty attribute is left, and that clearing the
    // message option took its own child and not presence-out.
    EXPECT_EQ(item->Tag().XML(), u"<item><presence-out/></item>");
}

TEST(PrivacyList, ReceivedListKeepsOtherChildrenAndReportsItemsLastFirst)
{
    // Made without a name; the name "l" checked below comes from the received element.
    ComPtr<TVxXMPPPrivacyList> list = MakeCom<TVxXMPPPrivacyList>(nullptr, WideString());
    list->SeTXMLTag(*Element(u"<list name='l'><item value='A' order='1'/><x/><item value='B' order='2'/>"
                             u"<item value='C' order='3'/></list>"));
    EXPECT_EQ(list->Name(), u"l");
    // The x child between the items is not counted as a rule.
    ASSERT_EQ(Read<IVxXMPPPrivacyList>(list.Get(), &IVxXMPPPrivacyList::Get_Count), 3);
    WideString values;
    for (std::int32_t i = 0; i < 3; ++i) {
        ComPtr<IVxXMPPPrivacyItem> item;
        ASSERT_EQ(list->Get_Items(i, item.ReleaseAndGetAddressOf()), S_OK);
        values += Read(item.Get(), &IVxXMPPPrivacyItem::Get_Value);
    }
    // Index 0 is C, the last item received, and index 2 is A.
    EXPECT_EQ(values, u"CBA");
    ComPtr<IVxXMPPPrivacyItem> none;
    // Valid indexes run from 0 to 2 here, so 3 and -1 both fail.
    EXPECT_TRUE(Failed(list->Get_Items(3, none.ReleaseAndGetAddressOf())));
    EXPECT_TRUE(Failed(list->Remove(-1)));
    // The same type and value again: the same rule, updated.
    ComPtr<IVxXMPPPrivacyItem> first, again;
    // The second Add hands back the first object with its order changed from 4 to 5, so the count
    // grows by one only, from 3 to 4.
    ASSERT_EQ(list->Add(XMPPpiJID, u"z@y", VARIANT_TRUE, 4, first.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(list->Add(XMPPpiJID, u"z@y", VARIANT_FALSE, 5, again.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(first.Get(), again.Get());
    EXPECT_EQ(Read(first.Get(), &IVxXMPPPrivacyItem::Get_Order), 5);
    EXPECT_EQ(Read<IVxXMPPPrivacyList>(list.Get(), &IVxXMPPPrivacyList::Get_Count), 4);
}

TEST(BookmarkConference, AutoJoinReadsTrueAndOneInAnyCase)
{
    // Only "true" in any case and "1" switch it on; "yes" and an empty attribute do not.
    const std::pair<const char16_t*, WordBool> cases[] = {
        {u"true", VARIANT_TRUE}, {u"TRUE", VARIANT_TRUE}, {u"1", VARIANT_TRUE},   {u"false", VARIANT_FALSE},
        {u"0", VARIANT_FALSE},   {u"yes", VARIANT_FALSE}, {u"", VARIANT_FALSE},
    };
    for (const auto& [text, expected] : cases) {
        ComPtr<TVxXMPPBKConference> entry = MakeCom<TVxXMPPBKConference>();
        entry->SeTXMLTag(*Element(u"<conference jid='r@c' autojoin='" + WideString(text) + u"'/>"));
        EXPECT_EQ(Read<IVxXMPPBKConference>(entry.Get(), &IVxXMPPBKConference::Get_AutoJoin), expected)
            << WideToUtf8(text);
    }
}

// Starts from an entry with a nick and a foreign child but no password, so one setter has to
// replace a child and another has to add one.
TEST(BookmarkConference, NicknameReplacesItsChildOrAddsOneAndKeepsTheRest)
{
    ComPtr<TVxXMPPBKConference> entry = MakeCom<TVxXMPPBKConference>();
    entry->SeTXMLTag(*Element(u"<conference jid='r@c'><nick>old</nick><x xmlns='urn:other'>kept</x></conference>"));
    ASSERT_EQ(entry->Set_NickName(u"new"), S_OK);
    ASSERT_EQ(entry->Set_Password(u"pw"), S_OK);
    ASSERT_EQ(entry->Set_AutoJoin(VARIANT_TRUE), S_OK);
    EXPECT_EQ(entry->Tag().QueryTags(u"nick").Count(), 1);
    EXPECT_EQ(Read<IVxXMPPBKConference>(entry.Get(), &IVxXMPPBKConference::Get_NickName), u"new");
    EXPECT_EQ(Read<IVxXMPPBKConference>(entry.Get(), &IVxXMPPBKConference::Get_Password), u"pw");
    // The foreign child survives three edits, which is what lets a save keep data the entry has no
    // property for.
    EXPECT_NE(entry->Tag().XML().find(u"kept"), WideString::npos);
    // Written as the word "true", although "1" is read as well.
    EXPECT_EQ(entry->Tag().GetAttribute(u"autojoin"), u"true");
}

// Clearing a contact's group list only empties the list: nothing is sent
// (no connection is needed) and the contact's groups stay as they are until
// the edits that follow.
TEST(SubGroupList, ClearWritesNothingBack)
{
    TJabberRosterItem core(u"bob@kelvo.test");
    core.AddGroup(u"Work");
    core.AddGroup(u"Team");
    // Marks the two groups as unchanged, so the zero dirty groups expected at the end measure only
    // what Clear does.
    core.SetCleanGroups();
    ComPtr<TVxSubGroupList> list = MakeCom<TVxSubGroupList>();
    // The list reaches the contact through this callback. It captures core by reference, and core
    // is declared first, so it outlives the list.
    list->Bind([&] { return &core; });
    // Fills the list from the contact's groups; the count of 2 is taken after it.
    list->Refresh();
    ASSERT_EQ(Read<IVxWideStringList>(list.Get(), &IVxWideStringList::Get_Count), 2);
    ASSERT_EQ(list->Clear(), S_OK);
    EXPECT_EQ(Read<IVxWideStringList>(list.Get(), &IVxWideStringList::Get_Count), 0);
    // Neither a pending change nor a lost group: the list and the contact now differ until
    // something else is edited.
    EXPECT_EQ(core.DirtyGroupCount(), 0);
    EXPECT_EQ(core.Groups(), (std::vector<WideString>{u"Work", u"Team"}));
}
