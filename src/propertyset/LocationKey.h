// The Triple DES key that protects the location text of a nested set kept in
// a file of its own. It is a setting ("LocationKey=<hex>" in
// $XDG_CONFIG_HOME/kelvo/sharbox.conf) whose default is the built-in key.
#pragma once

#include "propertyset/ByteBuffer.h"

#include <filesystem>
#include <optional>

namespace sharbox {

// The built-in key: 24 bytes, see LocationKey.cpp for how they are made.
ByteBuffer DefaultLocationKey();

// The key named by a settings text: the hex value of its "LocationKey=" line
// (1 to 24 bytes). Nothing when the text has no such line or its value is
// not valid.
std::optional<ByteBuffer> ParseLocationKeySetting(std::string_view settings);

// The settings file read by LocationKey().
std::filesystem::path LocationKeySettingsFile();

// The key in force for this process: the setting when present and valid, else
// the default; none when others could change the settings file. Read once.
const std::optional<ByteBuffer>& LocationKey();

} // namespace sharbox
