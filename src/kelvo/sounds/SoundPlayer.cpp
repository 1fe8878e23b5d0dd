// The outputs, their look-up of the sound server's device and their timers
// live on the player's own thread (TOutputThread): Qt's sound routines wait
// for the server's answer (as long as it hangs, for some of them), and that
// must never be the window's thread. A worker of the thread pool
// reads each file; the sound server's own thread feeds each sink from its
// buffer.
#include "kelvo/sounds/SoundPlayer.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/wavefile/WaveFile.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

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

// A file as the worker read it: the format (none when it is no sound played
// here, and the reason), the samples as the sink takes them.
struct TDecoded {
    std::optional<TWaveFormat> Format;
    QByteArray Samples;
    std::int64_t DurationMs = 0;
    std::string Error;
};

TDecoded Decode(const std::string& path)
{
    TDecoded decoded;
    if (const std::optional<TWaveSound> sound = ReadWaveFile(path, &decoded.Error)) {
        decoded.Format = sound->Format;
        decoded.Samples = PlayableSamples(*sound);
        decoded.DurationMs = sound->DurationMs();
    }
    return decoded;
}

// One playing sound: its samples, how many the sink took, and the sink.
struct TPlaying {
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

// Writes what the sink takes; true once the whole sound is written.
bool Feed(TPlaying& playing)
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

} // namespace

// The sounds of one player, on its thread: everything here runs there,
// including the destructor, which stops every output still open.
class TVxSinkSoundPlayer::TOutputs : public QObject {
public:
    // Active counts the sounds asked for and not yet dropped; the thread
    // that holds it outlives this.
    explicit TOutputs(std::atomic<int>& active) : FActive(active), FFeed(new QTimer(this)), FWatch(new QTimer(this))
    {
        FFeed->setInterval(kFeedIntervalMs);
        connect(FFeed, &QTimer::timeout, this, [this] { FeedAll(); });
        FWatch->setInterval(kWatchIntervalMs);
        connect(FWatch, &QTimer::timeout, this, [this] { ReleasePlayed(); });
    }
    ~TOutputs() override
    {
        FClosing = true;
        FFeed->stop();
        FWatch->stop();
        Close(std::exchange(FPlaying, {}));
    }
    TOutputs(const TOutputs&) = delete;
    TOutputs& operator=(const TOutputs&) = delete;

    void Play(const std::string& path);

private:
    using TPlayingList = std::list<std::unique_ptr<TPlaying>>;
    void Start(const std::string& path, const QAudioDevice& device, const TDecoded& decoded);
    void FeedAll();
    // Frees the outputs whose sounds have played (or are past their deadline).
    void ReleasePlayed();
    // Stops and frees outputs already taken out of FPlaying: Qt runs this
    // thread's events for a moment while it frees a sink, and the timers
    // (or a sound asked for) may come back here meanwhile.
    void Close(TPlayingList going)
    {
        while (!going.empty()) {
            going.front()->Sink->stop();
            going.pop_front();
            Drop();
        }
    }
    void Drop() { FActive.fetch_sub(1, std::memory_order_relaxed); }

    std::atomic<int>& FActive;
    TPlayingList FPlaying;
    // Set while the outputs go: no new sound starts then.
    bool FClosing = false;
    QTimer* FFeed; // owned as a child
    QTimer* FWatch; // owned as a child
};

namespace {

// The outputs' threads that players left running, held in a call of Qt's
// sound routines by a server that does not answer. Such a call ends when the
// server answers, or when libpulse gives up on it (on connecting, after half
// a minute; a stream being opened may wait for as long as the server hangs).
// Qt's sound routines go at the process's end, after the program's own
// objects, and must not go under such a call (libpulse aborts), nor while Qt
// still closes such a thread. So the end of the process waits for the threads
// left, a bounded time (kExitWaitMs), frees them, and past that bound ends the
// process with the status it was ending with, without the rest of the
// teardown: the program's own objects are gone by then, and the output is
// flushed. The wait is registered with each thread left, after whatever of
// Qt's sound routines that thread could be in, so that it runs before they go.
// The threads are owned here, so they are freed without any event loop: at
// the process's end, or when a later player leaves one, whichever is first.
class TLeftThreads {
public:
    // Never destroyed: waited on at the process's end.
    static TLeftThreads& Get()
    {
        static TLeftThreads& threads = *new TLeftThreads;
        return threads;
    }
    TLeftThreads(const TLeftThreads&) = delete;
    TLeftThreads& operator=(const TLeftThreads&) = delete;

    // Takes a thread a player leaves (already told to end); frees those left
    // before that have ended meanwhile.
    void Leave(std::unique_ptr<QThread> thread)
    {
        TThreads ended;
        {
            const std::lock_guard lock(FMutex);
            for (auto it = FThreads.begin(); it != FThreads.end();) {
                if ((*it)->isFinished())
                    ended.splice(ended.end(), FThreads, it++);
                else
                    ++it;
            }
            FThreads.push_back(std::move(thread));
        }
        ::on_exit([](int status, void*) { Get().WaitAll(status); }, nullptr);
    }

private:
    using TThreads = std::list<std::unique_ptr<QThread>>;
    TLeftThreads() = default;
    // On the thread that ends the process, never on one of these.
    void WaitAll(int status)
    {
        TThreads threads;
        {
            const std::lock_guard lock(FMutex);
            threads.swap(FThreads);
        }
        const QDeadlineTimer deadline(TVxSinkSoundPlayer::kExitWaitMs);
        for (const auto& thread : threads) {
            // Returns once Qt has closed the thread, not only once its loop
            // has ended.
            if (!thread->wait(deadline)) {
                std::fflush(nullptr);
                std::_Exit(status);
            }
        }
    }

    std::mutex FMutex;
    TThreads FThreads;
};

} // namespace

// The outputs' thread: runs the event loop of the player's TOutputs and
// destroys them on itself once the loop is asked to end, so that every sink
// is made, fed and freed on the one thread.
class TVxSinkSoundPlayer::TOutputThread : public QThread {
public:
    TOutputThread() : FOutputs(std::make_unique<TOutputs>(FActive))
    {
        setObjectName(QStringLiteral("kelvo sounds"));
        FOutputs->moveToThread(this);
    }
    ~TOutputThread() override
    {
        // Only ever destroyed once run() has ended (or never began): then
        // nothing else touches the outputs.
        wait();
        FOutputs.reset();
    }
    TOutputThread(const TOutputThread&) = delete;
    TOutputThread& operator=(const TOutputThread&) = delete;

    // Queued to the thread; asked only before quit().
    void Play(const std::string& path)
    {
        FActive.fetch_add(1, std::memory_order_relaxed);
        TOutputs* const outputs = FOutputs.get();
        QMetaObject::invokeMethod(
            outputs, [outputs, path] { outputs->Play(path); }, Qt::QueuedConnection);
    }
    int Active() const { return FActive.load(std::memory_order_relaxed); }

protected:
    void run() override
    {
        exec();
        // What was queued and not yet taken goes with the outputs, and so do
        // the files still being read: with them every sound of the player is
        // dropped (no sound is asked for once the loop is told to end).
        FOutputs.reset();
        FActive.store(0, std::memory_order_relaxed);
    }

private:
    std::atomic<int> FActive{0};
    std::unique_ptr<TOutputs> FOutputs;
};

TVxSinkSoundPlayer::TVxSinkSoundPlayer() : FThread(std::make_unique<TOutputThread>())
{
    FThread->start();
}

// The thread is asked to end and waited for, a bounded time: a sound server
// that hangs (accepts the connection and never answers) holds the thread in
// Qt's call until libpulse gives up on it, or for as long as it hangs. Past
// the wait the thread is left to end by itself rather than block the window
// for the server: its event loop is already told to stop, so once the
// server's call returns it closes its outputs on itself and ends. Its object
// goes to TLeftThreads, which frees it once it has ended.
TVxSinkSoundPlayer::~TVxSinkSoundPlayer()
{
    FThread->quit();
    if (FThread->wait(QDeadlineTimer(kShutdownWaitMs)))
        return; // ended: the thread object goes with the player
    DebugMsg("sound output: the sound server does not answer; its thread is left "
             "to end by itself");
    TLeftThreads::Get().Leave(std::move(FThread));
}

bool TVxSinkSoundPlayer::PlayFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        DebugMsg("sound not played: " + path + ": no such file");
        return false;
    }
    FThread->Play(path);
    return true;
}

int TVxSinkSoundPlayer::ActiveCount() const
{
    return FThread->Active();
}

void TVxSinkSoundPlayer::TOutputs::Play(const std::string& path)
{
    if (FClosing) {
        Drop();
        return;
    }
    // May wait for the server (on this thread only).
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        DebugMsg("sound not played: no sound output");
        Drop();
        return;
    }
    // Read and decoded on a worker: a sound file may be up to 16 MiB. A
    // reading that ends after the outputs went is dropped with its watcher.
    auto* reading = new QFutureWatcher<TDecoded>(this);
    connect(reading, &QFutureWatcherBase::finished, this, [this, reading, path, device] {
        reading->deleteLater();
        Start(path, device, reading->result());
    });
    reading->setFuture(QtConcurrent::run(Decode, path));
}

void TVxSinkSoundPlayer::TOutputs::Start(const std::string& path, const QAudioDevice& device, const TDecoded& decoded)
{
    if (!decoded.Format) {
        DebugMsg("sound not played: " + path + ": " + decoded.Error);
        Drop();
        return;
    }
    if (FClosing) {
        Drop();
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
        Drop();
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

void TVxSinkSoundPlayer::TOutputs::FeedAll()
{
    bool done = true;
    for (const auto& playing : FPlaying)
        done = Feed(*playing) && done;
    if (done)
        FFeed->stop();
}

void TVxSinkSoundPlayer::TOutputs::ReleasePlayed()
{
    TPlayingList going;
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
        if (failed || (idle && playing.Played.hasExpired()) || playing.Deadline.hasExpired())
            going.splice(going.end(), FPlaying, it++);
        else
            ++it;
    }
    if (FPlaying.empty())
        FWatch->stop();
    Close(std::move(going));
}

} // namespace vx::host
