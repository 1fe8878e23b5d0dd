// Receiving, playing, capturing, coding and sending a call's media, and the
// drawing members the host calls.
#include "REZAVoz/jingle2/media/VxJingleMediaThread.h"

#include "REZAVoz/jingle2/media/MediaTrace.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "VxCommon/VxFrameCommon.h"
#include "platform/com/Errors.h"
#include "platform/sys/Thread.h"
#include "platform/text/WideString.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace vx {
namespace {

// Carries a call's sound and pictures both ways on two threads. The send thread runs SendLoop,
// which reads the microphone and camera, encodes and splits the result into RTP packets; Run
// receives packets, reassembles them and hands each buffer to PlayMediaData for decoding.
// BeforeExectue has to come before Connected, which starts the send thread, and AfterExectue ends
// that thread before it frees what the thread uses. Three locks guard the shared state:
// FDeviceLock the sound objects, FLocalSync the camera and encoder, FRemoteSync the decoded
// picture. The drawing, photo and volume members take the same locks.
constexpr std::size_t PcmBufferSize = 16000;
constexpr std::size_t AudioChunk = 800;          // 50 ms gathered before sending
constexpr std::size_t MaxAudioBuffer = 1000;     // G.729 bytes played at once
constexpr std::uint32_t ShownFor = 2000;         // a frame older than this is not drawn
constexpr std::int32_t CameraWidth = 320;
constexpr std::int32_t CameraHeight = 240;
// Room for the largest picture of the decoder, so the buffers need not grow when the peer changes
// its size.
constexpr std::size_t RemoteBufferSize = std::size_t(XVidMaxWidth) * XVidMaxHeight * 3;

// Cut to 32 bits, the count wraps after about 49.7 days. Callers subtract unsigned values, which
// stays right across the wrap: from 4294967290 to 10 is 16 ms.
std::uint32_t SteadyTick()
{
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void Sleep1() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// A top-down BGR picture as a bitmap picture.
ComPtr<TVxPicture> MakePhoto(const std::uint8_t* bgr, std::int32_t width, std::int32_t height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = bgr + std::size_t(y) * width * 3;
        // Rows are fetched one by one because QImage pads them to 4 bytes; the loop below swaps
        // blue and red.
        std::uint8_t* d = image.scanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
            d[x * 3] = s[x * 3 + 2];
            d[x * 3 + 1] = s[x * 3 + 1];
            d[x * 3 + 2] = s[x * 3];
        }
    }
    return MakeCom<TVxPicture>(image, VxptBmp);
}

} // namespace

// The send thread: captures, encodes and sends until terminated.
class TVxJingleMediaThread::TVxJingleSendThread final : public Thread {
public:
    // Keeps a reference only, so the owner has to wait for this thread before it goes away;
    // AfterExectue and the destructor both do.
    explicit TVxJingleSendThread(TVxJingleMediaThread& owner) : FJingleThread(owner) {}

protected:
    void Execute() override
    {
        try {
            FJingleThread.SendLoop([this] { return Terminated(); });
        } catch (const std::exception& e) {
            // The receiving side keeps running.
            MediaTrace("send thread terminate: %s", e.what());
        }
    }

private:
    TVxJingleMediaThread& FJingleThread;
};

// Bilinear scaling of a BGR picture in 16.16 fixed point. Mind the order of the parameters: the
// target's height comes before its width. dst must hold dstWidth * dstHeight * 3 bytes and must
// not overlap src.
void SmoothResize(const std::uint8_t* src, std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t dstHeight,
                  std::int32_t dstWidth, std::uint8_t* dst)
{
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        std::memcpy(dst, src, std::size_t(srcWidth) * srcHeight * 3);
        return;
    }
    // Positions run over srcWidth - 1 intervals, so the right neighbour stays inside the row: from
    // 320 to 160 the step is 319 * 65536 / 160 = 130662, and the last x = 159 lands at 317.006,
    // between columns 317 and 318.
    const std::int64_t xStep = std::int64_t(srcWidth - 1) * 65536 / dstWidth;
    const std::int64_t yStep = std::int64_t(srcHeight - 1) * 65536 / dstHeight;
    const std::size_t srcRow = std::size_t(srcWidth) * 3;
    std::int64_t fy = 0;
    for (std::int32_t y = 0; y < dstHeight; ++y, fy += yStep) {
        const std::int64_t sy = fy >> 16;
        const std::uint8_t* row1 = src + std::size_t(sy) * srcRow;
        // As the step rounds down, this case arises only for a source one row high; sx2 below does
        // the same for a single column.
        const std::uint8_t* row2 = sy + 1 < srcHeight ? row1 + srcRow : row1; // the last row twice
        // The two row weights add up to 65537, not 65536. White on all four pixels gives 255 *
        // 65537 = 16711935, which the shift by 16 brings back to 255.
        const std::int64_t wy2 = (fy & 0xFFFF) + 1;
        const std::int64_t wy1 = 65536 - (fy & 0xFFFF);
        std::uint8_t* out = dst + std::size_t(y) * dstWidth * 3;
        std::int64_t fx = 0;
        for (std::int32_t x = 0; x < dstWidth; ++x, fx += xStep) {
            const std::int64_t sx = fx >> 16;
            const std::int64_t sx2 = sx + 1 < srcWidth ? sx + 1 : sx;
            const std::int64_t f = fx & 0xFFFF;
            // The second weight is the remainder of the first, so rounding in the division loses
            // nothing of the row's share.
            const std::int64_t w12 = wy1 * f / 65536, w11 = wy1 - w12;
            const std::int64_t w22 = wy2 * f / 65536, w21 = wy2 - w22;
            for (int c = 0; c < 3; ++c) {
                const std::int64_t v = row1[sx * 3 + c] * w11 + row1[sx2 * 3 + c] * w12 + row2[sx * 3 + c] * w21 +
                                       row2[sx2 * 3 + c] * w22;
                out[x * 3 + c] = static_cast<std::uint8_t>(std::min<std::int64_t>(v >> 16, 255));
            }
        }
    }
}

TVxJingleMediaThread::TVxJingleMediaThread(IVxMediaTransport& transport, TVxMediaDevices devices)
    : FTransport(transport), FDevices(std::move(devices))
{
    // Sound system and clock get defaults here; an empty camera factory is left as it is, and
    // OpenCamera then takes the V4L2 camera.
    if (!FDevices.sound)
        FDevices.sound = DefaultSoundSystem();
    if (!FDevices.tickCount)
        FDevices.tickCount = SteadyTick;
}

TVxJingleMediaThread::~TVxJingleMediaThread()
{
    // The send thread works on this object's members, so it has to end before they are destroyed,
    // even if AfterExectue did not run.
    if (FSendThread) {
        FSendThread->Terminate();
        FSendThread->WaitFor();
    }
}

std::uint32_t TVxJingleMediaThread::Tick() const { return FDevices.tickCount(); }

// Makes what Run and SendRtpBuffer use without checking: the packet list, the send packet and the
// receive buffers.
void TVxJingleMediaThread::BeforeExectue()
{
    FLastNum = 0;
    FSendPacket = std::make_unique<TDRtpPacket>();
    FPacketList = std::make_unique<TDRtpPacketList>();
    FRecvBuffer.assign(MaxMediaBufferSize, 0);
    FMediaBuffer.assign(MaxMediaBufferSize, 0);
}

void TVxJingleMediaThread::Connected()
{
    // Only the first call sets up the media; a repeated one must not replace buffers and codecs
    // that the send thread is using.
    if (FConnected.exchange(true))
        return;
    FPCMBufferSize = 0;
    // The start tick also serves as the SSRC of the packets sent. With the video timer set to now,
    // the first picture waits for one full interval.
    FRtpSessionID = FVideoTimer = Tick();
    // One codec object for each direction: the send thread encodes while the receiving side
    // decodes, and G.729 carries state from frame to frame.
    FSendCodec = std::make_unique<G729Codec>();
    FRecvCodec = std::make_unique<G729Codec>();
    FPCMBuffer.assign(PcmBufferSize, 0);
    // G.729 turns 16 bytes of this PCM into one, so 16000 bytes need 1000.
    FAudioFrames.assign(PcmBufferSize / 16, 0);
    FPlayPCM.assign(PcmBufferSize, 0);
    {
        // The devices are opened without FDeviceLock and moved in under it, so volume calls don't
        // wait for a slow device. Objects that failed to open are stored too; they read 0 bytes
        // and ignore writes.
        auto capture = std::make_unique<TVxDxSoundCapture>(FDevices.sound);
        capture->SetDriverID(WideToUtf8(
            GetConfigString(u"jingle\\media\\driver\\audioin", u"{00000000-0000-0000-0000-000000000000}")));
        // One second at 16000 bytes per second. The length has to be set before Start, which
        // passes it to the sound system.
        capture->SetBufferLength(16000);
        const bool captureOpen = capture->Start();
        if (!captureOpen)
            MediaTrace("can not open the sound capture device");
        auto play = std::make_unique<TVxDxSoundPlay>(FDevices.sound);
        play->SetBufferLength(16000);
        play->SetDriverID(WideToUtf8(
            GetConfigString(u"jingle\\media\\driver\\audioout", u"{00000000-0000-0000-0000-000000000000}")));
        const bool playOpen = play->Start();
        if (!playOpen)
            MediaTrace("can not open the sound playback device");
        // The call goes on without sound: the user is told why it is silent.
        if (!captureOpen || !playOpen)
            FTransport.FireWarning(JINGLE_WARNING_NO_AUDIO_DEVICE);
        // Set only when both directions failed; a single missing device gives the warning alone.
        FSoundless = !captureOpen && !playOpen;
        std::lock_guard lock(FDeviceLock);
        FSoundCapture = std::move(capture);
        FSoundPlay = std::move(play);
    }
    if (FTransport.PeerHasVideo()) {
        std::lock_guard lock(FRemoteSync);
        FVideoRemoteBuffer.assign(RemoteBufferSize, 0);
        FVideoRemoteTempBuffer.assign(RemoteBufferSize, 0);
        FXvidDeCoder = std::make_unique<TXVidDeCoder>();
    }
    if (FTransport.OwnHasVideo())
        FTransport.RunOnMainThread([this] { OpenCamera(); });
    // Started last, because SendLoop uses the codecs and buffers made above. The camera may still
    // be absent; SendVideoBuffer checks for it on each pass.
    FSendThread = Thread::Create<TVxJingleSendThread>(*this);
    FSendThread->Start();
}

// An exception does not leave this method: the peer side and the sound go on, and FVideoCap stays
// empty, so no picture is sent.
void TVxJingleMediaThread::OpenCamera()
{
    std::unique_ptr<IVxVideoCapture> cam;
    try {
        if (FDevices.camera) {
            cam = FDevices.camera();
        } else {
            auto v4l2 = std::make_unique<TVxJingleVideoCap>();
            v4l2->SetImageSize(CameraWidth, CameraHeight);
            v4l2->SetDriverID(GetConfigInt(u"jingle\\media\\driver\\Camara", 0));
            cam = std::move(v4l2);
        }
        if (!cam)
            throw EOleException("can not init video driver!", VideoCapError);
        // Started before the lock is taken, so drawing isn't held up. The size is asked for
        // afterwards because Start may replace the requested one with what the camera delivers.
        cam->Start();
        std::lock_guard lock(FLocalSync);
        const std::size_t frame = std::size_t(cam->ImageWidth()) * std::size_t(cam->ImageHeight()) * 3;
        FVideoLocalEncodeBuffer.assign(frame, 0);
        FVideoLocalTempBuffer.assign(frame, 0);
        FVideoCap = std::move(cam);
    } catch (const std::exception& e) {
        // The camera is released before the warning goes out.
        cam.reset();
        FTransport.FireWarning(VideoCapError);
        MediaTrace("init video capture faild！ %s", e.what());
    }
}

void TVxJingleMediaThread::AdjustNetWork(std::int32_t speedClass)
{
    struct Setting {
        std::uint32_t interval;
        std::int32_t width, height;
    };
    static constexpr Setting settings[] = {
        {1000, 120, 90}, {800, 160, 120}, {400, 320, 240}, {200, 320, 240}, {100, 320, 240}};
    // The class is used as index + 1 into the table, so anything outside the range has to be
    // refused first. Class 1 gives a picture every 1000 ms at 120 x 90, class 5 every 100 ms at
    // 320 x 240.
    if (speedClass < MediaSpeedVerySlow || speedClass > MediaSpeedVeryFast)
        throw EOleException("unknown network speed", E_FAIL);
    // Without a peer that takes video no encoder is made, and SendVideoBuffer sends nothing while
    // there is none.
    if (!FTransport.PeerHasVideo())
        return;
    const Setting& s = settings[speedClass - 1];
    std::lock_guard lock(FLocalSync);
    FVideoInternal = s.interval;
    // The encoder's size is fixed when it is made, so a new class needs a new one. The old one is
    // freed first; if making the new one throws, sending pauses instead of using a stale size.
    FXvidEnCoder.reset();
    FXvidEnCoder = std::make_unique<TXVidEnCoder>(s.width, etAdvance, s.height);
    const std::size_t frame = std::size_t(s.width) * std::size_t(s.height) * 3;
    // Grown but not shrunk here: 320 x 240 needs 230400 bytes, and a later, smaller class fits in
    // the same memory.
    if (FVideoLocalTempBuffer.size() < frame)
        FVideoLocalTempBuffer.assign(frame, 0);
    if (FVideoLocalEncodeBuffer.size() < frame)
        FVideoLocalEncodeBuffer.assign(frame, 0);
}

void TVxJingleMediaThread::SendLoop(const std::function<bool()>& terminated)
{
    std::uint32_t startTime = Tick();
    // Has to finish before FTested is set, because Run starts to take messages off the connection
    // as soon as it sees the flag.
    FTransport.TestNetwork();
    FTested = true;
    while (!terminated()) {
        SendAudioData();
        if (FTransport.OwnHasVideo())
            SendVideoBuffer();
        Sleep1();
        if (Tick() - startTime > 15000) {
            FTransport.CheckNetWork();
            // Taken again after the check, so the 15 seconds run from its end and a slow check is
            // not followed at once by the next.
            startTime = Tick();
        }
    }
}

void TVxJingleMediaThread::SendAudioData()
{
    {
        // New sound is appended behind what the last pass left, and only the free space is asked
        // for. The lock covers the read alone, not the coding and sending.
        std::lock_guard lock(FDeviceLock);
        if (FSoundCapture)
            FPCMBufferSize += FSoundCapture->ReadBuffer(FPCMBuffer.data() + FPCMBufferSize,
                                                        static_cast<std::uint32_t>(PcmBufferSize - FPCMBufferSize));
    }
    if (FPCMBufferSize <= AudioChunk)
        return;
    if (FMuteOutgoing) {
        // One byte stands for silence: PlayMediaData tests for this size before it checks for
        // whole G.729 frames. The captured sound is dropped, so nothing said while muted goes out
        // later.
        SendRtpBuffer(FPCMBuffer.data(), 1, RtpPayloadAudio);
        FPCMBufferSize = 0;
        return;
    }
    // Rounded down to whole codec blocks; the remainder stays in the buffer for the next pass.
    const std::size_t blocks = FPCMBufferSize / G729PcmBlock * G729PcmBlock;
    const std::size_t coded = FSendCodec->G729Encoder(FPCMBuffer.data(), blocks, FAudioFrames.data());
    // On failure the captured bytes stay and are coded again on the next pass. Once the buffer is
    // full, ReadBuffer is asked for 0 bytes until a send succeeds.
    if (!SendRtpBuffer(FAudioFrames.data(), coded, RtpPayloadAudio)) {
        MediaTrace("send audio data faild!");
        return;
    }
    // The source and target may overlap, which memcpy would not allow.
    std::memmove(FPCMBuffer.data(), FPCMBuffer.data() + blocks, FPCMBufferSize - blocks);
    FPCMBufferSize -= blocks;
}

void TVxJingleMediaThread::SendVideoBuffer()
{
    TXVIDFrame frame;
    {
        std::lock_guard lock(FLocalSync);
        // The encoder is missing until AdjustNetWork has run for a peer with video, and the camera
        // if it could not be opened.
        if (!FVideoCap || FStopOutgoing || !FXvidEnCoder || Tick() - FVideoTimer < FVideoInternal)
            return;
        // The timer is untouched here, so the next pass tries again without waiting for another
        // interval.
        if (!FVideoCap->ReadCurrentBuffer())
            return;
        FVideoTimer = Tick();
        // Also tells DrawLocalVideo that the own picture is live. The longest interval, 1000 ms,
        // lies within the 2000 ms of ShownFor, so the preview doesn't blink at the slowest class.
        FLocalIdleTime = FVideoTimer;
        const std::int32_t w = FXvidEnCoder->ImageWidth(), h = FXvidEnCoder->ImageHeight();
        const std::uint8_t* input = FVideoCap->CurrentBuffer();
        if (FVideoCap->ImageWidth() != w || FVideoCap->ImageHeight() != h) {
            // The target's height goes before its width here, as SmoothResize expects.
            SmoothResize(input, FVideoCap->ImageWidth(), FVideoCap->ImageHeight(), h, w, FVideoLocalTempBuffer.data());
            input = FVideoLocalTempBuffer.data();
        }
        frame = FXvidEnCoder->Encode(input, FVideoLocalEncodeBuffer.data(), FVideoLocalEncodeBuffer.size());
    }
    // Checked outside FLocalSync, as is the sending below, so a slow network doesn't hold up the
    // drawing of the own picture.
    if (frame.FrameType != ftIntra && frame.FrameType != ftPredicted) {
        MediaTrace("only send I frame and P frame");
        return;
    }
    if (!SendRtpBuffer(FVideoLocalEncodeBuffer.data(), frame.OutSize, RtpPayloadVideo))
        MediaTrace("send video buffer faild because timeout!");
}

// Splits one coded buffer into packets with a common time stamp. The marker is set on the last one
// only, so a buffer of two and a half chunks gives the markers 0, 0, 1. An empty buffer sends
// nothing and returns true.
bool TVxJingleMediaThread::SendRtpBuffer(const std::uint8_t* bytes, std::size_t size, std::uint8_t payloadType)
{
    const std::uint32_t stamp = Tick();
    std::size_t offset = 0;
    while (offset < size) {
        // Audio and video share this one sequence, and the first packet has number 1. The packet
        // field keeps the low 16 bits, so 65535 is followed by 0.
        ++FLastNum;
        const std::size_t chunk = std::min(MaxPacketBufferSize, size - offset);
        TDRtpPacket& p = *FSendPacket;
        p.FCSRCCount = 0;
        p.FMarker = offset + chunk == size ? 1 : 0;
        p.FPayloadType = payloadType;
        p.FSequenceNumber = static_cast<std::uint16_t>(FLastNum);
        p.FSSRC = FRtpSessionID;
        p.FTimeStamp = stamp;
        p.WriteBuffer(bytes + offset, chunk);
        FStream.clear();
        p.OutputBuffer(FStream);
        // Packets of this buffer already sent are not taken back, and the numbers used are not
        // given out again.
        if (!FTransport.HasCandidate())
            return false;
        bool sent = false;
        // Two tries with a pause of 1 ms between them; after the second failure the rest of the
        // buffer is given up, as the packets still to come could not complete it.
        for (int attempt = 1; attempt <= 2 && !sent; ++attempt) {
            sent = FTransport.UDTSend(FStream.data(), static_cast<std::int32_t>(FStream.size())) > 0;
            if (!sent) {
                MediaTrace("send rtp packet faild! (%d) time", attempt);
                if (attempt == 1)
                    Sleep1();
            }
        }
        if (!sent) {
            MediaTrace("some packet can not send to, drop this buffer");
            return false;
        }
        offset += chunk;
    }
    return true;
}

void TVxJingleMediaThread::Run()
{
    // The network test owns the connection's first messages.
    if (!FTested) {
        Sleep1();
        return;
    }
    // Returns early when nothing has come, so a single pass stays short.
    if (!FTransport.WaitForData(1))
        return;
    const std::int32_t n = FTransport.UDTRecv(FRecvBuffer.data(), static_cast<std::int32_t>(FRecvBuffer.size()));
    if (n <= 0)
        return;
    auto packet = std::make_unique<TDRtpPacket>();
    if (!packet->PaserBuffer(FRecvBuffer.data(), std::size_t(n)))
        return;
    FPacketList->PushPacket(packet);
    // One packet may complete no buffer or more than one, so everything that is ready is taken
    // before the next receive. A buffer that can't be put together is dropped and the loop goes
    // on.
    while (FPacketList->HasBuffer()) {
        std::size_t size = 0;
        std::uint8_t type = 0;
        std::uint32_t stamp = 0;
        if (FPacketList->PopBuffer(FMediaBuffer.data(), FMediaBuffer.size(), size, type, stamp))
            PlayMediaData(type, FMediaBuffer.data(), size);
        else
            MediaTrace("found invalid media data, drop it");
    }
}

void TVxJingleMediaThread::PlayMediaData(std::uint8_t payloadType, const std::uint8_t* bytes, std::size_t size)
{
    if (payloadType == RtpPayloadAudio) {
        std::size_t pcm = 0;
        if (size == 1 || FMuteIncoming) {
            // Muting replaces the sound by zeros instead of skipping the write, so the loudspeaker
            // gets silence rather than old ring contents.
            std::fill_n(FPlayPCM.begin(), PcmBufferSize, 0);
            pcm = PcmBufferSize;
        } else if (size % G729FrameSize != 0) {
            MediaTrace("Audio frame size is not valid, drop it!");
            return;
        } else if (size > MaxAudioBuffer) {
            return;
        } else {
            // At most 1000 bytes arrive here, which decode to 16000 bytes and just fill FPlayPCM.
            pcm = FRecvCodec->G729Decoder(bytes, size, FPlayPCM.data());
        }
        std::lock_guard lock(FDeviceLock);
        if (FSoundPlay)
            FSoundPlay->WriteBuffer(FPlayPCM.data(), static_cast<std::uint32_t>(pcm));
    } else if (payloadType == RtpPayloadVideo) {
        if (FStopIncoming || !FXvidDeCoder)
            return;
        try {
            // Decoded into the temporary buffer without the lock, so DrawRemoteVideo shows the
            // last whole picture meanwhile and waits only for the copy.
            const TXVIDFrameType type =
                FXvidDeCoder->Decode(bytes, size, FVideoRemoteTempBuffer.data(), FVideoRemoteTempBuffer.size());
            // No picture came out, so the shown one and its time stay as they are.
            if (type == ftNone)
                return;
            std::lock_guard lock(FRemoteSync);
            FRemoteWidth = FXvidDeCoder->ImageWidth();
            FRemoteHeight = FXvidDeCoder->ImageHeight();
            std::memcpy(FVideoRemoteBuffer.data(), FVideoRemoteTempBuffer.data(),
                        std::size_t(FRemoteWidth) * std::size_t(FRemoteHeight) * 3);
            FRemoteIdleTime = Tick();
        } catch (const std::exception& e) {
            // A frame that can't be decoded costs only itself; the receiving loop goes on with the
            // next one.
            MediaTrace("video Decode error %s", e.what());
        }
    }
}

void TVxJingleMediaThread::AfterExectue()
{
    // Ended first: the send thread uses the capture device, the encoder and the send packet that
    // are freed below.
    if (FSendThread) {
        FSendThread->Terminate();
        FSendThread->WaitFor();
        FSendThread.reset();
    }
    {
        std::lock_guard lock(FDeviceLock);
        FSoundCapture.reset();
        FSoundPlay.reset();
    }
    std::unique_ptr<IVxVideoCapture> cam;
    {
        std::lock_guard lock(FLocalSync);
        // Only moved out under the lock. Destroying the V4L2 camera joins its capture thread,
        // which may take up to 100 ms, and drawing shouldn't wait for that.
        cam = std::move(FVideoCap);
        FXvidEnCoder.reset();
    }
    // The camera is freed on the main thread, where it was opened. The lambda refers to the local
    // variable, so it has to run before this method returns.
    if (cam)
        FTransport.RunOnMainThread([&cam] { cam.reset(); });
    {
        std::lock_guard lock(FRemoteSync);
        FXvidDeCoder.reset();
        // A width of 0 means that there is no remote picture; DrawRemoteVideo and TakeRemotePhoto
        // test it.
        FRemoteWidth = FRemoteHeight = 0;
    }
    FPacketList.reset();
    FSendPacket.reset();
}

std::int32_t TVxJingleMediaThread::SpeakerVolume()
{
    // The lock keeps the object alive during the call, as Connected and AfterExectue replace the
    // pointer on another thread.
    std::lock_guard lock(FDeviceLock);
    return FSoundPlay ? FSoundPlay->Volume() : 0;
}

void TVxJingleMediaThread::SetSpeakerVolume(std::int32_t value)
{
    std::lock_guard lock(FDeviceLock);
    if (FSoundPlay)
        FSoundPlay->SetVolume(value);
}

std::int32_t TVxJingleMediaThread::MicVolume()
{
    std::lock_guard lock(FDeviceLock);
    return FSoundCapture ? FSoundCapture->Volume() : 0;
}

void TVxJingleMediaThread::SetMicVolume(std::int32_t value)
{
    std::lock_guard lock(FDeviceLock);
    if (FSoundCapture)
        FSoundCapture->SetVolume(value);
}

void TVxJingleMediaThread::VideoSetting()
{
    std::lock_guard lock(FLocalSync);
    if (FVideoCap)
        FVideoCap->VideoSetting();
}

bool TVxJingleMediaThread::DrawLocalVideo(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width,
                                          std::int32_t height)
{
    std::lock_guard lock(FLocalSync);
    // The time comes from SendVideoBuffer, so the own picture vanishes about 2 seconds after
    // outgoing video stops, even though the camera still runs. 0 means that no frame was taken
    // yet.
    if (!FVideoCap || FLocalIdleTime == 0 || Tick() - FLocalIdleTime > ShownFor)
        return false;
    // The result doesn't matter: without a frame to copy, the buffer's last contents are drawn.
    // The lock is held while drawing because SendVideoBuffer refills the same buffer.
    FVideoCap->ReadCurrentBuffer();
    return TVxJingleVideoCap::ShowFrame(hdc, left, top, width, height, FVideoCap->CurrentBuffer(),
                                        FVideoCap->ImageWidth(), FVideoCap->ImageHeight());
}

bool TVxJingleMediaThread::DrawRemoteVideo(std::int64_t hdc, std::int32_t left, std::int32_t top, std::int32_t width,
                                           std::int32_t height)
{
    std::lock_guard lock(FRemoteSync);
    // When the peer's pictures stop, the last one is drawn for 2 more seconds, then false is
    // returned.
    if (FRemoteWidth == 0 || FRemoteIdleTime == 0 || Tick() - FRemoteIdleTime > ShownFor)
        return false;
    return TVxJingleVideoCap::ShowFrame(hdc, left, top, width, height, FVideoRemoteBuffer.data(), FRemoteWidth,
                                        FRemoteHeight);
}

ComPtr<TVxPicture> TVxJingleMediaThread::TakeLocalPhoto()
{
    std::lock_guard lock(FLocalSync);
    // Takes the camera's own size, not the encoder's, and works while outgoing video is stopped,
    // since the age of the preview isn't tested.
    if (!FVideoCap || !FVideoCap->ReadCurrentBuffer())
        return nullptr;
    return MakePhoto(FVideoCap->CurrentBuffer(), FVideoCap->ImageWidth(), FVideoCap->ImageHeight());
}

ComPtr<TVxPicture> TVxJingleMediaThread::TakeRemotePhoto()
{
    std::lock_guard lock(FRemoteSync);
    // Age isn't tested here either: the last decoded picture can still be taken after
    // DrawRemoteVideo has ceased to show it.
    if (FRemoteWidth == 0)
        return nullptr;
    return MakePhoto(FVideoRemoteBuffer.data(), FRemoteWidth, FRemoteHeight);
}

} // namespace vx
