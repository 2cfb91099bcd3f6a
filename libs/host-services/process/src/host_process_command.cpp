/*
 * Collects what a child process is to be started with; each setter changes the command in place
 * and returns it, so calls can be chained. Arguments add up, while the other single settings
 * replace their earlier value. An environment key stands in at most one of the three environment
 * lists, because each environment setter clears it from all of them first, so the last call for a
 * key wins.
 */
#include "orvane/host-services/host_process_command.hpp"

#include <algorithm>

namespace orvane::host_services {

HostProcessCommand& HostProcessCommand::arg(std::string value) & {
  args_.push_back(std::move(value));
  return *this;
}

HostProcessCommand& HostProcessCommand::args(std::span<const std::string> values) & {
  args_.insert(args_.end(), values.begin(), values.end());
  return *this;
}

HostProcessCommand& HostProcessCommand::args(std::initializer_list<std::string_view> values) & {
  for (std::string_view value : values) args_.emplace_back(value);
  return *this;
}

HostProcessCommand& HostProcessCommand::env(std::string key, std::string value) & {
  // Must come before the move, which leaves key without its text. After env("A", "1"),
  // env_remove("A") and env("A", "2"), just A=2 remains.
  clear_environment_assignment(key);
  env_.emplace_back(std::move(key), std::move(value));
  return *this;
}

HostProcessCommand& HostProcessCommand::env_secret(std::string key, SecretEnvironmentValue value) & {
  clear_environment_assignment(key);
  secret_env_.emplace_back(std::move(key), std::move(value));
  return *this;
}

// The removal is recorded as an entry of its own, since clearing the lists says nothing about a
// variable inherited from the parent.
HostProcessCommand& HostProcessCommand::env_remove(std::string key) & {
  clear_environment_assignment(key);
  removed_env_.push_back(std::move(key));
  return *this;
}

HostProcessCommand& HostProcessCommand::clear_environment_assignment(std::string_view key) & {
  std::erase_if(env_, [&](const auto& entry) { return entry.first == key; });
  // Erasing destroys the SecretEnvironmentValue, whose buffer zeroes itself.
  std::erase_if(secret_env_, [&](const auto& entry) { return entry.first == key; });
  std::erase_if(removed_env_, [&](const std::string& entry) { return entry == key; });
  return *this;
}

HostProcessCommand& HostProcessCommand::current_dir(std::filesystem::path directory) & {
  current_dir_ = std::move(directory);
  return *this;
}

HostProcessCommand& HostProcessCommand::stdin_bytes(std::vector<std::uint8_t> bytes) & {
  stdin_ = std::move(bytes);
  return *this;
}

// Copies the text byte by byte, zero bytes included, so the caller's buffer need not outlive the
// call.
HostProcessCommand& HostProcessCommand::stdin_bytes(std::string_view text) & {
  stdin_ = std::vector<std::uint8_t>(text.begin(), text.end());
  return *this;
}

// The callback runs on the thread of the run, between the spawn and the first poll, so the child
// is not watched until it returns.
HostProcessCommand& HostProcessCommand::on_started(std::function<void()> callback) & {
  started_ = std::move(callback);
  return *this;
}

// Unlike timeout, this period starts again whenever the output changes; left unset, silence alone
// never ends a run.
HostProcessCommand& HostProcessCommand::stall_timeout(std::chrono::nanoseconds value) & {
  stall_timeout_ = value;
  return *this;
}

HostProcessCommand& HostProcessCommand::timeout(std::chrono::nanoseconds value) & {
  timeout_ = value;
  return *this;
}

// Applies to each stream by itself: with a limit of 100, 100 bytes on both streams pass, and 101
// on either one fail the run.
HostProcessCommand& HostProcessCommand::output_limit(std::uint64_t bytes) & {
  output_limit_ = bytes;
  return *this;
}

HostProcessCommand& HostProcessCommand::own_process_group(bool on) & {
  own_process_group_ = on;
  return *this;
}

}  // namespace orvane::host_services
