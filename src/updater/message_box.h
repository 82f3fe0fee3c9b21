#pragma once

#include <cstdint>
#include <string_view>

#include "shell/shell.h"

namespace updater {

inline constexpr std::string_view kMessageBoxCaption = "Dunel Accounting";

// The host's message box: captioned "Dunel Accounting", owned by no window, kept on top
// and brought to the foreground whatever `flags` ask for. Blocks the calling thread (never
// the UI thread) until it is answered; the answer, or shell::kAnswerNone when the box
// cannot be shown.
int message_box(const shell::AppHandle& app, std::string_view text, std::uint32_t flags);

}  // namespace updater
