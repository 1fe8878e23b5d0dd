// What the sounds are played through: the player interface (tests record
// through it) and the player over Qt's audio sink, one output per playing
// sound, each freed once its sound has ended. Main thread only.
#pragma once

#include <QObject>

#include <list>
#include <memory>
#include <string>

class QAudioSink;
class QTimer;

namespace vx::host {

class TVxSoundPlayer {
public:
    virtual ~TVxSoundPlayer() = default;
    // Starts the WAV file (UTF-8 path) and returns at once; false when it
    // cannot be read as a sound or no sound output takes it.
    virtual bool PlayFile(const std::string& path) = 0;
};

// Plays through the desktop's sound server (QAudioSink). Without one it
// plays nothing and never waits. Every output it starts is its own and goes
// with it.
class TVxSinkSoundPlayer : public QObject, public TVxSoundPlayer {
public:
    // An output is kept this long past its sound's length: freeing it when
    // the sink reports "idle" cuts the end of the sound off.
    static constexpr int kReleaseDelayMs = 500;
    // How often the rest of a sound the server did not take at once is offered.
    static constexpr int kFeedIntervalMs = 20;

    TVxSinkSoundPlayer();
    ~TVxSinkSoundPlayer() override;

    bool PlayFile(const std::string& path) override;
    // Outputs playing or waiting to be freed.
    int ActiveCount() const { return static_cast<int>(FPlaying.size()); }

private:
    struct TPlaying;
    // Writes what the sink takes; true once the whole sound is written.
    static bool Feed(TPlaying& playing);
    void FeedAll();
    void Release(TPlaying* playing);
    std::list<std::unique_ptr<TPlaying>> FPlaying;
    QTimer* FFeed; // owned as a child
};

} // namespace vx::host
