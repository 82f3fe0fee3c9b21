#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/semver.h"

namespace shell {

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain application identifier
    std::string frontend_dist;
    std::vector<std::string> icons;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// A window icon: width x height pixels, 4 bytes each (red, green, blue, alpha), rows from
// the top.
struct Icon {
    std::span<const std::uint8_t> rgba;
    int width;
    int height;
};

// What the shell needs before it can build the application; constant once built.
struct Context {
    Config config;
    PackageInfo package;
    Assets assets;
    Icon default_icon;
};

}  // namespace shell
