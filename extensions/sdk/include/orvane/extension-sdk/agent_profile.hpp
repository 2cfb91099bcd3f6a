#pragma once
// What makes one built-in agent different from the others. The kit (kit.hpp) does everything the
// four agents share and asks the agent's profile for its data and for the steps that differ:
// how a run is called and read, where its history lives, its further skill folders and how a
// subagent is written into its own configuration. Profiles are immutable; any thread may use them.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/text_error.hpp"
#include "orvane/extension-sdk/host.hpp"

namespace orvane::extension_sdk {

struct AgentData {
  std::uint8_t number = 0;  // 0 Claude Code, 1 Codex, 2 OpenCode, 3 OpenClaw
  std::string id;
  std::string display_name;
  std::uint16_t order = 0;
  std::string program;
  std::string skills_root;  // relative to home
  std::vector<std::string> probe_arguments;
  std::vector<std::string> required_probe_fragments;
  std::vector<std::string> optional_probe_fragments;
  std::string subagent_mechanism;
  std::string subagent_reload;
  std::optional<std::string> empty_prompt_minimum_version;
};

// The caller's arguments of a run: a flag, followed by its value when it has one.
struct CliArgument {
  std::string flag;
  std::optional<std::string> value;
};

// The input of `invocation-plan` and `safety-probe`.
struct ProcessInput {
  std::string executable;
  std::string workspace;
  std::vector<std::string> optional_fragments;
  std::string prompt;
  std::vector<CliArgument> arguments;
};

// The argument list and standard input of one run (no standard input: the prompt is an argument).
struct RunCommand {
  std::vector<std::string> arguments;
  std::optional<std::string> standard_input;
};

struct SubagentSkill {
  std::string name;
  std::string path;  // the skill's folder
};

struct SubagentDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::string role_prompt;
  std::vector<SubagentSkill> skills;
};

struct SubagentInput {
  std::string home;
  SubagentDefinition definition;
};

// One file of a subagent plan: a whole text file, or one value placed at a key path inside an
// existing JSON configuration file.
struct SubagentFile {
  std::string path;  // absolute
  std::optional<std::string> text;
  std::vector<std::string> keys;
  nlohmann::json value;

  static SubagentFile text_file(std::string path, std::string text) {
    return {std::move(path), std::move(text), {}, nullptr};
  }
  static SubagentFile json_entry(std::string path, std::vector<std::string> keys, nlohmann::json value) {
    return {std::move(path), std::nullopt, std::move(keys), std::move(value)};
  }
};

// The files of a plan and the diagnostics that follow "subagent_native_load_unverified".
struct SubagentFiles {
  std::vector<SubagentFile> files;
  std::vector<std::string> diagnostics;
};

// One call's view of the host, with the path rules the host's platform implies.
class GuestContext {
public:
  explicit GuestContext(Host& host);

  Host& host() const { return host_; }
  bool windows() const { return windows_; }
  // Joined with Windows rules when the host is Windows or `base` has a Windows root.
  std::string join(std::string_view base, std::string_view relative) const;
  // The file's bytes when the host lets it be read and they are UTF-8 JSON; refusals are absence.
  std::optional<nlohmann::json> read_json(std::string_view path) const;

private:
  Host& host_;
  bool windows_;
};

// The projects a history names, filtered and ordered by bytes, and how the history read.
class HistoryCollection {
public:
  HistoryCollection(const GuestContext& context, std::string home);

  // Kept when absolute, not a root, not the home itself, free of generated folder names, and a
  // folder by the host's account.
  void offer(std::string_view project);
  // "available" (the start), "missing", "unreadable" or "incompatible".
  void set_status(std::string_view status) { status_ = status; }

  const std::string& home() const { return home_; }
  const std::string& status() const { return status_; }
  const std::set<std::string>& projects() const { return projects_; }

private:
  const GuestContext& context_;
  std::string home_;
  std::string status_ = "available";
  std::set<std::string> projects_;
};

// A profile's refusal: its snake_case code ("invalid_output", "subagent_native_name_reserved").
struct ProfileRefusalTag {
  static constexpr std::string_view fallback_code = "invalid_output";
};
using ProfileRefusal = base::TextError<ProfileRefusalTag>;

class AgentProfile {
public:
  virtual ~AgentProfile() = default;

  virtual const AgentData& data() const = 0;
  // The fixed arguments, the caller's arguments and the prompt, placed as the agent's tool wants.
  virtual RunCommand run_command(const ProcessInput& input) const = 0;
  // The answer inside a run's standard output (before trimming), or the refusal code.
  virtual std::expected<std::string, ProfileRefusal> answer_text(std::string_view output) const = 0;
  virtual void locate_history(const GuestContext& context, HistoryCollection& history) const = 0;
  // The sources after the agent's own folder, each with `kind`, `root` and `name`.
  virtual std::vector<nlohmann::json> further_skill_sources(const GuestContext& context,
                                                            std::string_view home) const = 0;
  // The name has been checked already. A refusal is a snake_case code.
  virtual std::expected<SubagentFiles, ProfileRefusal> subagent_files(const GuestContext& context,
                                                                      const SubagentInput& input) const = 0;
};

// Shared pieces the profiles use.
// The text as a JSON string literal (quotes and escapes included), which TOML and YAML read as the
// same text: every control character, U+007F to U+009F included, is escaped.
std::string quoted(std::string_view text);
// JSON lines from the last backwards (carriage returns dropped, lines that are not JSON skipped);
// the first for which `pick` gives a text wins.
std::optional<std::string> last_json_line_text(std::string_view output,
                                               std::optional<std::string> (*pick)(const nlohmann::json& line));
// The rows of the first history database that answers; every one missing is "missing".
void query_history_databases(const GuestContext& context, HistoryCollection& history,
                             const std::vector<std::string>& relative_paths, std::string_view query);

}  // namespace orvane::extension_sdk
