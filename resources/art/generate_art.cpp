// Writes the program's artwork, logo.bmp and app.ico, into the folder given
// as the only argument. The output depends on nothing but this code, so the
// files kept in resources/ can be checked against a fresh run:
//     build/native/resources/art/quolbe_art_generator resources

#include <cstdio>
#include <fstream>
#include <string>

#include "bitmap_file.h"
#include "icon_file.h"
#include "logo_painting.h"

namespace {

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    // The logo control shows the bitmap on the dialog's white ground; the
    // margin keeps the tile clear of the corners.
    const Bytes logo = BitmapFileOnWhite(PaintLogo(48, 3));

    // The order of the images is the order of the icon group's entries.
    const Bytes icon = IconFile({
        {PaintLogo(48, 1), 8},
        {PaintLogo(48, 1), 32},
        {PaintLogo(16, 0), 8},
        {PaintLogo(16, 0), 32},
        {PaintLogo(32, 1), 8},
        {PaintLogo(32, 1), 32},
    });

    for (const auto& [name, bytes] : {std::pair{"logo.bmp", &logo}, std::pair{"app.ico", &icon}}) {
        const std::string path = folder + "/" + name;
        if (!WriteFile(path, *bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
