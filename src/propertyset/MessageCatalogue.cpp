/*
 * Reads a message catalogue, checks its header and table bounds, and copies the message pairs into
 * a map that lookups then search. Loading a file adds only a size limit and the reading before the
 * same parser runs. A table entry that points outside the data rejects the catalogue as a whole.
 */
#include "propertyset/MessageCatalogue.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace sharbox {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kSwappedMagic = 0xde120495;
// Catalogues hold a few hundred short texts; anything far larger is refused.
constexpr size_t kMaxCatalogueSize = 16 * 1024 * 1024;

// Puts the word together from its lowest byte up, so the result does not depend on the host's byte
// order: DE 12 04 95 reads as 0x950412de. The caller must make sure that four bytes are there.
std::uint32_t ReadWord(std::string_view bytes, size_t at, bool swapped)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    if (swapped)
        v = ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
    return v;
}

} // namespace

std::optional<MessageCatalogue> MessageCatalogue::Load(const std::filesystem::path& file)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxCatalogueSize)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in)
        return std::nullopt;
    return Parse(bytes.str());
}

std::optional<MessageCatalogue> MessageCatalogue::Parse(std::string_view bytes)
{
    // The header words used below end at byte 20, so a shorter text cannot be read.
    if (bytes.size() < 20 || bytes.size() > kMaxCatalogueSize)
        return std::nullopt;
    const std::uint32_t magic = ReadWord(bytes, 0, false);
    if (magic != kMagic && magic != kSwappedMagic)
        return std::nullopt;
    const bool swapped = magic == kSwappedMagic;
    const std::uint64_t count = ReadWord(bytes, 8, swapped);
    const std::uint64_t originals = ReadWord(bytes, 12, swapped);
    const std::uint64_t translations = ReadWord(bytes, 16, swapped);
    // The sums are 64 bits wide, so a huge 32-bit count cannot wrap past the check. Three entries
    // at offset 28 need 28 + 24 = 52 bytes.
    if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size())
        return std::nullopt;

    // A table entry is 8 bytes, the length and then the offset of its text.
    const auto text = [&](std::uint64_t table, std::uint64_t i) -> std::optional<std::string_view> {
        const std::uint64_t length = ReadWord(bytes, table + i * 8, swapped);
        const std::uint64_t offset = ReadWord(bytes, table + i * 8 + 4, swapped);
        if (offset + length > bytes.size())
            return std::nullopt;
        return bytes.substr(offset, length);
    };
    MessageCatalogue catalogue;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto id = text(originals, i);
        const auto translation = text(translations, i);
        if (!id || !translation)
            return std::nullopt;
        // Plural forms keep their first form; the header entry has an empty id.
        const std::string_view singular = id->substr(0, id->find('\0'));
        // The map keeps the first entry when an id occurs twice.
        if (!singular.empty())
            catalogue.messages_.emplace(singular, translation->substr(0, translation->find('\0')));
    }
    return catalogue;
}

std::optional<std::string> MessageCatalogue::Find(std::string_view id) const
{
    const auto it = messages_.find(id);
    // An empty translation counts as none, so the caller does not get a blank text.
    if (it == messages_.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

} // namespace sharbox
