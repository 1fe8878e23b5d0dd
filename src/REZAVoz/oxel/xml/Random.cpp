/*
 * Fills memory with bytes from the kernel's getrandom; the string form sizes its text first and
 * fills it through the same loop, so a failure raises before a partial text is returned.
 */
#include "REZAVoz/oxel/xml/Random.h"

#include "platform/com/Errors.h"

#include <sys/random.h>

#include <cerrno>

namespace vx {

void TRandom::GenRandom(std::size_t length, void* buffer)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // at `done`.
    while (done < length) {
        const ssize_t n = getrandom(out + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Exception("Unable to read the system's random source");
        }
        done += std::size_t(n);
    }
}

std::string TRandom::CreateRand(std::size_t size)
{
    std::string bytes(size, '\0');
    GenRandom(size, bytes.data());
    return bytes;
}

} // namespace vx
