#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "support/signed_installers.h"
#include "support/temp_dir.h"
#include "updater/authenticode.h"
#include "updater/installer.h"
#include "updater/message_box.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::Not;
using testing::Return;
using testing::StartsWith;

constexpr std::string_view kBoxPrefix = "Ажурирањето не успеа да се симне:\n";
constexpr std::uint32_t kWarning = 0x30;

struct Box {
    std::string text;
    std::uint32_t flags;
    // The log as it stood when the box opened, which proves that the line was written before the
    // user was asked to react.
    std::vector<std::string> log_when_shown;
};

// `count` bytes that differ from block to block, so that a misplaced block shows.
std::string pattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // The second term shifts the letters at each 8192-byte boundary. Byte 0 is 'a', while byte
        // 8192 has (57344 + 1) % 26 = 15 and is 'p'.
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 8192) % 26);
    }
    return bytes;
}

class InstallerDownload : public testing::Test {
  protected:
    // The log goes into the root and downloads into the "tmp" folder below it, so temp_entries()
    // sees downloaded files without the log among them.
    void SetUp() override {
        fs::create_directory(temp_);
        log_dir_.set(root_.path());
        // Made now, in the real temporary folder, before any download changes TMPDIR.
        test::signing_root_pem();
    }

    // Started on first use, so tests that never reach the network run without a server.
    test::HttpsTestServer& server() {
        if (!server_) {
            server_.emplace();
        }
        return *server_;
    }

    // Serves `body` at /setup.exe and gives its address.
    std::string serve(std::string body, test::HttpsRoute route = {}) {
        route.body = std::move(body);
        server().set_route("/setup.exe", std::move(route));
        return server().url("/setup.exe");
    }

    // The callbacks refer back to the fixture. check_signature_ is read when this function runs,
    // so a test that replaces it must do so before calling download.
    updater::InstallerEnv env() {
        return {
            .get = [this](const std::string& url, std::chrono::milliseconds deadline)
                -> base::Result<updater::HttpsResponse> {
                // Counted before the request goes out, so failed attempts count too.
                ++requests_;
                return updater::https_get(url, deadline, server().root_pem());
            },
            .check_signature = check_signature_,
            .message_box =
                [this](const std::string& text, std::uint32_t flags) {
                    boxes_.push_back({text, flags, launcher_lines()});
                    return shell::kAnswerOk;
                },
            .log_dir = log_dir_,
        };
    }

    // Runs the download with TMPDIR set to `temp_folder_` for its length alone: the test's
    // own helpers make their folders in the real temporary folder.
    void download(const std::string& version, const std::string& url) {
        download_with(version, url, env());
    }

    void download_with(const std::string& version, const std::string& url,
                       const updater::InstallerEnv& installer_env) {
        const char* saved = std::getenv("TMPDIR");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        const std::optional<std::string> restore =
            saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        ::setenv("TMPDIR", temp_folder_.c_str(), 1);
        updater::download_and_run_installer(version, url, installer_env);
        // A variable that was not set before is removed again, as an empty TMPDIR would not be the
        // same as none.
        if (restore) {
            ::setenv("TMPDIR", restore->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // The texts of "launcher.log" without their time stamps.
    std::vector<std::string> launcher_lines() const {
        std::vector<std::string> lines;
        std::istringstream file(test::read_all(root_ / "launcher.log"));
        for (std::string line; std::getline(file, line);) {
            // The time stamp takes up a fixed 21 characters. A shorter line would make substr
            // throw, so a change to the log format shows up here.
            lines.push_back(line.substr(21));
        }
        return lines;
    }

    std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The failure road with `text`: one line, then one warning box with the same text.
    void expect_failure(const std::string& text) {
        EXPECT_THAT(launcher_lines(), ElementsAre("update download failed: " + text));
        // Must stop here if there is no box, since the next lines index the first one. It leaves
        // only this helper; the calling test continues.
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, std::string(kBoxPrefix) + text);
        EXPECT_EQ(boxes_[0].flags, kWarning);
        EXPECT_THAT(boxes_[0].log_when_shown, ElementsAre("update download failed: " + text));
    }

    // Spells out the expected file name independently of the code under test. The version becomes
    // part of a path, which is why its characters are restricted.
    fs::path target(const std::string& version) const {
        return temp_ / ("DunelAccounting-Setup-" + version + ".exe");
    }

    test::TempDir root_;
    // Built from root_, which therefore has to be declared first.
    fs::path temp_ = root_ / "tmp";
    // What TMPDIR is set to. It equals temp_ unless a test wants the download to aim at a folder
    // that does not exist.
    fs::path temp_folder_ = temp_;
    logging::LogDir log_dir_;
    std::optional<test::HttpsTestServer> server_;
    int requests_ = 0;
    std::vector<Box> boxes_;
    // By default the real signature check runs, with the test root and test publisher as the
    // expected ones and the current time for the validity check.
    std::function<base::Status(const platform::OwnFile&)> check_signature_ =
        [](const platform::OwnFile& installer) {
            return updater::verify_authenticode(installer,
                                                {test::signing_root_pem(), test::kTestPublisher},
                                                std::chrono::system_clock::now());
        };
};

struct Unfit {
    const char* version;
    const char* what;
    friend void PrintTo(const Unfit& p, std::ostream* out) { *out << p.what; }
};

// Combines the download fixture with a parameter; WithParamInterface adds just the parameter,
// since the fixture already derives from testing::Test.
class UnfitVersion : public InstallerDownload, public testing::WithParamInterface<Unfit> {};

TEST_P(UnfitVersion, IsRefusedBeforeAnyRequest) {
    const std::string version = GetParam().version;
    // The address is never contacted: the version is refused first, so the request count stays 0
    // and no file appears.
    download(version, "https://127.0.0.1:1/setup.exe");
    EXPECT_EQ(requests_, 0);
    EXPECT_THAT(temp_entries(), IsEmpty());
    expect_failure("the version \"" + version +
                   "\" has characters other than ASCII letters, digits, \".\" and \"-\"");
}

// Each version has a single character outside the allowed set, so every row tests one rejection by
// itself. The last one is a letter, but a Cyrillic one in two UTF-8 bytes, and only ASCII letters
// are allowed.
INSTANTIATE_TEST_SUITE_P(InstallerDownload, UnfitVersion,
                         testing::Values(Unfit{"1/2", "slash"}, Unfit{"..\\1", "backslash"},
                                         Unfit{"C:1", "colon"}, Unfit{"1.4 .3", "blank"},
                                         Unfit{"1.4+3", "plus"}, Unfit{"1.4_3", "underscore"},
                                         Unfit{"1.\xd0\x94", "non_ascii_letter"}));

struct FileName {
    const char* version;
    const char* name;
    friend void PrintTo(const FileName& p, std::ostream* out) { *out << p.version; }
};

class VersionedFileName : public InstallerDownload, public testing::WithParamInterface<FileName> {};

// The body is saved completely before its signature is checked, so the file is there although the
// check fails, and it is not removed afterwards.
TEST_P(VersionedFileName, IsPutDirectlyIntoTheTemporaryFolder) {
    download(GetParam().version, serve("no installer"));
    EXPECT_THAT(temp_entries(), ElementsAre(GetParam().name));
    EXPECT_EQ(test::read_all(temp_ / GetParam().name), "no installer");
    expect_failure("signature check failed: the file is not a PE image");
}

// The second version shows that letters and hyphens are accepted and go into the name unchanged.
INSTANTIATE_TEST_SUITE_P(InstallerDownload, VersionedFileName,
                         testing::Values(FileName{"1.4.3", "DunelAccounting-Setup-1.4.3.exe"},
                                         FileName{"v2.0.0-rc1",
                                                  "DunelAccounting-Setup-v2.0.0-rc1.exe"}));

TEST_F(InstallerDownload, AsksOnceWithTheSixHundredSecondLimit) {
    std::vector<std::pair<std::string, std::chrono::milliseconds>> asked;
    auto failing = env();
    // Replaces the request with one that notes its arguments and fails, so a retry would show up
    // as a second entry in the list.
    failing.get = [&](const std::string& url,
                      std::chrono::milliseconds deadline) -> base::Result<updater::HttpsResponse> {
        asked.emplace_back(url, deadline);
        return base::fail("https://127.0.0.1:1/setup.exe: Couldn't connect to server");
    };
    download_with("1.4.3", "https://127.0.0.1:1/setup.exe", failing);
    EXPECT_THAT(asked, ElementsAre(std::pair{std::string("https://127.0.0.1:1/setup.exe"),
                                             std::chrono::milliseconds(600s)}));
    // The file is not created until a response has arrived, so a failed request leaves the folder
    // empty.
    EXPECT_THAT(temp_entries(), IsEmpty());
    expect_failure("https://127.0.0.1:1/setup.exe: Couldn't connect to server");
}

// A 404 fails the request itself, before the target is opened, so the earlier contents survive.
TEST_F(InstallerDownload, AStatusOf404LeavesAnEarlierFileUntouched) {
    test::write_all(target("1.4.3"), "earlier attempt");
    const std::string url = serve("not found", {.status = 404});
    download("1.4.3", url);
    EXPECT_EQ(test::read_all(target("1.4.3")), "earlier attempt");
    expect_failure(url + ": status code 404");
}

// An empty body counts as a complete download. The zero-length file is written and it is the
// signature check that refuses it.
TEST_F(InstallerDownload, AnEmptyBodyFailsTheSignatureCheck) {
    download("1.4.3", serve(""));
    EXPECT_TRUE(fs::exists(target("1.4.3")));
    EXPECT_EQ(fs::file_size(target("1.4.3")), 0u);
    expect_failure("signature check failed: the file is not a PE image");
}

TEST_F(InstallerDownload, ABrokenConnectionLeavesThePartialFile) {
    const std::string body = pattern(40'000);
    const std::string url = serve(body, {.fault = test::HttpsRoute::Fault::close_in_body});
    download("1.4.3", url);
    const std::string partial = test::read_all(target("1.4.3"));
    // Just how much reached the file is left open; it must be shorter than the body and an exact
    // prefix of it.
    EXPECT_LT(partial.size(), body.size());
    EXPECT_EQ(partial, body.substr(0, partial.size()));
    ASSERT_EQ(boxes_.size(), 1u);
    // The wording after the address comes from the transfer library, so it is taken from the box
    // and then required to be the same in the log.
    const std::string read_error = boxes_[0].text.substr(kBoxPrefix.size());
    EXPECT_THAT(read_error, StartsWith(url + ": "));
    expect_failure(read_error);
}

// Marks the point at which the old contents are lost: a successful head is enough to empty the
// file, even if the body then fails at its first byte.
TEST_F(InstallerDownload, AnEarlierFileIsEmptiedOnceTheHeadIsInEvenIfNoBodyFollows) {
    test::write_all(target("1.4.3"), "earlier attempt");
    // Half of a one-byte body is none: the head goes out, then the connection closes.
    const std::string url = serve("x", {.fault = test::HttpsRoute::Fault::close_in_body});
    download("1.4.3", url);
    EXPECT_EQ(test::read_all(target("1.4.3")), "");
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string read_error = boxes_[0].text.substr(kBoxPrefix.size());
    EXPECT_THAT(read_error, StartsWith(url + ": "));
    expect_failure(read_error);
}

TEST_F(InstallerDownload, AnExistingLongerFileIsEmptiedFirst) {
    test::write_all(target("1.4.3"), std::string(100'000, 'x'));
    // Three full blocks of 8192 bytes and a rest of 100, 24,676 in all. Without truncation, 75,324
    // bytes of the old file would remain behind the new contents.
    const std::string body = pattern(3 * 8192 + 100);
    download("1.4.3", serve(body));
    EXPECT_EQ(test::read_all(target("1.4.3")), body);
}

TEST_F(InstallerDownload, AFileThatCannotBeCreatedGoesToTheFailureRoad) {
    // TMPDIR now names a missing folder. The download does not create it, so opening the file
    // fails with error 2, "No such file or directory".
    temp_folder_ = temp_ / "missing";
    download("1.4.3", serve("body"));
    expect_failure("No such file or directory (os error 2)");
}

TEST_F(InstallerDownload, AHardLinkedDownloadIsRefusedAndItsOtherNameKeepsItsContent) {
    test::write_all(root_ / "elsewhere", "keep me");
    fs::create_hard_link(root_ / "elsewhere", target("1.4.3"));
    download("1.4.3", serve(test::read_all(test::signed_installers() / "signed.exe")));
    EXPECT_EQ(test::read_all(root_ / "elsewhere"), "keep me");
    expect_failure(target("1.4.3").string() + ": the file has more than one link");
}

// The signer's name is part of the message, in string form with CN first, so a user can report
// whose signature was found.
TEST_F(InstallerDownload, AnInstallerOfAnotherPublisherIsNotStarted) {
    download("1.4.3", serve(test::read_all(test::signed_installers() / "other-publisher.exe")));
    expect_failure(
        "signature check failed: the signer \"CN=Other DOOEL,O=Other DOOEL,L=Skopje,C=MK\" is "
        "not the expected publisher");
}

TEST_F(InstallerDownload, ADefaultBuildRefusesAWellSignedInstallerForWantOfRoots) {
    if (std::string_view(DUNEL_CODESIGN_ROOTS) != "") {
        GTEST_SKIP() << "this build names its code-signing roots: " << DUNEL_CODESIGN_ROOTS;
    }
    check_signature_ = updater::program_installer_env(nullptr).check_signature;
    download("1.4.3", serve(test::read_all(test::signed_installers() / "signed.exe")));
    expect_failure("signature check failed: no trusted root is configured");
}

TEST_F(InstallerDownload, ASignedInstallerPassesEveryCheckAndReachesTheStart) {
    const std::string installer = test::read_all(test::signed_installers() / "signed.exe");
    download("1.4.3", serve(installer));
    EXPECT_EQ(test::read_all(target("1.4.3")), installer);
    // Linux runs no Windows program: the start fails as "not executable", only logged.
    EXPECT_THAT(launcher_lines(),
                ElementsAre("could not start installer, ShellExecute returned 31"));
    // A start that fails after all checks is not the download failure of the other tests, so no
    // box appears.
    EXPECT_THAT(boxes_, IsEmpty());
}

TEST_F(InstallerDownload, StartsTheCheckedInstallerDetachedWithTheSilentArguments) {
    const fs::path record = root_ / "record";
    check_signature_ = [](const platform::OwnFile&) { return base::Status{}; };
    // The script writes one line per argument and then its session id, field 6 of /proc/PID/stat.
    // It writes to a ".part" file and renames it at the end, so the record is complete as soon as
    // it exists.
    download("1.4.3", serve("#!/bin/sh\n"
                            "{ for a in \"$@\"; do echo \"arg:$a\"; done\n"
                            "  echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                            "} > '" +
                            record.string() + ".part' && mv '" + record.string() + ".part' '" +
                            record.string() + "'\n"));
    // The installer runs detached and there is nothing to wait on, so the record is polled for up
    // to 1000 times 20 ms, or 20 seconds.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    const std::string own_session = "sid:" + std::to_string(::getsid(0)) + "\n";
    const std::string recorded = test::read_all(record);
    EXPECT_THAT(recorded, StartsWith("arg:/SILENT\narg:/SUPPRESSMSGBOXES\narg:/NORESTART\nsid:"));
    // A different session id shows that the installer was started in a session of its own and not
    // in that of this process.
    EXPECT_THAT(recorded, Not(EndsWith(own_session)));
    EXPECT_THAT(launcher_lines(), IsEmpty());
    EXPECT_THAT(boxes_, IsEmpty());
}

// Stands in for the running application. The tests here set expectations on message_box alone; the
// other methods are present because the interface requires them.
class MockRuntime : public shell::Runtime {
  public:
    MOCK_METHOD(void, post, (std::function<void()> task), (override));
    MOCK_METHOD(const shell::Context&, context, (), (const, override));
    MOCK_METHOD(std::shared_ptr<shell::Window>, window, (std::string_view label), (override));
    MOCK_METHOD((base::Result<std::shared_ptr<shell::Window>>), build_window,
                (const shell::WindowSpec& spec), (override));
    MOCK_METHOD(int, message_box,
                (std::string_view text, std::string_view caption, std::uint32_t flags), (override));
};

struct BoxFlags {
    std::uint32_t given;
    std::uint32_t shown;
    friend void PrintTo(const BoxFlags& p, std::ostream* out) {
        *out << std::hex << "0x" << p.given;
    }
};

class MessageBoxFlags : public testing::TestWithParam<BoxFlags> {};

// The answer has to come back unchanged from the runtime, while the flags are extended on the way
// there and the caption is filled in.
TEST_P(MessageBoxFlags, AreKeptOnTopAndInFrontUnderTheProgramsCaption) {
    auto app = std::make_shared<MockRuntime>();
    EXPECT_CALL(*app, message_box(std::string_view("Да?"), std::string_view("Dunel Accounting"),
                                  GetParam().shown))
        .WillOnce(Return(shell::kAnswerYes));
    EXPECT_EQ(updater::message_box(app, "Да?", GetParam().given), shell::kAnswerYes);
}

// The bits 0x50000 are combined with the given flags by OR: 0x44 becomes 0x50044, and 0x50030,
// which has them already, stays as it is where an addition would give 0xa0030.
INSTANTIATE_TEST_SUITE_P(MessageBox, MessageBoxFlags,
                         testing::Values(BoxFlags{0x44, 0x50044}, BoxFlags{0x30, 0x50030},
                                         BoxFlags{0x40, 0x50040}, BoxFlags{0x50030, 0x50030}));

TEST(MessageBox, TheProgramsDownloadShowsItsBoxesOnTheApplication) {
    auto app = std::make_shared<MockRuntime>();
    EXPECT_CALL(
        *app, message_box(std::string_view("text"), std::string_view("Dunel Accounting"), 0x50030u))
        .WillOnce(Return(shell::kAnswerNone));
    // The environment used by the real program must route its box through the same function, so
    // 0x30 reaches the runtime as 0x50030 with the program's caption.
    EXPECT_EQ(updater::program_installer_env(app).message_box("text", kWarning),
              shell::kAnswerNone);
}

}  // namespace
