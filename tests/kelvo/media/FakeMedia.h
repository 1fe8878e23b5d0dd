// Doubles of the media devices and a camera for the settings tests.
#pragma once

#include "REZAVoz/jingle2/media/MediaDevices.h"
#include "REZAVoz/jingle2/media/SoundRing.h"
#include "REZAVoz/jingle2/media/VxDxVideo.h"

#include <map>
#include <memory>
#include <stdexcept>

namespace vxtest {

// Stands in for mixers, cameras and sound rings so that code written against the vx interfaces
// runs without hardware. A test fills the public fields of the device double, lets the code under
// test work on it, then reads the journals of volume writes and stream moves. The camera paints
// its single picture at construction and delivers it only once started. The sound system hands out
// rings that carry nothing, so what an open leaves to check is its journal entry.
struct FakeDevices : vx::IVxMediaDevices {
    std::vector<vx::TVxSoundDeviceInfo> sources, sinks;
    std::vector<std::string> cameras;
    std::map<int, std::int32_t> volumes; // by mixer kind; a missing kind has no line
    std::vector<std::pair<int, std::int32_t>> volumeWrites;
    std::string monitor;
    std::vector<std::pair<std::uint32_t, std::string>> streams;
    std::vector<std::pair<std::uint32_t, std::string>> moves;

    std::vector<vx::TVxSoundDeviceInfo> SoundDevices(bool capture) override { return capture ? sources : sinks; }
    bool GetVolume(int kind, std::int32_t& value) override
    {
        // A kind without a line returns false and leaves the caller's value as it was; find is
        // used because operator[] would create the missing line.
        const auto found = volumes.find(kind);
        if (found == volumes.end())
            return false;
        value = found->second;
        return true;
    }
    bool SetVolume(int kind, std::int32_t value) override
    {
        // Only an existing line can be written. A refused write is not journalled, so volumeWrites
        // holds successful writes in call order, repeated values included.
        if (!volumes.count(kind))
            return false;
        volumes[kind] = value;
        volumeWrites.emplace_back(kind, value);
        return true;
    }
    std::vector<std::string> Cameras() override { return cameras; }
    std::string DefaultSinkMonitor() override { return monitor; }
    std::vector<std::pair<std::uint32_t, std::string>> OwnCaptureStreams() override { return streams; }
    bool MoveCaptureStream(std::uint32_t stream, const std::string& source) override
    {
        // The binding is a reference, so the assignment changes the stored stream and a later
        // OwnCaptureStreams reports the new source. An unknown index changes and journals nothing.
        for (auto& [index, current] : streams)
            if (index == stream) {
                current = source;
                moves.emplace_back(stream, source);
                return true;
            }
        return false;
    }
};

// A camera of one colour that has a new frame at every read; none when `fails`.
struct FakeCamera : vx::IVxVideoCapture {
    // The cast makes the product a size_t one, before it could overflow an int. A 2 by 2 picture
    // takes 12 bytes, painted in four steps of blue, green, red. Negative sizes are not handled.
    FakeCamera(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r, bool fails = false)
        : width(w), height(h), fail(fails), frame(std::size_t(w) * h * 3)
    {
        for (std::size_t i = 0; i < frame.size(); i += 3) {
            frame[i] = b;
            frame[i + 1] = g;
            frame[i + 2] = r;
        }
    }
    void Start() override
    {
        // The throw comes before started is set, so after a failed start ReadCurrentBuffer still
        // returns false.
        if (fail)
            throw std::runtime_error("can not init video driver!");
        started = true;
    }
    bool ReadCurrentBuffer() override { return started; }
    const std::uint8_t* CurrentBuffer() const override { return frame.data(); }
    std::size_t CurrentBufferSize() const override { return frame.size(); }
    std::int32_t ImageWidth() const override { return width; }
    std::int32_t ImageHeight() const override { return height; }
    void VideoSetting() override {}

    int width, height;
    bool fail;
    bool started = false;
    std::vector<std::uint8_t> frame;
};

} // namespace vxtest

namespace vxtest {

// A silent ring: nothing captured, everything written dropped.
struct SilentRing : vx::IVxSoundRing {
    std::uint32_t Length() const override { return 32000; }
    // Both cursors stay at 0, so a reader that measures the distance between them finds no new
    // data.
    void GetCursors(std::uint32_t& first, std::uint32_t& second) override { first = second = 0; }
    void CopyOut(std::uint32_t, std::uint8_t*, std::uint32_t) override {}
    void CopyIn(std::uint32_t, const std::uint8_t*, std::uint32_t) override {}
    bool Play() override { return true; }
    bool GetVolume(std::int32_t&) override { return false; }
    bool SetVolume(std::int32_t) override { return false; }
};

// Opens silent rings, or none when `fail`; journals the devices asked for.
struct FakeSoundSystem : vx::IVxSoundSystem {
    bool fail = false;
    std::vector<std::string> opened;
    std::unique_ptr<vx::IVxSoundRing> OpenCapture(const std::string& device, std::uint32_t,
                                                  const vx::TVxWaveFormat&) override
    {
        // Journalled before fail is looked at, so a refused open is recorded too: device "mic"
        // gives "in:mic" either way, and playback uses "out:".
        opened.push_back("in:" + device);
        return fail ? nullptr : std::make_unique<SilentRing>();
    }
    std::unique_ptr<vx::IVxSoundRing> OpenPlayback(const std::string& device, std::uint32_t,
                                                   const vx::TVxWaveFormat&) override
    {
        opened.push_back("out:" + device);
        return fail ? nullptr : std::make_unique<SilentRing>();
    }
};

} // namespace vxtest
