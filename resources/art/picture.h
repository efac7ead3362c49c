#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A square picture with straight (not premultiplied) alpha, rows top first.
struct Rgba {
    uint8_t r, g, b, a;
};

struct Picture {
    int size = 0;
    std::vector<Rgba> pixels;

    const Rgba& At(int x, int y) const { return pixels[static_cast<std::size_t>(y * size + x)]; }
};
