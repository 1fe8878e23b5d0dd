// Searches over NUL-terminated UTF-16 text that is followed by at least
// kScanPadding readable units (the scanner pads its buffers so), eight units
// at a time where SSE2 is there.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx::fastscan {

constexpr size_t kScanPadding = 16;

// The first of a, b, c or NUL at or after p.
inline const char16_t* FindAny(const char16_t* p, char16_t a, char16_t b, char16_t c) noexcept
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
    const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
    const __m128i vz = _mm_setzero_si128();
    for (;;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)),
                                         _mm_or_si128(_mm_cmpeq_epi16(v, vc), _mm_cmpeq_epi16(v, vz)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask)
            return p + (__builtin_ctz(mask) >> 1);
        p += 8;
    }
#else
    while (*p && *p != a && *p != b && *p != c)
        ++p;
    return p;
#endif
}

inline const char16_t* FindAny(const char16_t* p, char16_t a, char16_t b) noexcept
{
    return FindAny(p, a, b, b);
}

inline const char16_t* FindChar(const char16_t* p, char16_t a) noexcept
{
    return FindAny(p, a, a, a);
}

// The first occurrence of the marker (ASCII, at least one unit) or the NUL.
inline const char16_t* FindMarker(const char16_t* p, const char16_t* marker, size_t len) noexcept
{
    for (;;) {
        p = FindChar(p, marker[0]);
        if (!*p)
            return p;
        size_t i = 1;
        while (i < len && p[i] == marker[i])
            ++i;
        if (i == len)
            return p;
        ++p;
    }
}

} // namespace vx::fastscan
