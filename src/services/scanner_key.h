#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/once_cell.h"
#include "logging/log_files.h"

namespace services {

using ScannerKeyCell = base::OnceCell<std::string>;

// The access key shared with the scanning service: loaded once by its first reader,
// "" for the rest of the process when it could be neither read nor created.
extern ScannerKeyCell& SCANNER_KEY;

// Reads the key from LOCALAPPDATA/Dunel/scanner/agent.key, or creates that file with
// a new random key; `local_app_data` is that variable's value, nothing when unset.
// Gives "" after logging "scanner key: " + the reason to "launcher.log"; never logs
// the key itself.
std::string load_scanner_key(const std::optional<std::string>& local_app_data, base::Clock& clock,
                             logging::LogDir& log_dir = logging::LOG_DIR);

// The key in `cell`, loaded by `load` on the first read; a read while another thread
// loads waits for that load.
const std::string& scanner_key(ScannerKeyCell& cell, const std::function<std::string()>& load);

// The same with the process's own environment, clock and log folder.
const std::string& scanner_key(ScannerKeyCell& cell = SCANNER_KEY);

}  // namespace services
