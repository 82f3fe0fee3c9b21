#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

// An error carries its final wording: callers log or show `text` as it stands.
struct Error {
    std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

// An operating-system error as every text gives it: the system's message for the error,
// then " (os error N)".
inline Error os_error_text(std::string message, int code) {
    return Error{std::move(message) + " (os error " + std::to_string(code) + ")"};
}

}  // namespace base
