// The own presence object's invisible mode over a stream the test plays, so
// that the server's refusals of each privacy step are reached: what goes out,
// in which order, and what the call reports.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/contacts/VxXMPPPresence.h"
#include "REZAVoz/contacts/VxXMPPPrivacy.h"

#include <gtest/gtest.h>

#include <string>

using namespace vx;
using namespace vxtest;

namespace {

// The privacy step a request is.
enum class Step { Update, Activate, Decline, Remove, Other };

Step StepOf(const TXMLTag& iq)
{
    const TXMLTag* query = iq.GetFirstTag(u"query");
    if (!query || query->GetAttribute(u"xmlns") != u"jabber:iq:privacy")
        return Step::Other;
    if (const TXMLTag* active = query->GetFirstTag(u"active"))
        return active->GetAttribute(u"name").empty() ? Step::Decline : Step::Activate;
    if (const TXMLTag* list = query->GetFirstTag(u"list"))
        return list->ChildTags().Count() > 0 ? Step::Update : Step::Remove;
    return Step::Other;
}

const WideString kConflict = u"<error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";

class PresenceExchanges : public ScriptedSession {
protected:
    PresenceExchanges()
    {
        own->UsePrivacy(privacy);
        stream->script = [this](const TXMLTag& r) {
            const Step step = StepOf(r);
            steps.push_back(step);
            return step == refuse ? Reply(r, u"error", kConflict) : Reply(r, u"result", u"");
        };
    }
    // Presence stanzas sent since `from`, each as "type:show".
    std::vector<std::string> PresencesSince(std::size_t from) const
    {
        std::vector<std::string> out;
        for (std::size_t i = from; i < stream->sent.size(); ++i) {
            const auto tag = CreateTagFromXML(stream->sent[i]);
            if (!tag || tag->Name() != u"presence")
                continue;
            const TXMLTag* show = tag->GetFirstTag(u"show");
            out.push_back(WideToUtf8(tag->GetAttribute(u"type")) + ":" + (show ? WideToUtf8(show->Data()) : ""));
        }
        return out;
    }
    TVxXMPPPresenceShow Show() const
    {
        TVxXMPPPresenceShow show = XMPPswNone;
        EXPECT_EQ(own->Get_Show(&show), S_OK);
        return show;
    }

    ComPtr<TVxXMPPPrivacy> privacy = MakeCom<TVxXMPPPrivacy>();
    ComPtr<TVxXMPPPresence> own = MakeCom<TVxXMPPPresence>(u"alice@kelvo.test/desk", true);
    Step refuse = Step::Other;
    std::vector<Step> steps;
};

} // namespace

TEST_F(PresenceExchanges, GoingInvisibleLeavesTheUserUnavailableWhenTheListIsRefused)
{
    ASSERT_EQ(own->ChangePresence(u"here", 1, XMPPswChat), S_OK);
    ASSERT_EQ(PresencesSince(0), (std::vector<std::string>{":chat"}));

    // The user asked to be hidden and the server cannot hide: the user
    // leaves, stays unavailable to everyone and the call fails (the host
    // says why), whether the list is not saved or not made active.
    for (const Step step : {Step::Update, Step::Activate}) {
        ASSERT_EQ(own->ChangePresence(u"here", 1, XMPPswChat), S_OK);
        refuse = step;
        const std::size_t before = stream->sent.size();
        EXPECT_TRUE(Failed(own->ChangePresence(u"hidden", 1, XMPPswOffline)));
        EXPECT_EQ(PresencesSince(before), (std::vector<std::string>{"unavailable:"}));
        EXPECT_FALSE(own->Invisible());
        EXPECT_EQ(Show(), XMPPswOffline);
        // Nothing automatic shows the user afterwards either.
        refuse = Step::Other;
        const std::size_t after = stream->sent.size();
        CoreSession().setPresence(CoreSession().Show(), CoreSession().Status(), CoreSession().Priority());
        CoreSession().setPresence(u"", u"roster push", 0);
        for (const std::string& p : PresencesSince(after))
            EXPECT_EQ(p, "unavailable:");
    }
    std::size_t mark = 0;

    // Accepted: saved, the contacts see us leave, then the list hides us.
    refuse = Step::Other;
    ASSERT_EQ(own->ChangePresence(u"here", 1, XMPPswChat), S_OK);
    steps.clear();
    mark = stream->sent.size();
    ASSERT_EQ(own->ChangePresence(u"hidden", 1, XMPPswOffline), S_OK);
    EXPECT_EQ(steps, (std::vector<Step>{Step::Update, Step::Activate}));
    const std::vector<std::string> sent = PresencesSince(mark);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "unavailable:");
    EXPECT_TRUE(own->Invisible());
    EXPECT_EQ(Show(), XMPPswOffline);

    // Already hidden: nothing more to see for the contacts.
    mark = stream->sent.size();
    ASSERT_EQ(own->ChangePresence(u"still", 1, XMPPswOffline), S_OK);
    for (const std::string& p : PresencesSince(mark))
        EXPECT_NE(p, "unavailable:");
}

// Hidden from the start of the connection: nobody saw the user, so nobody is
// told that the user leaves; the list made active, the presence it holds
// back goes. Seen once, the next hide tells the contacts again.
TEST_F(PresenceExchanges, ALoginHiddenFromItsStartDoesNotSayItLeaves)
{
    ASSERT_EQ(own->ChangePresence(u"hidden", 1, XMPPswOffline), S_OK);
    ASSERT_TRUE(own->Invisible());
    EXPECT_EQ(PresencesSince(0), (std::vector<std::string>{":"}));

    ASSERT_EQ(own->ChangePresence(u"back", 1, XMPPswAway), S_OK);
    const std::size_t mark = stream->sent.size();
    ASSERT_EQ(own->ChangePresence(u"hidden", 1, XMPPswOffline), S_OK);
    EXPECT_EQ(PresencesSince(mark), (std::vector<std::string>{"unavailable:", ":"}));
}

TEST_F(PresenceExchanges, GoingVisibleSendsThePresenceOnceTheListIsDeclined)
{
    ASSERT_EQ(own->ChangePresence(u"hidden", 1, XMPPswOffline), S_OK);
    ASSERT_TRUE(own->Invisible());

    // The list cannot be declined: still hidden, nothing sent.
    refuse = Step::Decline;
    std::size_t mark = stream->sent.size();
    EXPECT_TRUE(Failed(own->ChangePresence(u"back", 1, XMPPswAway)));
    EXPECT_TRUE(PresencesSince(mark).empty());
    EXPECT_TRUE(own->Invisible());
    EXPECT_EQ(Show(), XMPPswOffline);

    // Declined, but its removal is refused (another resource uses it, or it
    // is the default list): the chosen presence goes out all the same, and
    // the refusal is the call's result. A retry does the same.
    refuse = Step::Remove;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        steps.clear();
        mark = stream->sent.size();
        EXPECT_TRUE(Failed(own->ChangePresence(u"back", 1, XMPPswAway)));
        EXPECT_EQ(steps, attempt == 0 ? (std::vector<Step>{Step::Decline, Step::Remove})
                                      : (std::vector<Step>{Step::Remove}));
        EXPECT_EQ(PresencesSince(mark), (std::vector<std::string>{":away"}));
        EXPECT_FALSE(own->Invisible());
        EXPECT_EQ(Show(), XMPPswAway);
    }

    // Removed at last.
    refuse = Step::Other;
    mark = stream->sent.size();
    EXPECT_EQ(own->ChangePresence(u"here", 1, XMPPswDnd), S_OK);
    EXPECT_EQ(PresencesSince(mark), (std::vector<std::string>{":dnd"}));
    ComPtr<IVxXMPPPrivacyList> list;
    ASSERT_EQ(privacy->Get_Lists(Variant(u"invisible"), list.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(list);
}

// At login the lists are fetched while the saved "hidden" status is set: the
// fetch's answer arrives while the new list is being saved, and must not
// take that list away before it is made active.
TEST_F(PresenceExchanges, GoingInvisibleWhileTheListsAreFetched)
{
    ASSERT_EQ(privacy->Fetch(), S_OK);
    ASSERT_EQ(own->ChangePresence(u"hidden", 1, XMPPswOffline), S_OK);
    // The list is saved, then made active: the server hides us.
    EXPECT_EQ(steps, (std::vector<Step>{Step::Other, Step::Update, Step::Activate}));
    EXPECT_TRUE(own->Invisible());
    ComPtr<IVxXMPPPrivacyList> list;
    ASSERT_EQ(privacy->Get_Lists(Variant(u"invisible"), list.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(list);
    WordBool active = VARIANT_FALSE;
    ASSERT_EQ(list->Get_Active(&active), S_OK);
    EXPECT_TRUE(active);
    // A list that is not there cannot be made active.
    EXPECT_EQ(privacy->Active(u"no such list"), E_INVALIDARG);
}
