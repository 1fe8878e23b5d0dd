// The program's names for the configured devices and the sound device
// enumerations, over devices the test lists.
#include "REZAVoz/jingle2/media/MediaDrivers.h"

#include "kelvo/media/FakeMedia.h"
#include "platform/com/Errors.h"

#include <gtest/gtest.h>

using namespace vx;

TEST(SoundDeviceEnums, ThePrimaryDeviceFirstThenTheServersAndAgainOnRefresh)
{
    auto devices = std::make_shared<vxtest::FakeDevices>();
    devices->sources = {{"alsa_input.usb-mic", "USB microphone"}, {"alsa_input.pci", ""}};
    devices->sinks = {{"alsa_output.pci", "Speakers"}};
    TVxDxSoundsCaptureEnum capture(devices);
    ASSERT_EQ(capture.Count(), 3);
    EXPECT_EQ(capture.Items(0).GUID, "");
    EXPECT_EQ(capture.Items(0).Description, "Primary Sound Capture Driver");
    EXPECT_EQ(capture.Items(1).GUID, "alsa_input.usb-mic");
    EXPECT_EQ(capture.Items(1).ModuleName, "alsa_input.usb-mic");
    EXPECT_EQ(capture.Items(1).Description, "USB microphone");
    EXPECT_EQ(capture.Items(2).Description, "alsa_input.pci"); // no description: its name
    EXPECT_THROW(capture.Items(3), Exception);
    EXPECT_THROW(capture.Items(-1), Exception);

    TVxDxSoundsPlayEnum play(devices);
    ASSERT_EQ(play.Count(), 2);
    EXPECT_EQ(play.Items(0).Description, "Primary Sound Driver");
    EXPECT_EQ(play.Items(1).GUID, "alsa_output.pci");

    // Listed when made; a device plugged in later shows after Refresh.
    devices->sinks.push_back({"bluez_sink.headset", "Headset"});
    EXPECT_EQ(play.Count(), 2);
    play.Refresh();
    ASSERT_EQ(play.Count(), 3);
    EXPECT_EQ(play.Items(2).Description, "Headset");

    // Without a sound server: the primary device alone.
    EXPECT_EQ(TVxDxSoundsCaptureEnum(nullptr).Count(), 1);
}

TEST(ConfiguredDrivers, WithoutAStoreThePrimaryDevicesAndTheFirstCamera)
{
    // No store installed: the defaults, which name the primary devices.
    EXPECT_EQ(QueryAudioInputDriver(), "");
    EXPECT_EQ(QueryAudioOutputDriver(), "");
    EXPECT_EQ(QueryVedioInputDriver(), 0);
}
