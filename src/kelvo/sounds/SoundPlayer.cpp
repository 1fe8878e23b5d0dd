// Main thread only; a worker of the thread pool reads each file, and the sound
// server's own thread feeds each sink from its buffer.
#include "kelvo/sounds/SoundPlayer.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/sounds/WaveFile.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>

namespace vx::host {

namespace {

// A notification sound is short; a longer file is fed in parts of this size.
constexpr qsizetype kMaxBufferBytes = 4 * 1024 * 1024;

// The samples as the sink takes them: 24-bit samples widened to 32 bits.
QByteArray PlayableSamples(const TWaveSound& sound)
{
    const auto& in = sound.Samples;
    if (sound.Format.BitsPerSample != 24)
        return QByteArray(reinterpret_cast<const char*>(in.data()), static_cast<qsizetype>(in.size()));
    QByteArray out;
    out.reserve(static_cast<qsizetype>(in.size() / 3 * 4));
    for (std::size_t i = 0; i + 2 < in.size(); i += 3) {
        out.append('\0');
        out.append(static_cast<char>(in[i]));
        out.append(static_cast<char>(in[i + 1]));
        out.append(static_cast<char>(in[i + 2]));
    }
    return out;
}

QAudioFormat SinkFormat(const TWaveFormat& wave)
{
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(wave.SampleRate));
    format.setChannelCount(wave.Channels);
    if (wave.Kind == TWaveSampleKind::Float)
        format.setSampleFormat(QAudioFormat::Float);
    else if (wave.BitsPerSample == 8)
        format.setSampleFormat(QAudioFormat::UInt8);
    else if (wave.BitsPerSample == 16)
        format.setSampleFormat(QAudioFormat::Int16);
    else
        format.setSampleFormat(QAudioFormat::Int32);
    return format;
}

} // namespace

// One playing sound: its samples, how many the sink took, and the sink.
struct TVxSinkSoundPlayer::TPlaying {
    QByteArray Samples;
    qsizetype Written = 0;
    std::unique_ptr<QAudioSink> Sink;
    // The sink's own input (owned by the sink).
    QIODevice* Input = nullptr;
    // When the output goes once the server has played the sound, and when it
    // goes whatever the server says.
    QDeadlineTimer Played{QDeadlineTimer::Forever};
    QDeadlineTimer Deadline;
};

TVxSinkSoundPlayer::TVxSinkSoundPlayer() : FFeed(new QTimer(this)), FWatch(new QTimer(this))
{
    FFeed->setInterval(kFeedIntervalMs);
    connect(FFeed, &QTimer::timeout, this, [this] { FeedAll(); });
    FWatch->setInterval(kWatchIntervalMs);
    connect(FWatch, &QTimer::timeout, this, [this] { ReleasePlayed(); });
}

TVxSinkSoundPlayer::~TVxSinkSoundPlayer()
{
    for (const auto& playing : FPlaying)
        playing->Sink->stop();
    FPlaying.clear();
}

bool TVxSinkSoundPlayer::PlayFile(const std::string& path)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        DebugMsg("sound not played: no sound output");
        return false;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        DebugMsg("sound not played: " + path + ": no such file");
        return false;
    }
    // Read and decoded on a worker: a sound file may be up to 16 MiB. A
    // reading that ends after the player went is dropped with its watcher.
    auto* reading = new QFutureWatcher<TDecoded>(this);
    ++FReading;
    connect(reading, &QFutureWatcherBase::finished, this, [this, reading, path, device] {
        --FReading;
        reading->deleteLater();
        Start(path, device, reading->result());
    });
    reading->setFuture(QtConcurrent::run([path] {
        TDecoded decoded;
        if (const std::optional<TWaveSound> sound = ReadWaveFile(path, &decoded.Error)) {
            decoded.Format = sound->Format;
            decoded.Samples = PlayableSamples(*sound);
            decoded.DurationMs = sound->DurationMs();
        }
        return decoded;
    }));
    return true;
}

void TVxSinkSoundPlayer::Start(const std::string& path, const QAudioDevice& device, const TDecoded& decoded)
{
    if (!decoded.Format) {
        DebugMsg("sound not played: " + path + ": " + decoded.Error);
        return;
    }
    auto playing = std::make_unique<TPlaying>();
    playing->Samples = decoded.Samples;
    playing->Sink = std::make_unique<QAudioSink>(device, SinkFormat(*decoded.Format));
    playing->Sink->setBufferSize(std::min<qsizetype>(playing->Samples.size(), kMaxBufferBytes));
    // Written by us rather than read by the sink from a buffer: the sink
    // reads in whole periods only, and a sound server that waits for more
    // than that before it starts would never start.
    playing->Input = playing->Sink->start();
    if (!playing->Input || playing->Sink->error() != QAudio::NoError) {
        DebugMsg("sound not played: the sound output refused " + path);
        return;
    }
    playing->Deadline.setRemainingTime(decoded.DurationMs + kReleaseDeadlineMs);
    TPlaying* const started = playing.get();
    FPlaying.push_back(std::move(playing));
    // Usually the whole sound goes to the server here; a busy moment of the
    // program then cannot cut it.
    if (!Feed(*started))
        FFeed->start();
    FWatch->start();
}

bool TVxSinkSoundPlayer::Feed(TPlaying& playing)
{
    while (playing.Written < playing.Samples.size()) {
        const qint64 taken =
            playing.Input->write(playing.Samples.constData() + playing.Written, playing.Samples.size() - playing.Written);
        if (taken <= 0)
            return false;
        playing.Written += taken;
    }
    return true;
}

void TVxSinkSoundPlayer::FeedAll()
{
    bool done = true;
    for (const auto& playing : FPlaying)
        done = Feed(*playing) && done;
    if (done)
        FFeed->stop();
}

void TVxSinkSoundPlayer::ReleasePlayed()
{
    for (auto it = FPlaying.begin(); it != FPlaying.end();) {
        TPlaying& playing = **it;
        // The sink goes idle when the server has run out of the sound (it
        // stays active while the server holds any of it back, however long);
        // what the server took last may still be in the device for a moment.
        const bool idle = playing.Written == playing.Samples.size() && playing.Sink->state() == QAudio::IdleState;
        if (!idle)
            playing.Played = QDeadlineTimer::Forever;
        else if (playing.Played.isForever())
            playing.Played.setRemainingTime(kDeviceDelayMs);
        const bool failed = playing.Sink->state() == QAudio::StoppedState;
        if (failed || (idle && playing.Played.hasExpired()) || playing.Deadline.hasExpired()) {
            playing.Sink->stop();
            it = FPlaying.erase(it);
        } else {
            ++it;
        }
    }
    if (FPlaying.empty())
        FWatch->stop();
}

} // namespace vx::host
