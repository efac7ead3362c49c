/*
 * Builds binary headers by appending fields to the end of a growing byte vector, the 32-bit append
 * resting on the 16-bit one, so the order of the calls is the order of the fields in the output.
 */
#include "info_header.h"

void AppendUint16(Bytes& bytes, uint32_t value) {
    // The casts drop everything above bit 15 and the low byte goes first, so 0x1234 is stored as
    // 34 12.
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendUint32(Bytes& bytes, uint32_t value) {
    AppendUint16(bytes, value & 0xFFFF);
    AppendUint16(bytes, value >> 16);
}

void AppendInfoHeader(Bytes& bytes, int32_t width, int32_t height, uint16_t bitsPerPixel,
                      int32_t pixelsPerMetre) {
    AppendUint32(bytes, 40);
    AppendUint32(bytes, static_cast<uint32_t>(width));
    AppendUint32(bytes, static_cast<uint32_t>(height));
    AppendUint16(bytes, 1);
    AppendUint16(bytes, bitsPerPixel);
    AppendUint32(bytes, 0);  // BI_RGB
    AppendUint32(bytes, 0);  // image size, implied by the other fields
    AppendUint32(bytes, static_cast<uint32_t>(pixelsPerMetre));
    AppendUint32(bytes, static_cast<uint32_t>(pixelsPerMetre));
    AppendUint32(bytes, 0);  // colours used
    AppendUint32(bytes, 0);  // colours important
}
