// The audio and video settings over a fake device list: the level bar, the
// devices and camera chosen from the stored values, what OK stores, the
// volume sliders, the failure texts without devices, the preview, and "play
// music" moving the program's capture to the monitor and back.
#include "../skin/SkinFixture.h"
#include "FakeMedia.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/media/AVSetting.h"
#include "kelvo/media/SetPlayMusic.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vx;
using namespace vx::host;

namespace {

// Drives the settings form, the level calculation and the music switch over fakes that record what
// they are asked. The fixture installs the global configuration and a default sound system before
// any form exists, and takes both away afterwards. Tests steer a form by changing the shared fakes
// or the form's fields, mostly before it is shown, because showing a page is what starts its
// devices. They then read the widgets, the stored values and the fakes' records.
TEST(LevelBarTest, ShowsTheLastOfFiveEvenlySpreadSamples)
{
    struct Row {
        std::vector<std::int16_t> samples;
        // Wider than a sample on purpose: the size of -32768 is 32768, which a 16-bit integer
        // cannot hold.
        int expected;
    };
    // The rows fit a step s = size / 5 in whole numbers, k = size / s samples, and the last one at
    // (k - 1) * s. With 12 samples, s = 2 and k = 6, so sample 10 (-300) gives 300 and the 7 after
    // it is ignored.
    const Row rows[] = {
        {{}, 0},
        {{900, 900, 900, 900}, 0},                          // fewer than five
        {{1, 2, 3, 4, -5}, 5},                              // s = 1, k = 5: sample 4
        {{1, 2, 3, 4, 5, 6, -7}, 7},                        // s = 1, k = 7: sample 6
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -300, 7}, 300},     // s = 2, k = 6: sample 10
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -32768, 0, 9}, 32768}, // s = 3, k = 5: sample 12
    };
    for (const Row& row : rows)
        EXPECT_EQ(LevelBarValue(row.samples), row.expected) << row.samples.size();
}

// Forms share the fake device list with the fixture, so a test can change devices or volumes while
// a form is open and the form sees it.
class AVSettingTest : public vxtest::SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        CreateGlobalConfigData();
        devices = std::make_shared<vxtest::FakeDevices>();
        // The input box puts the primary device first, so these become entries 1 and 2; the single
        // sink becomes entry 1 of the output box.
        devices->sources = {{"alsa_input.usb", "USB Microphone"}, {"alsa_input.pci", "Built-in Audio"}};
        devices->sinks = {{"alsa_output.pci", "Built-in Speakers"}};
        devices->cameras = {"Camera One", "Camera Two"};
        // There is no microphone line, only wave-in at full scale and the speakers at half, so the
        // form has to fall back for its microphone slider.
        devices->volumes = {{MixerWaveIn, 65535}, {MixerSpeakers, 32768}};
        sound = std::make_shared<vxtest::FakeSoundSystem>();
        SetDefaultSoundSystem(sound);
    }
    void TearDown() override
    {
        // The default outlives a single test, so it is cleared to keep this fake from reaching
        // others.
        SetDefaultSoundSystem(nullptr);
        FreeGlobalConfigData();
        SkinFixture::TearDown();
    }
    // The camera maker notes each index it is asked for, even when the camera then fails to start.
    // It captures the fixture, so a form must not outlive the test. The fake's colour 0, 0, 255
    // appears as pure red in the preview, so it is given as blue, green, red.
    std::unique_ptr<TfrmAVSetting> Form(bool cameraFails = false)
    {
        return std::make_unique<TfrmAVSetting>(nullptr, devices, [this, cameraFails](std::int32_t index) {
            cameraIndexes.push_back(index);
            return std::make_unique<vxtest::FakeCamera>(160, 120, 0, 0, 255, cameraFails);
        });
    }
    IVxConfigData* Store() { return GlobalConfigData()->GetPluginConfig(CLSID_XMPPLibraryStore).Get(); }

    std::shared_ptr<vxtest::FakeDevices> devices;
    std::shared_ptr<vxtest::FakeSoundSystem> sound;
    std::vector<std::int32_t> cameraIndexes;
};

TEST_F(AVSettingTest, StoredDevicesArePreselectedAndOKStoresTheChoice)
{
    struct Row {
        const char16_t* in;
        const char16_t* out;
        std::int32_t camera;
        int inIndex, outIndex, cameraIndex;
    };
    // In the third row "alsa_input.pci" is the second source, so it sits at 2 behind the primary
    // entry. Cameras have no such entry, so camera 1 stays at 1, and 5 is beyond the two listed
    // and falls back to 0.
    const Row rows[] = {
        {kPrimaryDeviceText, kPrimaryDeviceText, 0, 0, 0, 0},
        {u"{00000000-0000-0000-0000-000000000000}", u"", 1, 0, 0, 1}, // any case, empty = primary
        {u"alsa_input.pci", u"alsa_output.pci", 1, 2, 1, 1},         // named devices
        {u"gone_device", u"{6AC82BD3-C81F-455D-B17B-35D38725C252}", 5, 0, 0, 0}, // unknown: the first
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.in));
        auto form = Form();
        // The stored values go in before show(), which fills the boxes and picks the entries from
        // them.
        form->AudioInDevice = row.in;
        form->AudioOutDevice = row.out;
        form->CameraIndex = row.camera;
        form->show();
        EXPECT_EQ(form->cmbAudioInput->count(), 3);
        EXPECT_EQ(form->cmbAudioInput->itemText(0), "Primary Sound Capture Driver");
        EXPECT_EQ(form->cmbAudioInput->itemText(2), "Built-in Audio");
        EXPECT_EQ(form->cmbAudioInput->currentIndex(), row.inIndex);
        EXPECT_EQ(form->cmbAudioOutput->currentIndex(), row.outIndex);
        // The camera starts only when its page is shown, so its box and the index asked of the
        // maker are checked after this.
        form->pgcMain->setCurrentIndex(1);
        EXPECT_EQ(form->cmbVideoDevice->count(), 2);
        EXPECT_EQ(form->cmbVideoDevice->currentIndex(), row.cameraIndex);
        EXPECT_EQ(cameraIndexes.back(), row.cameraIndex);
        EXPECT_FALSE(form->btnVideoSetting->isEnabled());
    }
    EXPECT_TRUE(boxes.empty());

    // OK with the primary input, a named output and the second camera.
    auto form = Form();
    form->show();
    form->cmbAudioOutput->setCurrentIndex(1);
    form->pgcMain->setCurrentIndex(1);
    form->cmbVideoDevice->setCurrentIndex(1);
    form->btnOk->click();
    // The first entry is stored as its fixed text and not as a device's name, so it keeps meaning
    // "primary" when devices change.
    EXPECT_EQ(GlobalConfigData()->Get(Store(), Con_XMPP_AudioIn), kPrimaryDeviceText);
    EXPECT_EQ(GlobalConfigData()->Get(Store(), Con_XMPP_AudioOut), u"alsa_output.pci");
    EXPECT_EQ(GlobalConfigData()->Get(Store(), Con_XMPP_Camera), 1);
    EXPECT_FALSE(form->isVisible());

    // A device chosen restarts the microphone test on it.
    sound->opened.clear();
    auto again = Form();
    again->show();
    again->cmbAudioInput->setCurrentIndex(1);
    // Qt emits activated only when the user picks an entry, not for setCurrentIndex, so the test
    // sends it itself.
    emit again->cmbAudioInput->activated(1);
    EXPECT_EQ(again->AudioInDevice, u"alsa_input.usb");
    EXPECT_EQ(sound->opened.back(), "out:");
    // Showing the form has already opened devices once, so only the last two records belong to the
    // restart: input first, then output.
    EXPECT_EQ(sound->opened.at(sound->opened.size() - 2), "in:alsa_input.usb");
    EXPECT_TRUE(again->timAudio.isActive());
}

TEST_F(AVSettingTest, TheOpenerPresetsTheFormFromTheStore)
{
    GlobalConfigData()->WriteString(Store(), Con_XMPP_AudioIn.Key, u"alsa_input.usb");
    GlobalConfigData()->WriteInteger(Store(), Con_XMPP_Camera.Key, 1);
    // ShowAVSettingForm takes no arguments, so the fake list has to reach it as the program's
    // default.
    SetDefaultMediaDevices(devices);
    TfrmAVSetting* form = ShowAVSettingForm();
    EXPECT_EQ(GetAVSettingForm(), form);
    EXPECT_EQ(form->AudioInDevice, u"alsa_input.usb");
    // Nothing was stored for the output, and a missing value means the primary device.
    EXPECT_EQ(form->AudioOutDevice, kPrimaryDeviceText);
    EXPECT_EQ(form->CameraIndex, 1);
    EXPECT_EQ(form->cmbAudioInput->currentIndex(), 1);
    EXPECT_EQ(form->pgcMain->currentIndex(), 0);
    // Pictures are saved only when the variable names a folder; otherwise the test writes none.
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        form->grab().save(QString::fromUtf8(shots) + "/avsetting-audio.png");
    // A QPointer turns null when its object is destroyed, so the test can ask about the form
    // without touching freed memory.
    QPointer<TfrmAVSetting> freed = form;
    FreeAVSettingForm();
    // Freed once no nested loop runs.
    FlushRetired();
    EXPECT_TRUE(freed.isNull());
    // Cancel frees the form.
    QPointer<TfrmAVSetting> cancelled = GetAVSettingForm();
    cancelled->show();
    cancelled->btnCancel->click();
    loop.ProcessMessages();
    // Qt's ordinary event processing can leave deferred deletions waiting for an outer loop, so
    // they are sent explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cancelled.isNull());
    // The default is global, so the fake list is withdrawn before the next test.
    SetDefaultMediaDevices(nullptr);
}

TEST_F(AVSettingTest, VolumeSlidersFollowTheMixerLines)
{
    auto form = Form();
    form->show();
    // No microphone line: the wave-in line; speakers at half.
    EXPECT_EQ(form->trbMic->value(), 255);
    // One slider step is 257 mixer units, since 65535 / 255 = 257. Half volume, 32768, is 127.5
    // steps and is shown as 128.
    EXPECT_EQ(form->trbSpeaker->value(), 128);
    form->trbMic->setValue(51);
    form->trbSpeaker->setValue(0);
    // 51 * 257 = 13107. Exactly two writes also prove that filling the sliders on show does not
    // write the volumes back.
    EXPECT_EQ(devices->volumeWrites,
              (std::vector<std::pair<int, std::int32_t>>{{MixerWaveIn, 13107}, {MixerSpeakers, 0}}));
    // Without any line the sliders show 0 and change nothing.
    devices->volumes.clear();
    devices->volumeWrites.clear();
    // Calling the page's handler again makes it read the lines anew, now that there are none.
    form->AudioPageShow();
    EXPECT_EQ(form->trbMic->value(), 0);
    EXPECT_EQ(form->trbSpeaker->value(), 0);
    form->trbMic->setValue(100);
    EXPECT_TRUE(devices->volumeWrites.empty());
}

TEST_F(AVSettingTest, WithoutDevicesBothFailureTextsShow)
{
    // Both faults are set before the form exists, because the audio page opens its devices as soon
    // as it is shown.
    sound->fail = true;
    devices->cameras.clear();
    auto form = Form();
    form->show();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Init audio device faild!"});
    EXPECT_EQ(boxes.at(0).icon, QMessageBox::Critical);
    EXPECT_FALSE(form->timAudio.isActive());
    // Emptied so that the next check sees only what the video page reports.
    boxes.clear();
    form->pgcMain->setCurrentIndex(1);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Init video device faild!"});
    EXPECT_FALSE(form->timVideo.isActive());
    EXPECT_EQ(form->imgVideo->pixmap().toImage().pixelColor(10, 10), QColor(Qt::black));
    // A camera in the list that cannot start: the same text, still black
    // (only the page shown starts its devices).
    devices->cameras = {"Broken"};
    boxes.clear();
    auto broken = Form(true);
    // The page is chosen before show(), so the audio page never starts. The sound system still
    // fails here, and starting it would add a second box.
    broken->pgcMain->setCurrentIndex(1);
    broken->show();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Init video device faild!"});
    // Index 0 was asked for, so the text comes from a listed camera that failed and not from an
    // empty list.
    EXPECT_EQ(cameraIndexes.back(), 0);
    EXPECT_FALSE(broken->btnVideoSetting->isEnabled());
}

TEST_F(AVSettingTest, ThePreviewShowsTheCameraRawOrThroughTheCoder)
{
    auto form = Form();
    form->pgcMain->setCurrentIndex(1);
    form->show();
    ASSERT_TRUE(form->timVideo.isActive());
    // The tick is called by hand, so the test does not wait for the timer.
    form->timVideoTimer();
    QImage shown = form->imgVideo->pixmap().toImage();
    // The camera delivers 160 by 120, so the preview is scaled up to double size; the pixel
    // checked next is its middle.
    EXPECT_EQ(shown.size(), QSize(320, 240));
    EXPECT_EQ(shown.pixelColor(160, 120), QColor(255, 0, 0));
    form->rabRemote->setChecked(true);
    for (int i = 0; i < 3; ++i)
        form->timVideoTimer();
    shown = form->imgVideo->pixmap().toImage();
    const QColor coded = shown.pixelColor(160, 120);
    // Coding loses some colour, so the coded picture is checked against bounds, while the raw one
    // above had to match exactly.
    EXPECT_GT(coded.red(), 200);
    EXPECT_LT(coded.green(), 60);
    EXPECT_LT(coded.blue(), 60);
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        form->grab().save(QString::fromUtf8(shots) + "/avsetting-video.png");
}

// The order of the blocks matters: each object restores what it moved when it ends, so the next
// one starts from the original sources.
TEST_F(AVSettingTest, PlayMusicMovesTheProgramsCaptureToTheMonitorAndBack)
{
    devices->streams = {{7, "alsa_input.usb"}, {9, "alsa_input.pci"}};
    {
        // No monitor: nothing changes.
        TVxSetPlayMusic music(devices);
        music.SwitchToStereoMix();
        EXPECT_TRUE(devices->moves.empty());
    }
    devices->monitor = "alsa_output.pci.monitor";
    {
        TVxSetPlayMusic music(devices);
        music.SwitchToStereoMix();
        // The second switch must not take the monitor for a stream's original source, or
        // RestoreInputs would leave both streams on it.
        music.SwitchToStereoMix();
        EXPECT_EQ(devices->streams, (std::vector<std::pair<std::uint32_t, std::string>>{
                                        {7, "alsa_output.pci.monitor"}, {9, "alsa_output.pci.monitor"}}));
        music.RestoreInputs();
        EXPECT_EQ(devices->streams,
                  (std::vector<std::pair<std::uint32_t, std::string>>{{7, "alsa_input.usb"}, {9, "alsa_input.pci"}}));
        // A stream that ended meanwhile is left alone; the end of the object restores.
        music.SwitchToStereoMix();
        // Stream 7 disappears while it is switched, which leaves 9 as the only one that can be
        // moved back.
        devices->streams.erase(devices->streams.begin());
        devices->moves.clear();
    }
    // The records were cleared just before the block ended, so this single move comes from the
    // object's destruction, and none was tried for stream 7.
    EXPECT_EQ(devices->moves, (std::vector<std::pair<std::uint32_t, std::string>>{{9, "alsa_input.pci"}}));
}

} // namespace
