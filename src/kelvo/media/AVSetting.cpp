// Main thread only. Device lists and volumes come from the media devices;
// the microphone test and the preview run the call's own sound and camera
// objects, made anew at each restart and dropped to stop them.
#include "kelvo/media/AVSetting.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "REZAVoz/jingle2/media/MediaDevices.h"
#include "REZAVoz/jingle2/media/VxDxSounds.h"
#include "REZAVoz/jingle2/media/VxDxVideo.h"
#include "REZAVoz/jingle2/media/XVidCoder.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vx::host {

namespace {

// The size asked of the camera, the size of the picture label and the first size of the coder
// buffers. Frames may still come in another size, so timVideoTimer goes by what the camera
// reports.
constexpr int kPreviewWidth = 320;
constexpr int kPreviewHeight = 240;
// The most bytes one tick of the microphone test reads.
constexpr std::uint32_t kSoundBufferSize = 102400;

// The form handed out by GetAVSettingForm, or null. A form clears it on closing or destruction
// only if it points to that very form, so a form made directly leaves it alone.
TfrmAVSetting* gAVSettingForm = nullptr;

// Device texts match without regard to case, so a stored identifier in other letters still finds
// its entry.
bool SameKey(const WideString& a, const WideString& b)
{
    return QString::fromStdU16String(a).compare(QString::fromStdU16String(b), Qt::CaseInsensitive) == 0;
}

// The parent owns both widgets. The range 0..255 is the one that SliderToMixer and MixerToSlider
// reckon with.
QSlider* TrackBar(QWidget* parent, const char* name, const QString& caption, int top)
{
    auto* label = new QLabel(caption, parent);
    label->setGeometry(16, top, 300, 16);
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setRange(0, 255);
    slider->setGeometry(16, top + 18, 420, 24);
    return slider;
}

// One slider step is 65535 / 255 = 257 mixer units: position 128 becomes 32896, which
// MixerToSlider turns back into 128.
std::int32_t SliderToMixer(int position) { return static_cast<std::int32_t>(std::lround(position * 65535.0 / 255.0)); }
// Rounds to the nearest step, so a mixer volume of 32768 shows as 128, and writing that back would
// give 32896.
int MixerToSlider(std::int32_t volume) { return static_cast<int>(std::lround(volume / 65535.0 * 255.0)); }

// The wrapping caption of a radio button in a narrow column; a click on it
// chooses the button.
class TRadioCaption : public QLabel {
public:
    // The button itself has no text, so the caption is also given to it as its accessible name.
    TRadioCaption(QRadioButton* button, const QString& text, QWidget* parent) : QLabel(text, parent), FButton(button)
    {
        setWordWrap(true);
        setBuddy(button);
        button->setAccessibleName(text);
    }

protected:
    void mousePressEvent(QMouseEvent*) override { FButton->click(); }

private:
    QRadioButton* FButton;
};

void ShowFailure(const char16_t* text) { ShowMessageBox(AppName, TranslateText(text), 1); }

// Used when the constructor gets no camera maker. The camera is only set up here; RestartPreview
// starts it and handles a failure.
std::unique_ptr<IVxVideoCapture> SystemCamera(std::int32_t index)
{
    auto camera = std::make_unique<TVxJingleVideoCap>();
    camera->SetDriverID(index);
    camera->SetImageSize(kPreviewWidth, kPreviewHeight);
    return camera;
}

} // namespace

// For 1003 samples s is 200 and k is 5, so sample 800 is taken. The index stays below n because k
// * s never exceeds n. Fewer than five samples would make s zero and the next division impossible.
// The sample is widened to int before its magnitude is taken, so -32768 gives 32768.
int LevelBarValue(std::span<const std::int16_t> samples)
{
    const size_t n = samples.size();
    if (n < 5)
        return 0;
    const size_t s = n / 5;
    const size_t k = n / s;
    return std::abs(static_cast<int>(samples[(k - 1) * s]));
}

// Builds the controls without opening a sound device or camera; that waits for showEvent. Empty
// arguments fall back to DefaultMediaDevices and SystemCamera.
TfrmAVSetting::TfrmAVSetting(QWidget* owner, std::shared_ptr<IVxMediaDevices> devices, TCameraMaker cameraMaker)
    : TVxStandAloneForm(owner), AudioInDevice(kPrimaryDeviceText), AudioOutDevice(kPrimaryDeviceText),
      FDevices(devices ? std::move(devices) : DefaultMediaDevices()),
      FCameraMaker(cameraMaker ? std::move(cameraMaker) : TCameraMaker(SystemCamera)), FSoundBuffer(kSoundBufferSize),
      FEncoded(kPreviewWidth * kPreviewHeight * 3), FDecoded(kPreviewWidth * kPreviewHeight * 3)
{
    setObjectName("frmAVSetting");
    setWindowTitle("Video and audio setting");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    setFixedSize(476, 355);

    pgcMain = new QTabWidget(this);
    pgcMain->setObjectName("pgcMain");
    pgcMain->setGeometry(8, 8, 460, 300);
    tbsAudio = new QWidget;
    tbsAudio->setObjectName("tbsAudio");
    tbsVideo = new QWidget;
    tbsVideo->setObjectName("tbsVideo");
    pgcMain->addTab(tbsAudio, "Audio");
    pgcMain->addTab(tbsVideo, "Video");

    cmbAudioInput = new TVxLabeledComboBox(tbsAudio);
    cmbAudioInput->setObjectName("cmbAudioInput");
    cmbAudioInput->setGeometry(16, 28, 420, 24);
    cmbAudioInput->EditLabel()->SetCaption("Audio input device");
    cmbAudioOutput = new TVxLabeledComboBox(tbsAudio);
    cmbAudioOutput->setObjectName("cmbAudioOutput");
    cmbAudioOutput->setGeometry(16, 80, 420, 24);
    cmbAudioOutput->EditLabel()->SetCaption("Audio output device");
    trbMic = TrackBar(tbsAudio, "trbMic", "Microphone Volume", 114);
    trbSpeaker = TrackBar(tbsAudio, "trbSpeaker", "Speaker Volume", 162);
    prbSpeaker = new QProgressBar(tbsAudio);
    prbSpeaker->setObjectName("prbSpeaker");
    prbSpeaker->setRange(0, 16384);
    prbSpeaker->setTextVisible(false);
    prbSpeaker->setGeometry(16, 222, 420, 16);
    prbSpeaker->setValue(0);

    imgVideo = new QLabel(tbsVideo);
    imgVideo->setObjectName("imgVideo");
    imgVideo->setGeometry(8, 26, kPreviewWidth, kPreviewHeight);
    imgVideo->setStyleSheet("background: black;");
    auto* preview = new QLabel("Preview", tbsVideo);
    preview->setGeometry(8, 6, 200, 16);
    rabLocal = new QRadioButton(tbsVideo);
    rabLocal->setObjectName("rabLocal");
    rabLocal->setGeometry(336, 30, 20, 20);
    rabLocal->setChecked(true);
    (new TRadioCaption(rabLocal, "Local video graphic", tbsVideo))->setGeometry(356, 26, 96, 36);
    rabRemote = new QRadioButton(tbsVideo);
    rabRemote->setObjectName("rabRemote");
    rabRemote->setGeometry(336, 74, 20, 20);
    (new TRadioCaption(rabRemote, "Remote video graphic", tbsVideo))->setGeometry(356, 70, 96, 36);
    // Keeps one of the two choices checked. timVideoTimer looks at rabRemote on each tick, so
    // switching needs no restart of the preview.
    auto* group = new QButtonGroup(this);
    group->addButton(rabLocal);
    group->addButton(rabRemote);
    cmbVideoDevice = new TVxLabeledComboBox(tbsVideo);
    cmbVideoDevice->setObjectName("cmbVideoDevice");
    cmbVideoDevice->setGeometry(336, 144, 116, 24);
    cmbVideoDevice->EditLabel()->SetCaption("Select video device");
    btnVideoSetting = new QPushButton("Setting", tbsVideo);
    btnVideoSetting->setObjectName("btnVideoSetting");
    btnVideoSetting->setGeometry(336, 176, 116, 25);
    // There is no driver page of its own to open here.
    btnVideoSetting->setEnabled(false);

    btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(306, 320, 75, 25);
    btnOk->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(391, 320, 75, 25);

    // Ten ticks a second for each timer, once RestartAudioTest or RestartPreview has started it.
    timAudio.setInterval(100);
    timVideo.setInterval(100);
    connect(&timAudio, &QTimer::timeout, this, [this] { timAudioTimer(); });
    connect(&timVideo, &QTimer::timeout, this, [this] { timVideoTimer(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // activated is sent for a choice by the user, even of the entry already shown, so choosing the
    // same device again restarts the test.
    connect(cmbAudioInput, &QComboBox::activated, this, [this] { AudioDeviceChange(); });
    connect(cmbAudioOutput, &QComboBox::activated, this, [this] { AudioDeviceChange(); });
    // The choice changes the member and the preview at once; the store is written only by
    // btnOkClick.
    connect(cmbVideoDevice, &QComboBox::activated, this, [this](int index) {
        CameraIndex = index;
        RestartPreview();
    });
    // The volume is set while the slider moves, and Cancel does not put the old one back. The
    // wave-in line stands in when the microphone line cannot be set, the same order in which
    // AudioPageShow reads them.
    connect(trbMic, &QSlider::valueChanged, this, [this](int position) {
        const std::int32_t v = SliderToMixer(position);
        if (!FDevices->SetVolume(MixerMicrophone, v))
            FDevices->SetVolume(MixerWaveIn, v);
    });
    connect(trbSpeaker, &QSlider::valueChanged, this,
            [this](int position) { FDevices->SetVolume(MixerSpeakers, SliderToMixer(position)); });
    connect(pgcMain, &QTabWidget::currentChanged, this, [this](int page) {
        // A page chosen while the form is hidden opens no device; showEvent runs the step of the
        // current page later.
        if (!isVisible())
            return;
        if (page == 0)
            AudioPageShow();
        else
            VideoPageShow();
    });
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmAVSetting::~TfrmAVSetting()
{
    // Covers a form destroyed without being closed. After done it finds stopped timers and empty
    // pointers, and does nothing more.
    StopDevices();
    if (gAVSettingForm == this)
        gAVSettingForm = nullptr;
}

void TfrmAVSetting::showEvent(QShowEvent* event)
{
    TVxStandAloneForm::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored, and must not restart the devices.
    if (event->spontaneous())
        return;
    if (pgcMain->currentIndex() == 0)
        AudioPageShow();
    else
        VideoPageShow();
}

// Row 0 carries an empty name, and an empty list has the index -1; both give the primary device's
// text, as does an index past the names.
WideString TfrmAVSetting::EntryKey(int index, bool capture) const
{
    const std::vector<std::string>& names = capture ? FInputNames : FOutputNames;
    if (index < 0 || static_cast<size_t>(index) >= names.size() || names[static_cast<size_t>(index)].empty())
        return kPrimaryDeviceText;
    return Utf8ToWide(names[static_cast<size_t>(index)]);
}

// Fills both lists, selects the chosen devices, shows the volumes and starts the test. A chosen
// device that is no longer present leaves the primary entry selected, while AudioInDevice or
// AudioOutDevice keeps its text until the user picks an entry or presses OK.
void TfrmAVSetting::AudioPageShow()
{
    const auto fill = [this](TVxLabeledComboBox* box, std::vector<std::string>& names, bool capture,
                             const WideString& wanted) {
        const QSignalBlocker block(box);
        box->clear();
        names.clear();
        // The primary device first, as the user's desktop chooses it.
        box->addItem(QString::fromStdU16String(
            TranslateText(capture ? u"Primary Sound Capture Driver" : u"Primary Sound Driver")));
        // The empty name belongs to the primary entry and keeps the names in step with the rows,
        // which EntryKey relies on.
        names.emplace_back();
        for (const TVxSoundDeviceInfo& device : FDevices->SoundDevices(capture)) {
            box->addItem(QString::fromStdString(device.Description.empty() ? device.Name : device.Description));
            names.push_back(device.Name);
        }
        box->setCurrentIndex(0);
        // Compares the text that would be stored for each row, not the description shown. An empty
        // wanted text counts as the primary device, and the first match wins.
        for (int i = 0; i < box->count(); ++i)
            if (SameKey(EntryKey(i, capture), wanted.empty() ? WideString(kPrimaryDeviceText) : wanted)) {
                box->setCurrentIndex(i);
                break;
            }
    };
    fill(cmbAudioInput, FInputNames, true, AudioInDevice);
    fill(cmbAudioOutput, FOutputNames, false, AudioOutDevice);

    std::int32_t volume = 0;
    // The slider falls to zero only when neither line gives a volume.
    if (!FDevices->GetVolume(MixerMicrophone, volume) && !FDevices->GetVolume(MixerWaveIn, volume))
        volume = 0;
    {
        // Without the block, setValue would run the valueChanged handler and write the rounded
        // volume back to the mixer.
        const QSignalBlocker block(trbMic);
        trbMic->setValue(MixerToSlider(volume));
    }
    if (!FDevices->GetVolume(MixerSpeakers, volume))
        volume = 0;
    {
        const QSignalBlocker block(trbSpeaker);
        trbSpeaker->setValue(MixerToSlider(volume));
    }
    // Comes last because the test takes its devices from the rows selected above.
    RestartAudioTest();
}

// Takes both boxes, whichever one changed, since the test needs a pair of devices.
void TfrmAVSetting::AudioDeviceChange()
{
    AudioInDevice = EntryKey(cmbAudioInput->currentIndex(), true);
    AudioOutDevice = EntryKey(cmbAudioOutput->currentIndex(), false);
    RestartAudioTest();
}

void TfrmAVSetting::RestartAudioTest()
{
    // The timer stops and the old objects go before new ones open, so the test does not compete
    // with itself for a device.
    timAudio.stop();
    FCapture.reset();
    FPlay.reset();
    auto capture = std::make_unique<TVxDxSoundCapture>();
    capture->SetDriverID(WideToUtf8(EntryKey(cmbAudioInput->currentIndex(), true)));
    auto play = std::make_unique<TVxDxSoundPlay>();
    play->SetDriverID(WideToUtf8(EntryKey(cmbAudioOutput->currentIndex(), false)));
    // Capture and playback work only as a pair. If either fails, both local objects are destroyed
    // on return, the members stay empty and the timer stays stopped.
    if (!capture->Start() || !play->Start()) {
        ShowFailure(u"Init audio device faild!");
        return;
    }
    FCapture = std::move(capture);
    FPlay = std::move(play);
    timAudio.start();
}

void TfrmAVSetting::timAudioTimer()
{
    if (!FCapture || !FPlay)
        return;
    const std::uint32_t n = FCapture->ReadBuffer(FSoundBuffer.data(), kSoundBufferSize);
    if (n == 0)
        return;
    // Two bytes make a sample, so an odd last byte is left out of the level.
    std::vector<std::int16_t> samples(n / 2);
    // The low byte comes first: E8 03 becomes 1000, and FE FF becomes -2 through the cast.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(FSoundBuffer[2 * i] | (FSoundBuffer[2 * i + 1] << 8));
    // QProgressBar ignores a value outside its range, so a level of 20000 would leave the old bar
    // standing; it is cut to 16384 instead.
    prbSpeaker->setValue(std::min(LevelBarValue(samples), prbSpeaker->maximum()));
    // Plays back the bytes just recorded, which is how the user hears the microphone.
    FPlay->WriteBuffer(FSoundBuffer.data(), n);
}

void TfrmAVSetting::VideoPageShow()
{
    const std::vector<std::string> cameras = FDevices->Cameras();
    const QSignalBlocker block(cmbVideoDevice);
    cmbVideoDevice->clear();
    for (const std::string& name : cameras)
        cmbVideoDevice->addItem(QString::fromStdString(name));
    // An index outside the list shows the first camera, and an empty list gives -1. With two
    // cameras and CameraIndex 5, row 0 is shown while the member stays 5 until the user chooses a
    // camera or presses OK.
    cmbVideoDevice->setCurrentIndex(CameraIndex >= 0 && CameraIndex < cmbVideoDevice->count() ? CameraIndex
                                    : cmbVideoDevice->count() > 0                              ? 0
                                                                                               : -1);
    RestartPreview();
}

void TfrmAVSetting::RestartPreview()
{
    timVideo.stop();
    FCamera.reset();
    FEncoder.reset();
    FDecoder.reset();
    // Removes the last frame of the previous camera; the picture stays black if the new one does
    // not start.
    QPixmap black(kPreviewWidth, kPreviewHeight);
    black.fill(Qt::black);
    imgVideo->setPixmap(black);
    auto camera = FCameraMaker(std::max(cmbVideoDevice->currentIndex(), 0));
    try {
        // No camera in the list and a maker that returned nothing take the same way out as a
        // failed start, with one message for the user.
        if (!camera || cmbVideoDevice->currentIndex() < 0)
            throw std::runtime_error("no camera");
        camera->Start();
    } catch (const std::exception&) {
        ShowFailure(u"Init video device faild!");
        return;
    }
    // The member is set only after a successful start, so a tick never finds a camera that is not
    // running.
    FCamera = std::move(camera);
    timVideo.start();
}

void TfrmAVSetting::timVideoTimer()
{
    // Without a new frame the picture already shown stays.
    if (!FCamera || !FCamera->ReadCurrentBuffer())
        return;
    const int width = FCamera->ImageWidth();
    const int height = FCamera->ImageHeight();
    const std::uint8_t* frame = FCamera->CurrentBuffer();
    // Three bytes a pixel: 320 x 240 needs 230400 bytes. With fewer, the encoder or the image
    // below would read past the end of the frame.
    if (width <= 0 || height <= 0 || FCamera->CurrentBufferSize() < size_t(width) * size_t(height) * 3)
        return;
    if (rabRemote->isChecked()) {
        try {
            // The pair is kept from tick to tick and made anew when the frame size changes. The
            // decoder is replaced with the encoder because it follows that one stream of frames.
            if (!FEncoder || FEncoder->ImageWidth() != width || FEncoder->ImageHeight() != height) {
                FEncoder = std::make_unique<TXVidEnCoder>(width, etRealtime, height);
                FDecoder = std::make_unique<TXVidDeCoder>();
            }
            const size_t size = size_t(width) * size_t(height) * 3;
            // The buffers only grow, so a return to a smaller size allocates nothing.
            FEncoded.resize(std::max(FEncoded.size(), size));
            FDecoded.resize(std::max(FDecoded.size(), size));
            const TXVIDFrame coded = FEncoder->Encode(frame, FEncoded.data(), FEncoded.size());
            // No coded bytes or no decoded picture ends the tick and leaves the last picture on
            // the label.
            if (coded.OutSize == 0 ||
                FDecoder->Decode(FEncoded.data(), coded.OutSize, FDecoded.data(), FDecoded.size()) == ftNone)
                return;
            // Set only after the whole round trip, so an exception before it leaves frame on the
            // camera's raw picture.
            frame = FDecoded.data();
        } catch (const std::exception&) {
            // Sizes the coder does not take: the raw picture instead.
            FEncoder.reset();
        }
    }
    // The image borrows the frame's memory, which must stay unchanged until the pixmap is made.
    // The line length is given because QImage would otherwise expect lines padded to four bytes: a
    // width of 322 has 966 bytes a line, not 968.
    const QImage image(frame, width, height, width * 3, QImage::Format_BGR888);
    imgVideo->setPixmap(QPixmap::fromImage(image.scaled(imgVideo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    imgVideo->update();
}

void TfrmAVSetting::btnOkClick()
{
    AudioInDevice = EntryKey(cmbAudioInput->currentIndex(), true);
    AudioOutDevice = EntryKey(cmbAudioOutput->currentIndex(), false);
    // If the Video page was never opened its list is empty and the index is -1; the camera index
    // loaded earlier is then kept and written.
    if (cmbVideoDevice->currentIndex() >= 0)
        CameraIndex = cmbVideoDevice->currentIndex();
    // Without a configuration or the library's store nothing is written, yet the form still
    // closes.
    if (TVxConfigData* config = GlobalConfigData())
        if (const ComPtr<IVxConfigData> store = config->GetPluginConfig(CLSID_XMPPLibraryStore)) {
            config->WriteString(store.Get(), Con_XMPP_AudioIn.Key, AudioInDevice);
            config->WriteString(store.Get(), Con_XMPP_AudioOut.Key, AudioOutDevice);
            config->WriteInteger(store.Get(), Con_XMPP_Camera.Key, CameraIndex);
        }
    accept();
}

// The timers stop first, then the objects their ticks use are dropped. It may run repeatedly, and
// both done and the destructor call it.
void TfrmAVSetting::StopDevices()
{
    timAudio.stop();
    timVideo.stop();
    FCamera.reset();
    FCapture.reset();
    FPlay.reset();
    FEncoder.reset();
    FDecoder.reset();
}

// OK, Cancel, Escape and the window's close button all end here.
void TfrmAVSetting::done(int result)
{
    StopDevices();
    TVxStandAloneForm::done(result);
    // done can be called again before the deferred deletion takes place; the flag keeps this part
    // to one run. The pointer is cleared at once so that the next request makes a new form instead
    // of getting the closing one. deleteLater is needed because a button of this form may still be
    // sending the signal that led here.
    if (!FClosed) {
        FClosed = true;
        if (gAVSettingForm == this)
            gAVSettingForm = nullptr;
        deleteLater();
    }
}

TfrmAVSetting* GetAVSettingForm()
{
    // The form has no parent; it lives until done schedules its deletion or FreeAVSettingForm
    // hands it over.
    if (!gAVSettingForm) {
        gAVSettingForm = new TfrmAVSetting(nullptr);
        gAVSettingForm->pgcMain->setCurrentIndex(0);
    }
    return gAVSettingForm;
}

void FreeAVSettingForm()
{
    // The pointer is cleared before Retire takes ownership, so the form is not handed out again
    // from then on.
    TfrmAVSetting* form = gAVSettingForm;
    gAVSettingForm = nullptr;
    Retire(std::unique_ptr<QObject>(form));
}

TfrmAVSetting* ShowAVSettingForm()
{
    TfrmAVSetting* form = GetAVSettingForm();
    // The stored choices must be in the members before show, because showEvent leads to the page
    // step that selects the rows from them. Without a store the form keeps the values it has,
    // which for a new one are the primary devices and camera 0.
    if (TVxConfigData* config = GlobalConfigData())
        if (const ComPtr<IVxConfigData> store = config->GetPluginConfig(CLSID_XMPPLibraryStore)) {
            form->AudioInDevice = config->Get(store.Get(), Con_XMPP_AudioIn);
            form->AudioOutDevice = config->Get(store.Get(), Con_XMPP_AudioOut);
            form->CameraIndex = config->Get(store.Get(), Con_XMPP_Camera);
        }
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

} // namespace vx::host
