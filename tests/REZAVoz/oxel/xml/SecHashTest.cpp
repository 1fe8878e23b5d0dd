/*
 * Checks the hash and Base64 helpers against known results, including text beyond ASCII and a
 * stream that is not at its start.
 */
#include "REZAVoz/oxel/xml/SecHash.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vx {
namespace {

TEST(SecHash, Sha1)
{
    EXPECT_EQ(Sha1Hash(u""), u"da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hash(u"abc"), u"a9993e364706816aba3e25717850c26c9cd0d89d");
    // Characters beyond ASCII are hashed as UTF-8: U+4E2D is E4 B8 AD.
    const auto words = TSecHash().ComputeString("\xE4\xB8\xAD");
    // The digest comes as words, so it is split into bytes and written as two hex digits each to
    // match Sha1Hash.
    const auto bytes = TSecHash::IntDigestToByteDigest(words);
    std::string hex;
    for (auto b : bytes) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    EXPECT_EQ(Sha1Hash(u"\u4e2d"), Utf8ToWide(hex));
    EXPECT_EQ(TSecHash().ComputeMem("abc", 3)[0], 0xa9993e36u);
}

TEST(SecHash, Md5OfAStreamKeepsItsPosition)
{
    std::istringstream s("The quick brown fox jumps over the lazy dog");
    // The digest expected is that of the whole sentence, so hashing must start at 0 and then
    // return to 4.
    s.seekg(4);
    EXPECT_EQ(MD5File(s), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(s.tellg(), 4);
    std::istringstream empty("");
    EXPECT_EQ(MD5File(empty), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(SecHash, DecodeString)
{
    EXPECT_EQ(DecodeString(u"aGVs\r\nbG8="), u"hello");
    // These four characters decode to E4 B8 AD, read as UTF-8.
    EXPECT_EQ(DecodeString(u"5Lit"), u"\u4e2d");
    EXPECT_EQ(DecodeString(u""), u"");
}

} // namespace
} // namespace vx
