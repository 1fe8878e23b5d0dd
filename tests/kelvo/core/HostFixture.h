// A program folder and a data folder of their own for each test: the program
// folder holds sharbox.so (a link to the built one) and whatever deployed files
// a test puts there; HOME and the XDG folders point into the test's folder.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/core/Folders.h"
#include "support/FiredEvent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

class HostFixture : public testing::Test {
protected:
    void SetUp() override
    {
        programFolder = dir.Path() / "program";
        dataFolder = dir.Path() / "data" / "kelvo";
        std::filesystem::create_directories(programFolder / "ConfigData");
        std::filesystem::create_symlink(BinDir() / "sharbox.so", programFolder / "sharbox.so");
        for (const char* sub : {"home", "config", "data"})
            std::filesystem::create_directories(dir.Path() / sub);
        setenv("HOME", (dir.Path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
        vx::host::InitFolders(programFolder, dataFolder);
    }
    void TearDown() override { vx::host::ClearFolders(); }

    static void WriteFile(const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir;
    std::filesystem::path programFolder;
    std::filesystem::path dataFolder;
};

// A hook that journals what reaches it and may act on the result.
class TEventSink : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxEventCallBack> {
public:
    using Action = std::function<void(const vx::Variant& w, const vx::Variant& l, vx::Variant* result)>;
    TEventSink(std::u16string path, std::vector<TFired>* journal, Action action = {})
        : path_(std::move(path)), journal_(journal), action_(std::move(action)) {}

    vx::HRESULT OnEvent(std::int32_t, const vx::Variant& w, const vx::Variant& l, vx::Variant* result,
                        vx::WordBool* handled) override
    {
        return SafeCall([&] {
            journal_->push_back({path_, w, l});
            if (action_)
                action_(w, l, result);
            *handled = vx::VARIANT_FALSE;
        });
    }

private:
    std::u16string path_;
    std::vector<TFired>* journal_;
    Action action_;
};

} // namespace vxtest
