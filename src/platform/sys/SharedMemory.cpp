/*
 * Maps a block of memory that processes of one user share, found either by name or through a file.
 * Both ways open a descriptor, note whether this holder made the block, and pass through Map,
 * which checks the owner and rights, grows the block if it is too short and maps it. The object
 * then owns just the mapping: moving hands it over and destruction unmaps it, while the name or
 * file stays.
 */
#include "platform/sys/SharedMemory.h"

#include "platform/com/Errors.h"
#include "platform/sys/FileDescriptor.h"
#include "platform/sys/WriteOpen.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

[[noreturn]] void RaiseSystem(const std::string& what, int error)
{
    throw Exception("Shared memory: " + what + ": " + std::strerror(error));
}

// Names are per user, so two users of one machine never meet in one block.
std::string SystemName(std::string_view name)
{
    // Without a slash the name stays a single component, and 200 characters leave room for the
    // user id: "cache" for user 1000 becomes "/cache.1000".
    const bool valid = !name.empty() && name.size() <= 200 && name.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == std::string_view::npos
        && name != "." && name != "..";
    if (!valid)
        throw Exception("Shared memory: invalid name");
    // Built by appending: GCC 12 at -O3 warns (wrongly) of overlapping copies in "/" + std::string.
    std::string system = "/";
    system.append(name).append(".").append(std::to_string(::getuid()));
    return system;
}

} // namespace

SharedMemory::SharedMemory(std::string_view name, std::size_t size)
{
    if (size == 0)
        throw Exception("Shared memory: size 0");
    const std::string path = SystemName(name);
    // O_EXCL lets just one of several racing openers create the block, so created_ is true for
    // that one alone; the others get EEXIST and open what is there.
    int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created_ = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        RaiseSystem("cannot open " + path, errno);
    const FileDescriptor file(fd);
    Map(fd, path, size);
}

SharedMemory SharedMemory::OverFile(const std::filesystem::path& file, std::size_t size)
{
    if (size == 0)
        throw Exception("Shared memory: size 0");
    WriteOpened opened = OpenForWriting(file, WriteOpen::Keep, 0600, true);
    if (opened.Error != 0)
        throw Exception("Shared memory: cannot open " + file.string() + ": " + opened.Why());
    SharedMemory block;
    block.created_ = opened.Created;
    block.Map(opened.File.Get(), file.string(), size);
    return block;
}

// Checks before it resizes, so a refused block is left unchanged. A block larger than asked keeps
// its size and only its first `size` bytes are mapped. The members are set last, so a failure
// leaves nothing to unmap.
void SharedMemory::Map(int fd, const std::string& path, std::size_t size)
{
    // A block planted by someone else under our name is refused.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        RaiseSystem("cannot inspect " + path, errno);
    // No group or other bit may be set: 0600 passes, 0640 is refused even when the owner matches.
    if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        throw Exception("Shared memory: " + path + " belongs to another user");

    // Growing zero-fills; a second opener may race the creator here harmlessly.
    if (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        RaiseSystem("cannot size " + path, errno);

    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        RaiseSystem("cannot map " + path, errno);
    data_ = p;
    size_ = size;
}

SharedMemory::~SharedMemory() { Close(); }

// The source is left empty, so its destructor unmaps nothing.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      created_(std::exchange(other.created_, false))
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    // Without this test, assigning an object to itself would unmap its own block.
    if (this != &other) {
        Close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        created_ = std::exchange(other.created_, false);
    }
    return *this;
}

void SharedMemory::Close() noexcept
{
    // Clearing the pointer afterwards makes a second Close do nothing.
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

bool SharedMemory::Unlink(std::string_view name)
{
    // An invalid name raises from SystemName instead of returning false.
    return ::shm_unlink(SystemName(name).c_str()) == 0;
}

} // namespace vx
