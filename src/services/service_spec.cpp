/*
 * Describes the scanning service: where it lies under the root, which variables it gets and which
 * port it uses. Nothing is checked here; start_services looks at the key and the program
 * afterwards.
 */
#include "services/service_spec.h"

#include <utility>

namespace services {

ServiceSpec scanner_service_spec(const logging::LauncherPaths& paths, std::string scanner_key) {
    const std::filesystem::path work_dir = paths.root / "services" / "scanner";
    // image_name repeats the file name in program, the form kill_processes_named compares, so the
    // two must change together.
    return ServiceSpec{
        .program = work_dir / "ScannerService.exe",
        .work_dir = work_dir,
        .env =
            {
                {"SCANNER_NO_TRAY", "1"},
                {"SCAN_OUTPUT_DIR", (paths.data_dir / "scans").string()},
                {"SCANNER_LOG_DIR", paths.log_dir.string()},
                {"SCANNER_AGENT_KEY", std::move(scanner_key)},
                // Built in with the program; nothing at run time changes it.
                {"BACKEND_URL", DUNEL_BACKEND_URL},
            },
        .name = "scanner",
        .image_name = "ScannerService.exe",
        .port = 5088,
    };
}

}  // namespace services
