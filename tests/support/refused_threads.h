#pragma once

#include <functional>
#include <string>

namespace test {

// Runs `task` in a forked child of the test in which the system refuses every new thread
// (and process) with EAGAIN, and returns the text that `task` returned there. The child
// ends without running exit handlers.
std::string run_where_threads_are_refused(const std::function<std::string()>& task);

}  // namespace test
