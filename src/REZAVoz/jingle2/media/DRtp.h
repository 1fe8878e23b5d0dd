// The media packets of a call (an RTP header whose bytes carry their two 4-bit
// halves exchanged, then the payload) and the receive list that orders them
// and hands out whole buffers. A packet belongs to one thread at a time; the
// list locks itself on every operation.
#pragma once

#include "platform/sys/CriticalSection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vx {

inline constexpr std::size_t PacketHeadSize = 12;
inline constexpr std::size_t MaxPacketBufferSize = 10220;
// The largest media buffer the receiving side assembles.
inline constexpr std::size_t MaxMediaBufferSize = 102400;

inline constexpr std::uint8_t RtpPayloadAudio = 18; // G.729
inline constexpr std::uint8_t RtpPayloadVideo = 40; // MPEG-4

class TDRtpPacket {
public:
    // Version 2, no flags, no CSRCs, a zeroed payload of MaxPacketBufferSize bytes.
    TDRtpPacket();

    // Takes the payload; raises when it is longer than MaxPacketBufferSize.
    void WriteBuffer(const std::uint8_t* data, std::size_t size);
    // Appends the packet's wire form to the stream; returns the bytes written.
    std::size_t OutputBuffer(std::vector<std::uint8_t>& stream) const;
    // Reads one packet. False, leaving the fields undefined, for fewer than 12
    // bytes, a version other than 2, a CSRC list past the end or a payload
    // over MaxPacketBufferSize.
    bool PaserBuffer(const std::uint8_t* data, std::size_t length);

    const std::uint8_t* Buffer() const noexcept { return FBuffer.data(); }
    std::size_t BufferSize() const noexcept { return FBuffer.size(); }

    std::uint16_t FVersion = 2;
    std::uint8_t FPadding = 0;
    std::uint8_t FExtension = 0;
    std::uint8_t FCSRCCount = 0; // 0..15
    std::uint8_t FMarker = 0;
    std::uint8_t FPayloadType = 0; // 7 bits
    std::uint16_t FSequenceNumber = 0;
    std::uint32_t FTimeStamp = 0;
    std::uint32_t FSSRC = 0;
    std::array<std::uint32_t, 16> FCSRC{};

private:
    std::vector<std::uint8_t> FBuffer;
};

// Received packets of one session in sequence order across the wrap, oldest first.
class TDRtpPacketList {
public:
    // Bounds on what waits in the list, so a peer that never sends a marker
    // cannot make it grow without end.
    static constexpr std::size_t MaxPackets = 1024;
    static constexpr std::size_t MaxBytes = 2 * 1024 * 1024;
    // A packet at most this far before the oldest held (or, with none held,
    // at or before the last played) is late and refused, unless its time stamp
    // is newer than all held or played; one farther away is taken as the newest.
    static constexpr std::uint16_t LateWindow = 6000;

    TDRtpPacketList() = default;
    ~TDRtpPacketList() { Clear(); }
    TDRtpPacketList(const TDRtpPacketList&) = delete;
    TDRtpPacketList& operator=(const TDRtpPacketList&) = delete;

    // True when the list took the packet (the pointer is then empty); a
    // refused packet stays with the caller. When full, the oldest frame still
    // missing its marker is dropped to make room, and later packets of that
    // frame are refused. Whatever drops a packet drops its whole frame (the
    // packets of its time stamp), so no part of a frame plays as a whole one.
    bool PushPacket(std::unique_ptr<TDRtpPacket>& packet);
    bool HasBuffer();
    std::int32_t BufferCount();
    // Assembles the next complete buffer into dest (at most capacity bytes,
    // never more than MaxMediaBufferSize). False when none waits, when its
    // packets carry two time stamps (those taken are gone), or when it does
    // not fit (then it is dropped up to its marker).
    bool PopBuffer(std::uint8_t* dest, std::size_t capacity, std::size_t& size, std::uint8_t& payloadType,
                   std::uint32_t& timeStamp);
    // The oldest packet, or none.
    std::unique_ptr<TDRtpPacket> PopPacket();
    std::int32_t GetCount();
    // The sequence number of the packet at the index (tests and traces).
    std::uint16_t SequenceAt(std::size_t index);
    void Clear();

    // SSRC the list takes; 0 takes every one.
    std::uint32_t FSessionID = 0;

private:
    std::unique_ptr<TDRtpPacket> PopLocked();
    // Drops the oldest run of packets of one time stamp without a marker;
    // false when every frame held is complete. Under FLock.
    bool DropOldestIncompleteFrame();
    // Drops the oldest packets that lie half the number space or more behind
    // `seq`, which is about to become the newest. Under FLock.
    void DropPassedBy(std::uint16_t seq);
    // Drops every packet held with the time stamp and refuses later ones;
    // the number of packets dropped. Under FLock.
    std::size_t DropFrame(std::uint32_t stamp);
    // How far `a` comes after `b`, counting across the wrap.
    static std::uint16_t SeqDistance(std::uint16_t a, std::uint16_t b) noexcept
    {
        return static_cast<std::uint16_t>(a - b);
    }
    // Whether time stamp `a` comes after `b`, counting across the wrap.
    static bool StampAfter(std::uint32_t a, std::uint32_t b) noexcept
    {
        return static_cast<std::int32_t>(a - b) > 0;
    }

    CriticalSection FLock;
    std::deque<std::unique_ptr<TDRtpPacket>> FPackets;
    std::size_t FBytes = 0;
    std::int32_t FMarkerCount = 0;
    // The last packet handed out by PopBuffer, once one was.
    std::uint16_t FLastSequenceNumber = 0;
    std::uint32_t FLastTimeStamp = 0;
    bool FPlayed = false;
    std::optional<std::uint32_t> FDroppedStamp; // the time stamp of the frame dropped last
};

} // namespace vx
