// The options dialog's world for a test: the program's folders and stores
// (Main, System, a user's User.dat and the plug-in stores), the boxes it
// shows answered and recorded, and the stores re-read from disk. Main thread only.
#pragma once

#include "../skin/SkinFixture.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/options/OptionsForm.h"

#include <QPushButton>
#include <QStackedWidget>

#include <cstdlib>

namespace vxtest {

class OptionsFixture : public SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        OpenStores();
    }
    void TearDown() override
    {
        FreeForm();
        vx::host::FreeGlobalConfigData();
        SkinFixture::TearDown();
    }

    static void FreeForm()
    {
        vx::host::FreeOptionsForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void OpenStores()
    {
        vx::host::CreateGlobalConfigData();
        Config().OpenUserConfig(u"tester");
    }
    // What is on disk now, read by a fresh configuration object.
    void ReopenStores()
    {
        FreeForm();
        vx::host::FreeGlobalConfigData();
        OpenStores();
    }
    // Saves a picture of every page when KELVO_SCREENSHOT_DIR names a folder.
    static void Screenshots(vx::host::TfrmOption& form)
    {
        const char* dir = std::getenv("KELVO_SCREENSHOT_DIR");
        if (!dir)
            return;
        QCoreApplication::processEvents();
        const int active = form.ActivePageIndex();
        for (int page = 0; page < static_cast<int>(form.Pages.size()); ++page) {
            form.PageControl->setCurrentIndex(page);
            form.grab().save(QString::fromUtf8(dir) + QStringLiteral("/options-%1.png").arg(page));
        }
        form.PageControl->setCurrentIndex(active);
    }
    // A deployment's System.dat value (read only for the program), then the stores again.
    void DeploySystemText(const vx::WideString& key, const vx::WideString& value)
    {
        DeploySystem(key, [&](vx::IVxConfigData* node) { return node->Set_StringValue(value); });
    }
    void DeploySystemInt(const vx::WideString& key, std::int32_t value)
    {
        DeploySystem(key, [&](vx::IVxConfigData* node) { return node->Set_LongValue(value); });
    }
    void DeploySystem(const vx::WideString& key, const std::function<vx::HRESULT(vx::IVxConfigData*)>& set)
    {
        using namespace vx;
        {
            const ComPtr<IVxConfigData> store = host::OpenConfigData(host::SystemConfigFile, {});
            ASSERT_TRUE(store);
            ComPtr<IVxConfigData> node;
            ASSERT_EQ(store->GetChildItem(Variant(key), node.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(set(node.Get()), S_OK);
            ASSERT_EQ(store->Save(), S_OK);
        }
        ReopenStores();
    }
    static vx::host::TVxConfigData& Config() { return *vx::host::GlobalConfigData(); }
    static vx::IVxConfigData* XmppStore() { return Config().GetPluginConfig(vx::host::CLSID_XMPPLibraryStore).Get(); }
    static vx::IVxConfigData* NewsStore() { return Config().GetPluginConfig(vx::host::CLSID_DailyNewsStore).Get(); }

    // The form shown (and loaded), on the system panel.
    vx::host::TfrmOption& Shown()
    {
        vx::host::ShowOptionsPage(0, 0);
        loop.ProcessMessages();
        return *vx::host::GetOptionsForm();
    }
    // The form shown with its personal pages usable, as a logged-in show makes them.
    vx::host::TfrmOption& ShownPersonal()
    {
        vx::host::TfrmOption& form = Shown();
        for (QWidget* page : form.Pages)
            page->setEnabled(true);
        return form;
    }
};

} // namespace vxtest
