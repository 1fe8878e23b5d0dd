// Where the texts of result codes come from: the system's messages, the
// translation catalogues in the locale folder beside the library, and the
// library's fallback text.
#pragma once

#include "propertyset/MessageCatalogue.h"

#include "platform/com/Types.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sharbox {

// The text used when nothing knows a code (string 118 of the library).
inline constexpr std::string_view kUnknownErrorText = "操作过程中产生了未知的错误。";
// Message id of that text in a catalogue.
inline constexpr std::string_view kUnknownErrorId = "118";
// Language id that stands for the user's own language.
inline constexpr std::uint32_t kUserDefaultLanguage = 1024;

// A language name such as "zh_CN", "en" or "pt-BR": letters, then optional
// "_" or "-" and letters or digits; nothing that could name a path.
bool IsPlainLanguageTag(std::string_view name);

// The language name of a Windows language id; 1024 gives the user's language
// from LC_ALL, LC_MESSAGES or LANG. Nothing for an id without a name.
std::optional<std::string> LanguageTagOfId(std::uint32_t languageId);

// The system's message for a code, without line breaks; nothing for codes
// the system does not describe.
std::optional<std::string> SystemMessage(vx::HRESULT code);

// Default locale folder: "locale" beside the library file.
std::filesystem::path DefaultLocaleFolder();

// The catalogue <folder>/<tag>/LC_MESSAGES/sharbox.mo, else the one of the
// tag's language alone ("zh" for "zh_CN"). The tag must be plain.
std::optional<MessageCatalogue> LoadLanguageCatalogue(const std::filesystem::path& folder, std::string_view tag);

// Message id of a code in a catalogue: the low 16 bits in decimal ("403").
std::string CatalogueIdOf(vx::HRESULT code);

} // namespace sharbox
