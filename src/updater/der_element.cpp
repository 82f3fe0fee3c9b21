#include "updater/der_element.h"

#include <cstddef>

namespace updater {

std::optional<DerElement> take_der_element(std::span<const std::uint8_t>& bytes) {
    if (bytes.size() < 2 || (bytes[0] & 0x1f) == 0x1f) {
        return std::nullopt;
    }
    std::size_t length = bytes[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7f;
        if (count == 0 || count > 4 || bytes.size() < header + count) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = length << 8 | bytes[header + i];
        }
        header += count;
    }
    if (bytes.size() - header < length) {
        return std::nullopt;
    }
    const DerElement element{bytes[0], bytes.subspan(header, length), bytes.first(header + length)};
    bytes = bytes.subspan(header + length);
    return element;
}

std::optional<DerElement> take_der_element(std::span<const std::uint8_t>& bytes, std::uint8_t tag) {
    auto element = take_der_element(bytes);
    return element && element->tag == tag ? element : std::nullopt;
}

}  // namespace updater
