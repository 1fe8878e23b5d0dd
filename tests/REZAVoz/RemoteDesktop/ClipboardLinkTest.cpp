// Both ends of a shared desktop joined to host clipboards of their own
// through the clipboard link: text moves only while the viewer has control,
// reaches the other host's clipboard on the main thread and is never sent
// straight back; empty text never moves.
#include "FakeClipboard.h"
#include "SessionHarness.h"

#include "REZAVoz/RemoteDesktop/RDClipboardLink.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"

#include <gtest/gtest.h>


using namespace rd;
using namespace rdtest;
using namespace std::chrono_literals;

namespace {

class Resource : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxPluginResource> {
public:
    vx::ComPtr<vx::TVxEventDispatch> bus = vx::MakeCom<vx::TVxEventDispatch>();
    vx::ComPtr<vx::TVxServiceManager> registry = vx::MakeCom<vx::TVxServiceManager>();
    vx::HRESULT Get_EventDispatch(vx::IVxEventDispatch** r) override
    {
        *r = vx::ComPtr<vx::IVxEventDispatch>(bus.Get()).Detach();
        return vx::S_OK;
    }
    vx::HRESULT Get_ServiceManager(vx::IVxServiceManager** r) override
    {
        *r = vx::ComPtr<vx::IVxServiceManager>(registry.Get()).Detach();
        return vx::S_OK;
    }
    vx::HRESULT Get_ConfigData(vx::IVxConfigData** r) override { *r = nullptr; return vx::S_OK; }
    vx::HRESULT Get_FrameFunction(vx::IVxFrameFunction** r) override { *r = nullptr; return vx::S_OK; }
    vx::HRESULT Get_PathInfo(vx::TVxPathType, vx::WideString* r) override { r->clear(); return vx::S_OK; }
};

using HostClipboard = vxtest::FakeClipboard;

// Replays nothing; the viewer's clipboard text goes to `place`.
class PlacingInput final : public IRDInputSink {
public:
    explicit PlacingInput(TRDClipboardLink::TextProc place) : place_(std::move(place)) {}
    void MoveTo(int, int) override {}
    void Button(int, bool) override {}
    void Wheel(bool) override {}
    void Key(std::uint32_t, bool) override {}
    void SetClipboardText(const std::string& t) override { place_(t); }

private:
    TRDClipboardLink::TextProc place_;
};

class ClipboardLinkTest : public testing::Test {
protected:
    void SetUp() override { vx::InstallPluginResource(resource.Get()); }
    void TearDown() override { vx::UnInstallPluginResource(); }

    // The registry's one clipboard service from now on.
    vx::ComPtr<HostClipboard> Offer()
    {
        if (handle) {
            EXPECT_EQ(resource->registry->RemoveService(handle), vx::S_OK);
        }
        auto clipboard = vx::MakeCom<HostClipboard>();
        EXPECT_EQ(resource->registry->RegisterService(vx::SERVICE_UI_CLIPBOARD.Type,
                                                      static_cast<vx::IVxService*>(clipboard.Get()), &handle),
                  vx::S_OK);
        return clipboard;
    }

    vx::ComPtr<Resource> resource = vx::MakeCom<Resource>();
    std::int32_t handle = 0;
};

TEST_F(ClipboardLinkTest, WithoutAHostClipboardTheLinkIsIdle)
{
    vx::MessageLoop loop;
    int sent = 0;
    TRDClipboardLink link([&](const std::string&) { ++sent; });
    EXPECT_FALSE(link.Connected());
    link.Receiver()("text");
    loop.ProcessMessages();
    EXPECT_EQ(sent, 0);
}

TEST_F(ClipboardLinkTest, TextMovesBothWaysWhileTheViewerHasControlAndNeverBack)
{
    // The links come first (the sharer's input needs one), the session's
    // loop after them; their targets are the main thread's either way.
    std::unique_ptr<Session> s;
    const auto sharerClip = Offer();
    auto sharerLink = std::make_unique<TRDClipboardLink>([&](const std::string& t) { s->sharer->ClipboardChanged(t); });
    const auto viewerClip = Offer();
    auto viewerLink = std::make_unique<TRDClipboardLink>([&](const std::string& t) { s->viewer->ClipboardChanged(t); });
    ASSERT_TRUE(sharerLink->Connected() && viewerLink->Connected());
    s = std::make_unique<Session>(std::make_unique<FakeScreen>(64, 48),
                                  std::make_unique<PlacingInput>(sharerLink->Receiver()), TRDRect{0, 0, 64, 48});
    s->viewer->OnClipboardText = viewerLink->Receiver();
    ASSERT_TRUE(s->Until([&] { return s->viewer->ServerInfo().Width == 64; }));

    // Before control nothing moves.
    sharerClip->Copy("sharer before");
    viewerClip->Copy("viewer before");

    // Control is the answer to the viewer's request.
    s->viewer->RequestControl();
    s->sharer->StartControl();
    ASSERT_TRUE(s->Until([&] { return s->viewer->Controled(); }));
    sharerClip->Copy("from the sharer \u4e2d");
    ASSERT_TRUE(s->Until([&] { return !viewerClip->placed.empty(); }));
    viewerClip->Copy("");
    viewerClip->Copy("from the viewer");
    ASSERT_TRUE(s->Until([&] { return !sharerClip->placed.empty(); }));
    // A last text each way: an echo would have come before it.
    viewerClip->Copy("viewer last");
    sharerClip->Copy("sharer last");
    ASSERT_TRUE(s->Until([&] { return sharerClip->placed.size() >= 2 && viewerClip->placed.size() >= 2; }));
    EXPECT_EQ(viewerClip->placed, (std::vector<std::string>{"from the sharer \u4e2d", "sharer last"}));
    EXPECT_EQ(sharerClip->placed, (std::vector<std::string>{"from the viewer", "viewer last"}));
    EXPECT_EQ(sharerClip->offMainThread + viewerClip->offMainThread, 0);

    // Control ends, and the request with it: nothing moves until the viewer
    // asks again and is granted.
    s->sharer->StopControl();
    ASSERT_TRUE(s->Until([&] { return !s->viewer->Controled(); }));
    sharerClip->Copy("sharer after");
    viewerClip->Copy("viewer after");
    s->viewer->RequestControl();
    s->sharer->StartControl();
    ASSERT_TRUE(s->Until([&] { return s->viewer->Controled(); }));
    sharerClip->Copy("sharer again");
    viewerClip->Copy("viewer again");
    ASSERT_TRUE(s->Until([&] { return sharerClip->placed.size() >= 3 && viewerClip->placed.size() >= 3; }));
    EXPECT_EQ(viewerClip->placed.back(), "sharer again");
    EXPECT_EQ(sharerClip->placed.back(), "viewer again");
    EXPECT_EQ(viewerClip->placed.size(), 3u);
    EXPECT_EQ(sharerClip->placed.size(), 3u);

    // A link that is gone listens no more, and text still arriving is dropped.
    const TRDClipboardLink::TextProc late = viewerLink->Receiver();
    viewerLink.reset();
    EXPECT_FALSE(viewerClip->Advised());
    late("late");
    s->loop.ProcessMessages();
    EXPECT_EQ(viewerClip->placed.size(), 3u);
    s.reset();
}

} // namespace
