#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/host-services/account_browser.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using account_contracts::AccountError;
using Kind = AccountError::Kind;

// Records what the desktop was asked; the fallback is a script that records its arguments and
// exits as configured, or a program that does not exist.
class RecordingOpener final : public DesktopOpener {
public:
  explicit RecordingOpener(fs::path folder) : folder_(std::move(folder)) {}

  // Records the location even when it then declines, so `launched` lists attempts, not successes.
  bool launch_default(const std::string& location) override {
    launched.push_back(location);
    return accept;
  }
  bool show_item(const fs::path&) override { return false; }
  fs::path fallback_program() const override { return folder_ / "xdg-open"; }

  // The script appends each argument on its own line, so one argument wrongly split in two would
  // show as two lines. Lines from earlier runs in the same test stay in the file.
  void install_fallback(int status) {
    testing::write_script(folder_ / "xdg-open",
                          "printf '%s\\n' \"$@\" >> '" + (folder_ / "argv").string() + "'\nexit " + std::to_string(status));
  }
  // No file means that the script has not run, which reads as an empty string.
  std::string fallback_arguments() const {
    return fs::exists(folder_ / "argv") ? testing::read_text(folder_ / "argv") : "";
  }

  bool accept = true;
  std::vector<std::string> launched;

private:
  fs::path folder_;
};

// Members are built in the order written: the opener needs the folder and the browser needs the
// opener. The test shares the opener with the browser and so sees what it was asked.
struct BrowserFixture : ::testing::Test {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>(home.path());
  SystemAccountBrowser browser{HostProcess(opener), opener};
};

TEST_F(BrowserFixture, HandsHttpsPagesOverAsWritten) {
  // The second address has capitals in scheme and host, which must be accepted but not normalised.
  for (std::string uri : {"https://accounts.example.com:8443/en/account/device/?request=abc",
                          "HTTPS://Accounts.Example.com/zh-CN/account/"}) {
    EXPECT_TRUE(browser.open_authorization(uri).has_value()) << uri;
  }
  EXPECT_EQ(opener->launched, (std::vector<std::string>{"https://accounts.example.com:8443/en/account/device/?request=abc",
                                                        "HTTPS://Accounts.Example.com/zh-CN/account/"}));
}

TEST_F(BrowserFixture, RefusesOtherAddressesWithoutLaunchingAnything) {
  // A working fallback is installed, so an address that wrongly got past the check would leave a
  // trace in argv.
  opener->install_fallback(0);
  // Covers fragments (an empty one too), plain http, user names with and without a password, a
  // missing host, another scheme, and text with a leading '-' that a program could take for an
  // option.
  for (std::string uri : {"https://accounts.example.com/en/account/#fragment", "https://accounts.example.com/#",
                          "http://accounts.example.com/en/account/", "https://user@accounts.example.com/",
                          "https://user:pw@accounts.example.com/", "https://", "file:///etc/passwd",
                          "not a url", "-https://accounts.example.com/"}) {
    EXPECT_EQ(browser.open_authorization(uri), std::unexpected(AccountError(Kind::InvalidResponse))) << uri;
  }
  EXPECT_TRUE(opener->launched.empty());
  EXPECT_EQ(opener->fallback_arguments(), "");
}

TEST_F(BrowserFixture, FallsBackToTheProgramWhenTheDesktopDeclines) {
  opener->accept = false;
  const std::string uri = "HTTPS://accounts.example.com/en/account/";
  // The script is not installed yet, so declining leaves nothing to run.
  EXPECT_EQ(browser.open_authorization(uri), std::unexpected(AccountError(Kind::BrowserUnavailable)));  // no program

  opener->install_fallback(0);
  EXPECT_TRUE(browser.open_authorization(uri).has_value());
  // One line in the original spelling: the address came as a single argument, and the attempt
  // above ran no script.
  EXPECT_EQ(opener->fallback_arguments(), uri + "\n");

  // A fallback that starts but exits with 1 counts the same as none at all.
  opener->install_fallback(1);
  EXPECT_EQ(browser.open_authorization(uri), std::unexpected(AccountError(Kind::BrowserUnavailable)));
}

}  // namespace
}  // namespace orvane::host_services
