/*
 * Checks how a UTF-8 stream is cut into decodable pieces when a read ends inside a character. A
 * table pins down how many trailing bytes IncompleteUtf8Tail reports, then a second test carries
 * those bytes over to the next read and expects the same text wherever the split falls.
 */
#include "REZAVoz/oxel/stream/Utf8Tail.h"
#include "platform/text/WideString.h"

#include <gtest/gtest.h>

#include <string>

using namespace vx;

TEST(Utf8Tail, KeepsOnlyAnIncompleteLastCharacter)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t tail;
    };
    const std::string cjk = "\xe4\xb8\xad";        // three bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // four bytes
    const Case cases[] = {
        {"ASCII", "<a/>", 0},
        {"empty", "", 0},
        {"complete CJK", "x" + cjk, 0},
        {"CJK cut after two bytes", "x" + cjk.substr(0, 2), 2},
        {"CJK cut after its lead byte", "x" + cjk.substr(0, 1), 1},
        {"complete two-byte character", "\xc3\xa4", 0},
        {"two-byte character cut", "a\xc3", 1},
        {"complete four-byte character", emoji, 0},
        {"four-byte character cut after three", "<b>" + emoji.substr(0, 3), 3},
        {"stray continuation bytes are not kept", "a\x80\x80\x80\x80\x80", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IncompleteUtf8Tail(c.bytes), c.tail) << c.name;
}

TEST(Utf8Tail, ACharacterSplitAcrossTwoReadsIsDecodedOnceWhole)
{
    const std::string text = "<body>\xe4\xb8\xad\xe6\x96\x87</body>";
    // Neither part is ever empty. At split 7 the first read ends with E4, the byte after "<body>",
    // so the tail is 1 and E4 is put in front of B8 AD from the second read.
    for (std::size_t split = 1; split < text.size(); ++split) {
        std::string carry;
        WideString decoded;
        for (const std::string& read : {text.substr(0, split), text.substr(split)}) {
            std::string bytes = carry + read;
            const std::size_t tail = IncompleteUtf8Tail(bytes);
            carry = bytes.substr(bytes.size() - tail);
            bytes.resize(bytes.size() - tail);
            decoded += Utf8ToWide(bytes);
        }
        // The text ends in a complete character, so a leftover here would mean bytes were held
        // back wrongly.
        EXPECT_TRUE(carry.empty());
        EXPECT_EQ(decoded, u"<body>\u4e2d\u6587</body>") << "split at " << split;
    }
}
