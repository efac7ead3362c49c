/*
 * Builds a .bmp file in memory: file header, info header, then the pixels blended over white in
 * blue, green, red order. The file size and pixel offset come from the fixed header sizes, so the
 * info header must take exactly 40 bytes.
 */
#include "bitmap_file.h"

namespace {

constexpr uint32_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;

uint8_t OverWhite(uint8_t colour, uint8_t alpha) {
    // Adding 127 rounds the division to the nearest value: colour 0 at alpha 128 gives (32385 +
    // 127) / 255 = 127.
    return static_cast<uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace

Bytes BitmapFileOnWhite(const Picture& picture) {
    const uint32_t pixelBytes = static_cast<uint32_t>(picture.size * picture.size * 4);
    Bytes bytes;
    // BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the pixels.
    bytes.push_back('B');
    bytes.push_back('M');
    AppendUint32(bytes, FileHeaderSize + InfoHeaderSize + pixelBytes);
    AppendUint32(bytes, 0);
    AppendUint32(bytes, FileHeaderSize + InfoHeaderSize);
    AppendInfoHeader(bytes, picture.size, picture.size, 32, 2835);
    for (int y = picture.size - 1; y >= 0; --y) {
        for (int x = 0; x < picture.size; ++x) {
            const Rgba& pixel = picture.At(x, y);
            bytes.push_back(OverWhite(pixel.b, pixel.a));
            bytes.push_back(OverWhite(pixel.g, pixel.a));
            bytes.push_back(OverWhite(pixel.r, pixel.a));
            bytes.push_back(255);
        }
    }
    return bytes;
}
