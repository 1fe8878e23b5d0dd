// Packet wire form and the receive list's ordering and assembly rules.
#include "REZAVoz/jingle2/media/DRtp.h"

#include "REZAVoz/jingle2/media/MediaTrace.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vx {
namespace {

// Old peers store every header byte with its high and low halves traded.
constexpr std::uint8_t Swap(std::uint8_t b) { return static_cast<std::uint8_t>((b << 4) | (b >> 4)); }

void Put(std::vector<std::uint8_t>& out, std::uint8_t b) { out.push_back(Swap(b)); }

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    Put(out, static_cast<std::uint8_t>(v >> 8));
    Put(out, static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, static_cast<std::uint16_t>(v >> 16));
    Put16(out, static_cast<std::uint16_t>(v));
}

std::uint32_t Get32(const std::uint8_t* p)
{
    return (std::uint32_t{Swap(p[0])} << 24) | (std::uint32_t{Swap(p[1])} << 16) | (std::uint32_t{Swap(p[2])} << 8) |
           std::uint32_t{Swap(p[3])};
}

} // namespace

TDRtpPacket::TDRtpPacket() : FBuffer(MaxPacketBufferSize) {}

void TDRtpPacket::WriteBuffer(const std::uint8_t* data, std::size_t size)
{
    if (size > MaxPacketBufferSize)
        throw std::length_error("rtp payload too large");
    FBuffer.assign(data, data + size);
}

std::size_t TDRtpPacket::OutputBuffer(std::vector<std::uint8_t>& stream) const
{
    const std::size_t start = stream.size();
    const std::uint8_t count = FCSRCCount & 0x0F;
    Put(stream, static_cast<std::uint8_t>(((FVersion & 3) << 6) | ((FPadding & 1) << 5) | ((FExtension & 1) << 4) | count));
    Put(stream, static_cast<std::uint8_t>(((FMarker & 1) << 7) | (FPayloadType & 0x7F)));
    Put16(stream, FSequenceNumber);
    Put32(stream, FTimeStamp);
    Put32(stream, FSSRC);
    for (std::uint8_t i = 0; i < count; ++i)
        Put32(stream, FCSRC[i]);
    stream.insert(stream.end(), FBuffer.begin(), FBuffer.end());
    return stream.size() - start;
}

bool TDRtpPacket::PaserBuffer(const std::uint8_t* data, std::size_t length)
{
    if (length < PacketHeadSize)
        return false;
    const std::uint8_t b0 = Swap(data[0]);
    if ((b0 >> 6) != 2)
        return false;
    const std::uint8_t count = b0 & 0x0F;
    const std::size_t head = PacketHeadSize + 4u * count;
    if (head > length || length - head > MaxPacketBufferSize)
        return false;
    const std::uint8_t b1 = Swap(data[1]);
    FVersion = 2;
    FPadding = (b0 >> 5) & 1;
    FExtension = (b0 >> 4) & 1;
    FCSRCCount = count;
    FMarker = b1 >> 7;
    FPayloadType = b1 & 0x7F;
    FSequenceNumber = static_cast<std::uint16_t>((Swap(data[2]) << 8) | Swap(data[3]));
    FTimeStamp = Get32(data + 4);
    FSSRC = Get32(data + 8);
    FCSRC.fill(0);
    for (std::uint8_t i = 0; i < count; ++i)
        FCSRC[i] = Get32(data + PacketHeadSize + 4u * i);
    FBuffer.assign(data + head, data + length);
    return true;
}

bool TDRtpPacketList::PushPacket(std::unique_ptr<TDRtpPacket>& packet)
{
    if (!packet)
        return false;
    if (FSessionID != 0 && packet->FSSRC != FSessionID)
        return false;
    std::lock_guard lock(FLock);
    if (FDroppedStamp && packet->FTimeStamp == *FDroppedStamp) {
        MediaTrace("drop packet %d of a dropped frame", packet->FSequenceNumber);
        return false;
    }
    // A full list makes room by dropping its oldest frame still missing its
    // marker: refusing everything instead would refuse the markers too, and
    // nothing would drain again.
    while (FPackets.size() >= MaxPackets || FBytes + packet->BufferSize() > MaxBytes) {
        if (!DropOldestIncompleteFrame()) {
            MediaTrace("drop packet %d, receive list full", packet->FSequenceNumber);
            return false;
        }
        if (packet->FTimeStamp == *FDroppedStamp)
            return false; // its own frame went
    }
    const std::uint16_t seq = packet->FSequenceNumber;
    const std::uint32_t stamp = packet->FTimeStamp;
    const std::size_t bytes = packet->BufferSize();
    const bool marker = packet->FMarker != 0;
    // Sequence numbers are compared in 16-bit wrap-around arithmetic, as real-time
    // transports do: 0 follows 65535. Everything held lies within half the
    // number space behind the newest packet. A packet shortly before what is
    // held (or, with nothing held, before what was played last) is late or a
    // duplicate, unless its time stamp is newer than all of it: then the
    // sender's numbering went back, and what follows is taken.
    if (FPackets.empty()) {
        if (FPlayed && SeqDistance(FLastSequenceNumber, seq) < LateWindow &&
            !StampAfter(stamp, FLastTimeStamp)) {
            MediaTrace("drop late packet %d, %d played", seq, FLastSequenceNumber);
            return false;
        }
        FPackets.push_back(std::move(packet));
    } else {
        const std::uint16_t oldest = FPackets.front()->FSequenceNumber;
        const std::uint16_t span = SeqDistance(FPackets.back()->FSequenceNumber, oldest);
        const std::uint16_t offset = SeqDistance(seq, oldest);
        if (offset == 0)
            return false; // the oldest again
        if (offset > span) {
            // Outside what is held: shortly before the oldest it is late, else it is the newest.
            if (SeqDistance(oldest, seq) < LateWindow) {
                if (!StampAfter(stamp, FPackets.back()->FTimeStamp)) {
                    MediaTrace("drop late packet %d < %d", seq, oldest);
                    // What is held of its frame would play as a whole frame without it.
                    DropFrame(stamp);
                    return false;
                }
                MediaTrace("sequence number went back from %d to %d", oldest, seq);
                while (!FPackets.empty())
                    DropFrame(FPackets.front()->FTimeStamp);
            } else {
                DropPassedBy(seq);
            }
            if (FDroppedStamp && stamp == *FDroppedStamp)
                return false; // its own frame went
            FPackets.push_back(std::move(packet));
        } else {
            // After the newest packet held before it.
            auto at = FPackets.end();
            while (at != FPackets.begin() && SeqDistance((*(at - 1))->FSequenceNumber, oldest) >= offset) {
                if ((*(at - 1))->FSequenceNumber == seq)
                    return false;
                --at;
            }
            FPackets.insert(at, std::move(packet));
        }
    }
    FBytes += bytes;
    if (marker)
        ++FMarkerCount;
    return true;
}

void TDRtpPacketList::DropPassedBy(std::uint16_t seq)
{
    // Packets half the number space or more behind `seq` would compare as newer
    // than it: the wrap has passed them, and no marker can complete them any
    // more. Their frames go whole, so that no part of one plays as a frame.
    std::size_t dropped = 0;
    while (!FPackets.empty() && SeqDistance(seq, FPackets.front()->FSequenceNumber) >= 0x8000)
        dropped += DropFrame(FPackets.front()->FTimeStamp);
    if (dropped != 0)
        MediaTrace("drop %d packets the sequence number passed", int(dropped));
}

std::size_t TDRtpPacketList::DropFrame(std::uint32_t stamp)
{
    const std::size_t before = FPackets.size();
    std::erase_if(FPackets, [&](const std::unique_ptr<TDRtpPacket>& p) {
        if (p->FTimeStamp != stamp)
            return false;
        FBytes -= p->BufferSize();
        if (p->FMarker)
            --FMarkerCount;
        return true;
    });
    FDroppedStamp = stamp;
    return before - FPackets.size();
}

bool TDRtpPacketList::DropOldestIncompleteFrame()
{
    auto begin = FPackets.begin();
    while (begin != FPackets.end()) {
        const std::uint32_t stamp = (*begin)->FTimeStamp;
        auto last = begin;
        bool complete = false;
        while (last != FPackets.end() && (*last)->FTimeStamp == stamp && !complete)
            complete = (*last++)->FMarker != 0;
        if (!complete) {
            for (auto it = begin; it != last; ++it)
                FBytes -= (*it)->BufferSize();
            MediaTrace("drop incomplete frame of %d packets, receive list full", int(last - begin));
            FPackets.erase(begin, last);
            FDroppedStamp = stamp;
            return true;
        }
        begin = last;
    }
    return false;
}

bool TDRtpPacketList::HasBuffer() { return BufferCount() > 0; }

std::int32_t TDRtpPacketList::BufferCount()
{
    std::lock_guard lock(FLock);
    return FMarkerCount;
}

std::unique_ptr<TDRtpPacket> TDRtpPacketList::PopLocked()
{
    if (FPackets.empty())
        return nullptr;
    auto p = std::move(FPackets.front());
    FPackets.pop_front();
    FBytes -= p->BufferSize();
    if (p->FMarker)
        --FMarkerCount;
    return p;
}

bool TDRtpPacketList::PopBuffer(std::uint8_t* dest, std::size_t capacity, std::size_t& size,
                                std::uint8_t& payloadType, std::uint32_t& timeStamp)
{
    size = 0;
    timeStamp = 0;
    if (!HasBuffer())
        return false;
    if (capacity > MaxMediaBufferSize)
        capacity = MaxMediaBufferSize;
    bool overflow = false;
    for (;;) {
        std::unique_ptr<TDRtpPacket> p;
        {
            std::lock_guard lock(FLock);
            if (FPackets.empty())
                return false;
            if (timeStamp != 0 && FPackets.front()->FTimeStamp != timeStamp)
                return false;
            p = PopLocked();
            const std::uint16_t step = SeqDistance(p->FSequenceNumber, FLastSequenceNumber);
            if (FPlayed && step > 1 && step < 0x8000)
                MediaTrace("lost %d packet", int(step));
            FLastSequenceNumber = p->FSequenceNumber;
            FLastTimeStamp = p->FTimeStamp;
            FPlayed = true;
        }
        timeStamp = p->FTimeStamp;
        payloadType = p->FPayloadType;
        if (!overflow && size + p->BufferSize() <= capacity) {
            std::memcpy(dest + size, p->Buffer(), p->BufferSize());
            size += p->BufferSize();
        } else {
            overflow = true;
        }
        if (p->FMarker) {
            if (overflow) {
                size = 0;
                return false;
            }
            return true;
        }
    }
}

std::unique_ptr<TDRtpPacket> TDRtpPacketList::PopPacket()
{
    std::lock_guard lock(FLock);
    return PopLocked();
}

std::int32_t TDRtpPacketList::GetCount()
{
    std::lock_guard lock(FLock);
    return static_cast<std::int32_t>(FPackets.size());
}

std::uint16_t TDRtpPacketList::SequenceAt(std::size_t index)
{
    std::lock_guard lock(FLock);
    return index < FPackets.size() ? FPackets[index]->FSequenceNumber : 0;
}

void TDRtpPacketList::Clear()
{
    std::lock_guard lock(FLock);
    FPackets.clear();
    FBytes = 0;
    FMarkerCount = 0;
    FDroppedStamp.reset();
    FPlayed = false;
}

} // namespace vx
