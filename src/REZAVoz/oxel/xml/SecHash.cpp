/*
 * Computes SHA-1 and MD5 through OpenSSL contexts held by a smart pointer, and decodes Base64 by
 * hand. SHA-1 results travel as five words, which are turned back into bytes before they are
 * written as hexadecimal; MD5 goes from raw bytes straight to the same hexadecimal writer.
 */
#include "REZAVoz/oxel/xml/SecHash.h"

#include "platform/com/Errors.h"

#include <openssl/evp.h>

#include <memory>

namespace vx {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx NewDigest(const EVP_MD* md)
{
    // The context is owned before it is initialised, so it is freed when the throw below happens.
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw Exception("Cannot start a digest");
    return ctx;
}

std::string Hex(const unsigned char* bytes, size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

} // namespace

TSecHash::IntDigest TSecHash::ComputeMem(const void* bytes, size_t length) const
{
    MdCtx ctx = NewDigest(EVP_sha1());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestUpdate(ctx.get(), bytes, length) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &n) != 1 || n != 20)
        throw Exception("SHA-1 failed");
    // The digest is read most significant byte first whatever the machine's byte order: bytes 01
    // 02 03 04 give 0x01020304. IntDigestToByteDigest is the exact inverse.
    IntDigest words{};
    for (size_t i = 0; i < 5; ++i)
        words[i] = (std::uint32_t(md[4 * i]) << 24) | (std::uint32_t(md[4 * i + 1]) << 16) |
                   (std::uint32_t(md[4 * i + 2]) << 8) | std::uint32_t(md[4 * i + 3]);
    return words;
}

TSecHash::ByteDigest TSecHash::IntDigestToByteDigest(const IntDigest& words) noexcept
{
    ByteDigest bytes{};
    for (size_t i = 0; i < 5; ++i) {
        bytes[4 * i] = static_cast<std::uint8_t>(words[i] >> 24);
        bytes[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 16);
        bytes[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 8);
        bytes[4 * i + 3] = static_cast<std::uint8_t>(words[i]);
    }
    return bytes;
}

WideString Sha1Hash(WideStringView text)
{
    const std::string utf8 = WideToUtf8(text);
    const auto bytes = TSecHash::IntDigestToByteDigest(TSecHash().ComputeString(utf8));
    return Utf8ToWide(Hex(bytes.data(), bytes.size()));
}

std::string MD5File(std::istream& stream)
{
    std::istream::pos_type saved = stream.tellg();
    if (saved == std::istream::pos_type(-1))
        saved = 0;
    // An end-of-file or fail state left by earlier reads would make the seek fail, so it is
    // cleared first.
    stream.clear();
    stream.seekg(0, std::ios::beg);
    MdCtx ctx = NewDigest(EVP_md5());
    char buf[65536];
    while (stream) {
        stream.read(buf, sizeof buf);
        // The last read usually comes up short and sets the fail state, but its gcount() bytes
        // still belong to the digest; the loop then ends.
        if (stream.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(stream.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &n);
    // Reading to the end left the stream failed, so it must be cleared again before the position
    // can be restored. A stream that could not tell its position is left at its start.
    stream.clear();
    stream.seekg(saved);
    return Hex(md, n);
}

WideString DecodeString(WideStringView text)
{
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char16_t c : text) {
        int v;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A';
        else if (c >= u'a' && c <= u'z')
            v = c - u'a' + 26;
        else if (c >= u'0' && c <= u'9')
            v = c - u'0' + 52;
        else if (c == u'+')
            v = 62;
        else if (c == u'/')
            v = 63;
        else if (c == u'=')
            break; // padding ends the data
        else
            continue;
        // Six bits enter per character and a byte leaves once eight are waiting. "QUI=" gives 16,
        // 20, 8: after two characters 12 bits hold 1044, and 1044 >> 4 is 65 ('A'); the third
        // leaves 66 ('B') and two spare bits, which are dropped. Old high bits may shift out of
        // `acc`, since at most the low 12 are still needed.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return Utf8ToWide(bytes);
}

} // namespace vx
