/*
 * Translates the library's result codes into fixed texts with a single switch; the views returned
 * point at string literals and stay valid.
 */
#include "propertyset/ResultCodes.h"

namespace sharbox {

std::optional<std::string_view> ResultCodeText(vx::HRESULT code)
{
    // The labels have the top bit set, so the code is compared as an unsigned 32-bit number.
    switch (static_cast<std::uint32_t>(code)) {
    case 0x80040191: return "Can't Read The Property Value!";
    case 0x80040192: return "Can't Write The Property Value!";
    case 0x80040193: return "The PropertySet Object Already Locked!";
    case 0x80040194: return "Invalid Format of Data!";
    case 0x80040195: return "Can't Set The Property Value, Different Type!";
    case 0x80040196: return "Can't Save The PropertySet To File!";
    case 0x80040197: return "Can't Load The PropertySet From File!";
    case 0x80040198: return "Can't Load The PropertySet From XML Data!";
    case 0x800401F5: return "Appointed Data Is Null!";
    case 0x800401F6: return "The Item Isn't a Property Object!";
    case 0x800401F7: return "The Filename, Directory Name, or Volume Label Syntax is Incorrect!";
    // The mutex time-out and the overflow code land here too, so ReportError passes them on
    // without text.
    default: return std::nullopt;
    }
}

} // namespace sharbox
