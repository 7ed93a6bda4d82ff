// The editor's pictures as PNG files, written with libpng through the tool's own file layer.
#include <png.h>

#include <string>

#include "morphel/editor_view.h"
#include "morphel/output.h"

namespace morphel {

// Enlarges by whole steps, each pixel becoming a square of `by` times `by`. p.pixels must hold
// width * height entries, row by row.
Picture scaled(const Picture& p, int by) {
    Picture big{p.width * by, p.height * by, {}};
    for (int y = 0; y < big.height; ++y) {
        for (int x = 0; x < big.width; ++x) {
            // Integer division leads back to the source pixel: with width 2 and `by` 3, the point
            // (5, 4) comes from row 1, column 1, which is entry 3.
            big.pixels.push_back(p.pixels[static_cast<std::size_t>((y / by) * p.width + x / by)]);
        }
    }
    return big;
}

void writePng(const std::string& path, const Picture& picture) {
    std::string rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (const DWORD pixel : picture.pixels) {
        // Red, green, blue, as PNG_FORMAT_RGB wants them: 0xE67E22 gives E6, 7E, 22. The top byte
        // is dropped.
        rgb += static_cast<char>(pixel >> 16);
        rgb += static_cast<char>(pixel >> 8);
        rgb += static_cast<char>(pixel);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call only finds the size needed, and the second encodes into a buffer of that
    // size. A row stride of 0 means rows without gaps.
    if (!png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr)) {
        throw OutputError(path, "cannot make " + path + ": " + image.message);
    }
    std::string encoded(size, '\0');
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, rgb.data(), 0, nullptr)) {
        throw OutputError(path, "cannot make " + path + ": " + image.message);
    }
    // Cut to the bytes really written. The file is touched only once encoding has succeeded.
    encoded.resize(size);
    writeWholeFile(path, encoded);
}

}  // namespace morphel
