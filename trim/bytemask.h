// Where one byte value stands among up to 64 bytes of a message text, a bit
// for each byte. The scans of a text (its carriage returns, its line feeds)
// look at 64 bytes in one step this way, with the vector instructions every
// x86-64 processor has, and go on bit by bit: a message line of some seventy
// bytes costs a step or two, where a search of its own for each line costs a
// library call.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr std::size_t ByteMaskWidth = 64;

// Bit i is set when bytes[i] is `wanted`, for the first `count` bytes (at
// most ByteMaskWidth); the bits from `count` on are clear.
inline std::uint64_t byteMaskOf(const char* bytes, std::size_t count, char wanted) {
#if defined(__SSE2__)
    if (count == ByteMaskWidth) {
        const __m128i pattern = _mm_set1_epi8(wanted);
        std::uint64_t mask = 0;
        for (std::size_t block = 0; block < ByteMaskWidth / 16; ++block) {
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + block * 16));
            const auto bits =
                static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, pattern)));
            mask |= std::uint64_t{bits} << (block * 16);
        }
        return mask;
    }
#endif
    std::uint64_t mask = 0;
    for (std::size_t at = 0; at < count; ++at) {
        mask |= std::uint64_t{bytes[at] == wanted} << at;
    }
    return mask;
}

// The mask of `wanted` among a full step of ByteMaskWidth bytes, and whether
// `stop` is among them at all (the mask then left unmade).
inline bool byteMasksOf(const char* bytes, char wanted, char stop, std::uint64_t& mask) {
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(wanted);
    const __m128i stopPattern = _mm_set1_epi8(stop);
    __m128i chunks[ByteMaskWidth / 16];
    __m128i stops = _mm_setzero_si128();
    for (std::size_t block = 0; block < ByteMaskWidth / 16; ++block) {
        chunks[block] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + block * 16));
        stops = _mm_or_si128(stops, _mm_cmpeq_epi8(chunks[block], stopPattern));
    }
    if (_mm_movemask_epi8(stops) != 0) {
        return true;
    }
    mask = 0;
    for (std::size_t block = 0; block < ByteMaskWidth / 16; ++block) {
        const auto bits =
            static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunks[block], pattern)));
        mask |= std::uint64_t{bits} << (block * 16);
    }
    return false;
#else
    if (byteMaskOf(bytes, ByteMaskWidth, stop) != 0) {
        return true;
    }
    mask = byteMaskOf(bytes, ByteMaskWidth, wanted);
    return false;
#endif
}
