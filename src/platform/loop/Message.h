// Window-message types of the loop. Handles and parameters are 64-bit, so a
// pointer or a handle carried in a message is never truncated.
#pragma once

#include <cstdint>
#include <functional>

namespace vx {

// A message target's handle; 0 is none. Handles are never reused.
using HWND = std::uint64_t;
using UINT = std::uint32_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// A target's window procedure; messages it does not handle answer 0.
using WindowProc = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;
// Told of a message the loop's end dropped before delivering it.
using DropProc = std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)>;

} // namespace vx
