// The camera of a video call: V4L2 capture nodes through libv4l2, which hands
// out 24-bit BGR frames whatever the device delivers. Opened and freed on the
// main thread; a plain thread of its own reads frames; the latest one is
// copied out on the media thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx {

inline constexpr std::int32_t VideoCapError = static_cast<std::int32_t>(0x8004C423);

// A frame source as the media thread uses it (the call tests give a synthetic one).
class IVxVideoCapture {
public:
    virtual ~IVxVideoCapture() = default;
    // Raises EOleException "can not init video driver!" with VideoCapError.
    virtual void Start() = 0;
    // Copies the latest frame into the current buffer; false when there is none.
    virtual bool ReadCurrentBuffer() = 0;
    // Top-down BGR, ImageWidth × ImageHeight × 3 bytes.
    virtual const std::uint8_t* CurrentBuffer() const = 0;
    virtual std::size_t CurrentBufferSize() const = 0;
    virtual std::int32_t ImageWidth() const = 0;
    virtual std::int32_t ImageHeight() const = 0;
    // The device's own settings; nothing where there is no such page.
    virtual void VideoSetting() = 0;
};

class TVxJingleVideoCap final : public IVxVideoCapture {
public:
    // Capture nodes are looked for as video<N> in the folder.
    explicit TVxJingleVideoCap(std::string deviceFolder = "/dev");
    ~TVxJingleVideoCap() override;

    // The capture nodes of the folder in node order: index = DriverID.
    static std::vector<std::string> CaptureDevices(const std::string& deviceFolder);

    std::int32_t DriverID() const noexcept { return FDriverID; }
    void SetDriverID(std::int32_t value) noexcept { FDriverID = value; }
    // The size asked for before Start; after it, the size delivered.
    void SetImageSize(std::int32_t width, std::int32_t height) noexcept;

    void Start() override;
    bool ReadCurrentBuffer() override;
    const std::uint8_t* CurrentBuffer() const override { return FCurrentBuffer.data(); }
    std::size_t CurrentBufferSize() const override { return FCurrentBuffer.size(); }
    std::int32_t ImageWidth() const override { return FImageWidth; }
    std::int32_t ImageHeight() const override { return FImageHeight; }
    void VideoSetting() override {}
    // Ends capturing; the device closes.
    void Stop();

    // Draws a top-down BGR frame of the size into the paint target's rectangle.
    static bool ShowFrame(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width,
                          std::int32_t height, const std::uint8_t* frame, std::int32_t frameWidth,
                          std::int32_t frameHeight);

private:
    void Pump();

    std::string FDeviceFolder;
    std::int32_t FDriverID = 0;
    std::int32_t FImageWidth = 160;
    std::int32_t FImageHeight = 120;
    std::int32_t FBytesPerLine = 0;
    std::vector<std::uint8_t> FCurrentBuffer;
    int FDevice = -1;
    std::mutex FLatestLock;
    std::vector<std::uint8_t> FLatest; // compact rows, filled by the capture thread
    bool FHasLatest = false;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace vx
