// Any thread.
#include "kelvo/base/Pinyin.h"

namespace vx::host {

namespace {

// Compares text and reduces it to pinyin initials through its bytes in the tree code page.
// PinyinInitials converts the whole text first, then turns each byte pair into a code that
// PinyinInitial looks up among the sections; single bytes pass through unchanged. Nothing is
// shared but constant data.
struct TSection {
    std::uint16_t first;
    std::uint16_t last;
    char letter;
};

// Both ends are inclusive and each section starts right after the one before, so a code matches at
// most one row. No section has the letter I, U or V.
constexpr TSection kSections[] = {
    {0xB0A1, 0xB0C4, 'A'}, {0xB0C5, 0xB2C0, 'B'}, {0xB2C1, 0xB4ED, 'C'}, {0xB4EE, 0xB6E9, 'D'},
    {0xB6EA, 0xB7A1, 'E'}, {0xB7A2, 0xB8C0, 'F'}, {0xB8C1, 0xB9FD, 'G'}, {0xB9FE, 0xBBF6, 'H'},
    {0xBBF7, 0xBFA5, 'J'}, {0xBFA6, 0xC0AB, 'K'}, {0xC0AC, 0xC2E7, 'L'}, {0xC2E8, 0xC4C2, 'M'},
    {0xC4C3, 0xC5B5, 'N'}, {0xC5B6, 0xC5BD, 'O'}, {0xC5BE, 0xC6D9, 'P'}, {0xC6DA, 0xC8BA, 'Q'},
    {0xC8BB, 0xC8F5, 'R'}, {0xC8F6, 0xCBF9, 'S'}, {0xCBFA, 0xCDD9, 'T'}, {0xCDDA, 0xCEF3, 'W'},
    {0xCEF4, 0xD1B8, 'X'}, {0xD1B9, 0xD4D0, 'Y'}, {0xD4D1, 0xD7F9, 'Z'},
};

bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

} // namespace

char PinyinInitial(std::uint16_t code)
{
    for (const TSection& s : kSections)
        if (code >= s.first && code <= s.last)
            return s.letter;
    return '\0';
}

bool IsDoubleByteChar(char16_t c)
{
    const std::string bytes = WideToCodePage(WideStringView(&c, 1), kTreeCodePage);
    return bytes.size() == 2 && IsLeadByte(static_cast<unsigned char>(bytes[0]));
}

int CompareText(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        const int x = static_cast<unsigned char>(UpperAscii(a[i]));
        const int y = static_cast<unsigned char>(UpperAscii(b[i]));
        if (x != y)
            return x - y;
    }
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

std::string PinyinInitials(WideStringView text)
{
    const std::string bytes = WideToCodePage(text, kTreeCodePage);
    std::string initials;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (IsLeadByte(b) && i + 1 < bytes.size()) {
            // Bytes 0xB0 0xA1 give 0xB0A1 and so 'A'; a pair outside the sections adds a zero
            // byte, which keeps one byte per character.
            initials.push_back(PinyinInitial(static_cast<std::uint16_t>(b * 256 + static_cast<unsigned char>(bytes[i + 1]))));
            ++i;
        } else {
            initials.push_back(static_cast<char>(b));
        }
    }
    return initials;
}

} // namespace vx::host
