/*
 * Checks the address, Base64, number and error-code helpers with fixed inputs and results, then
 * file sizes against a temporary folder and named mutexes across threads. The mutex test is the
 * one where order matters: its steps hand the same name from one thread to the next. The others
 * are independent single calls.
 */
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxMutex.h"
#include "VxCommon/VxUtils.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace vx;

TEST(VxUtils, SplitsAddressTexts)
{
    struct Case { const char16_t* text; const char16_t* name; const char16_t* host; const char16_t* res; const char16_t* bare; };
    // Without "@" the whole text is the host, even with slashes in it, so the conference row has
    // no resource to strip.
    const Case cases[] = {
        {u"alice@kelvo.test/desk", u"alice", u"kelvo.test", u"desk", u"alice@kelvo.test"},
        {u"alice@kelvo.test", u"alice", u"kelvo.test", u"", u"alice@kelvo.test"},
        {u"kelvo.test", u"", u"kelvo.test", u"", u"kelvo.test"},
        {u"kelvo.test/x@y", u"kelvo.test/x", u"", u"x@y", u"kelvo.test/x@"}, // "/" before "@": no server
        {u"conference.kelvo.test/a/b", u"", u"conference.kelvo.test/a/b", u"", u"conference.kelvo.test/a/b"},
        {u"", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        const TVxXMPPJID jid = StrToJID(c.text);
        EXPECT_EQ(jid.UserName, c.name) << WideToUtf8(c.text);
        EXPECT_EQ(jid.Host, c.host) << WideToUtf8(c.text);
        EXPECT_EQ(jid.Resource, c.res) << WideToUtf8(c.text);
        EXPECT_EQ(JIDWithoutRes(c.text), c.bare) << WideToUtf8(c.text);
    }
    // The display split takes text without "@" as a name; joining is the inverse.
    EXPECT_EQ(SplitJID(u"kelvo.test").UserName, u"kelvo.test");
    EXPECT_TRUE(SplitJID(u"kelvo.test").Host.empty());
    EXPECT_EQ(SplitJID(u"a@b/c").Resource, u"c");
    EXPECT_EQ(JIDToStr(TVxXMPPJID{u"a", u"b.org", u"r"}), u"a@b.org/r");
    // Empty parts bring no separator: neither "@" nor "/" is written.
    EXPECT_EQ(JIDToStr(TVxXMPPJID{u"", u"b.org", u""}), u"b.org");
    EXPECT_TRUE(HasResource(u"a@b/r"));
    EXPECT_TRUE(IsBareJID(u"a@b"));
    EXPECT_EQ(JIDName(u"a@b/c"), u"a");
    EXPECT_EQ(JIDServer(u"a@b/c"), u"b");
    EXPECT_EQ(JIDResource(u"a@b/c"), u"c");
}

TEST(VxUtils, ComparesAddresses)
{
    // Hosts compare without letter case. The last argument decides whether the resource counts: /a
    // and /b differ only when it is true.
    EXPECT_TRUE(SameJID(u"alice@KELVO.test/a", u"alice@kelvo.TEST/b", false));
    EXPECT_FALSE(SameJID(u"alice@kelvo.test/a", u"alice@kelvo.test/b", true));
    EXPECT_FALSE(SameJID(u"Alice@kelvo.test", u"alice@kelvo.test", false)); // names exactly
    // Two empty addresses do not match, so a missing address never equals another missing one.
    EXPECT_FALSE(SameJID(u"", u"", false));
}

TEST(VxUtils, Base64OverAGivenTable)
{
    EXPECT_EQ(Base64Encode("", kBase64StandardTable), "");
    EXPECT_EQ(Base64Encode("f", kBase64StandardTable), "Zg==");
    EXPECT_EQ(Base64Encode("fo", kBase64StandardTable), "Zm8=");
    EXPECT_EQ(Base64Encode("foo", kBase64StandardTable), "Zm9v");
    // The bits of FF FE split into 63, 63 and 56, which are "/", "/" and "4" in this table. The
    // URL table differs only at 62 and 63, hence "__4=" below.
    EXPECT_EQ(Base64Encode("\xff\xfe", kBase64StandardTable), "//4=");
    const std::string urlTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    EXPECT_EQ(Base64Encode("\xff\xfe", urlTable), "__4=");
    // A table of another length is refused in every build, not read past.
    EXPECT_THROW(Base64Encode("\xff\xfe", "ABC"), Exception);
    const char* plain[] = {"", "f", "fo", "foo", "\xff\xfe"};
    for (const char* p : plain)
        EXPECT_EQ(Base64Decode(Base64Encode(p, urlTable), urlTable), p);
    EXPECT_EQ(Base64Decode("Zg==", kBase64StandardTable), "f");
    // "Z" is 25, or 011001; with 000000 for the "!" the first eight bits are 01100100, the letter
    // "d".
    EXPECT_EQ(Base64Decode("Z!==", kBase64StandardTable), "d"); // "!" counts as 0
    // The expected value is built by length because a literal of zero bytes would end at the first
    // one.
    EXPECT_EQ(Base64Decode(std::string_view("AAAA", 4), kBase64StandardTable), std::string(3, '\0'));
    EXPECT_THROW(Base64Decode("Zg==", "ABC"), Exception);
}

TEST(VxUtils, RandomStringIs32CapitalHexDigits)
{
    const WideString a = RandomString();
    ASSERT_EQ(a.size(), 32u);
    for (char16_t c : a)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    EXPECT_NE(a, RandomString());
}

TEST(VxDebug, SmallRoutines)
{
    // The code's low 16 bits are added to 0x80049C40: 404 is 0x194 and gives 0x80049DD4, while -1
    // adds 0xFFFF and gives 0x80059C3F.
    EXPECT_EQ(OxelErrorCodeToHResult(0), static_cast<HRESULT>(0x80049C40));
    EXPECT_EQ(OxelErrorCodeToHResult(404), static_cast<HRESULT>(0x80049DD4));
    EXPECT_EQ(OxelErrorCodeToHResult(400), static_cast<HRESULT>(0x80049DD0));
    EXPECT_EQ(OxelErrorCodeToHResult(-1), static_cast<HRESULT>(0x80059C3F));

    EXPECT_EQ(VxTryStrToInt(u"$1F", 0), 31);
    // The second argument comes back whenever the text is not wholly a number that fits 32 bits;
    // 2147483648 is one too large.
    EXPECT_EQ(VxTryStrToInt(u"12a", 7), 7);
    EXPECT_EQ(VxTryStrToInt(u"", 7), 7);
    // Written as a subtraction because 2147483648 itself does not fit an int.
    EXPECT_EQ(VxTryStrToInt(u"-2147483648", 0), -2147483647 - 1);
    EXPECT_EQ(VxTryStrToInt(u"2147483648", 3), 3);

    EXPECT_FALSE(VarIsNothing(Variant(u"")));
    EXPECT_TRUE(VarIsNothing(Variant::Null()));
    EXPECT_TRUE(VarIsNothing(Variant()));
    EXPECT_TRUE(SameGUID(*GUID::Parse("{dc13822d-1e0a-4e0d-8490-e529716cdd9b}"),
                         *GUID::Parse("{DC13822D-1E0A-4E0D-8490-E529716CDD9B}")));
    EXPECT_THROW(RaiseVxError(u"bad"), TVxException);
}

TEST(VxDebug, QueryFileSizeReadsAndRaises)
{
    vxtest::TempDir dir;
    const auto file = dir.Path() / "five.bin";
    { std::ofstream(file, std::ios::binary) << "12345"; }
    // The stream's own block has closed it by now, so the five bytes are written out before the
    // size is read.
    EXPECT_EQ(QueryFileSize(file), 5);
    EXPECT_THROW(QueryFileSize(dir.Path() / "missing"), EOleSysError);
}

TEST(VxMutex, ExcludesOtherHoldersOfTheNameUntilReleased)
{
    TVxMutex mine("vcard-cache");
    // A result of 0 means the mutex was obtained, 1 that the time ran out.
    ASSERT_EQ(mine.WaitFor(1000), 0);
    mine.Acquire();
    // Starts at -1, which is neither result. Each join comes before the read, so the value is
    // complete and not raced for.
    int other = -1;
    std::thread([&] { other = TVxMutex("vcard-cache").WaitFor(20); }).join();
    EXPECT_EQ(other, 1); // owned by another thread past the time-out
    // A different name is free at the same moment, so the exclusion belongs to the name and not to
    // the class.
    std::thread([&] { other = TVxMutex("another-name").WaitFor(20); }).join();
    EXPECT_EQ(other, 0);
    mine.Release();
    mine.Release(); // not held any more: nothing happens
    // Proves that the release took effect: another thread can now obtain the name, and gives it
    // back before it ends.
    std::thread([&] {
        TVxMutex again("vcard-cache");
        other = again.WaitFor(1000);
        again.Release();
    }).join();
    EXPECT_EQ(other, 0);
}
