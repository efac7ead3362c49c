#include "icon_file.h"

#include "palette.h"

namespace {

// A pixel at least half covered is drawn; the mask hides the others.
bool Shown(const Rgba& pixel) {
    return pixel.a >= 128;
}

size_t MaskRowBytes(int size) {
    return (static_cast<size_t>(size) + 31) / 32 * 4;
}

void AppendMask(Bytes& bytes, const Picture& picture) {
    for (int y = picture.size - 1; y >= 0; --y) {
        Bytes row(MaskRowBytes(picture.size), 0);
        for (int x = 0; x < picture.size; ++x) {
            if (!Shown(picture.At(x, y))) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
}

void AppendTrueColour(Bytes& bytes, const Picture& picture) {
    for (int y = picture.size - 1; y >= 0; --y) {
        for (int x = 0; x < picture.size; ++x) {
            const Rgba& pixel = picture.At(x, y);
            bytes.insert(bytes.end(), {pixel.b, pixel.g, pixel.r, pixel.a});
        }
    }
}

// Entry 0 is black, for the hidden pixels: drawn through the mask, black
// leaves the screen as it is.
void AppendPaletted(Bytes& bytes, const Picture& picture) {
    std::vector<Rgb> shown;
    for (const Rgba& pixel : picture.pixels) {
        if (Shown(pixel)) {
            shown.push_back({pixel.r, pixel.g, pixel.b});
        }
    }
    const std::vector<Rgb> palette = MedianCutPalette(shown, 255);
    for (size_t i = 0; i < 256; ++i) {
        const Rgb colour = i == 0 || i > palette.size() ? Rgb{0, 0, 0} : palette[i - 1];
        bytes.insert(bytes.end(), {colour.b, colour.g, colour.r, 0});
    }
    // Rows of 8-bit pixels are padded to four bytes; the sizes used need none.
    for (int y = picture.size - 1; y >= 0; --y) {
        for (int x = 0; x < picture.size; ++x) {
            const Rgba& pixel = picture.At(x, y);
            const size_t index = Shown(pixel) ? 1 + NearestEntry(palette, {pixel.r, pixel.g, pixel.b}) : 0;
            bytes.push_back(static_cast<uint8_t>(index));
        }
    }
}

Bytes ImageBytes(const IconImage& image) {
    Bytes bytes;
    const Picture& picture = image.picture;
    AppendInfoHeader(bytes, picture.size, 2 * picture.size, static_cast<uint16_t>(image.bitsPerPixel), 0);
    if (image.bitsPerPixel == 8) {
        AppendPaletted(bytes, picture);
    } else {
        AppendTrueColour(bytes, picture);
    }
    AppendMask(bytes, picture);
    return bytes;
}

}  // namespace

Bytes IconFile(const std::vector<IconImage>& images) {
    std::vector<Bytes> bodies;
    for (const IconImage& image : images) {
        bodies.push_back(ImageBytes(image));
    }
    Bytes bytes;
    // ICONDIR: reserved, type 1 (icon), number of images.
    AppendUint16(bytes, 0);
    AppendUint16(bytes, 1);
    AppendUint16(bytes, static_cast<uint32_t>(images.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // ICONDIRENTRY: width, height, colour count (0: 256 or more),
        // reserved, planes, bits per pixel, bytes, offset.
        bytes.push_back(static_cast<uint8_t>(images[i].picture.size));
        bytes.push_back(static_cast<uint8_t>(images[i].picture.size));
        bytes.push_back(0);
        bytes.push_back(0);
        AppendUint16(bytes, 1);
        AppendUint16(bytes, static_cast<uint32_t>(images[i].bitsPerPixel));
        AppendUint32(bytes, static_cast<uint32_t>(bodies[i].size()));
        AppendUint32(bytes, offset);
        offset += static_cast<uint32_t>(bodies[i].size());
    }
    for (const Bytes& body : bodies) {
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    return bytes;
}
