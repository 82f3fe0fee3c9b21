#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace shell::gtk {

// UI thread: shows a message box owned by no window and not modal, so the application's
// windows stay usable, and calls `answered` once with the button's answer (kAnswerOk,
// kAnswerYes, kAnswerNo), or at once with kAnswerNone when there is no display. The flags
// are those of shell::message_box_flags.
void show_message_box(const std::string& text, const std::string& caption, std::uint32_t flags,
                      std::function<void(int)> answered);

}  // namespace shell::gtk
