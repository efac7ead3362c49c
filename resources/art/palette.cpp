#include "palette.h"

#include <algorithm>
#include <tuple>

namespace {

using Box = std::vector<Rgb>;

int Channel(Rgb colour, int channel) {
    return channel == 0 ? colour.r : channel == 1 ? colour.g : colour.b;
}

// The box must hold a colour, since both iterators are dereferenced.
int Spread(const Box& box, int channel) {
    const auto [low, high] = std::minmax_element(box.begin(), box.end(), [channel](Rgb a, Rgb b) {
        return Channel(a, channel) < Channel(b, channel);
    });
    return Channel(*high, channel) - Channel(*low, channel);
}

int WidestChannel(const Box& box) {
    int widest = 0;
    for (int channel = 1; channel < 3; ++channel) {
        // Strictly greater, so a tie goes to the earlier channel.
        if (Spread(box, channel) > Spread(box, widest)) {
            widest = channel;
        }
    }
    return widest;
}

Rgb Mean(const Box& box) {
    long r = 0, g = 0, b = 0;
    for (const Rgb colour : box) {
        r += colour.r;
        g += colour.g;
        b += colour.b;
    }
    // Adding n / 2 rounds to nearest: 10 and 13 sum to 23, and (23 + 1) / 2 gives 12.
    const long n = static_cast<long>(box.size());
    return {static_cast<uint8_t>((r + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
            static_cast<uint8_t>((b + n / 2) / n)};
}

}  // namespace

std::vector<Rgb> MedianCutPalette(std::vector<Rgb> colours, size_t entries) {
    std::vector<Box> boxes;
    if (!colours.empty()) {
        boxes.push_back(std::move(colours));
    }
    while (boxes.size() < entries) {
        // The first box of the widest spread; a box of one colour has none.
        size_t chosen = 0;
        int widest = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const int spread = Spread(boxes[i], WidestChannel(boxes[i]));
            if (spread > widest) {
                widest = spread;
                chosen = i;
            }
        }
        if (widest == 0) {
            break;
        }
        Box& box = boxes[chosen];
        const int channel = WidestChannel(box);
        // Sorting by the whole colour after the channel makes the order total.
        std::sort(box.begin(), box.end(), [channel](Rgb a, Rgb b) {
            return std::make_tuple(Channel(a, channel), a.r, a.g, a.b) <
                   std::make_tuple(Channel(b, channel), b.r, b.g, b.b);
        });
        // Cut at the median, moved so that no colour lies on both sides.
        auto cut = box.begin() + static_cast<std::ptrdiff_t>(box.size() / 2);
        while (cut != box.begin() && Channel(*(cut - 1), channel) == Channel(*cut, channel)) {
            --cut;
        }
        if (cut == box.begin()) {
            cut = std::upper_bound(box.begin(), box.end(), *box.begin(), [channel](Rgb a, Rgb b) {
                return Channel(a, channel) < Channel(b, channel);
            });
        }
        Box upper(cut, box.end());
        box.erase(cut, box.end());
        boxes.push_back(std::move(upper));
    }
    std::vector<Rgb> palette;
    for (const Box& box : boxes) {
        palette.push_back(Mean(box));
    }
    return palette;
}

size_t NearestEntry(const std::vector<Rgb>& palette, Rgb colour) {
    size_t nearest = 0;
    // Negative means no candidate yet; an empty palette therefore returns 0.
    long nearestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].r - colour.r, dg = palette[i].g - colour.g, db = palette[i].b - colour.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (nearestDistance < 0 || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}
