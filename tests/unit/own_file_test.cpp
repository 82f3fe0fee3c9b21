#include <array>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/own_file.h"
#include "platform/temp_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The span only points into the text, so the text must outlive it.
std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

void write_through(platform::OwnFile& file, std::string_view text) {
    const auto written = file.write_some(bytes_of(text));
    ASSERT_TRUE(written) << written.error().text;
    // write_some reports how many bytes it took; the tests rely on one call taking the whole text.
    ASSERT_EQ(*written, text.size());
}

TEST(OwnFile, CreatesAFileForItsOwnerAlone) {
    // The inner scope destroys the file object before the result is looked at from outside.
    test::TempDir dir;
    {
        auto file = platform::OwnFile::create_or_empty(dir / "new.exe");
        ASSERT_TRUE(file) << file.error().text;
        write_through(*file, "body");
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new.exe").c_str(), &info), 0);
    // The mask leaves only the permission bits; 0600 lets the owner read and write and gives
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(test::read_all(dir / "new.exe"), "body");
}

TEST(OwnFile, EmptiesAnExistingFileOfOurs) {
    test::TempDir dir;
    // Much longer than the new text, so remains of the old content would show up in the
    // comparison.
    test::write_all(dir / "old.exe", std::string(10'000, 'x'));
    {
        auto file = platform::OwnFile::create_or_empty(dir / "old.exe");
        ASSERT_TRUE(file) << file.error().text;
        write_through(*file, "new");
    }
    EXPECT_EQ(test::read_all(dir / "old.exe"), "new");
}

// What another user could have put under the name; none of it may be opened or changed.
enum class Planted { symlink_to_file, dangling_symlink, fifo, directory, foreign_file, hard_link };

void PrintTo(Planted planted, std::ostream* out) {
    constexpr const char* kNames[] = {"symlink_to_file", "dangling_symlink", "fifo",
                                      "directory",       "foreign_file",     "hard_link"};
    *out << kNames[static_cast<int>(planted)];
}

class PlantedName : public testing::TestWithParam<Planted> {
  protected:
    void SetUp() override {
        test::write_all(dir_ / "victim", "keep me");
        const fs::path name = target();
        switch (GetParam()) {
            case Planted::symlink_to_file:
                fs::create_symlink(dir_ / "victim", name);
                break;
            case Planted::dangling_symlink:
                fs::create_symlink(dir_ / "missing", name);
                break;
            case Planted::fifo:
                ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
                break;
            case Planted::directory:
                fs::create_directory(name);
                break;
            case Planted::foreign_file:
                if (::geteuid() != 0) {
                    GTEST_SKIP() << "giving a file to another user needs root";
                }
                test::write_all(name, "keep me");
                ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
                ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
                break;
            case Planted::hard_link:
                fs::create_hard_link(dir_ / "victim", name);
                break;
        }
    }

    fs::path target() const { return dir_ / "DunelAccounting-Setup-1.0.exe"; }

    test::TempDir dir_;
};

TEST_P(PlantedName, IsNeitherWrittenNorRead) {
    EXPECT_FALSE(platform::OwnFile::create_or_empty(target()));
    EXPECT_FALSE(platform::OwnFile::open_for_reading(target()));
    EXPECT_EQ(test::read_all(dir_ / "victim"), "keep me");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    // Only this kind has content of its own to compare; the victim file covers the link, and
    // reading a fifo would block.
    if (GetParam() == Planted::foreign_file) {
        EXPECT_EQ(test::read_all(target()), "keep me");
    }
}

INSTANTIATE_TEST_SUITE_P(OwnFile, PlantedName,
                         testing::Values(Planted::symlink_to_file, Planted::dangling_symlink,
                                         Planted::fifo, Planted::directory, Planted::foreign_file,
                                         Planted::hard_link));

TEST(OwnFile, SaysWhyAFileIsRefused) {
    test::TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "link");
    const auto folder = platform::OwnFile::open_for_reading(dir / "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text,
              (dir / "folder").string() + ": not a regular file owned by this user");
    const auto link = platform::OwnFile::open_for_reading(dir / "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text, "Too many levels of symbolic links (os error 40)");
    test::write_all(dir / "file", "");
    fs::create_hard_link(dir / "file", dir / "second-name");
    const auto linked = platform::OwnFile::open_for_reading(dir / "file");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text, (dir / "file").string() + ": the file has more than one link");
    const auto missing = platform::OwnFile::create_or_empty(dir / "no" / "such.exe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST(OwnFile, ReadsAtAnOffsetUpToTheEnd) {
    test::TempDir dir;
    test::write_all(dir / "file", "0123456789");
    const auto file = platform::OwnFile::open_for_reading(dir / "file");
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->size(), 10u);
    std::array<std::byte, 4> buffer{};
    // The ten bytes are the digits 0 to 9, so offset 3 fills the buffer with "3456". At offset 8
    // only two bytes are left, and at 20, past the end, the read gives 0 and no error.
    EXPECT_EQ(file->read_at(3, buffer), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 4), "3456");
    EXPECT_EQ(file->read_at(8, buffer), 2u);
    EXPECT_EQ(file->read_at(20, buffer), 0u);
}

TEST(TempFolder, IsTmpdirWhenSetAndNotEmpty) {
    const char* saved = std::getenv("TMPDIR");
    // Copied before the first setenv, which may invalidate the pointer from getenv.
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(platform::temp_folder(), "/some/where");
    ::setenv("TMPDIR", "", 1);
    // An empty TMPDIR is treated like an unset one.
    EXPECT_EQ(platform::temp_folder(), "/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(platform::temp_folder(), "/tmp");
    // Later on the pointer only tells whether the variable was set. If it was not, the unsetenv
    // above has already restored that state.
    if (saved != nullptr) {
        ::setenv("TMPDIR", restore.c_str(), 1);
    }
}

}  // namespace
