// A GNU gettext message catalogue (.mo file), read whole into memory.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sharbox {

class MessageCatalogue {
public:
    // Nothing when the file is missing or not a well-formed catalogue.
    static std::optional<MessageCatalogue> Load(const std::filesystem::path& file);
    static std::optional<MessageCatalogue> Parse(std::string_view bytes);

    // The translation of a message id, or nothing.
    std::optional<std::string> Find(std::string_view id) const;

private:
    std::map<std::string, std::string, std::less<>> messages_;
};

} // namespace sharbox
