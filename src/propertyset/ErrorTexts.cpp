/*
 * Supplies the parts from which a message lookup is built: language names, the system's texts and
 * the catalogue files. A language id becomes a tag, the tag names a folder under the locale
 * folder, and the low half of the result code names the entry in the catalogue found there.
 * Nothing is cached here, so the environment and the files are consulted anew on each call.
 */
#include "propertyset/ErrorTexts.h"

#include "propertyset/ModulePath.h"

#include <cstdlib>

namespace sharbox {

namespace {
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }
} // namespace

// Accepts two or three ASCII letters, then parts of two to eight letters or digits, each after one
// separator. In "zh_CN" the scan stops at 2, the part starts at 3 and ends at 5, giving length 2.
// A dot or slash fits no place, so "../x" is refused at its first character.
bool IsPlainLanguageTag(std::string_view name)
{
    size_t i = 0;
    while (i < name.size() && IsAsciiAlpha(name[i]))
        ++i;
    if (i < 2 || i > 3)
        return false;
    while (i < name.size()) {
        if (name[i] != '_' && name[i] != '-')
            return false;
        const size_t start = ++i;
        while (i < name.size() && IsAsciiAlnum(name[i]))
            ++i;
        // Also refuses a trailing or doubled separator, since the part after it has length 0.
        if (i - start < 2 || i - start > 8)
            return false;
    }
    return true;
}

std::optional<std::string> LanguageTagOfId(std::uint32_t languageId)
{
    if (languageId == kUserDefaultLanguage) {
        // The first variable that is set and not empty decides alone: LC_ALL=C gives no tag even
        // when LANG names a language.
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            if (!value || !value[0])
                continue;
            std::string tag(value);
            // Cuts the encoding and modifier, so "de_DE.UTF-8" becomes "de_DE"; without either,
            // the whole text stays.
            tag = tag.substr(0, tag.find_first_of(".@"));
            if (IsPlainLanguageTag(tag))
                return tag;
            return std::nullopt; // "C", "POSIX": no translation
        }
        return std::nullopt;
    }
    struct Known { std::uint32_t id; const char* tag; };
    static constexpr Known kKnown[] = {
        {1028, "zh_TW"}, {1031, "de_DE"}, {1033, "en_US"}, {1036, "fr_FR"}, {1040, "it_IT"}, {1041, "ja_JP"},
        {1042, "ko_KR"}, {1049, "ru_RU"}, {2052, "zh_CN"}, {3076, "zh_HK"}, {3082, "es_ES"}, {4100, "zh_SG"},
    };
    for (const auto& k : kKnown)
        if (k.id == languageId)
            return std::string(k.tag);
    return std::nullopt;
}

std::optional<std::string> SystemMessage(vx::HRESULT code)
{
    const auto value = static_cast<std::uint32_t>(code);
    // The switch is on the unsigned value because failure codes are negative as HRESULT and would
    // not match these labels.
    switch (value) {
    case 0x80004001: return "Not implemented";
    case 0x80004002: return "No such interface supported";
    case 0x80004003: return "Invalid pointer";
    case 0x80004004: return "Operation aborted";
    case 0x80004005: return "Unspecified error";
    case 0x8000FFFF: return "Catastrophic failure";
    case 0x8007000E: return "Not enough memory resources are available to complete this operation.";
    case 0x80020003: return "Member not found.";
    case 0x80020005: return "Type mismatch.";
    case 0x80020006: return "Unknown name.";
    case 0x8002000A: return "Out of present range.";
    case 0x80040154: return "Class not registered";
    default: break;
    }
    // System error codes, alone or as results of the Win32 facility.
    std::uint32_t systemError = value;
    // 0x80070005 is reduced to 5 and reads "Access is denied." 0x8007000E never gets here, as the
    // switch above answers it, so case 14 serves only the plain code 14.
    if ((value & 0xFFFF0000) == 0x80070000)
        systemError = value & 0xFFFF;
    else if (value > 0xFFFF)
        return std::nullopt;
    switch (systemError) {
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 14: return "Not enough storage is available to complete this operation.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 87: return "The parameter is incorrect.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 183: return "Cannot create a file when that file already exists.";
    case 1460: return "This operation returned because the timeout period expired.";
    default: return std::nullopt;
    }
}

std::filesystem::path DefaultLocaleFolder()
{
    return std::filesystem::path(GetModuleFolder()) / "locale";
}

std::optional<MessageCatalogue> LoadLanguageCatalogue(const std::filesystem::path& folder, std::string_view tag)
{
    // Checked here as well, because the tag becomes a folder name in the path below.
    if (!IsPlainLanguageTag(tag) || folder.empty())
        return std::nullopt;
    const auto fileOf = [&](std::string_view name) {
        return folder / std::string(name) / "LC_MESSAGES" / "sharbox.mo";
    };
    if (auto catalogue = MessageCatalogue::Load(fileOf(tag)))
        return catalogue;
    const auto separator = tag.find_first_of("_-");
    if (separator == std::string_view::npos)
        return std::nullopt;
    // Falls back from "zh_CN" to "zh".
    return MessageCatalogue::Load(fileOf(tag.substr(0, separator)));
}

std::string CatalogueIdOf(vx::HRESULT code)
{
    // Codes that differ only in their upper half share an entry: 0x80040193 and 0x80070193 both
    // give "403".
    return std::to_string(static_cast<std::uint32_t>(code) & 0xFFFF);
}

} // namespace sharbox
