#include "logo_painting.h"

#include <algorithm>
#include <cmath>

namespace {

struct Colour {
    int r, g, b;
};

constexpr Colour TileTop{58, 134, 255};
constexpr Colour TileBottom{24, 52, 160};
constexpr Colour Letter{255, 255, 255};
constexpr Colour Tail{255, 158, 27};

// Samples per pixel along each axis. Edges get their antialiasing from the
// share of samples inside a shape; only +, -, *, / and sqrt are used, so the
// result is the same on every IEEE machine.
constexpr int Samples = 16;

// Shapes in tile coordinates: (0, 0) is the tile's top-left, (1, 1) its
// bottom-right.
constexpr double CornerRadius = 0.22;
constexpr double RingX = 0.5, RingY = 0.47;
constexpr double RingOuter = 0.31, RingInner = 0.165;
constexpr double TailFromX = 0.58, TailFromY = 0.60;
constexpr double TailToX = 0.80, TailToY = 0.82;
constexpr double TailHalfWidth = 0.075;
// A band of tile colour around the tail, where it crosses the ring.
constexpr double TailGap = 0.045;

bool InsideTile(double x, double y) {
    const double inner = 0.5 - CornerRadius;
    const double dx = std::max(std::abs(x - 0.5) - inner, 0.0);
    const double dy = std::max(std::abs(y - 0.5) - inner, 0.0);
    return x >= 0 && x <= 1 && y >= 0 && y <= 1 && dx * dx + dy * dy <= CornerRadius * CornerRadius;
}

bool InsideRing(double x, double y) {
    const double d2 = (x - RingX) * (x - RingX) + (y - RingY) * (y - RingY);
    return d2 <= RingOuter * RingOuter && d2 >= RingInner * RingInner;
}

double DistanceToTailAxis(double x, double y) {
    const double ax = TailToX - TailFromX, ay = TailToY - TailFromY;
    const double t = std::clamp(((x - TailFromX) * ax + (y - TailFromY) * ay) / (ax * ax + ay * ay), 0.0, 1.0);
    const double dx = x - (TailFromX + t * ax), dy = y - (TailFromY + t * ay);
    return std::sqrt(dx * dx + dy * dy);
}

// Diagonal gradient from the light top-left to the deep bottom-right.
Colour TileColour(double x, double y) {
    const double t = std::clamp((x + y) / 2, 0.0, 1.0);
    auto mix = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
    return {mix(TileTop.r, TileBottom.r), mix(TileTop.g, TileBottom.g), mix(TileTop.b, TileBottom.b)};
}

// The colour at a point of the tile, which must be inside it.
Colour ColourAt(double x, double y) {
    const double tail = DistanceToTailAxis(x, y);
    if (tail <= TailHalfWidth) {
        return Tail;
    }
    if (tail > TailHalfWidth + TailGap && InsideRing(x, y)) {
        return Letter;
    }
    return TileColour(x, y);
}

}  // namespace

Picture PaintLogo(int size, int margin) {
    Picture picture;
    picture.size = size;
    picture.pixels.resize(static_cast<std::size_t>(size * size));
    const double tileSize = size - 2 * margin;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int covered = 0, r = 0, g = 0, b = 0;
            for (int sy = 0; sy < Samples; ++sy) {
                for (int sx = 0; sx < Samples; ++sx) {
                    const double x = (px - margin + (sx + 0.5) / Samples) / tileSize;
                    const double y = (py - margin + (sy + 0.5) / Samples) / tileSize;
                    if (!InsideTile(x, y)) {
                        continue;
                    }
                    const Colour colour = ColourAt(x, y);
                    ++covered;
                    r += colour.r;
                    g += colour.g;
                    b += colour.b;
                }
            }
            Rgba& pixel = picture.pixels[static_cast<std::size_t>(py * size + px)];
            if (covered == 0) {
                pixel = {0, 0, 0, 0};
                continue;
            }
            auto average = [covered](int sum) { return static_cast<uint8_t>((sum + covered / 2) / covered); };
            const int all = Samples * Samples;
            pixel = {average(r), average(g), average(b), static_cast<uint8_t>((covered * 255 + all / 2) / all)};
        }
    }
    return picture;
}
