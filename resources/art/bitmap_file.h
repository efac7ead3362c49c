#pragma once

#include "info_header.h"
#include "picture.h"

// A .bmp file of the picture laid on white: 32 bits per pixel, every pixel
// opaque, rows bottom first, 2835 pixels per metre (72 dpi).
Bytes BitmapFileOnWhite(const Picture& picture);
