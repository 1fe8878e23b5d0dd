// What a peer offers before a transfer: any file name reduces to a plain base
// name that stays in the folder it is saved to, and any streamhost entry is
// either refused or read as an address and port the receiver may try.
#include "REZAVoz/transfer/PeerInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    // As UTF-16 units, the offered file name.
    vx::WideString offered(size / 2, u'\0');
    std::memcpy(offered.data(), data, offered.size() * 2);
    const vx::WideString name = vx::PlainFileName(offered);
    Check(!name.empty() && name != u"." && name != u"..");
    Check(name.find_first_of(u"/\\") == vx::WideString::npos);
    for (const char16_t c : name)
        Check(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0));
    Check(vx::WideToUtf8(name).size() <= 255);
    Check(vx::PlainFileName(name) == name);

    // As bytes, host, port and priority separated by NULs.
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t a = all.find('\0');
    const std::size_t b = a == std::string_view::npos ? a : all.find('\0', a + 1);
    const std::string host(all.substr(0, a));
    const std::string port(a == std::string_view::npos ? std::string_view() : all.substr(a + 1, b - a - 1));
    const std::string priority(b == std::string_view::npos ? std::string_view() : all.substr(b + 1));
    vx::TOfferedStreamHost out;
    if (vx::ReadOfferedStreamHost("proxy.kelvo.test", host, port, priority, out)) {
        Check(out.Port >= 1 && out.Host == host && out.DelayMs >= 0 && out.DelayMs <= 1000);
        Check(!host.empty() && host.find_first_of(std::string_view("\0/@ ", 4)) == std::string::npos);
    }
    return 0;
}
