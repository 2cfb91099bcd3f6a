/*
 * Checks what environment a child process really receives by running /usr/bin/env through
 * HostProcess and reading back what it prints. The first tests set variables in the test process,
 * layer additions, removals and secrets on a command, and compare the child's variables with the
 * result. The later ones apply the same method to the command built by git_command, then run real
 * git with it. Inherited variables must be set before the run and stay set until it ends, so each
 * guard object is declared ahead of it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "test_support.hpp"

namespace orvane::host_services {
namespace {

// A failed run is recorded as a test failure and gives an empty map, so the caller goes on.
// Repeated names collapse to the last one printed, so this map cannot show whether a variable was
// passed twice.
std::map<std::string, std::string> child_environment(const HostProcess& runner, const HostProcessCommand& command) {
  auto output = runner.run(command);
  EXPECT_TRUE(output.has_value());
  std::map<std::string, std::string> result;
  if (!output) return result;
  std::istringstream lines(testing::text_of(output->stdout));
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    // Cuts at the first equals sign only, because values may hold more: "GIT_SSH_COMMAND=ssh -o
    // BatchMode=yes" gives the value "ssh -o BatchMode=yes".
    if (equals != std::string::npos) result[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return result;
}

// Sets a variable of this process for the length of one test.
class ScopedVariable {
public:
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedVariable() { ::unsetenv(name_); }

private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
};

TEST(ChildEnvironment, LastAssignmentForAKeyWins) {
  ScopedVariable inherited("ORVANE_TEST_INHERITED", "kept");
  ScopedVariable removed("ORVANE_TEST_REMOVED", "gone");
  HostProcess runner;
  auto command = HostProcessCommand("/usr/bin/env")
                     .env("ADDED", "plain")
                     .env("ADDED_THEN_REMOVED", "x")
                     .env_remove("ADDED_THEN_REMOVED")
                     .env_secret("SECRET_THEN_PLAIN", SecretEnvironmentValue("hidden"))
                     .env("SECRET_THEN_PLAIN", "visible")
                     .env_secret("SECRET", SecretEnvironmentValue("token-value"))
                     .env_remove("ORVANE_TEST_REMOVED");
  // Two secrets were given, but the later plain value for SECRET_THEN_PLAIN displaces its secret
  // entry, leaving one.
  EXPECT_TRUE(command.secret_env().size() == 1);
  auto environment = child_environment(runner, command);
  EXPECT_EQ(environment["ADDED"], "plain");
  EXPECT_FALSE(environment.contains("ADDED_THEN_REMOVED"));
  EXPECT_EQ(environment["SECRET_THEN_PLAIN"], "visible");
  EXPECT_EQ(environment["SECRET"], "token-value");
  EXPECT_EQ(environment["ORVANE_TEST_INHERITED"], "kept");
  EXPECT_FALSE(environment.contains("ORVANE_TEST_REMOVED"));
}

// The standard leaves a moved-from string's content unspecified, so this fixes emptiness as
// something take has to deliver.
TEST(ChildEnvironment, TakingASecretEmptiesTheSource) {
  std::string token = "Authorization: Bearer abc";
  auto secret = SecretEnvironmentValue::take(std::move(token));
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(secret.expose(), "Authorization: Bearer abc");
}

TEST(ChildEnvironment, ReplacingAnInheritedValueLeavesOneEntry) {
  ScopedVariable inherited("ORVANE_TEST_INHERITED", "old");
  HostProcess runner;
  auto output = runner.run(HostProcessCommand("/usr/bin/env").env("ORVANE_TEST_INHERITED", "new"));
  ASSERT_TRUE(output.has_value());
  // Searches the raw output, since the map would hide a second entry for the same name.
  std::string text = testing::text_of(output->stdout);
  EXPECT_NE(text.find("ORVANE_TEST_INHERITED=new\n"), std::string::npos);
  EXPECT_EQ(text.find("ORVANE_TEST_INHERITED=old"), std::string::npos);
}

TEST(GitEnvironment, IsolatesGitFromTheUsersAndParentsSettings) {
  ScopedVariable git_dir("GIT_DIR", "/somewhere/else");
  ScopedVariable prompt("GIT_ASKPASS", "/bin/false");
  HostProcess runner;
  auto command = git_command("/usr/bin/env");
  auto environment = child_environment(runner, command);
  EXPECT_EQ(environment["GIT_CONFIG_NOSYSTEM"], "1");
  EXPECT_EQ(environment["GIT_CONFIG_GLOBAL"], "/dev/null");
  EXPECT_EQ(environment["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(environment["GIT_SSH_COMMAND"], "ssh -o BatchMode=yes");
  EXPECT_FALSE(environment.contains("GIT_DIR"));
  EXPECT_FALSE(environment.contains("GIT_ASKPASS"));
  // Catches GIT_ variables that the test did not set itself but its own parent may have passed
  // down. The lookups with [] above insert missing names, but only the four allowed here.
  for (const auto& [key, value] : environment) {
    if (!key.starts_with("GIT_")) continue;
    EXPECT_TRUE(key == "GIT_CONFIG_NOSYSTEM" || key == "GIT_CONFIG_GLOBAL" || key == "GIT_TERMINAL_PROMPT" ||
                key == "GIT_SSH_COMMAND")
        << key;
  }
}

TEST(GitEnvironment, RealGitSeesNoGlobalConfiguration) {
  HostProcess runner;
  // With --global, git reads the file named by GIT_CONFIG_GLOBAL, so /dev/null gives an empty list
  // whatever the user's own configuration holds.
  auto output = runner.run(git_command("/usr/bin/git").args({"config", "--show-origin", "--list", "--global"}));
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->stdout.empty());
}

}  // namespace
}  // namespace orvane::host_services
