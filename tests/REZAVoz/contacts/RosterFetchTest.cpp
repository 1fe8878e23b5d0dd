// The roster object over a stream the test plays: what the host learns when
// the server's answer to the roster fetch never arrives whole.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/contacts/VxXMPPRoster.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;

namespace {

// The host's side: a bus behind an installed plugin resource.
class Resource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();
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

class Recorder : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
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

class RosterFetch : public ScriptedSession {
protected:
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

TEST_F(RosterFetch, AnAnswerReadPastTellsTheHostWhichBoundItBroke)
{
    struct Case {
        const char* name;
        const char16_t* note; // "%s" stands for the fetch's id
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
        const WideString id = FetchId();
        ASSERT_FALSE(id.empty());
        WideString note = c.note;
        if (const auto at = note.find(u"%s"); at != WideString::npos)
            note.replace(at, 2, id);
        stream->Dropped(note);
        loop.ProcessMessages();
        EXPECT_EQ(fetchErrors, c.told);
        EXPECT_EQ(js.Roster().Count(), 0);
    }
}

} // namespace
