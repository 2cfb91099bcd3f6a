// Start-up evidence in a real private directory: who records, what is refused, the quit file.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/desktop/startup_evidence.hpp"

namespace orvane::desktop {
namespace {

// These tests drive StartupEvidence::install with an environment held in a map and judge it by
// what lands on disk. The fixture makes a fresh directory with mode 0700, install either refuses,
// stays off or returns a recorder, and the tests read startup.json back from that directory after
// install and after further record calls. The last test goes the other way: it writes files into
// the directory and waits for the quit callback that a watcher inside the recorder runs.
const std::string token(64, 'a');

bootstrap::EnvironmentLookup environment(std::map<std::string, std::string> values) {
  // The lookup owns its map, so it stays valid after the caller's map is gone. A name that is
  // absent gives nullopt, which differs from a variable set to an empty string.
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

nlohmann::json read_evidence(const std::filesystem::path& directory) {
  std::ifstream in(directory / "startup.json");
  // Parsing throws on empty or broken text, so a missing startup.json ends the test here instead
  // of giving an empty document.
  return nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(in), {}});
}

class StartupEvidenceTest : public ::testing::Test {
protected:
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-evidence-");
  // Members are initialised in declaration order, so root must stay above directory, whose path is
  // built from it.
  std::filesystem::path directory = root.path() / "smoke";
  void SetUp() override {
    // The mode given at creation depends on the process umask; the chmod after it makes it exactly
    // 0700, which install demands.
    std::filesystem::create_directory(directory);
    ::chmod(directory.c_str(), 0700);
  }
  std::map<std::string, std::string> values(std::string dir, std::string token_text) {
    return {{"ORVANE_DESKTOP_ACCEPTANCE", "1"}, {"ORVANE_DESKTOP_SMOKE_DIR", dir},
            {"ORVANE_DESKTOP_SMOKE_TOKEN", token_text}};
  }
  std::expected<std::unique_ptr<StartupEvidence>, ShellError> install(std::map<std::string, std::string> vars,
                                                                      std::function<void()> on_quit = [] {}) {
    return StartupEvidence::install(environment(std::move(vars)), "1.2.3", std::move(on_quit),
                                    std::chrono::milliseconds(5));
  }
};

TEST_F(StartupEvidenceTest, ConfigurationsThatAreRefusedOrLeaveRecordingOff) {
  // The chmod matters here too: under a umask of 077 the new directory would be 0700 and the case
  // would no longer be refused.
  std::filesystem::create_directory(root.path() / "open");
  ::chmod((root.path() / "open").c_str(), 0755);
  // The link points at the private directory itself, so being a link is the only ground for
  // refusing it.
  std::filesystem::create_directory_symlink(directory, root.path() / "link");
  struct Case {
    std::string label;
    std::map<std::string, std::string> vars;
    std::optional<std::string> failure;  // nothing: recording stays off
  };
  const std::vector<Case> cases{
      {"acceptance not exactly 1", {{"ORVANE_DESKTOP_ACCEPTANCE", "true"}, {"ORVANE_DESKTOP_SMOKE_DIR", directory}, {"ORVANE_DESKTOP_SMOKE_TOKEN", token}}, std::nullopt},
      {"no token", {{"ORVANE_DESKTOP_ACCEPTANCE", "1"}, {"ORVANE_DESKTOP_SMOKE_DIR", directory}}, std::nullopt},
      {"63 digits", values(directory, std::string(63, 'a')), "invalid acceptance startup evidence configuration"},
      {"65 digits", values(directory, std::string(65, 'a')), "invalid acceptance startup evidence configuration"},
      {"not hexadecimal", values(directory, std::string(63, 'a') + "g"), "invalid acceptance startup evidence configuration"},
      {"relative directory", values("smoke", token), "invalid acceptance startup evidence configuration"},
      {"missing directory", values(root.path() / "absent", token), "invalid acceptance startup evidence configuration"},
      {"mode 0755", values(root.path() / "open", token), "startup evidence directory must be private"},
      {"a link", values(root.path() / "link", token), "startup evidence directory must be private"},
  };
  for (const auto& c : cases) {
    auto installed = install(c.vars);
    // Three outcomes are told apart: an error is a refusal, a null pointer inside a successful
    // result means recording is off, and a non-null pointer would be a live recorder.
    if (c.failure) {
      ASSERT_FALSE(installed.has_value()) << c.label;
      EXPECT_EQ(installed.error().message(), *c.failure) << c.label;
    } else {
      ASSERT_TRUE(installed.has_value()) << c.label;
      EXPECT_EQ(*installed, nullptr) << c.label;
    }
  }
  // The link case resolves to this same directory, so a write through the link would show up here
  // as well.
  EXPECT_FALSE(std::filesystem::exists(directory / "startup.json"));
}

TEST_F(StartupEvidenceTest, StagesAreRecordedOnceInTheOrderFirstReached) {
  // 32 letters and 32 digits make the required 64. Upper case must be accepted, and the token
  // check below expects it back unchanged, not lowered.
  auto upper = std::string(32, 'A') + std::string(32, '0');
  auto installed = install(values(directory, upper));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // The recorder belongs to installed; this reference is good only while that lives.
  auto& evidence = **installed;
  // No stage has been recorded by the test yet, so native_ready comes from install itself and is
  // on disk when install returns.
  auto document = read_evidence(directory);
  EXPECT_EQ(document["stages"], nlohmann::json::array({"native_ready"}));
  EXPECT_EQ(document["failed"], false);
  EXPECT_EQ(document["token"], upper);
  EXPECT_EQ(document["schema_version"], 1);
  EXPECT_EQ(document["version"], "1.2.3");
  EXPECT_EQ(document["pid"], static_cast<std::int64_t>(::getpid()));
  EXPECT_TRUE(std::filesystem::path(document["executable"].get<std::string>()).is_absolute());

  // Five calls add three stages: the second frontend_ready is dropped, and "failed" sets the flag
  // without joining the list. window_shown comes after the failure and is still recorded.
  for (const auto* stage : {"runtime_ready", "frontend_ready", "frontend_ready", "failed", "window_shown"}) {
    evidence.record(stage);
  }
  document = read_evidence(directory);
  EXPECT_EQ(document["stages"], nlohmann::json::array({"native_ready", "runtime_ready", "frontend_ready", "window_shown"}));
  EXPECT_EQ(document["failed"], true);

  // The raw text is needed because parsing drops white space and nlohmann::json sorts its keys,
  // which would hide both the layout and the written order.
  std::ifstream in(directory / "startup.json");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text.find(' '), std::string::npos) << "compact";
  EXPECT_LT(text.find("\"executable\""), text.find("\"failed\"")) << "keys in byte order";
  EXPECT_LT(text.find("\"stages\""), text.find("\"token\""));
}

TEST_F(StartupEvidenceTest, OnlyAQuitFileHoldingExactlyTheTokenEndsTheProgram) {
  // Declared before installed, so it is destroyed after it: the callback holds a reference to this
  // promise and the watcher may still be running until the recorder goes.
  std::promise<void> quit;
  auto installed = install(values(directory, token), [&] { quit.set_value(); });
  ASSERT_TRUE(installed.has_value()) << installed.error();
  std::ofstream(directory / "quit") << token << "\n";
  std::ofstream(directory / "other") << token;  // another file does nothing either
  // The watcher reads the file every 5 ms; the plain token then replaces the one with a newline.
  std::ofstream(directory / "quit.tmp") << token;
  // The rename swaps the whole file in one step, so the watcher cannot read a half-written token.
  std::filesystem::rename(directory / "quit.tmp", directory / "quit");
  quit.get_future().wait();
}

}  // namespace
}  // namespace orvane::desktop
