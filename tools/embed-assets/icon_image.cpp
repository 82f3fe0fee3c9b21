/*
 * Extracts one square image from an icon file as raw pixels. The directory is searched first for
 * an entry of the wanted size, whose bytes are then handed to libpng as a view into the caller's
 * buffer, without a copy. Sizes and offsets read from the file are checked before they are used.
 */
#include "icon_image.h"

#include <cstring>
#include <string>

#include <png.h>

namespace embed {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Little-endian: bytes 01 02 at width 2 give 0x0201, or 513. The caller must have checked that at
// + width lies inside `bytes`, and width may be at most 4.
std::uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The PNG stream of the icon's image of `size` pixels square.
base::Result<std::string_view> find_image(std::string_view ico, int size) {
    if (ico.size() < kHeaderSize || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) {
        return base::fail("not an icon file");
    }
    const std::size_t count = read_le(ico, 4, 2);
    // With `count` at most 65535 the product cannot overflow, and passing this check makes every
    // read_le in the loop stay in bounds.
    if (ico.size() < kHeaderSize + count * kEntrySize) {
        return base::fail("the icon directory is cut short");
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kHeaderSize + i * kEntrySize;
        // A width or height byte of 0 means 256.
        const int width = read_le(ico, entry, 1) == 0 ? 256 : int(read_le(ico, entry, 1));
        const int height = read_le(ico, entry + 1, 1) == 0 ? 256 : int(read_le(ico, entry + 1, 1));
        if (width != size || height != size) {
            continue;
        }
        const std::size_t length = read_le(ico, entry + 8, 4);
        const std::size_t offset = read_le(ico, entry + 12, 4);
        // Subtracting after the first test avoids offset + length, which could wrap around where
        // std::size_t has 32 bits.
        if (offset > ico.size() || length > ico.size() - offset) {
            return base::fail("the image lies outside the file");
        }
        const std::string_view image = ico.substr(offset, length);
        if (!image.starts_with(kPngSignature)) {
            return base::fail("the image is not a PNG stream");
        }
        return image;
    }
    return base::fail("no image of " + std::to_string(size) + " pixels");
}

}  // namespace

base::Result<std::vector<std::uint8_t>> icon_rgba(std::string_view ico, int size) {
    auto image = find_image(ico, size);
    if (!image) {
        return std::unexpected(image.error());
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, image->data(), image->size())) {
        return base::fail(std::string("unreadable PNG image: ") + png.message);
    }
    // The directory entry only claims a size; the PNG header decides. Returning here skips
    // png_image_finish_read, which would have released the decoder's state, so it is freed by
    // hand.
    if (png.width != unsigned(size) || png.height != unsigned(size)) {
        png_image_free(&png);
        return base::fail("the PNG image is not " + std::to_string(size) + " pixels square");
    }
    png.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE depends on the format, so that is set first: 16 by 16 pixels at 4 bytes make
    // 1024.
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        return base::fail(std::string("unreadable PNG image: ") + png.message);
    }
    return rgba;
}

}  // namespace embed
