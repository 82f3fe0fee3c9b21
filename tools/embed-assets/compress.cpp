/*
 * Compresses a whole buffer in one call, into an output vector allocated at the worst-case size
 * and then trimmed.
 */
#include "compress.h"

#include <brotli/encode.h>

namespace embed {

base::Result<std::vector<std::uint8_t>> brotli_compress(std::string_view content, bool text) {
    // The encoder reads `size` as the capacity and overwrites it with the length produced, hence
    // the resize afterwards. Zero means the bound would overflow.
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    if (size == 0) {
        return base::fail("too large to compress");
    }
    std::vector<std::uint8_t> compressed(size);
    const BROTLI_BOOL done = BrotliEncoderCompress(
        BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
        content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
        compressed.data());
    if (!done) {
        return base::fail("the Brotli encoder failed");
    }
    compressed.resize(size);
    return compressed;
}

}  // namespace embed
