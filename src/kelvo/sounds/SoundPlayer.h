// What the sounds are played through: the player interface (tests record
// through it) and the player over Qt's audio sink, one output per playing
// sound, each freed once its sound has ended. Main thread only.
#pragma once

#include "kelvo/sounds/WaveFile.h"

#include <QByteArray>
#include <QObject>

#include <list>
#include <memory>
#include <optional>
#include <string>

class QAudioDevice;
class QAudioSink;
class QTimer;

namespace vx::host {

class TVxSoundPlayer {
public:
    virtual ~TVxSoundPlayer() = default;
    // Starts the WAV file (UTF-8 path) and returns at once; false when it
    // cannot be played (no such file, no sound output).
    virtual bool PlayFile(const std::string& path) = 0;
};

// Plays through the desktop's sound server (QAudioSink). Without one it
// plays nothing and never waits. Every output it starts is its own and goes
// with it.
class TVxSinkSoundPlayer : public QObject, public TVxSoundPlayer {
public:
    // An output is freed this long after its sink reports idle, that is,
    // after the sound server has played all of the sound but what it has
    // just handed to the device (freeing it at once cuts that off); at the
    // latest this long past the sound's length from the call, should the
    // server never get to it.
    static constexpr int kDeviceDelayMs = 500;
    static constexpr int kReleaseDeadlineMs = 10000;
    // How often the rest of a sound the server did not take at once is
    // offered, and how often a written sound is asked whether it has played.
    static constexpr int kFeedIntervalMs = 20;
    static constexpr int kWatchIntervalMs = 50;

    TVxSinkSoundPlayer();
    ~TVxSinkSoundPlayer() override;

    // The file is read on a worker; one that turns out to be no sound the
    // program plays is skipped then (and logged).
    bool PlayFile(const std::string& path) override;
    // Sounds being read, playing or waiting to be freed.
    int ActiveCount() const { return FReading + static_cast<int>(FPlaying.size()); }

private:
    struct TPlaying;
    // A file as the worker read it: the format (none when it is no sound
    // played here, and the reason), the samples as the sink takes them.
    struct TDecoded {
        std::optional<TWaveFormat> Format;
        QByteArray Samples;
        std::int64_t DurationMs = 0;
        std::string Error;
    };
    void Start(const std::string& path, const QAudioDevice& device, const TDecoded& decoded);
    // Writes what the sink takes; true once the whole sound is written.
    static bool Feed(TPlaying& playing);
    void FeedAll();
    // Frees the outputs whose sounds have played (or are past their deadline).
    void ReleasePlayed();
    std::list<std::unique_ptr<TPlaying>> FPlaying;
    int FReading = 0;
    QTimer* FFeed;  // owned as a child
    QTimer* FWatch; // owned as a child
};

} // namespace vx::host
