#pragma once

namespace platform {

// Ends the process now with `exit_code`, after flushing the standard streams. No
// destructor of process-wide state runs, so threads that still run never see it torn down.
[[noreturn]] void end_process(int exit_code);

}  // namespace platform
