#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Rgb {
    uint8_t r, g, b;
};

// Up to `entries` colours that stand for the given ones, chosen by median
// cut: the box of colours with the widest spread is halved at its median
// until there are enough boxes; each entry is the mean of one box.
std::vector<Rgb> MedianCutPalette(std::vector<Rgb> colours, size_t entries);

// The index of the palette entry nearest to `colour`, the lowest one on a tie.
size_t NearestEntry(const std::vector<Rgb>& palette, Rgb colour);
