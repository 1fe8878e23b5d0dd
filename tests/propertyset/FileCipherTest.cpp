// The cipher layers and the exact frame of password-protected files.
#include "propertyset/FileCipher.h"
#include "propertyset/LocationKey.h"
#include "propertyset/Md5Transform.h"
#include "propertyset/TripleDesTransform.h"
#include "propertyset/XorTransform.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

namespace sharbox {
namespace {

// Reference decipherment built from single-block Triple DES with the CBC
// chaining done here, so the key padding and the IV rule are checked
// independently of the code under test.
ByteBuffer ReferenceCbcDecrypt(ByteView key, ByteView data)
{
    std::array<unsigned char, 24> block;
    // Key bytes overwrite the filler from the front, so a short key keeps 0xAA in its tail. The
    // copy sets no limit of its own: keys given here must have at most 24 bytes.
    block.fill(0xAA);
    std::copy(key.begin(), key.end(), block.begin());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EXPECT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, block.data(), nullptr), 1);
    // With padding on, OpenSSL would hold back the last block while deciphering, and the check for
    // 8 bytes per step would fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    ByteBuffer out(data.size());
    ByteBuffer chain(block.begin(), block.begin() + 8); // IV = first 8 key bytes
    for (size_t at = 0; at + 8 <= data.size(); at += 8) {
        unsigned char plain[16];
        int n = 0;
        EXPECT_EQ(EVP_DecryptUpdate(ctx.get(), plain, &n, data.data() + at, 8), 1);
        EXPECT_EQ(n, 8);
        for (int i = 0; i < 8; ++i)
            out[at + i] = plain[i] ^ chain[i];
        // CBC chains on the enciphered block, so the input is kept here and not the plain bytes
        // just produced.
        chain.assign(data.begin() + at, data.begin() + at + 8);
    }
    return out;
}

ByteBuffer ReferenceCbcEncrypt(ByteView key, ByteView frame)
{
    std::array<unsigned char, 24> block;
    block.fill(0xAA);
    std::copy(key.begin(), key.end(), block.begin());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The same buffer serves as key and IV; the cipher takes only the first 8 bytes for the IV.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, block.data(), block.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    ByteBuffer out(frame.size());
    int n = 0;
    // There is no final call, so the frame must already be a multiple of 8 bytes long; a shorter
    // rest would stay in the context and be missing from the output.
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, frame.data(), static_cast<int>(frame.size())), 1);
    return out;
}

// The letters repeat every 26 bytes, which doesn't divide the 64-byte XOR key, so a shifted or
// wrongly wrapped key shows up as wrong text.
std::string TextOfSize(size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(FileCipherTest, FileFrameMatchesTheFormatByteForByte)
{
    // 100 bytes of document text plus its zero byte: L = 4 + 64 + 101 = 169,
    // T = 176 + 8 = 184.
    const std::string text = TextOfSize(100);
    ByteBuffer plain = BytesOf(text);
    plain.push_back(0);
    const ByteBuffer password = BytesOf("secret");

    const auto file = EncipherFile(plain, password);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 184u);

    // Takes off the outer cipher only. What remains is the total size at 0, the data length at 4,
    // the XOR key length at 8, the key at 12 and the masked text at 76.
    const ByteBuffer frame = ReferenceCbcDecrypt(password, *file);
    EXPECT_EQ(GetUint32Le(&frame[0]), 184u);
    EXPECT_EQ(GetUint32Le(&frame[4]), 169u);
    EXPECT_EQ(GetUint32Le(&frame[8]), 64u);
    const ByteView key(&frame[12], 64);
    // The key starts over after 64 bytes: text byte 64 is masked with key byte 0 again.
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(frame[76 + i] ^ key[i % 64], plain[i]) << "byte " << i;
    // The data ends at 8 + 169 = 177, which leaves the seven bytes 177 to 183 as padding.
    for (size_t at = 8 + 169; at < 184; ++at)
        EXPECT_EQ(frame[at], 0x11) << "padding at " << at;
}

TEST(FileCipherTest, FrameSizesFollowTheRoundingRule)
{
    struct Case { size_t n; size_t total; };
    // The data is rounded up to a multiple of 8, then 8 bytes of header are added: 9 gives 16 + 8
    // = 24, and 0 gives the header alone. A size that already fits, such as 8, gets no extra
    // block.
    for (const Case c : {Case{0, 8}, Case{1, 16}, Case{7, 16}, Case{8, 16}, Case{9, 24}, Case{169, 184}}) {
        EXPECT_EQ(TripleDesTransform::FrameSize(c.n), c.total) << c.n;
        TripleDesTransform des(BytesOf("k"), {});
        const auto out = des.Encode(ByteBuffer(c.n, 0x5A));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.total) << c.n;
    }
}

TEST(FileCipherTest, OneBytePasswordIsPaddedWithAAAndUsedAsIv)
{
    const ByteBuffer password{0x42};
    // The first argument is the key for Encode and the second the key for Decode; a test that goes
    // one way leaves the other empty.
    TripleDesTransform des(password, {});
    const auto out = des.Encode(BytesOf("hello"));
    ASSERT_TRUE(out);
    const ByteBuffer frame = ReferenceCbcDecrypt(password, *out);
    ASSERT_EQ(frame.size(), 16u);
    EXPECT_EQ(GetUint32Le(&frame[0]), 16u);
    // Five bytes are recorded though the block holds eight; the recorded length is what separates
    // text from padding.
    EXPECT_EQ(GetUint32Le(&frame[4]), 5u);
    EXPECT_EQ(std::string(frame.begin() + 8, frame.begin() + 13), "hello");
    EXPECT_EQ(frame[13], 0x11);
}

TEST(FileCipherTest, RoundTripsWithAndWithoutPassword)
{
    // Runs from no password to 24 bytes, the longest key the cipher takes.
    for (const std::string& password : std::vector<std::string>{"", "p", "a password", std::string(24, 'x')}) {
        // 63, 64 and 65 lie around the length of the XOR key, where its wrap-around begins.
        for (const size_t n : {0, 1, 63, 64, 65, 1000}) {
            const ByteBuffer plain = BytesOf(TextOfSize(n));
            const auto file = EncipherFile(plain, BytesOf(password));
            ASSERT_TRUE(file) << password << " " << n;
            EXPECT_EQ(file->size() % 8, 0u);
            const auto back = DecipherFile(*file, BytesOf(password));
            ASSERT_TRUE(back) << password << " " << n;
            EXPECT_EQ(*back, plain) << password << " " << n;
        }
    }
}

TEST(FileCipherTest, TwoEnciphermentsDifferButDecodeAlike)
{
    const ByteBuffer plain = BytesOf("<?xml version=\"1.0\"?><XMLConfig/>");
    const auto a = EncipherFile(plain, BytesOf("pw"));
    const auto b = EncipherFile(plain, BytesOf("pw"));
    ASSERT_TRUE(a && b);
    // Password and text are the same and the IV comes from the password, so the difference has to
    // come from the XOR key stored in each file.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(DecipherFile(*a, BytesOf("pw")), plain);
    EXPECT_EQ(DecipherFile(*b, BytesOf("pw")), plain);
}

TEST(FileCipherTest, WrongPasswordIsDetected)
{
    const ByteBuffer plain = BytesOf(TextOfSize(300));
    const auto file = EncipherFile(plain, BytesOf("right one"));
    ASSERT_TRUE(file);
    // The near misses are one character shorter, one longer and one different in case; an empty
    // password must fail too.
    for (const std::string wrong : {"", "right on", "right one!", "Right one", "x"})
        EXPECT_FALSE(DecipherFile(*file, BytesOf(wrong))) << wrong;
}

TEST(FileCipherTest, DamagedFilesFailToDecode)
{
    const ByteBuffer plain = BytesOf(TextOfSize(50));
    const auto file = EncipherFile(plain, BytesOf("pw"));
    ASSERT_TRUE(file);

    ByteBuffer notWholeBlocks = *file;
    // One byte less and the size is no longer a multiple of 8.
    notWholeBlocks.pop_back();
    EXPECT_FALSE(DecipherFile(notWholeBlocks, BytesOf("pw")));
    EXPECT_FALSE(DecipherFile(ByteBuffer{}, BytesOf("pw")));

    // A file cut to its first blocks: the recorded length is beyond the data.
    ByteBuffer truncated = *file;
    truncated.resize(16);
    EXPECT_FALSE(DecipherFile(truncated, BytesOf("pw")));

    // A frame recording 9 data bytes in one 8-byte block after the header.
    ByteBuffer frame(16, 0x11);
    PutUint32Le(&frame[0], 16);
    // Nine bytes would need two blocks after the header, but the frame has one, so the recorded
    // length points past the end.
    PutUint32Le(&frame[4], 9);
    TripleDesTransform des({}, BytesOf("pw"));
    EXPECT_FALSE(des.Decode(ReferenceCbcEncrypt(BytesOf("pw"), frame)));
    PutUint32Le(&frame[4], 8);
    // With the length corrected to 8 the same frame decodes, which shows that the length alone
    // caused the refusal.
    EXPECT_EQ(des.Decode(ReferenceCbcEncrypt(BytesOf("pw"), frame)), ByteBuffer(8, 0x11));
}

TEST(FileCipherTest, KeysLongerThan24BytesFail)
{
    // 25 is the first length over the limit. Such a key is refused, not cut, so two long passwords
    // that begin alike can't pass for each other.
    EXPECT_FALSE(EncipherFile(BytesOf("x"), ByteBuffer(25, 'k')));
    TripleDesTransform des(ByteBuffer(25, 'k'), ByteBuffer(25, 'k'));
    EXPECT_FALSE(des.Encode(BytesOf("x")));
    EXPECT_FALSE(des.Decode(ByteBuffer(16, 0)));
}

TEST(FileCipherTest, XorLayerRefusesBadKeyHeaders)
{
    XorTransform x;
    ByteBuffer zeroKey(8, 0); // key length 0
    EXPECT_FALSE(x.Decode(zeroKey));
    ByteBuffer keyTooLong(8, 0);
    // The header announces 5 key bytes, but only 4 follow it.
    PutUint32Le(keyTooLong.data(), 5);
    EXPECT_FALSE(x.Decode(keyTooLong));
    // Two bytes are too few even for the 4-byte key length.
    EXPECT_FALSE(x.Decode(ByteBuffer{1, 0}));

    // Layout by hand: length 3, key 1 2 3, then the masked text. The fourth letter wraps around to
    // key byte 1.
    ByteBuffer given{3, 0, 0, 0, 1, 2, 3, 'a' ^ 1, 'b' ^ 2, 'c' ^ 3, 'd' ^ 1};
    EXPECT_EQ(x.Decode(given), BytesOf("abcd"));
    // A key given to the constructor is used as it is, which makes the output predictable enough
    // to compare byte for byte.
    XorTransform withKey(ByteBuffer{1, 2, 3});
    EXPECT_EQ(withKey.Encode(BytesOf("abcd")), given);
}

TEST(FileCipherTest, LocationTextsRoundTripUnderTheLocationKey)
{
    const std::string location = "/home/user/.local/share/kelvo/ConfigData/nested.xml?pw";
    const std::string hex = EncryptLocation(location);
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // XOR header and frame: 4 + 64 + text, rounded up to 8, plus 8; two digits a byte.
    EXPECT_EQ(hex.size(), 2 * TripleDesTransform::FrameSize(4 + 64 + location.size()));
    EXPECT_EQ(DecryptLocation(hex), location);

    // Empty text stays empty instead of becoming a frame, and the way back refuses an empty text.
    // A caller must therefore handle an empty location before deciphering.
    EXPECT_EQ(EncryptLocation(""), "");
    EXPECT_FALSE(DecryptLocation("A"));
    EXPECT_FALSE(DecryptLocation(""));
    EXPECT_FALSE(DecryptLocation("ZZ"));
    // Two digits less is one byte less, so the data is no longer whole 8-byte blocks.
    EXPECT_FALSE(DecryptLocation(std::string(hex.size() - 2, '0')));
}

TEST(FileCipherTest, LocationKeyDefaultsAndSetting)
{
    const ByteBuffer def = DefaultLocationKey();
    ASSERT_EQ(def.size(), 24u);
    // The key is derived the same way on each call; otherwise texts enciphered earlier could not
    // be read again.
    EXPECT_EQ(def, DefaultLocationKey());
    // First draws of the generator seeded with 0x53485242, worked by hand:
    // x1 = 0x53485242 * 214013 + 2531011 (mod 2^32).
    const std::uint32_t x1 = 0x53485242u * 214013u + 2531011u;
    // A draw is bits 16 to 30 of the generator's state, and the key byte is the low 8 bits of that
    // draw.
    EXPECT_EQ(def[0], static_cast<std::uint8_t>((x1 >> 16) & 0x7FFF));
    // Without a settings file the default is in force.
    EXPECT_EQ(LocationKey(), def);

    EXPECT_EQ(ParseLocationKeySetting("x=1\nLocationKey=00FF10\n"), (ByteBuffer{0x00, 0xFF, 0x10}));
    // Lower-case digits and a carriage return before the line end are accepted.
    EXPECT_EQ(ParseLocationKeySetting("LocationKey=abcd\r\n"), (ByteBuffer{0xAB, 0xCD}));
    // An odd number of digits is refused here, whereas HexToBytes drops the last one.
    EXPECT_FALSE(ParseLocationKeySetting("LocationKey=ABC"));
    EXPECT_FALSE(ParseLocationKeySetting("LocationKey="));
    // Fifty digits make 25 bytes, one more than the cipher's key can hold.
    EXPECT_FALSE(ParseLocationKeySetting("LocationKey=" + std::string(50, 'A')));
    EXPECT_FALSE(ParseLocationKeySetting("Other=AA"));
}

TEST(FileCipherTest, Md5DigestOfInputAndKey)
{
    Md5Transform plainMd5;
    EXPECT_EQ(BytesToHex(*plainMd5.Encode(BytesOf("abc"))), "900150983CD24FB0D6963F7D28E17F72");
    Md5Transform keyed(BytesOf("c"));
    // The key is appended after the input, so ab with key c digests the same bytes as abc without
    // a key.
    EXPECT_EQ(keyed.Encode(BytesOf("ab")), plainMd5.Encode(BytesOf("abc")));
    // A digest can't be turned back, so Decode fails for any input of this kind instead of
    // returning it unchanged.
    EXPECT_FALSE(plainMd5.Decode(BytesOf("abc")));
}

TEST(FileCipherTest, HexTextsConvertBothWays)
{
    EXPECT_EQ(BytesToHex(ByteBuffer{0x00, 0x0A, 0xFF}), "000AFF");
    EXPECT_EQ(HexToBytes("000aFF"), (ByteBuffer{0x00, 0x0A, 0xFF}));
    // A last digit without a partner is dropped, but a lone digit leaves no whole byte and is
    // refused below.
    EXPECT_EQ(HexToBytes("ABC"), (ByteBuffer{0xAB}));
    EXPECT_FALSE(HexToBytes("A"));
    EXPECT_FALSE(HexToBytes("G0"));
}

} // namespace
} // namespace sharbox
