#pragma once

#include <vector>

#include "info_header.h"
#include "picture.h"

struct IconImage {
    Picture picture;
    int bitsPerPixel;  // 8 (a 256-colour table) or 32 (with alpha)
};

// An .ico file holding the images in the given order. Each is a standard
// icon image: header of doubled height, colour table for 8 bits, colour
// bits and a 1-bit mask, both rows bottom first.
Bytes IconFile(const std::vector<IconImage>& images);
