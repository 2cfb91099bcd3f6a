#pragma once
// Running an agent's own command-line tool headlessly for one prompt: which agents can be
// invoked, how an installed tool is checked, the process plan of one run, the parsed answer,
// the failure codes and the rules extra user arguments must meet. Records cross to the agent
// extensions as camelCase JSON.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::agent_contracts {

// A flag (beginning with "-") with an optional value passed as the next argument; the same
// record the settings keep per agent.
using settings_contracts::AgentCliArgument;

enum class AgentInvocationOutputFormat { Text, Json };

std::string_view to_string(AgentInvocationOutputFormat format);

struct AgentInvocationDescriptor {
  std::string agent_id;
  std::string display_name;
  bool available = false;
  std::optional<std::string> unavailable_reason;
  std::vector<AgentInvocationOutputFormat> supported_output_formats;

  friend bool operator==(const AgentInvocationDescriptor&, const AgentInvocationDescriptor&) = default;
};

struct AgentInvocationCompatibility {
  std::vector<std::string> probe_arguments;
  std::vector<std::string> required_probe_fragments;
  std::vector<std::string> optional_probe_fragments;

  friend bool operator==(const AgentInvocationCompatibility&, const AgentInvocationCompatibility&) = default;
};

// The distinct optional probe fragments found in a successful compatibility probe.
using AgentInvocationCapabilities = std::set<std::string>;

struct AgentProcessFile {
  // Relative to the plan's working directory.
  std::string relative_path;
  std::string contents;

  friend bool operator==(const AgentProcessFile&, const AgentProcessFile&) = default;
};

struct AgentProcessPlan {
  std::string program;
  std::string current_directory;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> removed_environment;
  std::optional<std::string> stdin_text;
  std::vector<AgentProcessFile> files;

  friend bool operator==(const AgentProcessPlan&, const AgentProcessPlan&) = default;
};

// One headless run (in memory only).
struct AgentInvocationRequest {
  // Unique per logical request, reused on a retry of the same request.
  std::string request_id;
  std::string agent_id;
  std::string prompt;
  std::uint64_t timeout_ms = 0;
  std::uint64_t max_output_bytes = 0;
  AgentInvocationOutputFormat output_format = AgentInvocationOutputFormat::Text;

  friend bool operator==(const AgentInvocationRequest&, const AgentInvocationRequest&) = default;
};

struct AgentInvocationResult {
  std::string request_id;
  std::string agent_id;
  std::string text;
  std::optional<std::string> diagnostic_code;

  friend bool operator==(const AgentInvocationResult&, const AgentInvocationResult&) = default;
};

// One of eight failures; its text form is its code.
class AgentInvocationError {
public:
  enum class Kind : std::uint8_t {
    AgentUnavailable,
    InvalidArguments,
    StartFailed,
    TimedOut,
    Cancelled,
    OutputTooLarge,
    InvalidOutput,
    AgentFailed,
  };

  constexpr AgentInvocationError(Kind kind) : kind_(kind) {}  // NOLINT: a kind is an error

  constexpr Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const;

  static std::optional<AgentInvocationError> from_code(std::string_view code);

  friend constexpr bool operator==(AgentInvocationError, AgentInvocationError) = default;

private:
  Kind kind_;
};

// One agent's invocation support; thread-safe, shared.
class AgentInvocationCapability {
public:
  virtual ~AgentInvocationCapability() = default;

  // Its `agent_id` is the key under which the service files the agent.
  virtual AgentInvocationDescriptor descriptor() const = 0;
  virtual AgentInvocationCompatibility compatibility() const = 0;
  // Flags the agent's own plans set; user arguments may not use them.
  virtual std::set<std::string> reserved_arguments() const = 0;
  // A second probe run in `workspace` (an empty scratch folder), or none when not needed.
  virtual std::optional<AgentProcessPlan> safety_probe(const std::filesystem::path& executable,
                                                       const std::filesystem::path& workspace,
                                                       const AgentInvocationCapabilities& capabilities) const = 0;
  virtual bool verify_safety_probe(const std::vector<std::uint8_t>& stdout_bytes) const = 0;
  virtual std::expected<AgentProcessPlan, AgentInvocationError> plan(
      const std::filesystem::path& executable, const std::filesystem::path& workspace,
      const AgentInvocationCapabilities& capabilities, const AgentInvocationRequest& request,
      const std::vector<AgentCliArgument>& arguments) const = 0;
  // `success` is true when the process exited with status 0.
  virtual std::expected<AgentInvocationResult, AgentInvocationError> parse(
      const AgentInvocationRequest& request, bool success, const std::vector<std::uint8_t>& stdout_bytes,
      const std::vector<std::uint8_t>& stderr_bytes) const = 0;
};

// Checks arguments in order and stops at the first failure (`invalid_arguments`): the flag is
// longer than one byte and begins with "-", holds no NUL and no "="; a value holds no NUL; the
// flag equals no reserved flag (exact, case-sensitive).
std::expected<void, AgentInvocationError> validate_agent_arguments(const std::vector<AgentCliArgument>& arguments,
                                                                   const std::set<std::string>& reserved);

// camelCase JSON forms. Readers refuse a missing required key or a value of the wrong type;
// optional keys may be missing or null; unknown keys are ignored; text is read strictly.
nlohmann::ordered_json to_json(AgentInvocationOutputFormat format);
nlohmann::ordered_json to_json(const AgentInvocationDescriptor& descriptor);
nlohmann::ordered_json to_json(const AgentInvocationCompatibility& compatibility);
nlohmann::ordered_json to_json(const AgentProcessFile& file);
nlohmann::ordered_json to_json(const AgentProcessPlan& plan);
nlohmann::ordered_json to_json(const AgentInvocationResult& result);
nlohmann::ordered_json to_json(const AgentCliArgument& argument);

std::expected<AgentInvocationOutputFormat, base::Error> output_format_from_json(const nlohmann::ordered_json& value);
std::expected<AgentInvocationDescriptor, base::Error> invocation_descriptor_from_json(const nlohmann::ordered_json& value);
std::expected<AgentInvocationCompatibility, base::Error> invocation_compatibility_from_json(
    const nlohmann::ordered_json& value);
std::expected<AgentProcessPlan, base::Error> process_plan_from_json(const nlohmann::ordered_json& value);
std::expected<AgentInvocationResult, base::Error> invocation_result_from_json(const nlohmann::ordered_json& value);
std::expected<AgentCliArgument, base::Error> cli_argument_from_json(const nlohmann::ordered_json& value);

std::expected<AgentInvocationDescriptor, base::Error> read_invocation_descriptor(std::string_view text);
std::expected<AgentInvocationCompatibility, base::Error> read_invocation_compatibility(std::string_view text);
std::expected<AgentProcessPlan, base::Error> read_process_plan(std::string_view text);
std::expected<AgentInvocationResult, base::Error> read_invocation_result(std::string_view text);

}  // namespace orvane::agent_contracts
