#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

void AppendUint16(Bytes& bytes, uint32_t value);
void AppendUint32(Bytes& bytes, uint32_t value);

// Appends a 40-byte BITMAPINFOHEADER of an uncompressed (BI_RGB) image with
// one plane, its image-size field 0 and no colour count (a full table for
// 8 bits per pixel, none for 32).
void AppendInfoHeader(Bytes& bytes, int32_t width, int32_t height, uint16_t bitsPerPixel,
                      int32_t pixelsPerMetre);
