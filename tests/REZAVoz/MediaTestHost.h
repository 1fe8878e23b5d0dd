// A host for the per-login media, transfer and assistance objects: an event
// bus behind an installed plugin resource, whose events are recorded, and a
// core session double. Main thread.
#pragma once

#include "REZAVoz/oxel/signals/FakeJabberSession.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vxtest {

class MediaTestHost : public testing::Test {
protected:
    // What a hook saw of one fire.
    struct Seen {
        std::string path;
        vx::Variant wParam;
        vx::Variant lParam;
    };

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

    class Recorder : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxEventCallBack> {
    public:
        Recorder(std::string path, std::vector<Seen>* seen) : path_(std::move(path)), seen_(seen) {}
        vx::HRESULT OnEvent(std::int32_t, const vx::Variant& w, const vx::Variant& l, vx::Variant*,
                            vx::WordBool* handled) override
        {
            seen_->push_back({path_, w, l});
            *handled = vx::VARIANT_FALSE;
            return vx::S_OK;
        }

    private:
        std::string path_;
        std::vector<Seen>* seen_;
    };

    void SetUp() override { vx::InstallPluginResource(resource.Get()); }
    void TearDown() override { vx::UnInstallPluginResource(); }

    // Records every fire of the path from now on.
    void Watch(const char16_t* path)
    {
        std::int32_t hook = 0;
        auto recorder = vx::MakeCom<Recorder>(vx::WideToUtf8(path), &seen);
        ASSERT_EQ(resource->bus->HookEvent(path, recorder.As<vx::IDispatch>().Get(), 0, &hook), vx::S_OK);
    }
    // Delivers the asynchronous fires queued so far.
    void Deliver() { loop.ProcessMessages(); }
    // A test may end the loop (ownLoop.reset()) and start it again (emplace)
    // in the same place.
    std::optional<vx::MessageLoop> ownLoop{std::in_place};
    vx::MessageLoop& loop = *ownLoop;
    vx::ComPtr<Resource> resource = vx::MakeCom<Resource>();
    FakeJabberSession session;
    std::vector<Seen> seen;
};

} // namespace vxtest
