/*
 * Checks how HostProcess opens addresses and folders and reveals items, without touching the real
 * desktop. A request goes to the DesktopOpener first; when that answers false, the runner starts
 * the fallback program with the location as its argument. FakeOpener records the first step in
 * memory and the second in a file, so a test can tell which route was taken and with what. Error
 * codes then show whether a request was refused up front, failed in the fallback or could not be
 * started.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/desktop_opener.hpp"
#include "orvane/host-services/host_process.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_script;

// Records what the desktop was asked and answers as told; the fallback program is a script that
// writes its argument vector, one argument a line, and exits with the configured status.
class FakeOpener final : public DesktopOpener {
public:
  // The script is written at once, so a test that sets nothing gets a fallback that runs and
  // succeeds.
  explicit FakeOpener(const fs::path& folder) : folder_(folder) { set_fallback_status(0); }

  // The request is recorded before the answer is given, so launched also holds locations the
  // desktop turned down and the fallback then received.
  bool launch_default(const std::string& location) override {
    launched.push_back(location);
    return launch_answer;
  }
  bool show_item(const fs::path& item) override {
    shown.push_back(item);
    return show_answer;
  }
  fs::path fallback_program() const override { return folder_ / "xdg-open"; }

  void set_fallback_status(int status) {
    // The script appends, so several fallback runs in one test add up in argv, and changing the
    // status keeps the earlier lines. The folder path stands inside single quotes and must not
    // contain one itself.
    write_script(folder_ / "xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                           (folder_ / "argv").string() + "'\nexit " + std::to_string(status));
  }
  // An empty result means that no argument was recorded, which includes the case where the script
  // never ran.
  std::string fallback_argv() const { return fs::exists(folder_ / "argv") ? read_text(folder_ / "argv") : ""; }

  // Both answers start as false, so a test reaches the fallback program unless it says otherwise.
  bool launch_answer = false;
  bool show_answer = false;
  std::vector<std::string> launched;
  std::vector<fs::path> shown;

private:
  fs::path folder_;
};

struct OpenerFixture : ::testing::Test {
  // The folder is declared first because the opener writes its script into it; members are
  // destroyed in reverse, so it is also removed last.
  base::TemporaryDirectory home = base::testing::temporary_directory();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>(home.path());
  HostProcess runner{opener};
};

TEST_F(OpenerFixture, BrowserAddressesAreCheckedBeforeAnythingRuns) {
  // The explicit length 21 covers the 20 characters of the address and the zero byte after them;
  // built from the bare literal, the string would end before that byte. The rows with \xc2\xa0 and
  // \xe2\x80\x83 are a no-break space and an em space, so whitespace outside ASCII must be refused
  // too.
  for (std::string url : std::vector<std::string>{"HTTPS://example.com", "ftp://example.com", "file:///etc/passwd", "https://exa mple.com",
                          std::string("https://example.com/\0x", 21), "https://example.com/\xc2\xa0", "javascript:x",
                          "https://example.com/\xe2\x80\x83", "https://example.com/\t", "-https://example.com"}) {
    SCOPED_TRACE(url);
    auto result = runner.open_browser(url);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "source_browser_url_invalid");
  }
  EXPECT_TRUE(opener->launched.empty());
  EXPECT_EQ(opener->fallback_argv(), "");
}

TEST_F(OpenerFixture, DesktopHandlerFirstThenTheFallbackProgramWithOneArgument) {
  opener->launch_answer = true;
  // The bare scheme is accepted: the check does not ask for a host.
  ASSERT_TRUE(runner.open_browser("http://").has_value());
  EXPECT_EQ(opener->launched, std::vector<std::string>{"http://"});
  EXPECT_EQ(opener->fallback_argv(), "");

  opener->launch_answer = false;
  // One line in argv shows that the question mark and the semicolon reached the program as part of
  // a single argument, with no shell splitting them.
  ASSERT_TRUE(runner.open_browser("https://example.com/a?b=c;d").has_value());
  EXPECT_EQ(opener->fallback_argv(), "https://example.com/a?b=c;d\n");

  opener->set_fallback_status(4);
  auto refused = runner.open_location_argument("https://example.com");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "native_location_open_failed");
}

TEST_F(OpenerFixture, PathsAreHandedOverAbsoluteSoTheyNeverReadAsOptions) {
  fs::create_directory(home.path() / "-folder");
  fs::path previous = fs::current_path();
  fs::current_path(home.path());
  auto result = runner.open_directory("-folder");
  // The working directory belongs to the whole process, so it is put back before the assertions,
  // which may leave the test early.
  fs::current_path(previous);
  ASSERT_TRUE(result.has_value()) << result.error().code();
  EXPECT_EQ(opener->launched, std::vector<std::string>{(home.path() / "-folder").string()});
  EXPECT_EQ(opener->fallback_argv(), (home.path() / "-folder").string() + "\n");

  // A folder whose name reads like an address is still opened as a folder.
  fs::create_directory(home.path() / "notes:old");
  // The relative name matters here: an absolute path starts with a slash, so "notes:" could not be
  // taken for a scheme.
  fs::current_path(home.path());
  auto colon = runner.open_directory("notes:old");
  fs::current_path(previous);
  ASSERT_TRUE(colon.has_value()) << colon.error().code();
  EXPECT_EQ(opener->launched.back(), (home.path() / "notes:old").string());

  // Addresses of other schemes pass unchanged.
  ASSERT_TRUE(runner.open_location_argument("file:///tmp/a%20b").has_value());
  EXPECT_EQ(opener->launched.back(), "file:///tmp/a%20b");
}

TEST_F(OpenerFixture, OpenDirectoryNeedsADirectory) {
  std::ofstream(home.path() / "file") << "x";
  // A regular file and a missing path give the same code, so callers cannot tell the two apart by
  // it.
  for (const char* name : {"file", "missing"}) {
    auto result = runner.open_directory(home.path() / name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "source_directory_missing");
  }
  fs::create_directory(home.path() / "real");
  fs::create_directory_symlink(home.path() / "real", home.path() / "link");
  // A symbolic link to a directory counts as one, so the check follows links.
  EXPECT_TRUE(runner.open_directory(home.path() / "link").has_value());
}

TEST_F(OpenerFixture, RevealShowsTheItemElseOpensItsFolder) {
  auto item = home.path() / "skill";
  fs::create_directory(item);

  opener->show_answer = true;
  ASSERT_TRUE(runner.reveal_path(item).has_value());
  EXPECT_EQ(opener->shown, std::vector<fs::path>{item});
  EXPECT_TRUE(opener->launched.empty());

  // No file manager answered: the enclosing folder opens.
  opener->show_answer = false;
  ASSERT_TRUE(runner.reveal_path(item).has_value());
  // One line in argv means that the first reveal, which the file manager answered, did not start
  // the fallback.
  EXPECT_EQ(opener->fallback_argv(), home.path().string() + "\n");

  // A missing item opens its parent without asking the file manager.
  opener->shown.clear();
  ASSERT_TRUE(runner.reveal_path(home.path() / "gone" / "deeper").has_value());
  EXPECT_TRUE(opener->shown.empty());
  // The parent is taken one level up and need not exist: neither "gone" nor "gone/deeper" is on
  // the disk, and "gone" is still what gets opened.
  EXPECT_EQ(opener->launched.back(), (home.path() / "gone").string());

  opener->set_fallback_status(1);
  // The same fallback failure that gives native_location_open_failed for an address is reported as
  // reveal_failed here.
  auto refused = runner.reveal_path(home.path() / "gone");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "reveal_failed");
}

TEST_F(OpenerFixture, RunFailuresPassThroughUnchanged) {
  // Without the script the fallback cannot start at all; that keeps the runner's own code instead
  // of becoming native_location_open_failed, which stands for a program that ran and exited with a
  // failure.
  fs::remove(home.path() / "xdg-open");
  auto result = runner.open_location_argument("https://example.com");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "process_start_failed");
}

TEST(SystemDesktopOpener, FallsBackToXdgOpen) {
  EXPECT_EQ(system_desktop_opener()->fallback_program(), "/usr/bin/xdg-open");
}

}  // namespace
}  // namespace orvane::host_services
