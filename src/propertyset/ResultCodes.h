// The library's own result codes and the English texts given with them as
// COM error information.
#pragma once

#include "platform/com/Types.h"

#include <optional>
#include <string_view>

namespace sharbox {

constexpr vx::HRESULT SHRB_E_READ_REFUSED = vx::MakeHResult(0x80040191);
constexpr vx::HRESULT SHRB_E_WRITE_REFUSED = vx::MakeHResult(0x80040192);
constexpr vx::HRESULT SHRB_E_LOCKED = vx::MakeHResult(0x80040193);
constexpr vx::HRESULT SHRB_E_SHAPES_DIFFER = vx::MakeHResult(0x80040194);
constexpr vx::HRESULT SHRB_E_WRONG_TYPE = vx::MakeHResult(0x80040195);
constexpr vx::HRESULT SHRB_E_SAVE_FAILED = vx::MakeHResult(0x80040196);
constexpr vx::HRESULT SHRB_E_LOAD_FAILED = vx::MakeHResult(0x80040197);
constexpr vx::HRESULT SHRB_E_XML_LOAD_FAILED = vx::MakeHResult(0x80040198);
constexpr vx::HRESULT SHRB_E_NULL_DATA = vx::MakeHResult(0x800401F5);
constexpr vx::HRESULT SHRB_E_NOT_PROPERTY = vx::MakeHResult(0x800401F6);
constexpr vx::HRESULT SHRB_E_BAD_LOCATION = vx::MakeHResult(0x800401F7);
// A named mutex was not had in time (ERROR_TIMEOUT as a result code).
constexpr vx::HRESULT SHRB_E_MUTEX_TIMEOUT = vx::MakeHResult(0x800705B4);
// A value conversion out of the target type's range.
constexpr vx::HRESULT SHRB_E_OVERFLOW = vx::DISP_E_OVERFLOW;

// The English text of one of the codes above (not the mutex time-out);
// nothing for any other code.
std::optional<std::string_view> ResultCodeText(vx::HRESULT code);

} // namespace sharbox
