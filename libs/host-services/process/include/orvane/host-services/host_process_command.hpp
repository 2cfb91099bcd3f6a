#pragma once
// One program run, described as a plain value and built with chainable builders:
//
//   auto command = HostProcessCommand("/usr/bin/git").args({"status", "--porcelain"})
//                      .current_dir(repository).timeout(std::chrono::seconds(30));
//
// The program must be an absolute path when the command runs; arguments go to the program as an
// argument vector (never through a shell). The child inherits the runner's whole environment
// except for the keys this command adds, replaces or removes. A key lives in at most one of
// `env`, `secret_env` and `removed_env`: every environment builder first clears the key from all
// three, so the last call for a key wins.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/secret_buffer.hpp"

namespace orvane::host_services {

// An environment value that holds a secret (a token, an authorisation header). Its memory is
// zeroed before it is released; it has no text rendering.
class SecretEnvironmentValue {
public:
  SecretEnvironmentValue() = default;
  explicit SecretEnvironmentValue(std::string_view value) : buffer_(value) {}
  explicit SecretEnvironmentValue(base::SecretBuffer value) : buffer_(std::move(value)) {}
  // Takes the text over: the source string's memory (its whole capacity) is zeroed and emptied.
  static SecretEnvironmentValue take(std::string&& value) {
    SecretEnvironmentValue secret{std::string_view(value)};
    base::secure_zero(value.data(), value.capacity());
    value.clear();
    return secret;
  }

  // For handing the value to the child only; never log or print it.
  std::string_view expose() const { return buffer_.view(); }
  std::size_t size() const { return buffer_.size(); }

private:
  base::SecretBuffer buffer_;
};

class HostProcessCommand {
public:
  static constexpr std::chrono::nanoseconds default_timeout = std::chrono::seconds(300);
  static constexpr std::uint64_t default_output_limit = 16ull * 1024 * 1024;

  explicit HostProcessCommand(std::filesystem::path program) : program_(std::move(program)) {}

  // Builders. Each has an lvalue form (for a named command) and an rvalue form (for chaining
  // on a temporary).
  HostProcessCommand& arg(std::string value) &;
  HostProcessCommand&& arg(std::string value) && { return std::move(arg(std::move(value))); }
  HostProcessCommand& args(std::span<const std::string> values) &;
  HostProcessCommand&& args(std::span<const std::string> values) && { return std::move(args(values)); }
  HostProcessCommand& args(std::initializer_list<std::string_view> values) &;
  HostProcessCommand&& args(std::initializer_list<std::string_view> values) && { return std::move(args(values)); }

  HostProcessCommand& env(std::string key, std::string value) &;
  HostProcessCommand&& env(std::string key, std::string value) && {
    return std::move(env(std::move(key), std::move(value)));
  }
  HostProcessCommand& env_secret(std::string key, SecretEnvironmentValue value) &;
  HostProcessCommand&& env_secret(std::string key, SecretEnvironmentValue value) && {
    return std::move(env_secret(std::move(key), std::move(value)));
  }
  HostProcessCommand& env_remove(std::string key) &;
  HostProcessCommand&& env_remove(std::string key) && { return std::move(env_remove(std::move(key))); }
  // Removes every entry of the key from the three environment lists (wiping a removed secret).
  HostProcessCommand& clear_environment_assignment(std::string_view key) &;
  HostProcessCommand&& clear_environment_assignment(std::string_view key) && {
    return std::move(clear_environment_assignment(key));
  }

  HostProcessCommand& current_dir(std::filesystem::path directory) &;
  HostProcessCommand&& current_dir(std::filesystem::path directory) && {
    return std::move(current_dir(std::move(directory)));
  }
  HostProcessCommand& stdin_bytes(std::vector<std::uint8_t> bytes) &;
  HostProcessCommand&& stdin_bytes(std::vector<std::uint8_t> bytes) && { return std::move(stdin_bytes(std::move(bytes))); }
  HostProcessCommand& stdin_bytes(std::string_view text) &;
  HostProcessCommand&& stdin_bytes(std::string_view text) && { return std::move(stdin_bytes(text)); }
  HostProcessCommand& timeout(std::chrono::nanoseconds value) &;
  HostProcessCommand&& timeout(std::chrono::nanoseconds value) && { return std::move(timeout(value)); }
  // The run ends with "process_stalled" once neither output stream has grown for this long
  // (absent: no such limit). For programs that report progress while their work moves.
  HostProcessCommand& stall_timeout(std::chrono::nanoseconds value) &;
  HostProcessCommand&& stall_timeout(std::chrono::nanoseconds value) && { return std::move(stall_timeout(value)); }
  HostProcessCommand& output_limit(std::uint64_t bytes) &;
  HostProcessCommand&& output_limit(std::uint64_t bytes) && { return std::move(output_limit(bytes)); }
  HostProcessCommand& own_process_group(bool on) &;
  HostProcessCommand&& own_process_group(bool on) && { return std::move(own_process_group(on)); }
  // Called on the running thread as soon as the child runs its program, when files it inherited
  // but for its standard streams are closed: a thread that starts a child beside another that
  // takes and drops file locks lets that one go on from here.
  HostProcessCommand& on_started(std::function<void()> callback) &;
  HostProcessCommand&& on_started(std::function<void()> callback) && {
    return std::move(on_started(std::move(callback)));
  }

  // Readers.
  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
  const std::vector<std::pair<std::string, SecretEnvironmentValue>>& secret_env() const { return secret_env_; }
  const std::vector<std::string>& removed_env() const { return removed_env_; }
  const std::optional<std::filesystem::path>& current_dir() const { return current_dir_; }
  // Absent: the child's standard input is the null device.
  const std::optional<std::vector<std::uint8_t>>& stdin_bytes() const { return stdin_; }
  std::chrono::nanoseconds timeout() const { return timeout_; }
  const std::optional<std::chrono::nanoseconds>& stall_timeout() const { return stall_timeout_; }
  // Applies to standard output and to standard error separately.
  std::uint64_t output_limit() const { return output_limit_; }
  bool own_process_group() const { return own_process_group_; }
  const std::function<void()>& started() const { return started_; }

private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::pair<std::string, SecretEnvironmentValue>> secret_env_;
  std::vector<std::string> removed_env_;
  std::optional<std::filesystem::path> current_dir_;
  std::optional<std::vector<std::uint8_t>> stdin_;
  std::chrono::nanoseconds timeout_ = default_timeout;
  std::optional<std::chrono::nanoseconds> stall_timeout_;
  std::uint64_t output_limit_ = default_output_limit;
  bool own_process_group_ = true;
  std::function<void()> started_;
};

}  // namespace orvane::host_services
