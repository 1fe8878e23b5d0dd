/*
 * Runs the named shared memory class against real system blocks: creating, sharing, moving,
 * unlinking, and refusing bad names, a zero size or a block open to everyone. Block names carry
 * the process id, so test processes running side by side do not meet. An Unlinker declared before
 * the first mapping removes the name even when an assertion leaves the test early.
 */
#include "platform/com/Errors.h"
#include "platform/sys/SharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace vx;

namespace {

std::string UniqueName(const char* what) { return std::string("kelvo-test-") + what + "-" + std::to_string(::getpid()); }

// Removes the block after the test, whatever happened.
struct Unlinker {
    std::string name;
    ~Unlinker() { SharedMemory::Unlink(name); }
};

} // namespace

TEST(SharedMemory, FirstOpenerCreatesAZeroedBlockThatOthersShare)
{
    const Unlinker u{UniqueName("share")};
    SharedMemory first(u.name, 520);
    EXPECT_TRUE(first.Created());
    ASSERT_EQ(first.Size(), 520u);
    const auto* bytes = static_cast<const unsigned char*>(first.Data());
    EXPECT_TRUE(std::all_of(bytes, bytes + 520, [](unsigned char b) { return b == 0; }));

    // Thirteen bytes are the twelve characters and the closing zero that EXPECT_STREQ needs; they
    // end at 277, inside the 520.
    std::memcpy(static_cast<char*>(first.Data()) + 264, "kelvo /URI x", 13);
    SharedMemory second(u.name, 520);
    EXPECT_FALSE(second.Created());
    EXPECT_STREQ(static_cast<const char*>(second.Data()) + 264, "kelvo /URI x");
    static_cast<char*>(second.Data())[0] = 2;
    EXPECT_EQ(bytes[0], 2);

    // Moving keeps the one mapping.
    SharedMemory moved(std::move(second));
    EXPECT_EQ(second.Data(), nullptr);
    EXPECT_EQ(static_cast<const char*>(moved.Data())[0], 2);

    EXPECT_TRUE(SharedMemory::Unlink(u.name));
    EXPECT_FALSE(SharedMemory::Unlink(u.name));
    // The first block is still mapped and holds 2 at byte 0, but its name is gone, so this opens a
    // new one.
    SharedMemory fresh(u.name, 520);
    EXPECT_TRUE(fresh.Created());
    EXPECT_EQ(static_cast<const char*>(fresh.Data())[0], 0);
}

TEST(SharedMemory, RefusesBadNamesAndSizes)
{
    for (const char* bad : {"", "a/b", "..", ".", "with space", "../etc"})
        EXPECT_THROW(SharedMemory(bad, 16), Exception) << '"' << bad << '"';
    EXPECT_THROW(SharedMemory(UniqueName("zero"), 0), Exception);
}

TEST(SharedMemory, RefusesABlockOthersCanReach)
{
    const Unlinker u{UniqueName("planted")};
    // Planted under our name with rights for everyone.
    const std::string path = "/" + u.name + "." + std::to_string(::getuid());
    const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The umask can take bits from the mode given to shm_open, so the wide rights are set
    // separately.
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
    EXPECT_THROW(SharedMemory(u.name, 16), Exception);
}
