// The settings form on the harness's sound server: its null sink and monitor
// listed, chosen and stored, the microphone test running on them, and the
// speaker line's volume set and read back.
#include "../skin/SkinFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "REZAVoz/jingle2/media/MediaDevices.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/media/AVSetting.h"
#include "support/PulseHarness.h"

#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>


using namespace vx;
using namespace vx::host;

namespace {

class AVSettingPulseTest : public vxtest::SkinFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(vxtest::UseHarnessSoundServer());
        SkinFixture::SetUp();
        CreateGlobalConfigData();
    }
    void TearDown() override
    {
        FreeGlobalConfigData();
        SkinFixture::TearDown();
    }
};

TEST_F(AVSettingPulseTest, TheNullSinkIsListedChosenTestedAndStored)
{
    const auto devices = SystemMediaDevices();
    bool monitorListed = false;
    for (const TVxSoundDeviceInfo& source : devices->SoundDevices(true))
        monitorListed = monitorListed || source.Name == "kelvo_null.monitor";
    EXPECT_TRUE(monitorListed);
    EXPECT_EQ(devices->DefaultSinkMonitor(), "kelvo_null.monitor");

    TfrmAVSetting form(nullptr, devices);
    form.AudioInDevice = u"kelvo_null.monitor";
    form.AudioOutDevice = u"kelvo_null";
    form.show();
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_GT(form.cmbAudioInput->currentIndex(), 0);
    EXPECT_GT(form.cmbAudioOutput->currentIndex(), 0);
    EXPECT_TRUE(form.timAudio.isActive());
    form.timAudioTimer();

    // The speaker line is the null sink's volume (given back afterwards).
    std::int32_t before = 0;
    ASSERT_TRUE(devices->GetVolume(MixerSpeakers, before));
    form.trbSpeaker->setValue(102);
    std::int32_t volume = 0;
    EXPECT_TRUE(devices->GetVolume(MixerSpeakers, volume));
    EXPECT_NEAR(volume, 26214, 300);
    EXPECT_TRUE(devices->SetVolume(MixerSpeakers, before));

    form.btnOk->click();
    IVxConfigData* store = GlobalConfigData()->GetPluginConfig(CLSID_XMPPLibraryStore).Get();
    EXPECT_EQ(GlobalConfigData()->Get(store, Con_XMPP_AudioIn), u"kelvo_null.monitor");
    EXPECT_EQ(GlobalConfigData()->Get(store, Con_XMPP_AudioOut), u"kelvo_null");
}

} // namespace
