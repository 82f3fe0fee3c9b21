/*
 * Reads the version from the application's context and renders it as text.
 */
#include "host/running_app.h"

namespace host {

std::string package_version_text(const shell::AppHandle& app) {
    return app->context().package.version.to_string();
}

}  // namespace host
