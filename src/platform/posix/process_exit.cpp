/*
 * Flushes every open output stream, then leaves through _exit, which runs no atexit handlers or
 * destructors.
 */
#include "platform/process_exit.h"

#include <cstdio>

#include <unistd.h>

namespace platform {

void end_process(int exit_code) {
    std::fflush(nullptr);
    ::_exit(exit_code);
}

}  // namespace platform
