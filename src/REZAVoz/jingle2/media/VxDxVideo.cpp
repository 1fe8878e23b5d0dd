// V4L2 capture through libv4l2: the format is set to BGR24 (libv4l2 converts),
// and the capture thread reads whole frames with the read call it emulates.
#include "REZAVoz/jingle2/media/VxDxVideo.h"

#include "REZAVoz/jingle2/media/MediaTrace.h"
#include "platform/sys/PaintTarget.h"
#include "platform/com/Errors.h"

#include <libv4l2.h>
#include <linux/videodev2.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vx {
namespace {

// Finds the V4L2 nodes that can capture, opens the one chosen by index and keeps its newest
// picture ready for readers. Start negotiates the format, sizes the buffers and then launches
// Pump, which strips row padding and stores each whole frame in FLatest. ReadCurrentBuffer copies
// FLatest into FCurrentBuffer, so a caller works on memory the capture thread does not touch.
// FLatestLock guards FLatest and FHasLatest; the sizes and the device handle change only while no
// capture thread runs. Failures in Start end in the one exception raised here.
[[noreturn]] void RaiseNoDriver() { throw EOleException("can not init video driver!", VideoCapError); }

bool IsCaptureNode(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability cap{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!ok)
        return false;
    // capabilities describes the whole physical device, device_caps this node alone. A camera's
    // metadata node would pass for a capture node if the first were used where the second is
    // filled in.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

} // namespace

TVxJingleVideoCap::TVxJingleVideoCap(std::string deviceFolder) : FDeviceFolder(std::move(deviceFolder)) {}

TVxJingleVideoCap::~TVxJingleVideoCap() { Stop(); }

std::vector<std::string> TVxJingleVideoCap::CaptureDevices(const std::string& deviceFolder)
{
    std::vector<std::pair<long, std::string>> nodes;
    std::error_code ec;
    // With the error code given, a folder that can't be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // At least one digit must follow "video", and the limit of 12 characters leaves at most 7
        // digits, so std::stol below can't overflow.
        if (name.rfind("video", 0) != 0 || name.size() == 5 ||
            !std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }) || name.size() > 12)
            continue;
        if (IsCaptureNode(entry.path().string()))
            nodes.emplace_back(std::stol(name.substr(5)), entry.path().string());
    }
    // Ordered by number, not by text: video2 comes before video10. An index counts capture nodes
    // only, so if video1 can't capture, index 1 is video2.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> out;
    for (auto& n : nodes)
        out.push_back(std::move(n.second));
    return out;
}

void TVxJingleVideoCap::SetImageSize(std::int32_t width, std::int32_t height) noexcept
{
    FImageWidth = width;
    FImageHeight = height;
}

void TVxJingleVideoCap::Start()
{
    // Checked before Stop, so a bad index raises while a capture already running goes on.
    const auto devices = CaptureDevices(FDeviceFolder);
    if (devices.empty() || FDriverID < 0 || std::size_t(FDriverID) >= devices.size())
        RaiseNoDriver();
    // Joins the old capture thread before the buffers and sizes it uses are replaced below.
    Stop();
    const int fd = v4l2_open(devices[std::size_t(FDriverID)].c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        RaiseNoDriver();
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(FImageWidth);
    format.fmt.pix.height = static_cast<std::uint32_t>(FImageHeight);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may change the requested values and still report success, so the answer itself is
    // checked. Pump copies width * 3 bytes out of each row, which a shorter bytesperline would not
    // hold.
    if (v4l2_ioctl(fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 ||
        format.fmt.pix.width == 0 || format.fmt.pix.height == 0 || format.fmt.pix.width > 4096 ||
        format.fmt.pix.height > 4096 || format.fmt.pix.bytesperline < format.fmt.pix.width * 3) {
        // FDevice does not hold this handle yet, so Stop would not close it.
        v4l2_close(fd);
        RaiseNoDriver();
    }
    FDevice = fd;
    FImageWidth = static_cast<std::int32_t>(format.fmt.pix.width);
    FImageHeight = static_cast<std::int32_t>(format.fmt.pix.height);
    FBytesPerLine = static_cast<std::int32_t>(format.fmt.pix.bytesperline);
    FCurrentBuffer.assign(std::size_t(FImageWidth) * std::size_t(FImageHeight) * 3, 0);
    FLatest.assign(FCurrentBuffer.size(), 0);
    FHasLatest = false;
    FStop = false;
    // Started last, because Pump reads the handle, the sizes and the stop flag set above.
    FThread = std::thread([this] { Pump(); });
}

void TVxJingleVideoCap::Stop()
{
    // Pump sees the flag after its poll of at most 100 ms. The device is closed only after the
    // join, since the thread still reads from it until then. A second call finds nothing to do.
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FDevice >= 0) {
        v4l2_close(FDevice);
        FDevice = -1;
    }
}

void TVxJingleVideoCap::Pump()
{
    // Holds rows with their padding: at a width of 162, a row has 486 picture bytes, while
    // bytesperline may be 488.
    std::vector<std::uint8_t> frame(std::size_t(FBytesPerLine) * std::size_t(FImageHeight));
    const std::size_t row = std::size_t(FImageWidth) * 3;
    while (!FStop) {
        pollfd p{FDevice, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // Read outside the lock, so ReadCurrentBuffer waits only for the row copies below.
        const ssize_t n = v4l2_read(FDevice, frame.data(), frame.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            MediaTrace("video capture ends: %s", std::strerror(errno));
            return;
        }
        if (std::size_t(n) < frame.size())
            continue; // a torn frame
        std::lock_guard lock(FLatestLock);
        for (std::int32_t y = 0; y < FImageHeight; ++y)
            std::memcpy(FLatest.data() + std::size_t(y) * row, frame.data() + std::size_t(y) * std::size_t(FBytesPerLine), row);
        FHasLatest = true;
    }
}

bool TVxJingleVideoCap::ReadCurrentBuffer()
{
    std::lock_guard lock(FLatestLock);
    // The flag is not cleared by reading, so true means that a frame exists, not that it is newer
    // than the last one.
    if (!FHasLatest)
        return false;
    std::memcpy(FCurrentBuffer.data(), FLatest.data(), std::min(FLatest.size(), FCurrentBuffer.size()));
    return true;
}

bool TVxJingleVideoCap::ShowFrame(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width,
                                  std::int32_t height, const std::uint8_t* frame, std::int32_t frameWidth,
                                  std::int32_t frameHeight)
{
    return StretchToPaintTarget(hdc, left, top, width, height, frame, frameWidth, frameHeight);
}

} // namespace vx
