// What the sounds are played through: the player interface (tests record
// through it) and the player over Qt's audio sink, one output per playing
// sound, each freed once its sound has ended. The outputs live on a thread of
// the player's own: a sound server that hangs never holds the window.
#pragma once

#include <memory>
#include <string>

namespace vx::host {

class TVxSoundPlayer {
public:
    virtual ~TVxSoundPlayer() = default;
    // Starts the WAV file (UTF-8 path) and returns at once; false when it
    // cannot be played (no such file; for the sink player below, a sound
    // output missing shows only later, in the log).
    virtual bool PlayFile(const std::string& path) = 0;
};

// Plays through the desktop's sound server (QAudioSink). Without one it
// plays nothing and never waits. Every output it starts is its own and goes
// with it. Made, asked and destroyed on one thread (the window's).
class TVxSinkSoundPlayer : public TVxSoundPlayer {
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
    // How long the destructor waits for the outputs' thread to close them
    // (a thread held by a server that hangs is left to end by itself), and
    // how long the process's end waits for such a thread.
    static constexpr int kShutdownWaitMs = 1000;
    static constexpr int kExitWaitMs = 3000;

    TVxSinkSoundPlayer();
    ~TVxSinkSoundPlayer() override;
    TVxSinkSoundPlayer(const TVxSinkSoundPlayer&) = delete;
    TVxSinkSoundPlayer& operator=(const TVxSinkSoundPlayer&) = delete;

    // Hands the file to the outputs' thread, which asks the server for its
    // output; the file is read on a worker of the thread pool. One that
    // turns out to be no sound the program plays, or that finds no sound
    // output, is skipped then (and logged).
    bool PlayFile(const std::string& path) override;
    // Sounds asked for and not yet dropped: waiting for the server, being
    // read, playing or waiting to be freed.
    int ActiveCount() const;

private:
    class TOutputs;
    class TOutputThread;
    std::unique_ptr<TOutputThread> FThread;
};

} // namespace vx::host
