#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/launcher_paths.h"
#include "platform/data_folders.h"

namespace {

namespace fs = std::filesystem;

struct PathsCase {
    const char* name;
    base::Result<fs::path> exe_path;
    std::optional<std::string> program_data;
    fs::path root;
    fs::path data_dir;
    fs::path log_dir;
    std::optional<fs::path> program_data_default = "/home/u/.local/share";
};

class LauncherPathsTable : public testing::TestWithParam<PathsCase> {};

TEST_P(LauncherPathsTable, GivesTheThreeFolders) {
    const PathsCase& c = GetParam();
    const auto paths = host::launcher_paths(c.exe_path, c.program_data, c.program_data_default);
    EXPECT_EQ(paths.root, c.root);
    EXPECT_EQ(paths.data_dir, c.data_dir);
    EXPECT_EQ(paths.log_dir, c.log_dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherPathsTable,
    testing::Values(
        PathsCase{"ProgramDataUnset", fs::path("/opt/dunel/dunel-accounting"), std::nullopt,
                  "/opt/dunel", "/home/u/.local/share/DunelAccounting",
                  "/home/u/.local/share/DunelAccounting/logs"},
        PathsCase{"TrailingSeparator", fs::path("/opt/dunel/dunel-accounting"), "D:/Data/",
                  "/opt/dunel", "D:/Data/DunelAccounting", "D:/Data/DunelAccounting/logs"},
        PathsCase{"NoTrailingSeparator", fs::path("/opt/dunel/dunel-accounting"), "/srv/data",
                  "/opt/dunel", "/srv/data/DunelAccounting", "/srv/data/DunelAccounting/logs"},
        PathsCase{"SetButEmpty", fs::path("/opt/dunel/dunel-accounting"), "", "/opt/dunel",
                  "DunelAccounting", "DunelAccounting/logs"},
        PathsCase{"ExePathUnreadable", base::fail("No such file or directory (os error 2)"),
                  "/srv/data", "", "/srv/data/DunelAccounting", "/srv/data/DunelAccounting/logs"},
        PathsCase{"ExePathWithoutParent", fs::path("dunel-accounting"), "/srv/data", "",
                  "/srv/data/DunelAccounting", "/srv/data/DunelAccounting/logs"},
        PathsCase{"NoDataFolderKnown", fs::path("/opt/dunel/dunel-accounting"), std::nullopt,
                  "/opt/dunel", "", "", std::nullopt},
        PathsCase{"ProgramDataWithoutDefault", fs::path("/opt/dunel/dunel-accounting"), "/srv/data",
                  "/opt/dunel", "/srv/data/DunelAccounting", "/srv/data/DunelAccounting/logs",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class ProgramDataDefault : public testing::Test {
  protected:
    void SetUp() override {
        save("XDG_DATA_HOME", saved_data_home_);
        save("HOME", saved_home_);
    }
    void TearDown() override {
        set("XDG_DATA_HOME", saved_data_home_);
        set("HOME", saved_home_);
    }

    static void set(const char* name, const std::optional<std::string>& value) {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }

  private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) {
            slot = value;
        }
    }

    std::optional<std::string> saved_data_home_;
    std::optional<std::string> saved_home_;
};

TEST_F(ProgramDataDefault, IsTheFirstAbsoluteOfTheUsersDataFolders) {
    struct Case {
        std::optional<std::string> data_home;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/data/u", "/home/u", fs::path("/data/u")},
        {"", "/home/u", fs::path("/home/u/.local/share")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
        {"data/u", "/home/u", fs::path("/home/u/.local/share")},
        {"/data/u", "home/u", fs::path("/data/u")},
        {"data/u", "home/u", std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        set("XDG_DATA_HOME", c.data_home);
        set("HOME", c.home);
        EXPECT_EQ(platform::program_data_default(), c.expected)
            << "XDG_DATA_HOME=" << c.data_home.value_or("(unset)")
            << " HOME=" << c.home.value_or("(unset)");
    }
}

}  // namespace
