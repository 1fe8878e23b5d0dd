// A program with the main-frame service and the real plugin manager that
// loads the plugin UI test plugin; the plugin's probe and the fixture's
// objects filed with the UI service. Sink failures are recorded, not shown.
#pragma once

#include "PluginUITestApp.h"
#include "UITestProbe.h"
#include "kelvo/plugins/PluginFixture.h"

#include "kelvo/pluginui/VxMainFrameService.h"
#include "kelvo/pluginui/VxUIService.h"
#include "kelvo/pluginui/VxVCLComFactory.h"

#include <QKeyEvent>

#include <memory>
#include <sstream>
#include <utility>

namespace vxtest {

// A widget of the program whose own key handlers note themselves in the
// plugin's journal ("program.keyPress", "program.keyRelease").
template <class Base>
class TKeyNotingWidget : public Base {
public:
    template <class... Args>
    explicit TKeyNotingWidget(IVxUITestProbe* probe, Args&&... args)
        : Base(std::forward<Args>(args)...), FProbe(probe)
    {
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        Note(u"program.keyPress");
        Base::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override
    {
        Note(u"program.keyRelease");
        Base::keyReleaseEvent(e);
    }
    void Note(const char16_t* line) { vx::OleCheck(FProbe->Note(line)); }

private:
    vx::ComPtr<IVxUITestProbe> FProbe;
};

class PluginUIFixture : public PluginFixture {
protected:
    static void SetUpTestSuite()
    {
        PluginFixture::SetUpTestSuite();
        PluginUIApp();
    }

    void SetUp() override
    {
        PluginFixture::SetUp();
        vx::host::SetSinkErrorHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const vx::EOleSysError& error) {
                failures.push_back(error.ErrorCode());
            } catch (...) {
                failures.push_back(vx::E_UNEXPECTED);
            }
        });
        registration = std::make_unique<vx::host::TVxMainFrameRegistration>();
        PlaceModule(BinDir() / "testplugins" / "pluginui_testplugin.so", pluginFolder / "PluginUITest.so");
        manager = std::make_unique<vx::host::TVxPluginManager>();
        vx::ComPtr<vx::IVxVCLBaseObject> found;
        vx::OleCheck(UI()->QueryUIObject(kProbeID, found.ReleaseAndGetAddressOf()));
        probe = found.As<IVxUITestProbe>();
        ASSERT_TRUE(probe) << "the test plugin did not file its probe";
    }

    void TearDown() override
    {
        probe.Reset();
        manager.reset();
        registration.reset();
        vx::host::FreeVCLComObjectFactory();
        vx::host::SetSinkErrorHandler(nullptr);
        PluginFixture::TearDown();
    }

    vx::host::TVxUIService* UI() const { return registration->Service()->UIService(); }

    // Files the object's wrapper with the UI service under the ID.
    void File(QObject* object, const char16_t* id)
    {
        const vx::ComPtr<vx::IVxVCLBaseObject> wrapper = vx::host::VCLComObjectFactory().GetVCLComObject(object);
        ASSERT_TRUE(wrapper);
        vx::OleCheck(wrapper->Set_ID(id));
        vx::OleCheck(UI()->RegisterUIObject(wrapper.Get()));
    }

    void Hook(const char16_t* id, const char16_t* kind, const char16_t* name)
    {
        vx::OleCheck(probe->Hook(id, kind, name));
    }

    // The plugin's journal since the last call, one entry per line.
    std::vector<std::string> Taken()
    {
        vx::WideString text;
        vx::OleCheck(probe->TakeJournal(&text));
        std::vector<std::string> lines;
        std::istringstream in(vx::WideToUtf8(text));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    vx::Variant ByName(const char16_t* id, const char16_t* member, std::int32_t flags, vx::Variant arg = {})
    {
        vx::Variant result;
        vx::OleCheck(probe->CallByName(id, member, flags, arg, &result));
        return result;
    }

    std::unique_ptr<vx::host::TVxMainFrameRegistration> registration;
    std::unique_ptr<vx::host::TVxPluginManager> manager;
    vx::ComPtr<IVxUITestProbe> probe;
    std::vector<vx::HRESULT> failures;
};

} // namespace vxtest
