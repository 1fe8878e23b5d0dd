// Devices through the sound server's introspection and V4L2's capability query.
#include "REZAVoz/jingle2/media/MediaDevices.h"

#include "REZAVoz/jingle2/media/PulseControl.h"
#include "REZAVoz/jingle2/media/VxDxVideo.h"

#include <linux/videodev2.h>
#include <pulse/proplist.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vx {

namespace {

using namespace pulse_control;

// Answers questions about sound devices, volumes and cameras by blocking the caller. Each sound
// query opens its own PulseControl, starts an asynchronous request with a callback and a local
// result struct, and lets Wait turn the loop until the callback has filled the struct. Volume
// calls first go through FindLine, which turns a mixer kind into the default sink or source and
// its present volume. Camera names come from the V4L2 nodes instead. One shared instance, guarded
// by a lock, is made on first demand unless another was installed.
struct DeviceList {
    std::vector<TVxSoundDeviceInfo> devices;
};

// A source's or a sink's name and description.
template <typename TInfo>
void OnDevice(pa_context*, const TInfo* info, int eol, void* data)
{
    // The server calls this once per device with eol 0, then once more with a nonzero eol and no
    // device, which must not become an entry.
    if (eol == 0 && info)
        static_cast<DeviceList*>(data)->devices.push_back(
            {info->name ? info->name : "", info->description ? info->description : ""});
}

// The names are copied into strings because the server info is valid only while the callback runs.
struct ServerDefaults {
    std::string sink;
    std::string source;
};

void OnServer(pa_context*, const pa_server_info* info, void* data)
{
    if (!info)
        return;
    auto* out = static_cast<ServerDefaults*>(data);
    out->sink = info->default_sink_name ? info->default_sink_name : "";
    out->source = info->default_source_name ? info->default_source_name : "";
}

// A lookup by name may end without delivering a sink; found then stays false, which tells that
// case from a volume of zero.
struct SinkFacts {
    bool found = false;
    pa_cvolume volume{};
    std::string monitor;
};

void OnSinkFacts(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    if (eol == 0 && info) {
        auto* out = static_cast<SinkFacts*>(data);
        out->found = true;
        out->volume = info->volume;
        out->monitor = info->monitor_source_name ? info->monitor_source_name : "";
    }
}

struct SourceOutputs {
    // Must be set before the query starts, since the callback filters by it.
    std::uint32_t ownPid = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> streams; // index, source index
};

void OnSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data)
{
    if (eol != 0 || !info)
        return;
    auto* out = static_cast<SourceOutputs*>(data);
    // The process id is a text property of the stream, so the own id is compared as decimal text;
    // a stream without the property is skipped.
    const char* pid = info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (pid && std::to_string(out->ownPid) == pid)
        out->streams.emplace_back(info->index, info->source);
}

struct SourceName {
    std::string name;
};

void OnSourceName(pa_context*, const pa_source_info* info, int eol, void* data)
{
    if (eol == 0 && info && info->name)
        static_cast<SourceName*>(data)->name = info->name;
}

std::int32_t ToMixer(const pa_cvolume& volume)
{
    // The loudest channel stands for the whole device. PA_VOLUME_NORM (65536) maps to 65535, and
    // an amplified device above it is clamped to 65535.
    const double v = std::round(double(pa_cvolume_max(&volume)) * 65535.0 / PA_VOLUME_NORM);
    return static_cast<std::int32_t>(std::clamp(v, 0.0, 65535.0));
}

pa_cvolume FromMixer(std::uint8_t channels, std::int32_t value)
{
    // Rounding keeps the trip through ToMixer stable: 32768 becomes 32768.50001, so 32769 is set,
    // and that reads back as 32768.
    const auto v = static_cast<pa_volume_t>(std::lround(double(std::clamp(value, 0, 65535)) * PA_VOLUME_NORM / 65535.0));
    pa_cvolume cv;
    pa_cvolume_set(&cv, channels, v);
    return cv;
}

class SystemDevices final : public IVxMediaDevices {
public:
    explicit SystemDevices(std::string folder) : FFolder(std::move(folder)) {}

    std::vector<TVxSoundDeviceInfo> SoundDevices(bool capture) override
    {
        PulseControl control;
        DeviceList list;
        // This check comes before any use of Context(), which is null when the connection was not
        // even attempted after a recent stall.
        if (!control.Ready())
            return {};
        const bool done =
            capture ? control.Wait(pa_context_get_source_info_list(control.Context(), OnDevice<pa_source_info>, &list))
                    : control.Wait(pa_context_get_sink_info_list(control.Context(), OnDevice<pa_sink_info>, &list));
        // A list cut short by the deadline is dropped whole. Wait has cancelled the request by
        // then, so no callback can reach the local list after the return.
        return done ? list.devices : std::vector<TVxSoundDeviceInfo>{};
    }

    bool GetVolume(int kind, std::int32_t& value) override
    {
        PulseControl control;
        MixerLine line;
        if (!FindLine(control, kind, line))
            return false;
        // Reached only with a line found, so value keeps its old content on failure.
        value = ToMixer(line.volume);
        return true;
    }

    bool SetVolume(int kind, std::int32_t value) override
    {
        PulseControl control;
        MixerLine line;
        if (!FindLine(control, kind, line))
            return false;
        // The present volume is read first because the server wants a volume with a channel count;
        // every channel then gets the same value.
        const pa_cvolume cv = FromMixer(line.volume.channels, value);
        bool ok = false;
        const bool done =
            control.Wait(line.sink ? pa_context_set_sink_volume_by_name(control.Context(), line.name.c_str(), &cv,
                                                                        OnSuccess, &ok)
                                   : pa_context_set_source_volume_by_name(control.Context(), line.name.c_str(), &cv,
                                                                          OnSuccess, &ok));
        return done && ok;
    }

    std::vector<std::string> Cameras() override
    {
        std::vector<std::string> names;
        for (const std::string& node : TVxJingleVideoCap::CaptureDevices(FFolder)) {
            // The node path is the fallback name. Every node yields exactly one entry, even when
            // it cannot be opened or queried, so positions in the result still match the order of
            // CaptureDevices.
            std::string name = node;
            const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                v4l2_capability caps{};
                if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
                    const auto* card = reinterpret_cast<const char*>(caps.card);
                    // The card field has a fixed size, so the length is bounded by the field
                    // rather than by a terminator.
                    const std::string text(card, strnlen(card, sizeof caps.card));
                    if (!text.empty())
                        name = text;
                }
                ::close(fd);
            }
            names.push_back(std::move(name));
        }
        return names;
    }

    std::string DefaultSinkMonitor() override
    {
        PulseControl control;
        if (!control.Ready())
            return {};
        // Takes two round trips: the server names its default sink, then that sink names its
        // monitor source.
        ServerDefaults defaults;
        SinkFacts sink;
        if (!Defaults(control, defaults) ||
            !control.Wait(pa_context_get_sink_info_by_name(control.Context(), defaults.sink.c_str(), OnSinkFacts, &sink)))
            return {};
        return sink.monitor;
    }

    std::vector<std::pair<std::uint32_t, std::string>> OwnCaptureStreams() override
    {
        PulseControl control;
        if (!control.Ready())
            return {};
        SourceOutputs outputs;
        outputs.ownPid = static_cast<std::uint32_t>(::getpid());
        if (!control.Wait(pa_context_get_source_output_info_list(control.Context(), OnSourceOutput, &outputs)))
            return {};
        std::vector<std::pair<std::uint32_t, std::string>> streams;
        // The source names are looked up only after the stream list is complete, because Wait
        // turns the loop and must not be entered from a callback that the loop is running. One
        // lookup that fails empties the whole result.
        for (const auto& [stream, source] : outputs.streams) {
            SourceName name;
            if (!control.Wait(pa_context_get_source_info_by_index(control.Context(), source, OnSourceName, &name)))
                return {};
            streams.emplace_back(stream, name.name);
        }
        return streams;
    }

    bool MoveCaptureStream(std::uint32_t stream, const std::string& source) override
    {
        PulseControl control;
        if (!control.Ready())
            return false;
        bool ok = false;
        // Wait must stand left of ok: it runs the callback that sets ok. A finished request only
        // means the server answered, while ok says whether it agreed.
        return control.Wait(
                   pa_context_move_source_output_by_name(control.Context(), stream, source.c_str(), OnSuccess, &ok)) &&
               ok;
    }

private:
    // The default device behind a mixer line, with its volume.
    struct MixerLine {
        bool sink = false;
        std::string name;
        pa_cvolume volume{};
    };
    // Rejects unknown kinds before asking the server, then resolves the default device by name and
    // reads its volume. Wave-in and microphone both end at the default source. The name is kept in
    // line so that SetVolume addresses the same device, even if the default changes in between.
    static bool FindLine(PulseControl& control, int kind, MixerLine& line)
    {
        if (!control.Ready() || (kind != MixerSpeakers && kind != MixerWaveIn && kind != MixerMicrophone))
            return false;
        ServerDefaults defaults;
        if (!Defaults(control, defaults))
            return false;
        line.sink = kind == MixerSpeakers;
        line.name = line.sink ? defaults.sink : defaults.source;
        if (line.sink) {
            SinkFacts sink;
            if (!control.Wait(
                    pa_context_get_sink_info_by_name(control.Context(), line.name.c_str(), OnSinkFacts, &sink)) ||
                !sink.found)
                return false;
            line.volume = sink.volume;
        } else {
            SourceVolume source;
            if (!control.Wait(pa_context_get_source_info_by_name(control.Context(), line.name.c_str(), OnSourceInfo,
                                                                 &source)) ||
                !source.found)
                return false;
            line.volume = source.volume;
        }
        // FromMixer needs at least one channel to build a volume.
        return line.volume.channels != 0;
    }

    // The server's default sink and source; false when it did not answer.
    static bool Defaults(PulseControl& control, ServerDefaults& defaults)
    {
        return control.Wait(pa_context_get_server_info(control.Context(), OnServer, &defaults));
    }

    std::string FFolder;
};

std::mutex gDevicesLock;
std::shared_ptr<IVxMediaDevices> gDevices;

} // namespace

std::shared_ptr<IVxMediaDevices> SystemMediaDevices(std::string deviceFolder)
{
    return std::make_shared<SystemDevices>(std::move(deviceFolder));
}

std::shared_ptr<IVxMediaDevices> DefaultMediaDevices()
{
    // The lock covers both the check and the creation, so two first callers get the same instance.
    // The caller receives its own reference, which keeps the devices alive even if they are
    // replaced meanwhile.
    std::lock_guard lock(gDevicesLock);
    if (!gDevices)
        gDevices = SystemMediaDevices();
    return gDevices;
}

void SetDefaultMediaDevices(std::shared_ptr<IVxMediaDevices> devices)
{
    std::lock_guard lock(gDevicesLock);
    gDevices = std::move(devices);
}

} // namespace vx
