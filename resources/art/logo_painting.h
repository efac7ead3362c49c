#pragma once

#include "picture.h"

// Paints the product's logo, a rounded blue tile with a white letter Q whose
// tail is orange, on a transparent ground. The tile keeps `margin` pixels
// free on every side.
Picture PaintLogo(int size, int margin);
