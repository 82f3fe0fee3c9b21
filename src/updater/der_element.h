#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace updater {

// The little DER that the signature check reads itself, around what OpenSSL parses:
// one-byte tags and definite lengths only.
struct DerElement {
    std::uint8_t tag;
    std::span<const std::uint8_t> content;
    std::span<const std::uint8_t> whole;  // tag, length and content
};

inline constexpr std::uint8_t kDerSequence = 0x30;
inline constexpr std::uint8_t kDerOctetString = 0x04;
inline constexpr std::uint8_t kDerObjectIdentifier = 0x06;

// Takes the element at the start of `bytes` off it; nothing when no whole element is there.
std::optional<DerElement> take_der_element(std::span<const std::uint8_t>& bytes);

// The same, for an element with the tag `tag` only.
std::optional<DerElement> take_der_element(std::span<const std::uint8_t>& bytes, std::uint8_t tag);

}  // namespace updater
