/*
 * Stores a text as one tagged pointer to a block of two length units followed by the characters. A
 * table of common names, built once, is asked first, so those names share a permanent block; other
 * non-empty texts get an allocated block, or are written into storage the caller lends. The low
 * two bits of the pointer tell these cases apart, and copying and freeing go by them, so every
 * block must be aligned to at least 4 bytes.
 */
#include "REZAVoz/oxel/xml/CompactText.h"

#include "REZAVoz/oxel/xml/XmlChars.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace vx {

namespace {

// Element, attribute-free names that nearly every stanza carries; parsing them
// costs no allocation.
constexpr std::u16string_view kCommonNames[] = {
    u"#TEXT", u"#CDATA", u"message", u"presence", u"iq", u"body", u"subject", u"thread", u"show", u"status",
    u"priority", u"x", u"query", u"item", u"items", u"error", u"text", u"c", u"delay", u"feature", u"identity",
    u"group", u"html", u"active", u"composing", u"paused", u"inactive", u"gone", u"stream:stream",
    u"stream:features", u"stream:error", u"bind", u"jid", u"resource", u"session", u"starttls", u"mechanisms",
    u"mechanism", u"proceed", u"success", u"failure", u"challenge", u"response", u"auth", u"nick", u"photo",
    u"vCard", u"field", u"value", u"option", u"title", u"instructions", u"reported", u"event", u"pubsub",
    u"publish", u"retract", u"request", u"received", u"invite", u"reason", u"decline", u"password", u"history",
    u"actor", u"ping", u"time", u"tzo", u"utc", u"name", u"version", u"os", u"command", u"note", u"storage",
    u"conference", u"url", u"list", u"p", u"span", u"br", u"a", u"img", u"b", u"i", u"u", u"font", u"desc",
    u"compression", u"method", u"register", u"username", u"digest", u"data", u"hash", u"info",
    u"subscribe", u"unsubscribe", u"ask", u"vxhtml",
    // Common attribute names.
    u"to", u"from", u"type", u"id", u"xmlns", u"xml:lang", u"subscription", u"var", u"category", u"node",
    u"ver", u"code", u"stamp", u"role", u"affiliation", u"sid", u"label", u"action", u"seconds", u"xmlns:stream",
    u"mime-type", u"size", u"width", u"height", u"by", u"reason", u"ext", u"approved",
};

constexpr size_t kTableSize = 512; // a power of two, about four times the names

// Cheap to compute (the name's length and three of its characters): the
// common names spread well enough, and a name no common one starts its probe
// where none is, mostly.
constexpr std::uint32_t Hash(std::u16string_view s) noexcept
{
    const std::uint32_t n = static_cast<std::uint32_t>(s.size());
    const std::uint32_t h = n * 0x9E3779B1u ^ std::uint32_t(s[0]) * 0x85EBCA77u ^
                            std::uint32_t(s[n - 1]) * 0xC2B2AE3Du ^ std::uint32_t(s[n / 2]) * 0x27D4EB2Fu;
    // The table uses only the low 9 bits (512 slots), so higher bits are folded into them.
    return h ^ (h >> 15);
}

// Each shared name is stored as [length low, length high, characters...].
struct SharedNames {
    std::array<std::u16string, std::size(kCommonNames)> blocks;
    std::array<const char16_t*, kTableSize> slots{};
    std::array<int, kTableSize> indexes{};
    // Whether the name in the slot is an XML name ("#TEXT" is not).
    std::array<bool, kTableSize> xmlNames{};

    // Fills an open-addressing table with linear probing. The slots point into the strings of
    // `blocks`, which must therefore not grow or move afterwards.
    SharedNames()
    {
        for (size_t i = 0; i < std::size(kCommonNames); ++i) {
            const auto name = kCommonNames[i];
            auto& b = blocks[i];
            b.reserve(24); // on the heap, so aligned as CompactText needs
            b.push_back(static_cast<char16_t>(name.size() & 0xFFFF));
            b.push_back(static_cast<char16_t>(name.size() >> 16));
            b.append(name);
            size_t slot = Hash(name) & (kTableSize - 1);
            bool present = false;
            // A name listed twice, as "reason" is, keeps the slot and index of its first entry;
            // the later block is still filled, so every index stays valid for SharedAt and
            // SharedName.
            while (slots[slot]) {
                if (std::u16string_view(slots[slot] + 2, slots[slot][0]) == name) {
                    present = true;
                    break;
                }
                slot = (slot + 1) & (kTableSize - 1);
            }
            if (!present) {
                slots[slot] = b.data();
                indexes[slot] = static_cast<int>(i);
                // Checked once here, so that SharedXmlNameIndex only has to read a flag.
                xmlNames[slot] = IsXmlName(name);
            }
        }
    }

    // The slot of the name, or -1.
    int Slot(std::u16string_view s) const noexcept
    {
        const size_t n = s.size();
        // The longest name in the list, "stream:features", has 15 units. A name of more than 16
        // added to the list would never be found unless this limit grew with it.
        if (n == 0 || n > 16)
            return -1;
        size_t slot = Hash(s) & (kTableSize - 1);
        // Ends because the table has far more slots than names, so each probe reaches an empty
        // one.
        while (const char16_t* p = slots[slot]) {
            if (p[0] == n && SameUnits(p + 2, s.data(), n))
                return static_cast<int>(slot);
            slot = (slot + 1) & (kTableSize - 1);
        }
        return -1;
    }

    // Compares four units at a time (names are short).
    static bool SameUnits(const char16_t* a, const char16_t* b, size_t n) noexcept
    {
        // Seven units are compared as 4, then 2, then 1, without reading past either text. The
        // memcpy loads work at any alignment.
        for (; n >= 4; a += 4, b += 4, n -= 4) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            if (x != y)
                return false;
        }
        if (n >= 2) {
            std::uint32_t x;
            std::uint32_t y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            if (x != y)
                return false;
            a += 2;
            b += 2;
            n -= 2;
        }
        return n == 0 || *a == *b;
    }

    const char16_t* Find(std::u16string_view s) const noexcept
    {
        const int slot = Slot(s);
        return slot < 0 ? nullptr : slots[size_t(slot)];
    }
};

// Built on first use; inlined, so a look-up costs only the test that it was.
[[gnu::always_inline]] inline const SharedNames& Names()
{
    static const SharedNames names;
    return names;
}

// Returns the tagged value for bits_: 0 for empty text, a marked pointer for a common name, else a
// new block that the caller must own.
std::uintptr_t MakeBlock(WideStringView text)
{
    if (text.empty())
        return 0;
    if (const char16_t* shared = Names().Find(text))
        return reinterpret_cast<std::uintptr_t>(shared) | CompactText::kSharedBit;
    if (text.size() > 0xFFFFFFFFu)
        throw std::length_error("text too long");
    auto* p = new char16_t[text.size() + 2];
    // The length is split over two units, low half first: 70000 (0x11170) is stored as 0x1170 and
    // 1, which View joins again.
    p[0] = static_cast<char16_t>(text.size() & 0xFFFF);
    p[1] = static_cast<char16_t>(text.size() >> 16);
    std::memcpy(p + 2, text.data(), text.size() * sizeof(char16_t));
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace

CompactText::CompactText(WideStringView text) : bits_(MakeBlock(text)) {}

CompactText CompactText::Shared(WideStringView text) noexcept
{
    CompactText t;
    if (const char16_t* shared = Names().Find(text))
        t.bits_ = reinterpret_cast<std::uintptr_t>(shared) | kSharedBit;
    return t;
}

int CompactText::SharedIndex(WideStringView text) noexcept
{
    const SharedNames& n = Names();
    const int slot = n.Slot(text);
    return slot < 0 ? -1 : n.indexes[size_t(slot)];
}

int CompactText::SharedXmlNameIndex(WideStringView text) noexcept
{
    const SharedNames& n = Names();
    const int slot = n.Slot(text);
    return slot < 0 || !n.xmlNames[size_t(slot)] ? -1 : n.indexes[size_t(slot)];
}

// The index is not range-checked, so a caller must filter out the -1 of SharedIndex first.
CompactText CompactText::SharedAt(int index) noexcept
{
    CompactText t;
    t.bits_ = reinterpret_cast<std::uintptr_t>(Names().blocks[size_t(index)].data()) | kSharedBit;
    return t;
}

WideStringView CompactText::SharedName(int index) noexcept
{
    const auto& b = Names().blocks[size_t(index)];
    // Skips the two length units ahead of the characters.
    return WideStringView(b).substr(2);
}

// Only a shared name is copied as a pointer. Borrowed text has both low bits set, fails the test
// and gets a block of its own, so the copy may outlive the lent storage.
CompactText::CompactText(const CompactText& other)
    : bits_((other.bits_ & 3) == kSharedBit ? other.bits_ : MakeBlock(other.View()))
{
}

CompactText& CompactText::operator=(const CompactText& other)
{
    if (this != &other) {
        // Made before the old block is released, so an allocation that throws leaves this text as
        // it was.
        const std::uintptr_t b = (other.bits_ & 3) == kSharedBit ? other.bits_ : MakeBlock(other.View());
        Release();
        bits_ = b;
    }
    return *this;
}

// Empty text leaves the storage untouched and gives an empty result that does not refer to it.
// Otherwise the storage must outlive the returned text and any text it is moved to.
CompactText CompactText::Borrow(char16_t* storage, WideStringView text) noexcept
{
    CompactText t;
    if (text.empty())
        return t;
    storage[0] = static_cast<char16_t>(text.size() & 0xFFFF);
    storage[1] = static_cast<char16_t>(text.size() >> 16);
    std::memcpy(storage + 2, text.data(), text.size() * sizeof(char16_t));
    // Bit 0 keeps Release from freeing the storage; bit 1 makes copies duplicate it.
    t.bits_ = reinterpret_cast<std::uintptr_t>(storage) | kBorrowedBits;
    return t;
}

size_t CompactText::HeapBytes() const noexcept
{
    if (bits_ == 0 || (bits_ & 1))
        return 0;
    // Counts the length units too: "hello" as an owned text takes (5 + 2) * 2 = 14 bytes.
    return (View().size() + 2) * sizeof(char16_t);
}

// Gets only owned blocks from Release; their low bits are clear, so the value is the very pointer
// new[] gave and needs no masking.
void CompactText::FreeBlock(std::uintptr_t bits) noexcept { delete[] reinterpret_cast<char16_t*>(bits); }

} // namespace vx
