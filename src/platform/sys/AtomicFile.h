// Whole-file writes that a crash cannot tear: the bytes go to a temporary
// file in the same folder, are flushed to the disk and renamed over the
// target, so the target holds the old bytes or the new ones. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vx {

class FileDescriptor;

// The same for a file written piece by piece (never held whole): the pieces
// go to the temporary file, and Commit flushes it and renames it over the
// target. Gone without a successful Commit, it removes the temporary file
// and leaves the target as it was.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::filesystem::path& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The first failure so far (errno), 0 while none; after one, Write does nothing.
    int Error() const noexcept { return error_; }
    void Write(std::string_view data);
    // 0 when the target now holds what was written, else the first failure.
    int Commit();

private:
    static constexpr std::size_t kBufferBytes = 1 << 16;
    // A long file goes to the disk as it is written, this much at a time, so
    // that the sync of Commit finds little left to write.
    static constexpr std::int64_t kWritebackBytes = std::int64_t(1) << 21;
    void Flush();

    std::filesystem::path path_;
    std::filesystem::path folder_;
    std::string temporary_;
    std::unique_ptr<FileDescriptor> fd_;
    std::string buffer_;
    int error_ = 0;
    std::int64_t written_ = 0; // bytes in the temporary file
    std::int64_t started_ = 0; // bytes whose write to the disk was started
};

// 0 on success, else the system error (errno); nothing is left behind on
// failure. A new file is readable by its owner only; a replaced file keeps
// its permissions.
int WriteFileAtomically(const std::filesystem::path& path, std::string_view data);

// True when `candidate` is the name of a temporary file that a write of the
// file named `name` makes (and leaves behind when the process dies first).
bool IsTemporaryOf(const std::string& candidate, const std::string& name);

// Removes the temporary files that writes of `path` left behind when the
// process died before its rename. Call only while no write of it is under way.
void RemoveStaleTemporaries(const std::filesystem::path& path);

} // namespace vx
