// A named block of memory shared by the processes of one user (stands in for a
// named file mapping), on POSIX shared memory. The block lives on after the
// last holder closes it, until Unlink.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vx {

class SharedMemory {
public:
    // Opens the block of that name, creating it filled with zeros when it does
    // not exist; maps `size` bytes. Names are letters, digits, '.', '_', '-'.
    // Raises vx::Exception on a bad name, a block owned by another user or a
    // system failure.
    SharedMemory(std::string_view name, std::size_t size);
    // The same block kept in a file, for a folder of this user alone, where
    // the named block cannot be had: opened without following a link,
    // created (zero-filled) when missing, refused when another user owns it
    // or others have rights on it. Raises vx::Exception as above.
    static SharedMemory OverFile(const std::filesystem::path& file, std::size_t size);
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }
    // True when this holder made the block.
    bool Created() const noexcept { return created_; }

    // Removes the name; holders keep their mapping. False when there was none.
    static bool Unlink(std::string_view name);

private:
    SharedMemory() = default;
    void Map(int fd, const std::string& path, std::size_t size);
    void Close() noexcept;

    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
};

} // namespace vx
