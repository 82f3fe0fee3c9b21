/*
 * Passes a text to the host's message box, adding two window flags to the caller's.
 */
#include "updater/message_box.h"

namespace updater {

int message_box(const shell::AppHandle& app, std::string_view text, std::uint32_t flags) {
    namespace box = shell::message_box_flags;
    return app->message_box(text, kMessageBoxCaption, flags | box::kTopMost | box::kSetForeground);
}

}  // namespace updater
