// The audio and video settings of calls: input and output sound devices,
// microphone and speaker volumes with a microphone test heard through the
// speaker, and the camera with its preview (raw, or through an MPEG-4 round
// trip). The choices go to the XMPP library's store, where calls read them.
// At most one form; freed when closed or at logout. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "platform/text/WideString.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;

namespace vx {
class IVxMediaDevices;
class IVxVideoCapture;
class TVxDxSoundCapture;
class TVxDxSoundPlay;
class TXVidEnCoder;
class TXVidDeCoder;
class TVxLabeledComboBox;
} // namespace vx

namespace vx::host {

// The stored text of the primary device.
inline constexpr const char16_t* kPrimaryDeviceText = u"{00000000-0000-0000-0000-000000000000}";

// What the level bar shows after a read of 16-bit samples: with n samples,
// s = n / 5 and k = n / s, the magnitude of sample (k - 1) * s; 0 below five.
int LevelBarValue(std::span<const std::int16_t> samples);

class TfrmAVSetting : public TVxStandAloneForm {
public:
    // A camera for a device index (tests give their own).
    using TCameraMaker = std::function<std::unique_ptr<IVxVideoCapture>(std::int32_t index)>;

    explicit TfrmAVSetting(QWidget* owner = nullptr, std::shared_ptr<IVxMediaDevices> devices = {},
                           TCameraMaker cameraMaker = {});
    ~TfrmAVSetting() override;

    // The chosen devices: a device name, or kPrimaryDeviceText; and the camera.
    WideString AudioInDevice;
    WideString AudioOutDevice;
    std::int32_t CameraIndex = 0;

    QTabWidget* pgcMain;
    QWidget* tbsAudio;
    QWidget* tbsVideo;
    TVxLabeledComboBox* cmbAudioInput;
    TVxLabeledComboBox* cmbAudioOutput;
    QSlider* trbMic;
    QSlider* trbSpeaker;
    QProgressBar* prbSpeaker;
    QLabel* imgVideo;
    QRadioButton* rabLocal;
    QRadioButton* rabRemote;
    TVxLabeledComboBox* cmbVideoDevice;
    QPushButton* btnVideoSetting;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QTimer timAudio;
    QTimer timVideo;

    // The page steps, run each time a page is shown.
    void AudioPageShow();
    void VideoPageShow();
    // One tick of each timer.
    void timAudioTimer();
    void timVideoTimer();
    // Writes the three keys and closes.
    void btnOkClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void RestartAudioTest();
    void RestartPreview();
    void AudioDeviceChange();
    void StopDevices();
    // The stored text of the entry the list shows at `index`.
    WideString EntryKey(int index, bool capture) const;

    std::shared_ptr<IVxMediaDevices> FDevices;
    TCameraMaker FCameraMaker;
    std::vector<std::string> FInputNames;  // parallel to cmbAudioInput
    std::vector<std::string> FOutputNames; // parallel to cmbAudioOutput
    std::unique_ptr<TVxDxSoundCapture> FCapture;
    std::unique_ptr<TVxDxSoundPlay> FPlay;
    std::unique_ptr<IVxVideoCapture> FCamera;
    std::unique_ptr<TXVidEnCoder> FEncoder;
    std::unique_ptr<TXVidDeCoder> FDecoder;
    std::vector<std::uint8_t> FSoundBuffer;
    std::vector<std::uint8_t> FEncoded;
    std::vector<std::uint8_t> FDecoded;
    bool FClosed = false;
};

// The settings form: the one there is, or a new one on the Audio page.
TfrmAVSetting* GetAVSettingForm();
// Frees the form when there is one.
void FreeAVSettingForm();
// What the chat window's "Audio/Video guide" does: the form, preset from the
// XMPP library's store, shown without waiting.
TfrmAVSetting* ShowAVSettingForm();

} // namespace vx::host
