/*
 * Passes log lines to the debug-log library, raises the framework's exception, reads file sizes
 * and parses 32-bit integers. The functions are independent and keep no state here.
 */
#include "VxCommon/VxDebug.h"

#include "platform/log/DebugLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vx {

void DebugMsg(std::string_view text, std::uint8_t kind) { DebugLogWrite(text, kind); }

void DebugOption(std::uint8_t option, std::int32_t value) { DebugLogOption(option, value); }

void DebugMsg(std::uint8_t kind, const char* pattern, ...)
{
    // Checked first, so that no formatting is done when there is no log to write to.
    if (!DebugLogLoaded())
        return;
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures and uses up `copy`, which leaves `args` fresh for the second.
    // For "%d" with 123, n is 3: the buffer takes 4 bytes with the terminator, and the logged view
    // covers 3.
    const int n = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    if (n >= 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), pattern, args);
        DebugLogWrite(std::string_view(buf.data(), static_cast<size_t>(n)), kind);
    }
    va_end(args);
}

void RaiseVxError(const WideString& text) { throw TVxException(WideToUtf8(text)); }

std::int64_t QueryFileSize(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EOleSysError("Cannot open file \"" + path.string() + "\". " + std::strerror(errno),
                           static_cast<HRESULT>(0x80070000u | static_cast<std::uint32_t>(errno)));
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw EOleSysError("Cannot read the size of \"" + path.string() + "\". " + std::strerror(err),
                           static_cast<HRESULT>(0x80070000u | static_cast<std::uint32_t>(err)));
    return static_cast<std::int64_t>(st.st_size);
}

std::int32_t VxTryStrToInt(WideStringView text, std::int32_t def)
{
    std::int64_t v;
    if (!TryStrToInt64(text, v))
        return def;
    // Hexadecimal text may spell the 32-bit pattern of a negative number.
    const bool hex = text.find(u'$') != WideStringView::npos || text.find(u'x') != WideStringView::npos ||
                     text.find(u'X') != WideStringView::npos;
    // "$FFFFFFFF" parses as 4294967295 and becomes -1 here. The same number in decimal skips this
    // branch and yields `def`, as does "$100000000", which needs more than 32 bits.
    if (hex && v > std::numeric_limits<std::int32_t>::max() && v <= 0xFFFFFFFFLL)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return def;
    return static_cast<std::int32_t>(v);
}

} // namespace vx
