/*
 * Assembles the constant description of the application that the shell starts from. The assets
 * come from the caller and the icon from default_window_icon(); the rest is written here. Name and
 * version each feed both the configuration and the package information from one constant, so the
 * two cannot drift apart.
 */
#include "host/app_context.h"

#include <utility>

#include "base/fatal.h"

namespace host {
namespace {

constexpr const char* kProductName = "DunelAccounting";
constexpr const char* kVersion = "1.4.2";

// The shell wants the version in parsed form. A constant that does not parse raises a fatal error,
// so no context is built with a bad version.
shell::SemVer package_version() {
    auto version = shell::SemVer::parse(kVersion);
    if (!version) {
        base::fatal(version.error().text);
    }
    return std::move(*version);
}

}  // namespace

shell::Context build_app_context(shell::Assets assets) {
    return shell::Context{
        .config =
            {
                .product_name = kProductName,
                .version = kVersion,
                .identifier = DUNEL_APP_IDENTIFIER,
                .frontend_dist = "../../build/work/frontend/dist",
                .icons = {"icons/icon.ico"},
            },
        .package =
            {
                .name = kProductName,
                .version = package_version(),
                .authors = "",
                .description = "Dunel Accounting Windows app: shows the accounting frontend "
                               "and runs the local scanner service",
                .package_name = "dunel-accounting",
            },
        .assets = assets,
        .default_icon = default_window_icon(),
    };
}

}  // namespace host
