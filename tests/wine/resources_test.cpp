/*
 * Checks the built executable's resources byte by byte against fixed expectations: the full list,
 * the manifest, the logo bitmap, the icon group and its images. The fixture gets the module and
 * the tests read copies of the data through ResourceData. IconCases ties the icon tests together,
 * as the group directory and the images it names must agree with the same table. Sizes are
 * asserted before fields are read, because an offset past the end throws.
 */
#include <gtest/gtest.h>

#include <string>

#include "resource_bytes.h"

namespace {

class ResourcesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the module
    // without checking it.
    void SetUp() override { ASSERT_NE(module, nullptr) << "cannot load " << QUOLBE_EXECUTABLE; }

    HMODULE module = ExecutableModule();
};

// Compares whole lists, so an extra resource fails as a missing one does. A new resource must be
// entered in text order, the order ResourceList returns.
TEST_F(ResourcesTest, ExecutableHoldsExactlyItsResourcesInEnglish) {
    const std::vector<std::string> expected = {
        "RT_BITMAP 129 1033", "RT_DIALOG 128 1033", "RT_GROUP_ICON 101 1033", "RT_ICON 1 1033",
        "RT_ICON 2 1033",     "RT_ICON 3 1033",     "RT_ICON 4 1033",         "RT_ICON 5 1033",
        "RT_ICON 6 1033",     "RT_MANIFEST 1 1033",
    };
    EXPECT_EQ(ResourceList(module), expected);
}

TEST_F(ResourcesTest, ManifestIsTheBareAssemblyElement) {
    const Bytes manifest = ResourceData(module, RT_MANIFEST, 1);
    const std::string expected =
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n</assembly>";
    // Guards the literal above, so that a slip in editing it shows up apart from a wrong manifest.
    ASSERT_EQ(expected.size(), 86u);
    EXPECT_EQ(std::string(manifest.begin(), manifest.end()), expected);
}

// Offsets in a BITMAPINFOHEADER.
enum InfoHeaderField : size_t {
    HeaderSize = 0, Width = 4, Height = 8, Planes = 12, BitCount = 14, Compression = 16,
    SizeImage = 20, XPelsPerMeter = 24, YPelsPerMeter = 28, ClrUsed = 32, ClrImportant = 36,
};

// One expected header field; the name serves the failure message alone.
struct FieldCase {
    const char* name;
    size_t offset;
    bool word;  // 16 bits, else 32
    uint32_t value;
};

// Uses EXPECT, so one run reports all the wrong fields and not just the first.
void ExpectFields(const Bytes& bytes, const std::vector<FieldCase>& cases) {
    for (const FieldCase& field : cases) {
        const uint32_t got = field.word ? Uint16At(bytes, field.offset) : Uint32At(bytes, field.offset);
        EXPECT_EQ(got, field.value) << field.name << " at offset " << field.offset;
    }
}

TEST_F(ResourcesTest, LogoIsA48PixelTrueColourBitmapOnWhite) {
    const Bytes logo = ResourceData(module, RT_BITMAP, 129);  // IDB_LOGO
    // 40 bytes of header and 48 * 48 pixels of 4 bytes: 40 + 9216 = 9256.
    ASSERT_EQ(logo.size(), 9256u);
    ExpectFields(logo, {
                           {"biSize", HeaderSize, false, 40},
                           {"biWidth", Width, false, 48},
                           {"biHeight", Height, false, 48},
                           {"biPlanes", Planes, true, 1},
                           {"biBitCount", BitCount, true, 32},
                           {"biCompression", Compression, false, BI_RGB},
                           {"biSizeImage", SizeImage, false, 0},
                           {"biXPelsPerMeter", XPelsPerMeter, false, 2835},
                           {"biYPelsPerMeter", YPelsPerMeter, false, 2835},
                           {"biClrUsed", ClrUsed, false, 0},
                           {"biClrImportant", ClrImportant, false, 0},
                       });
    // The height is positive, so row 0 is the bottom row. Pixel 47,47 is at 40 + 4 * 2303 = 9252,
    // the last four bytes.
    auto pixel = [&logo](int x, int row) {
        return Uint32At(logo, static_cast<std::size_t>(40 + 4 * (row * 48 + x)));
    };
    // White here includes a top byte of 0xFF; a corner with 0 there would fail.
    for (const auto& [x, row] : {std::pair{0, 0}, {47, 0}, {0, 47}, {47, 47}}) {
        EXPECT_EQ(pixel(x, row), 0xFFFFFFFFu) << "corner " << x << "," << row;
    }
    // A logo, not a blank: a good share of the pixels is coloured.
    int coloured = 0;
    for (int i = 0; i < 48 * 48; ++i) {
        coloured += pixel(i % 48, i / 48) != 0xFFFFFFFFu;
    }
    // More than 1152 of the 2304 pixels must differ from white.
    EXPECT_GT(coloured, 48 * 48 / 2) << "coloured pixels";
}

// The bytes are checked twice, against the size the group entry states and against the image's
// real size; the id leads from the entry to its RT_ICON.
struct IconCase {
    unsigned size, bitCount, bytes, id;
};

// The group's entries in order, and the icon image each names.
const IconCase IconCases[] = {
    {48, 8, 3752, 1}, {48, 32, 9640, 2}, {16, 8, 1384, 3}, {16, 32, 1128, 4}, {32, 8, 2216, 5}, {32, 32, 4264, 6},
};

TEST_F(ResourcesTest, IconGroupHasTheSixEntries) {
    const Bytes group = ResourceData(module, RT_GROUP_ICON, 101);  // IDI_APP_ICON
    // GRPICONDIR: reserved, type, count; then 14-byte GRPICONDIRENTRYs.
    ASSERT_EQ(group.size(), 6u + 6 * 14);
    EXPECT_EQ(Uint16At(group, 0), 0u) << "reserved";
    EXPECT_EQ(Uint16At(group, 2), 1u) << "type";
    EXPECT_EQ(Uint16At(group, 4), 6u) << "count";
    for (size_t i = 0; i < std::size(IconCases); ++i) {
        const IconCase& icon = IconCases[i];
        // Entries follow the 6-byte header: the first is at 6, the second at 20, and the sixth at
        // 76 ends at 90, the size asserted above.
        const size_t entry = 6 + 14 * i;
        SCOPED_TRACE(::testing::Message() << "entry " << i + 1);
        // Width and height are single bytes in the directory, unlike the 32-bit fields of the
        // image's own header.
        EXPECT_EQ(group.at(entry + 0), icon.size) << "width";
        EXPECT_EQ(group.at(entry + 1), icon.size) << "height";
        EXPECT_EQ(group.at(entry + 2), 0u) << "colour count";
        EXPECT_EQ(group.at(entry + 3), 0u) << "reserved";
        EXPECT_EQ(Uint16At(group, entry + 4), 1u) << "planes";
        EXPECT_EQ(Uint16At(group, entry + 6), icon.bitCount) << "bits per pixel";
        EXPECT_EQ(Uint32At(group, entry + 8), icon.bytes) << "bytes";
        // The order of the entries matters here, but the ids need not follow from it; they must
        // name the images that the next tests load.
        EXPECT_EQ(Uint16At(group, entry + 12), icon.id) << "icon id";
    }
}

// A mask has one bit per pixel, and its rows are padded to 32 bits: 16 and 32 pixels take 4 bytes,
// 48 pixels take 8.
size_t MaskRowBytes(unsigned size) {
    return (size + 31) / 32 * 4;
}

TEST_F(ResourcesTest, IconImagesAreStandardIconBitmaps) {
    for (const IconCase& icon : IconCases) {
        SCOPED_TRACE(::testing::Message() << "RT_ICON " << icon.id);
        const Bytes image = ResourceData(module, RT_ICON, static_cast<int>(icon.id));
        ASSERT_EQ(image.size(), icon.bytes);
        // An icon's header counts the colour rows and the mask rows together, hence twice the size
        // as height.
        ExpectFields(image, {
                                {"biSize", HeaderSize, false, 40},
                                {"biWidth", Width, false, icon.size},
                                {"biHeight", Height, false, 2 * icon.size},
                                {"biPlanes", Planes, true, 1},
                                {"biBitCount", BitCount, true, icon.bitCount},
                                {"biCompression", Compression, false, BI_RGB},
                            });
        // Header, colour table, colour bits and mask fill the image exactly.
        const size_t table = icon.bitCount == 8 ? 256 * 4 : 0;
        // Colour rows need no padding, as widths of 16, 32 and 48 pixels fill whole 4-byte units
        // at either depth.
        const size_t colours = icon.size * icon.size * icon.bitCount / 8;
        // For the 8-bit 48-pixel image this is 40 + 1024 + 2304 + 384 = 3752.
        EXPECT_EQ(40 + table + colours + icon.size * MaskRowBytes(icon.size), image.size());

        // The system takes it as an icon of its size.
        HICON handle = CreateIconFromResourceEx(const_cast<uint8_t*>(image.data()), static_cast<DWORD>(image.size()),
                                                TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
        EXPECT_NE(handle, nullptr) << "CreateIconFromResourceEx error " << GetLastError();
        ICONINFO info{};
        // Starts zeroed, so if the icon cannot be created or queried the size checks below fail
        // too.
        BITMAP colour{};
        if (handle != nullptr && GetIconInfo(handle, &info)) {
            GetObjectW(info.hbmColor, sizeof(colour), &colour);
            // GetIconInfo makes copies of both bitmaps, which the caller must delete apart from
            // the icon.
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        EXPECT_EQ(colour.bmWidth, static_cast<LONG>(icon.size));
        EXPECT_EQ(colour.bmHeight, static_cast<LONG>(icon.size));
        if (handle != nullptr) {
            DestroyIcon(handle);
        }
    }
}

// 32-bit images carry real alpha: transparent corners, an opaque middle and
// partly transparent edges between them; the mask hides the corners.
TEST_F(ResourcesTest, TrueColourIconsHaveAlphaAndMatchingMask) {
    for (const IconCase& icon : IconCases) {
        // The 8-bit images have no alpha byte to look at.
        if (icon.bitCount != 32) {
            continue;
        }
        SCOPED_TRACE(::testing::Message() << "RT_ICON " << icon.id);
        const Bytes image = ResourceData(module, RT_ICON, static_cast<int>(icon.id));
        ASSERT_EQ(image.size(), icon.bytes);
        // A pixel is stored as blue, green, red, alpha, so its alpha is the fourth byte.
        auto alpha = [&](unsigned x, unsigned row) {
            return static_cast<unsigned>(image.at(40 + 4 * (row * icon.size + x) + 3));
        };
        // With no colour table, the mask starts right after the pixels: at 40 + 9216 = 9256 for 48
        // pixels.
        const size_t mask = 40 + 4 * icon.size * icon.size;
        auto masked = [&](unsigned x, unsigned row) {
            // The leftmost pixel is the highest bit of its byte: x = 0 is shifted by 7, and x = 47
            // is bit 0 of the row's sixth byte. A set bit marks a pixel the mask hides.
            return (image.at(mask + row * MaskRowBytes(icon.size) + x / 8) >> (7 - x % 8) & 1) != 0;
        };
        const unsigned last = icon.size - 1;
        // All four corners are expected alike, so it does not matter that the rows are stored
        // bottom up.
        for (const auto& [x, row] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
            EXPECT_EQ(alpha(x, row), 0u) << "alpha at corner " << x << "," << row;
            EXPECT_TRUE(masked(x, row)) << "mask at corner " << x << "," << row;
        }
        EXPECT_EQ(alpha(icon.size / 2, icon.size / 2), 255u) << "alpha in the middle";
        EXPECT_FALSE(masked(icon.size / 2, icon.size / 2)) << "mask in the middle";
        int partial = 0;
        for (unsigned i = 0; i < icon.size * icon.size; ++i) {
            const unsigned a = alpha(i % icon.size, i / icon.size);
            // Adds 1 for an alpha strictly between 0 and 255; an image with nothing but fully
            // clear and fully opaque pixels would count 0 and fail.
            partial += a > 0 && a < 255;
        }
        EXPECT_GT(partial, 0) << "partly transparent pixels";
    }
}

}  // namespace
