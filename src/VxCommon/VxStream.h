// A COM byte stream over a growable memory buffer or an open file.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/sys/FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vx {

// File-open modes of the platform: one access mode or fmCreate, or-ed with a
// sharing flag. Sharing flags are accepted and not enforced on Linux.
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;
inline constexpr std::uint16_t fmCreate = 0xFF00;

class TVxStream : public VxImplements<TVxDispatchObject, IVxStream> {
public:
    // Memory-backed.
    TVxStream();
    // File-backed; raises `Cannot open file` / `Cannot create file` on failure.
    TVxStream(const std::string& fileName, std::uint16_t mode);
    // File-backed over a file the caller opened (OpenForWriting); the stream
    // owns the descriptor.
    explicit TVxStream(FileDescriptor file);
    ~TVxStream() override;

    // IVxStream
    HRESULT Clear() override;
    HRESULT Seek(std::int64_t valOffset, TVxSeekOrigin valOrigin) override;
    HRESULT Read(void* valAddr, std::int64_t valCount, std::int64_t* result) override;
    HRESULT Write(void* valAddr, std::int64_t valCount, std::int64_t* result) override;
    HRESULT Clone(IVxStream** result) override;
    HRESULT Copy(IVxStream* pValStream, std::int64_t valSize) override;
    HRESULT SaveToFile(const WideString& valFilePath) override;
    HRESULT LoadFromFile(const WideString& valFilePath) override;
    HRESULT Get_Size(std::int64_t* result) override;
    HRESULT Set_Size(std::int64_t value) override;
    HRESULT Get_Position(std::int64_t* result) override;
    HRESULT Set_Position(std::int64_t value) override;

    // Raising forms for owners inside the module. A position or size below 0
    // raises E_INVALIDARG.
    std::int64_t ReadBytes(void* buffer, std::int64_t count);
    std::int64_t WriteBytes(const void* buffer, std::int64_t count);
    void SeekTo(std::int64_t offset, TVxSeekOrigin origin);
    std::int64_t Size() const;
    void SetSize(std::int64_t size);
    std::int64_t Position() const;
    bool IsMemory() const noexcept;
    // The whole content of a memory-backed stream (empty for a file stream).
    std::string_view Memory() const noexcept;
    // Replaces the content by the bytes, leaving the position at the end.
    void Assign(std::string_view bytes);
    // Copies up to `size` bytes from the source's position to this stream's
    // position, in bounded chunks.
    void CopyFrom(IVxStream* source, std::int64_t size);

    class Backing;

private:
    std::unique_ptr<Backing> FStream;
};

} // namespace vx
