/*
 * Checks, counts, cuts, repairs and trims UTF-8 text. Validation, repair and trimming all step
 * through the text with one strict decoder, so they agree on what a valid character is. Counting
 * and cutting skip decoding and only tell lead bytes from continuation bytes, which is why they
 * need well-formed input. No function here throws on malformed bytes.
 */
#include "base/utf8.h"

#include <cstdint>
#include <optional>

namespace base {
namespace {

// The code point and the number of bytes, 1 to 4, that it took.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the well-formed sequence at the start of `bytes`, or nothing.
std::optional<Decoded> decode_one(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    // Callers must pass at least one byte.
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    // The smallest code point that needs the given length. It exposes overlong forms: C0 AF
    // decodes to 0x2F, which is below 0x80 and therefore rejected.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off at the end of the text is invalid, and the loop below must not read past
    // it.
    if (bytes.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < minimum || code_point > 0x10FFFF || surrogate) {
        return std::nullopt;
    }
    return Decoded{code_point, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(char c) {
    return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto decoded = decode_one(bytes);
        if (!decoded) {
            return false;
        }
        bytes.remove_prefix(decoded->length);
    }
    return true;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    // Every code point has exactly one byte that is not a continuation byte, so counting those is
    // enough.
    for (char c : text) {
        count += is_continuation(c) ? 0 : 1;
    }
    return count;
}

std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Stops at the lead byte of the first character beyond count, so the cut never splits a
        // character. For "aфb" and count 2, the lead bytes are at 0, 1 and 3, and the result is 3.
        // The counter moves only on lead bytes, because the left test comes first.
        if (!is_continuation(text[i]) && seen++ == count) {
            return i;
        }
    }
    return text.size();
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto decoded = decode_one(bytes)) {
            text.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
        } else {
            text.append("\xEF\xBF\xBD");
            // Moving on by a single byte lets decoding restart at the next one, so a valid
            // character right after a damaged one is kept.
            bytes.remove_prefix(1);
        }
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto first = decode_one(text);
        if (!first || !is_white_space(first->code_point)) {
            break;
        }
        text.remove_prefix(first->length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Walks back to the last character's lead byte. For a text ending in a no-break space, C2
        // A0, it steps from A0 to C2 and both bytes are removed together.
        while (start > 0 && is_continuation(text[start])) {
            --start;
        }
        const auto last = decode_one(text.substr(start));
        // Malformed bytes at the end stop the trimming and stay in the text.
        if (!last || !is_white_space(last->code_point)) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace base
