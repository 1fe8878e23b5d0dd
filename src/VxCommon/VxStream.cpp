/*
 * Implements IVxStream over either a buffer in memory or a file descriptor, as chosen by the
 * constructor. TVxStream checks the arguments and hands the work to its Backing, which moves the
 * bytes and advances the single position shared by reads and writes. The plain C++ methods raise
 * exceptions, and the interface methods wrap them in SafeCall to return an HRESULT. SaveToFile and
 * LoadFromFile act only on a memory stream and leave a file stream as it is.
 */
#include "VxCommon/VxStream.h"

#include "VxCommon/VxFileIO.h"
#include "platform/sys/WriteOpen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vx {

namespace {

// Copy moves at most this much per round.
constexpr std::int64_t kCopyChunk = 64 * 1024;

// Call this straight after the failing system call, since another call may overwrite errno.
[[noreturn]] void RaiseErrno(const char* what)
{
    throw Exception(std::string(what) + ". " + std::strerror(errno));
}

} // namespace

// The platform stream under a TVxStream.
class TVxStream::Backing {
public:
    virtual ~Backing() = default;
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t size) = 0;
    // Null means there is no buffer; IsMemory, SaveToFile and LoadFromFile rely on this instead of
    // a type test.
    virtual std::string* Memory() { return nullptr; }

    // May lie beyond the end after a seek, so each backing has to cope with that when reading and
    // writing.
    std::int64_t position = 0;
};

namespace {

class MemoryBacking final : public TVxStream::Backing {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const auto size = static_cast<std::int64_t>(data_.size());
        if (count <= 0 || position >= size)
            return 0;
        // With 10 bytes, position 8 and a count of 5, this gives 2. The check above keeps the
        // difference positive.
        const std::int64_t n = std::min(count, size - position);
        std::memcpy(buffer, data_.data() + position, static_cast<size_t>(n));
        position += n;
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        if (count <= 0)
            return 0;
        // Compared by subtraction, because position + count could itself overflow.
        if (count > std::numeric_limits<std::int64_t>::max() - position)
            RaiseHResult(E_INVALIDARG);
        const std::int64_t end = position + count;
        if (end > static_cast<std::int64_t>(data_.size()))
            data_.resize(static_cast<size_t>(end)); // a gap after a seek past the end reads as zeros
        std::memcpy(data_.data() + position, buffer, static_cast<size_t>(count));
        position = end;
        return count;
    }
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override
    {
        data_.resize(static_cast<size_t>(size));
        // Shrinking from 10 to 5 bytes moves position 8 back to 5; growing leaves it alone.
        // FileBacking differs and moves to the new end either way.
        position = std::min(position, size);
    }
    std::string* Memory() override { return &data_; }

private:
    std::string data_;
};

class FileBacking final : public TVxStream::Backing {
public:
    FileBacking(const std::string& fileName, std::uint16_t mode)
    {
        // A stream that writes opens its file once and never through a link.
        if ((mode & fmCreate) == fmCreate || (mode & 0x3) == fmOpenWrite || (mode & 0x3) == fmOpenReadWrite) {
            // The whole fmCreate pattern has to match, so a mode that shares only some of its bits
            // does not count as a create.
            const bool create = (mode & fmCreate) == fmCreate;
            WriteOpened file = OpenForWriting(fileName, create ? WriteOpen::Replace : WriteOpen::Existing, 0666,
                                              create || (mode & 0x3) == fmOpenReadWrite);
            if (file.Error != 0)
                throw Exception(std::string(create ? "Cannot create file" : "Cannot open file") + " \"" + fileName +
                                "\". " + file.Why());
            // Release passes ownership of the descriptor to this object, whose destructor closes
            // it.
            fd_ = file.File.Release();
            return;
        }
        // Without O_CREAT the 0666 has no effect. O_CLOEXEC keeps the descriptor from being
        // inherited by a program started through exec.
        fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw Exception("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    }
    explicit FileBacking(FileDescriptor file) : fd_(file.Release()) {}
    ~FileBacking() override { ::close(fd_); }
    // A copy would hold the same descriptor number and close it a second time.
    FileBacking(const FileBacking&) = delete;
    FileBacking& operator=(const FileBacking&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        std::int64_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < count) {
            // pread takes the offset explicitly, so the position field is the only cursor and the
            // descriptor's own offset is not used. A short read does not end the loop; only a
            // return of 0, the end of the file, does.
            const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), position);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                RaiseErrno("Stream read error");
            }
            if (n == 0)
                break;
            done += n;
            position += n;
        }
        return done;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        std::int64_t done = 0;
        const auto* in = static_cast<const char*>(buffer);
        while (done < count) {
            const ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), position);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Bytes written in earlier rounds stay in the file, and position has already moved
                // past them when this raises.
                RaiseErrno("Stream write error");
            }
            done += n;
            position += n;
        }
        return done;
    }
    std::int64_t Size() const override
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            RaiseErrno("Stream read error");
        return st.st_size;
    }
    void SetSize(std::int64_t size) override
    {
        if (::ftruncate(fd_, size) != 0)
            RaiseErrno("Stream write error");
        position = size; // as the platform's file stream: the position moves to the new end
    }

private:
    int fd_ = -1;
};

} // namespace

TVxStream::TVxStream() : FStream(std::make_unique<MemoryBacking>()) {}

TVxStream::TVxStream(const std::string& fileName, std::uint16_t mode)
    : FStream(std::make_unique<FileBacking>(fileName, mode))
{
}

TVxStream::TVxStream(FileDescriptor file) : FStream(std::make_unique<FileBacking>(std::move(file))) {}

TVxStream::~TVxStream() = default;

// --- raising forms --------------------------------------------------------

std::int64_t TVxStream::ReadBytes(void* buffer, std::int64_t count)
{
    // This comes before the null check, so a null buffer is accepted when there is nothing to
    // transfer.
    if (count <= 0)
        return 0;
    if (!buffer)
        RaiseHResult(E_POINTER);
    return FStream->Read(buffer, count);
}

std::int64_t TVxStream::WriteBytes(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    if (!buffer)
        RaiseHResult(E_POINTER);
    return FStream->Write(buffer, count);
}

void TVxStream::SeekTo(std::int64_t offset, TVxSeekOrigin origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case VxsoBeginning: base = 0; break;
    case VxsoCurrent: base = FStream->position; break;
    case VxsoEnd: base = FStream->Size(); break;
    default: RaiseHResult(E_INVALIDARG);
    }
    // The first test avoids overflow for a positive offset; a negative one cannot overflow, as
    // base is not negative. From position 10 with VxsoCurrent, -10 gives 0 and -11 raises. A
    // target beyond the end is allowed.
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0)
        RaiseHResult(E_INVALIDARG);
    FStream->position = base + offset;
}

std::int64_t TVxStream::Size() const { return FStream->Size(); }

void TVxStream::SetSize(std::int64_t size)
{
    // The memory backing casts the size to size_t, where a negative value would turn into a huge
    // one.
    if (size < 0)
        RaiseHResult(E_INVALIDARG);
    FStream->SetSize(size);
}

std::int64_t TVxStream::Position() const { return FStream->position; }

bool TVxStream::IsMemory() const noexcept { return FStream->Memory() != nullptr; }

std::string_view TVxStream::Memory() const noexcept
{
    const std::string* data = FStream->Memory();
    // The view points into the live buffer, so a later write, resize or load can invalidate it.
    return data ? std::string_view(*data) : std::string_view();
}

void TVxStream::Assign(std::string_view bytes)
{
    // The old contents go first, so bytes must not be a view of this stream's own buffer.
    SetSize(0);
    FStream->position = 0;
    WriteBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TVxStream::CopyFrom(IVxStream* source, std::int64_t size)
{
    if (!source || size <= 0)
        return;
    // Source and target share one position here, so copying in rounds would mix reads with the
    // writes just made. With 10 bytes, position 2 and a size of 100, 8 bytes are read and then
    // appended, giving 18.
    if (SameObject(static_cast<IVxStream*>(this), source)) {
        // Read everything first, as a single read would: only the bytes that
        // exist are held, whatever size was asked.
        const std::int64_t available = std::max<std::int64_t>(0, Size() - Position());
        std::string bytes(static_cast<size_t>(std::min(size, available)), '\0');
        const std::int64_t n = ReadBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        WriteBytes(bytes.data(), n);
        return;
    }
    std::vector<char> chunk(static_cast<size_t>(std::min(size, kCopyChunk)));
    std::int64_t left = size;
    while (left > 0) {
        // A copy of 150000 bytes asks for 65536, 65536 and then 18928 if each read is filled;
        // after a short read the remainder is simply asked for again.
        const std::int64_t asked = std::min(left, kCopyChunk);
        std::int64_t n = 0;
        OleCheck(source->Read(chunk.data(), asked, &n));
        // A source that runs out early ends the copy without an error, so fewer bytes than
        // requested may arrive.
        if (n <= 0)
            break;
        n = std::min(n, asked); // a foreign source may claim more than it was given room for
        WriteBytes(chunk.data(), n);
        left -= n;
    }
}

// --- IVxStream ------------------------------------------------------------

HRESULT TVxStream::Clear()
{
    return SafeCall([&] {
        SetSize(0);
        FStream->position = 0;
    });
}

HRESULT TVxStream::Seek(std::int64_t valOffset, TVxSeekOrigin valOrigin)
{
    return SafeCall([&] { SeekTo(valOffset, valOrigin); });
}

HRESULT TVxStream::Read(void* valAddr, std::int64_t valCount, std::int64_t* result)
{
    return SafeCall([&] { *result = ReadBytes(valAddr, valCount); });
}

HRESULT TVxStream::Write(void* valAddr, std::int64_t valCount, std::int64_t* result)
{
    return SafeCall([&] { *result = WriteBytes(valAddr, valCount); });
}

HRESULT TVxStream::Clone(IVxStream** result)
{
    return SafeCall([&] {
        // The new stream is memory-backed even when this one is a file. As with any CopyFrom,
        // reading starts at the current position and advances it.
        ComPtr<TVxStream> copy = MakeCom<TVxStream>();
        copy->CopyFrom(this, Size());
        *result = static_cast<IVxStream*>(copy.Detach());
    });
}

HRESULT TVxStream::Copy(IVxStream* pValStream, std::int64_t valSize)
{
    return SafeCall([&] { CopyFrom(pValStream, valSize); });
}

HRESULT TVxStream::SaveToFile(const WideString& valFilePath)
{
    return SafeCall([&] {
        // The whole buffer is written, wherever the position stands.
        if (const std::string* data = FStream->Memory())
            WriteFileBytes(WideToUtf8(valFilePath), *data);
    });
}

HRESULT TVxStream::LoadFromFile(const WideString& valFilePath)
{
    return SafeCall([&] {
        if (std::string* data = FStream->Memory()) {
            // Reading into a local first means that a failed read leaves the old contents and
            // position untouched.
            std::string bytes = ReadFileBytes(WideToUtf8(valFilePath));
            data->swap(bytes);
            FStream->position = 0;
        }
    });
}

HRESULT TVxStream::Get_Size(std::int64_t* result)
{
    return SafeCall([&] { *result = Size(); });
}

HRESULT TVxStream::Set_Size(std::int64_t value)
{
    return SafeCall([&] { SetSize(value); });
}

HRESULT TVxStream::Get_Position(std::int64_t* result)
{
    return SafeCall([&] { *result = Position(); });
}

HRESULT TVxStream::Set_Position(std::int64_t value)
{
    return SafeCall([&] { SeekTo(value, VxsoBeginning); });
}

} // namespace vx
