/*
 * Makes the signed test files once per process by running a Python script into a temporary folder,
 * and hands out that folder and its root certificate.
 */
#include "support/signed_installers.h"

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"

namespace test {

const std::filesystem::path& signed_installers() {
    // If the script fails, the exception leaves the static unset, so the next call tries again.
    static const TempDir* const folder = [] {
        auto* made = new TempDir;
        // The quotes keep a path with spaces one shell word.
        const std::string command = std::string(DUNEL_TEST_PYTHON) + " '" +
                                    DUNEL_SIGNED_INSTALLERS_SCRIPT + "' '" + made->path().string() +
                                    "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("could not make the signed test installers");
        }
        // Removed when the process ends normally.
        std::atexit([] { delete folder; });
        return made;
    }();
    return folder->path();
}

const std::string& signing_root_pem() {
    static const std::string pem = read_all(signed_installers() / "root.pem");
    return pem;
}

}  // namespace test
