// A host clipboard for the library's tests, offered as "/service/ui/clipboard":
// it records what the library placed on it (and whether on the main thread)
// and tells its sinks of a user's copy, as of the placed text. Main thread.
#pragma once

#include "VxCommon/VxInterfaceBaseService.h"
#include "VxInterface/VxClipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class FakeClipboard : public vx::VxImplements<vx::TVxInterfaceBaseService, vx::IVxClipboard> {
public:
    vx::HRESULT Get_Text(vx::WideString* r) override
    {
        *r = text_;
        return vx::S_OK;
    }
    vx::HRESULT Set_Text(const vx::WideString& value) override
    {
        placed.push_back(vx::WideToUtf8(value));
        offMainThread += std::this_thread::get_id() != mainThread_;
        Copy(vx::WideToUtf8(value));
        return vx::S_OK;
    }
    vx::HRESULT Advise(vx::IVxClipboardSink* sink, std::int32_t* r) override
    {
        sinks_.emplace_back(sink);
        *r = std::int32_t(sinks_.size());
        return vx::S_OK;
    }
    vx::HRESULT Unadvise(std::int32_t handle) override
    {
        sinks_.at(std::size_t(handle) - 1) = nullptr;
        return vx::S_OK;
    }
    // The user copies a text (empty: the clipboard was emptied).
    void Copy(const std::string& utf8)
    {
        text_ = vx::Utf8ToWide(utf8);
        for (const auto& sink : sinks_) {
            if (sink) {
                EXPECT_EQ(sink->TextChanged(text_), vx::S_OK);
            }
        }
    }
    bool Advised() const
    {
        return std::any_of(sinks_.begin(), sinks_.end(), [](const auto& s) { return s != nullptr; });
    }
    // Registers itself in the registry.
    void OfferIn(vx::IVxServiceManager* registry)
    {
        std::int32_t handle = 0;
        EXPECT_EQ(registry->RegisterService(vx::SERVICE_UI_CLIPBOARD.Type, static_cast<vx::IVxService*>(this), &handle),
                  vx::S_OK);
    }

    std::vector<std::string> placed; // UTF-8
    int offMainThread = 0;

private:
    const std::thread::id mainThread_ = std::this_thread::get_id();
    vx::WideString text_;
    std::vector<vx::ComPtr<vx::IVxClipboardSink>> sinks_;
};

} // namespace vxtest
