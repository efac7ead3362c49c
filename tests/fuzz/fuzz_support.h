#pragma once

// What the fuzzers share: reading fuzz bytes as UTF-16 units, and a check
// that stops the run so that libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Units of two bytes each, least significant first, as on Windows; an odd
// last byte is dropped.
inline std::wstring UnitsOf(const std::uint8_t* data, std::size_t size) {
    std::wstring units;
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        units.push_back(static_cast<wchar_t>(data[at] | (data[at + 1] << 8)));
    }
    return units;
}

#define FUZZ_CHECK(condition)                                                  \
    do {                                                                       \
        if (!(condition)) {                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,        \
                         __LINE__, #condition);                                \
            std::abort();                                                      \
        }                                                                      \
    } while (false)
