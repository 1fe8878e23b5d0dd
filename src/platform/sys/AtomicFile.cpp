#include "platform/sys/AtomicFile.h"
#include "platform/sys/FileDescriptor.h"
#include "platform/sys/WriteOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

bool IsTemporaryOf(const std::string& candidate, const std::string& name)
{
    // "." + name + "." + the six letters or digits mkostemp fills in.
    const std::string prefix = "." + name + ".";
    if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < candidate.size(); ++i) {
        const char c = candidate[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

void RemoveStaleTemporaries(const std::filesystem::path& path)
{
    if (path.empty() || !path.has_filename())
        return;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (IsTemporaryOf(it->path().filename().string(), name) && it->is_regular_file(typeError))
            ::unlink(it->path().c_str());
    }
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& path) : path_(path)
{
    if (path.empty() || !path.has_filename()) {
        error_ = EINVAL;
        return;
    }
    folder_ = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Built by appending: GCC 12 at -O3 warns (wrongly) of overlapping copies in a chain of operator+.
    std::string temporary = ".";
    temporary += path.filename().string();
    temporary += ".XXXXXX";
    temporary_ = (folder_ / temporary).string();
    fd_ = std::make_unique<FileDescriptor>(::mkostemp(temporary_.data(), O_CLOEXEC));
    if (fd_->Get() < 0) {
        error_ = errno;
        temporary_.clear();
        return;
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd_->Get(), existing.st_mode & 07777);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (fd_)
        fd_->Close();
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void AtomicFileWriter::Write(std::string_view data)
{
    if (error_ != 0 || !fd_)
        return;
    buffer_.append(data);
    if (buffer_.size() >= kBufferBytes)
        Flush();
}

void AtomicFileWriter::Flush()
{
    if (error_ == 0 && fd_ && !buffer_.empty()) {
        error_ = WriteAllTo(fd_->Get(), buffer_);
        written_ += static_cast<std::int64_t>(buffer_.size());
        // The pieces written since the last start go to the disk in the
        // background; the write of those before is waited for here, a piece
        // at a time, rather than all of it at Commit. Advice only: a failure
        // shows at the sync of Commit.
        if (error_ == 0 && written_ - started_ >= kWritebackBytes) {
            (void)::sync_file_range(fd_->Get(), started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
            if (started_ > 0)
                (void)::sync_file_range(fd_->Get(), 0, started_, SYNC_FILE_RANGE_WAIT_BEFORE);
            started_ = written_;
        }
    }
    buffer_.clear();
}

int AtomicFileWriter::Commit()
{
    Flush();
    if (error_ == 0 && !fd_)
        error_ = EBADF;
    if (error_ == 0 && ::fsync(fd_->Get()) != 0)
        error_ = errno;
    if (fd_) {
        if (const int closed = fd_->Close(); error_ == 0)
            error_ = closed;
        fd_.reset();
    }
    if (error_ == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0)
        error_ = errno;
    if (error_ != 0)
        return error_; // the destructor removes the temporary file
    temporary_.clear();
    // The rename itself reaches the disk with the folder.
    FileDescriptor dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
    return 0;
}

int WriteFileAtomically(const std::filesystem::path& path, std::string_view data)
{
    AtomicFileWriter file(path);
    if (file.Error() != 0)
        return file.Error();
    file.Write(data);
    return file.Commit();
}

} // namespace vx
