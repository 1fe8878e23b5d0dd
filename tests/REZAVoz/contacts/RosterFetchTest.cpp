// The roster object over a stream the test plays: what the host learns when
// the server's answer to the roster fetch never arrives whole.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/contacts/VxXMPPRoster.h"
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;

namespace {

// The host's side: a bus behind an installed plugin resource.
class Resource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    // Both objects are made with the resource and live as long as it does, so what a test hooks on
    // bus is what code asking the installed resource for its dispatch will reach.
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();
    // The temporary pointer takes one reference and Detach passes it on, so the caller owns it and
    // has to release it; the resource keeps its own. Get_ServiceManager works the same way.
    HRESULT Get_EventDispatch(IVxEventDispatch** r) override
    {
        *r = ComPtr<IVxEventDispatch>(bus.Get()).Detach();
        return S_OK;
    }
    HRESULT Get_ServiceManager(IVxServiceManager** r) override
    {
        *r = ComPtr<IVxServiceManager>(registry.Get()).Detach();
        return S_OK;
    }
    // Success with a null object: a caller has to test the pointer, not only the result.
    // Get_FrameFunction answers alike.
    HRESULT Get_ConfigData(IVxConfigData** r) override
    {
        *r = nullptr;
        return S_OK;
    }
    HRESULT Get_FrameFunction(IVxFrameFunction** r) override
    {
        *r = nullptr;
        return S_OK;
    }
    HRESULT Get_PathInfo(TVxPathType, WideString* r) override
    {
        r->clear();
        return S_OK;
    }
};

// Turns each event into one entry of a list, so that a test can compare both what was said and how
// often. It leaves the event unhandled.
class Recorder : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    // Only the address is kept: the vector belongs to the fixture and must be there whenever an
    // event fires.
    explicit Recorder(std::vector<WideString>* seen) : seen_(seen) {}
    HRESULT OnEvent(std::int32_t, const Variant& w, const Variant&, Variant*, WordBool* handled) override
    {
        seen_->push_back(w.ToString());
        *handled = VARIANT_FALSE;
        return S_OK;
    }

private:
    std::vector<WideString>* seen_;
};

// Joins the scripted session to a roster object and a host that listens for fetch errors; a test
// plays the server's side and then reads fetchErrors.
class RosterFetch : public ScriptedSession {
protected:
    // The members are already built when this body runs, so resource is valid here. The resource
    // is installed and the hook set before the roster is made, so no report can be missed; the
    // destructor goes the other way and releases the roster while the resource is still installed.
    RosterFetch()
    {
        InstallPluginResource(resource.Get());
        std::int32_t hook = 0;
        EXPECT_EQ(resource->bus->HookEvent(EVENT_XMPP_ROSTER_FETCHERROR,
                                           MakeCom<Recorder>(&fetchErrors).As<IDispatch>().Get(), 0, &hook),
                  S_OK);
        roster = MakeCom<TVxXMPPRoster>();
    }
    ~RosterFetch() override
    {
        roster = nullptr;
        UnInstallPluginResource();
    }
    // The id of the roster fetch the session sent last.
    WideString FetchId() const
    {
        // Searched from the newest text back, so a retry's id hides that of the try before it; the
        // tests see a retry by this id changing. Texts that give no tag are passed over, and an
        // empty id means no fetch was sent.
        for (auto it = stream->sent.rbegin(); it != stream->sent.rend(); ++it)
            if (const auto tag = CreateTagFromXML(*it); tag && tag->Name() == u"iq" && tag->GetFirstTag(u"query") &&
                                                        tag->GetFirstTag(u"query")->GetAttribute(u"xmlns") ==
                                                            u"jabber:iq:roster")
                return tag->GetAttribute(u"id");
        return {};
    }

    ComPtr<Resource> resource = MakeCom<Resource>();
    ComPtr<TVxXMPPRoster> roster;
    std::vector<WideString> fetchErrors;
};

// All cases run on one session, each with a fetch of its own, and differ only in the note that
// takes the place of the answer.
TEST_F(RosterFetch, AnAnswerReadPastTellsTheHostWhichBoundItBroke)
{
    struct Case {
        const char* name;
        const char16_t* note; // "%s" stands for the fetch's id
        // The complete list of reports expected; an empty one means the host must hear nothing.
        std::vector<WideString> told;
    };
    const Case cases[] = {
        {"too large", u"<iq type='result' id='%s' dropped='size'/>", {u"size"}},
        {"nested too deeply", u"<iq type='result' id='%s' dropped='depth'/>", {u"depth"}},
        {"an error answer read past", u"<iq type='error' id='%s' dropped='size'/>", {u"size"}},
        // Not the answer to the fetch: the roster has nothing to say.
        {"another request's answer", u"<iq type='result' id='other' dropped='size'/>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fetchErrors.clear();
        js.Roster().Fetch();
        // The session picks the id, so the note can be completed only after the fetch has gone
        // out.
        const WideString id = FetchId();
        ASSERT_FALSE(id.empty());
        WideString note = c.note;
        // Two characters, the placeholder, give way to the id. The last case has no placeholder
        // and keeps the id 'other', which is what makes it a stranger to this fetch.
        if (const auto at = note.find(u"%s"); at != WideString::npos)
            note.replace(at, 2, id);
        stream->Dropped(note);
        loop.ProcessMessages();
        // Comparing whole lists also catches a second report of the same fetch.
        EXPECT_EQ(fetchErrors, c.told);
        EXPECT_EQ(js.Roster().Count(), 0);
    }
}

// A fetch that ends without a roster tells the host why: an error answer
// other than 404 at once; 404s and silence after the retries, which go on
// as before (each after twice the wait of the one before).
TEST_F(RosterFetch, AFetchGivenUpOrRefusedTellsTheHostWhy)
{
    // Plays an error answer and runs the loop, so its effects can be checked as soon as this
    // returns. With an empty body the answer has type 'error' but no error element.
    const auto answer = [&](const WideString& id, const WideString& body) {
        stream->Say(u"<iq type='error' id='" + id + u"'><query xmlns='jabber:iq:roster'/>" + body + u"</iq>");
        loop.ProcessMessages();
    };
    const WideString notFound = u"<error code='404' type='cancel'><item-not-found "
                                u"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    struct Case {
        const char* name;
        // True stands for silence, false for a 404. There is one entry for the first try and one
        // for each retry.
        std::vector<bool> silent; // per try: no answer (the request times out) or a 404
    };
    const Case cases[] = {
        {"404 every time", std::vector<bool>(vx::TJabberRoster::kMaxFetchRetries + 1, false)},
        {"no answer every time", std::vector<bool>(vx::TJabberRoster::kMaxFetchRetries + 1, true)},
        {"404 and silence in turn", {false, true, false, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third case is written out with six entries and so fits only a limit of five retries;
        // another limit stops the test here instead of leaving tries unplayed.
        ASSERT_EQ(c.silent.size(), std::size_t(vx::TJabberRoster::kMaxFetchRetries + 1));
        fetchErrors.clear();
        js.Roster().Fetch();
        // Doubled at the end of each try, whether it was silent or refused. With a first wait of w
        // the five waits are w, 2w, 4w, 8w and 16w.
        int wait = vx::TJabberRoster::kFirstRetrySeconds;
        for (std::size_t attempt = 0; attempt < c.silent.size(); ++attempt) {
            const WideString id = FetchId();
            ASSERT_FALSE(id.empty());
            const bool last = attempt + 1 == c.silent.size();
            if (c.silent[attempt]) {
                // The fetch's own time-out (600 s), then the wait, a second at a time.
                const int due = 600 + (last ? 0 : wait);
                int seconds = 0;
                // A middle try ends when a new id shows, the last one when the report arrives. The
                // two extra seconds bound the loop: the last try gives up after 602 steps rather
                // than running on for good.
                while (seconds < due + 2 && (last ? fetchErrors.empty() : FetchId() == id)) {
                    clock.Advance(std::chrono::seconds(1));
                    loop.ProcessMessages();
                    ++seconds;
                }
                // Catches a retry or a report that comes too early.
                EXPECT_GE(seconds, due) << attempt;
                // The loop may also have stopped at its bound, so the new id is checked by itself.
                if (!last) {
                    EXPECT_NE(FetchId(), id) << attempt;
                }
            } else {
                answer(id, notFound);
                if (!last) {
                    // The next try goes out after the wait, not before.
                    clock.Advance(std::chrono::seconds(wait) - std::chrono::milliseconds(1));
                    loop.ProcessMessages();
                    EXPECT_EQ(FetchId(), id) << attempt;
                    // The last millisecond completes the wait. The checks on both sides of it pin
                    // the retry to that moment.
                    clock.Advance(std::chrono::milliseconds(1));
                    loop.ProcessMessages();
                    EXPECT_NE(FetchId(), id) << attempt;
                }
            }
            // The host must not hear of a failure while a retry is still to come.
            if (!last) {
                EXPECT_TRUE(fetchErrors.empty()) << attempt;
            }
            wait *= 2;
        }
        // One report for the whole series, with the same reason whichever mix of 404s and silence
        // led to it.
        EXPECT_EQ(fetchErrors, std::vector<WideString>{u"unanswered"});
        EXPECT_EQ(js.Roster().Count(), 0);
    }

    // Any other error answer: at once, without a retry.
    for (const WideString& error :
         {WideString(u"<error code='503' type='cancel'><service-unavailable "
                     u"xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"),
          WideString(u"<error type='wait'><internal-server-error xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"),
          WideString()}) {
        SCOPED_TRACE(WideToUtf8(error));
        fetchErrors.clear();
        js.Roster().Fetch();
        const WideString id = FetchId();
        // Counted after the fetch went out, so the later comparison catches any further text, not
        // just another fetch.
        const std::size_t sent = stream->sent.size();
        answer(id, error);
        EXPECT_EQ(fetchErrors, std::vector<WideString>{u"refused"});
        // Two minutes pass on the test's clock to give a wrongly planned retry the chance to show.
        clock.Advance(std::chrono::seconds(120));
        loop.ProcessMessages();
        EXPECT_EQ(FetchId(), id);
        EXPECT_EQ(stream->sent.size(), sent);
    }
}

} // namespace
