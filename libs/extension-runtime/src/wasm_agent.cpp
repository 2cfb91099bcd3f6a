/*
 * Builds an agent from a manifest and a component, then answers questions about it by calling that
 * component and checking what comes back. The factory picks the component, obtains its identity
 * and program names, compares both with the manifest, and only then constructs the object. Later
 * questions go through one helper that turns JSON input into text for the component. Plans and
 * skill sources are parsed and refused unless they agree with paths the host works out itself. The
 * permissions kept from creation gate program names and skill sources, which come back empty when
 * not granted.
 */
#include "orvane/extension-runtime/wasm_agent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "orvane/base/file_system.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "agent_paths.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "deferred_agent_component.hpp"
#include "latched_agent_component.hpp"
#include "replaying_agent_component.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using agent_contracts::AgentProviderError;
using Json = nlohmann::json;

constexpr std::string_view invalid_identity_text = "invalid Agent identity";
constexpr std::string_view claude_code_id = "agent.claude-code";
// Ids whose component is native code in this process. For these create demands the exact bundled
// Wasm bytes, ignores kept start answers and adds no replaying or latching layer.
constexpr std::array<std::string_view, 4> built_in_agent_ids = {"agent.codex", "agent.opencode", "agent.openclaw",
                                                                claude_code_id};

std::unexpected<ComponentCallError> runtime_failure(std::string text) {
  return std::unexpected(ComponentCallError::runtime(std::move(text)));
}

// The file's bytes when it is a regular file of at most `max_bytes` (a FIFO never blocks the read).
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  // The type and size are taken from the open descriptor, not from the path, so the file that was
  // checked is the file that is read even if the path is replaced in between. O_NONBLOCK lets the
  // open of a FIFO return at once, and O_NOCTTY keeps a terminal from becoming the controlling
  // one.
  const base::FileSystem& files = *base::real_file_system();
  auto file = files.open_at(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return std::nullopt;
  auto status = files.fstat(file->get());
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  auto bytes = files.read_bounded(file->get(), max_bytes, static_cast<std::size_t>(status->st_size));
  // The length of what was read decides, not st_size, because a file can grow after fstat. A file
  // over the bound gives no value at all rather than its first part.
  if (!bytes || bytes->size() > max_bytes) return std::nullopt;
  return std::move(*bytes);
}

// The key serves only the error text, so a wrong type is reported with the name of the field that
// had it.
std::expected<std::string, ExtensionRuntimeError> identity_text(const Json& value, std::string_view key) {
  if (!value.is_string()) return std::unexpected(base::json_fields::FieldTexts{}.invalid_type(key, "a string"));
  return value.get<std::string>();
}

// Takes the five values in the order of `keys`. A null pointer means the field was absent, while a
// JSON null is a present value that fails its type check. The first bad field in that order
// decides the error.
std::expected<AgentIdentity, ExtensionRuntimeError> identity_from_values(const std::array<const Json*, 5>& values) {
  constexpr std::array<std::string_view, 5> keys = {"agentId", "displayName", "order", "cli", "skillsRoot"};
  AgentIdentity identity;
  // Runs parallel to `keys`: each slot says where a string goes, and the null slot at index 2
  // marks `order`, the one number. A new field must be added at the same index in both arrays and
  // in both callers' lists.
  std::array<std::string*, 5> texts = {&identity.agent_id, &identity.display_name, nullptr, &identity.cli,
                                       &identity.skills_root};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (values[i] == nullptr) return std::unexpected(base::json_fields::FieldTexts{}.missing(keys[i]));
    if (texts[i] != nullptr) {
      ORVANE_TRY(text, identity_text(*values[i], keys[i]));
      *texts[i] = std::move(*text);
      continue;
    }
    const Json& order = *values[i];
    // The JSON parser stores a whole number without a sign as unsigned, so -1 and 3.0 are both
    // refused here. 65535 passes and 65536 does not, which is why the cast to 16 bits below loses
    // nothing.
    if (!order.is_number_unsigned() || order.get<std::uint64_t>() > 65'535) {
      return std::unexpected(std::string("invalid value for `order`: expected an integer from 0 to 65535"));
    }
    identity.order = static_cast<std::uint16_t>(order.get<std::uint64_t>());
  }
  return identity;
}

// A skills root below home: relative, and every component a plain name.
bool is_plain_relative_root(const std::string& root) {
  const fs::path path(root);
  if (path.is_absolute() || root.empty()) return false;
  // Walks the text between slashes. For ".claude/skills" the first slash is at 7, giving
  // ".claude"; `at` becomes 8 and no slash follows, so `end` is 14 and the name is "skills"; `at`
  // is then 15 and the loop ends. Empty pieces from a doubled or trailing slash are skipped.
  for (std::size_t at = 0; at <= root.size();) {
    std::size_t end = root.find('/', at);
    if (end == std::string::npos) end = root.size();
    const std::string name = root.substr(at, end - at);
    if (!name.empty() && !is_plain_name(name)) return false;
    at = end + 1;
  }
  return true;
}

// The ranges are spelled out instead of using isalnum, so the result does not depend on the
// locale. Spaces, slashes, backslashes and non-ASCII bytes are refused.
bool is_candidate_name(const std::string& name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Decides whether what the component says of itself agrees with its manifest. The display name and
// the order are not compared, so those two are the component's to choose.
bool identity_fits(const AgentIdentity& identity, const std::vector<std::string>& candidates,
                   const ExtensionManifest& manifest) {
  if (identity.agent_id != manifest.agent_id || identity.cli != manifest.cli_program ||
      identity.skills_root != manifest.skill_root) {
    return false;
  }
  // One to eight names are accepted, and the manifest's program must come first; the others are
  // alternatives the component adds by itself.
  if (candidates.empty() || candidates.size() > 8 || candidates.front() != manifest.cli_program) return false;
  if (!std::ranges::all_of(candidates, is_candidate_name)) return false;
  if (identity.cli.empty() || identity.cli.find_first_of("/\\") != std::string::npos) return false;
  return is_plain_relative_root(identity.skills_root);
}

// Checks only the JSON shape. An empty list passes here and is refused later by identity_fits, as
// are names with unwanted characters.
std::expected<std::vector<std::string>, ExtensionRuntimeError> read_candidates(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text, extension_sdk::max_call_output_bytes));
  if (!value->is_array()) return std::unexpected(std::string("invalid type: expected a list of program names"));
  std::vector<std::string> names;
  for (const auto& name : *value) {
    if (!name.is_string()) return std::unexpected(std::string("invalid type: expected a program name string"));
    names.push_back(name.get<std::string>());
  }
  return names;
}

// Only a guest can report the two codes about the caller's input, and these keep their own code
// with a fixed message. Other failures become extension_failed_code, with a prefix telling a
// guest's own error from a failure of the component around it. plan_entry uses the resulting code
// to decide whether the extension is blamed.
AgentProviderError skill_entry_call_error(const ComponentCallError& error) {
  if (error.kind == ComponentCallError::Kind::Guest) {
    if (error.text == agent_contracts::invalid_path_code) {
      return {agent_contracts::invalid_path_code, "Agent and artifact paths must be absolute"};
    }
    if (error.text == agent_contracts::unsafe_skill_name_code) {
      return {agent_contracts::unsafe_skill_name_code, "Skill name is not a safe path segment"};
    }
    return {agent_contracts::extension_failed_code, "extension_guest: " + error.text};
  }
  return {agent_contracts::extension_failed_code, "extension_component: " + error.text};
}

}  // namespace

// Accepts the identity either as an object with named fields or as an array in the order agentId,
// displayName, order, cli, skillsRoot. Both shapes end in identity_from_values, so the field
// checks are the same.
std::expected<AgentIdentity, ExtensionRuntimeError> read_agent_identity(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text, extension_sdk::max_call_output_bytes));
  if (value->is_array()) {
    if (value->size() != 5) return std::unexpected(std::string("invalid length: expected an array of 5 values"));
    return identity_from_values({&(*value)[0], &(*value)[1], &(*value)[2], &(*value)[3], &(*value)[4]});
  }
  if (!value->is_object()) return std::unexpected(std::string("invalid type: expected an identity object"));
  // Gives a pointer into `value`, so it is usable only while `value` lives; identity_from_values
  // copies the texts out before this function returns.
  auto field = [&](const char* key) -> const Json* {
    auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
  };
  return identity_from_values(
      {field("agentId"), field("displayName"), field("order"), field("cli"), field("skillsRoot")});
}

// Finds the real directories of installed plugins as additional skill roots. A missing, oversized
// or malformed list gives no roots instead of an error, and one bad entry is skipped without
// losing the others.
std::vector<fs::path> claude_plugin_roots(const fs::path& home, std::size_t max_bytes) {
  std::vector<fs::path> roots;
  const auto text = read_regular_file(home / ".claude/plugins/installed_plugins.json", max_bytes);
  if (!text) return roots;
  // With exceptions off, a syntax error yields a discarded value, which the next line tests.
  const Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return roots;
  const auto plugins = document.find("plugins");
  if (plugins == document.end() || !plugins->is_object()) return roots;
  for (const auto& [name, installs] : plugins->items()) {
    // Of a plugin's installs only the last in the array counts; with two entries the first is not
    // looked at.
    if (!installs.is_array() || installs.empty() || !installs.back().is_object()) continue;
    const auto install_path = installs.back().find("installPath");
    if (install_path == installs.back().end() || !install_path->is_string()) continue;
    std::error_code error;
    // Resolving links here makes two spellings of one directory equal, which the removal of
    // duplicates below relies on. The error_code forms keep a path that no longer exists from
    // throwing.
    fs::path canonical = fs::canonical(install_path->get<std::string>(), error);
    if (error || !fs::is_directory(canonical, error) || error) continue;
    // A directory close to the top of the file system would open far more than one plugin to
    // reading, so paths of fewer than three components are dropped.
    if (!canonical.has_parent_path() || path_components(canonical).size() < 3) continue;
    roots.push_back(std::move(canonical));
  }
  std::ranges::sort(roots);
  // std::unique removes only equal neighbours, so the sort has to come first.
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

// Stores its arguments and checks nothing. create calls it last, once identity and candidates have
// been compared with the manifest.
WasmAgent::WasmAgent(ExtensionManifest manifest, fs::path home, std::vector<fs::path> extra_skill_roots,
                     std::vector<std::string> cli_names, std::shared_ptr<const AgentComponent> component,
                     AgentIdentity identity, PermissionSet permissions, StartAnswers start_answers,
                     DataDirectoryBounds data_directory)
    : manifest_(std::move(manifest)),
      home_(std::move(home)),
      extra_skill_roots_(std::move(extra_skill_roots)),
      cli_names_(std::move(cli_names)),
      component_(std::move(component)),
      identity_(std::move(identity)),
      permissions_(std::move(permissions)),
      start_answers_(std::move(start_answers)),
      data_directory_(std::move(data_directory)) {}

// Picks one of three components: native code for a built-in id, a deferred one when start answers
// are kept, or one loaded now from the bytes. Whichever it is, identity and candidates pass the
// same checks, and no agent exists unless they fit. `canonical_home` spares resolving the home
// again when the caller already has it.
std::expected<std::shared_ptr<WasmAgent>, ComponentCallError> WasmAgent::create(ExtensionManifest manifest,
                                                                                std::span<const std::uint8_t> wasm,
                                                                                fs::path home,
                                                                                PermissionSet permissions,
                                                                                const AgentComponentLoader& loader,
                                                                                const KeptComponent& kept,
                                                                                DataDirectoryBounds data_directory,
                                                                                const std::optional<fs::path>& canonical_home) {
  std::vector<fs::path> extra_roots;
  // Plugin directories are looked up for this one agent, and only with the file source permission,
  // so without it the plugin list is not even read.
  if (manifest.id == claude_code_id && permissions.contains(Permission::FileSources)) {
    extra_roots = claude_plugin_roots(home);
  }
  const bool built_in = std::ranges::find(built_in_agent_ids, manifest.id) != built_in_agent_ids.end();
  if (built_in) {
    const auto embedded = bundled_wasm(manifest.id);
    // Native code will run in place of these bytes, so the whole contents must match the bundled
    // copy; a differing length fails too.
    if (!embedded || !std::ranges::equal(*embedded, wasm)) return runtime_failure("bundled Wasm hash mismatch");
  }
  // Home, permissions and extra roots are copied into the settings, because the originals are
  // moved into the agent at the end.
  AgentComponentSettings settings{
      home, permissions,
      ReadRoots::joined_onto(canonical_home ? *canonical_home : ReadRoots::canonical_home(home),
                             manifest.file_source_roots, manifest.history_file_roots, manifest.history_sqlite_roots),
      extra_roots, built_in, HostLimits{}, kept.precompiled, kept.component_sha256};
  const bool answered = !built_in && kept.start_answers;
  // The host each replay of a kept answer asks is made as a call's own is.
  const AgentComponentSettings replay_settings = settings;
  std::shared_ptr<const AgentComponent> component;
  if (built_in) {
    component = native_agent_component(manifest.id, std::move(settings));
  } else if (answered) {
    // Must be built before the next statement moves `settings` away. Without a kept fetch, one is
    // made from the bytes at hand.
    ComponentFetch fetch = kept.fetch ? kept.fetch : fetch_of_copies(wasm, settings);
    component = deferred_agent_component(loader, std::move(fetch), std::move(settings));
  } else {
    // The component is loaded at once here, since its start questions must be asked below; a load
    // failure ends creation.
    auto loaded = loader(wasm, std::move(settings));
    if (!loaded) return runtime_failure(loaded.error().message());
    component = std::move(*loaded);
  }

  StartAnswers answers;
  if (answered) {
    // Kept answers replace both start calls, so the deferred component is not called during
    // creation. They are still parsed and compared with the manifest below, so answers that do not
    // fit it make creation fail.
    answers = *kept.start_answers;
  } else {
    // A failed call returns the component's own error unchanged, while an answer that arrives but
    // cannot be read becomes a runtime failure.
    ORVANE_TRY(identity_answer, component->call("identity", ""));
    answers.identity = std::move(*identity_answer);
  }
  auto identity = read_agent_identity(answers.identity);
  if (!identity) return runtime_failure(identity.error().message());
  // The identity is parsed before this second call, so a component with an unreadable identity is
  // not asked for its program names.
  if (!answered) {
    ORVANE_TRY(candidates_answer, component->call("cli-candidates", ""));
    answers.cli_candidates = std::move(*candidates_answer);
  }
  auto candidates = read_candidates(answers.cli_candidates);
  if (!candidates) return runtime_failure(candidates.error().message());
  if (!identity_fits(*identity, *candidates, manifest)) return runtime_failure(std::string(invalid_identity_text));
  // Made: from here on, an operation that traps or runs out is not run again for every question.
  if (!built_in) {
    // The latching layer is outermost and sees a call before the replaying one does. Both are
    // added after the start questions, which therefore went to the bare component.
    component = latched_agent_component(
        replaying_agent_component(std::move(component), kept.answers, replay_settings), kept.calls);
  }

  return std::shared_ptr<WasmAgent>(new WasmAgent(std::move(manifest), std::move(home), std::move(extra_roots),
                                                  std::move(*candidates), std::move(component),
                                                  std::move(*identity), std::move(permissions), std::move(answers),
                                                  std::move(data_directory)));
}

// The one path from this class to the component once it is made. Null input is sent as empty text,
// not as the JSON word null.
std::expected<std::string, ComponentCallError> WasmAgent::call(std::string_view operation, const Json& input) const {
  if (input.is_null()) return component_->call(operation, "");
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8. That can happen with a file name, which on
    // POSIX systems may hold arbitrary bytes, so it becomes an ordinary error.
    text = input.dump();
  } catch (const Json::exception&) {
    return runtime_failure("input is not valid UTF-8");
  }
  return component_->call(operation, text);
}

fs::path WasmAgent::skills_root(const fs::path& home) const { return home / identity_.skills_root; }

std::string WasmAgent::agent_id() const { return identity_.agent_id; }

// Fills in every field even when the agent is unavailable, so a caller can still show its name and
// path. A relative home is refused first, before validate_agent_root looks at the root below it.
agent_contracts::AgentDescriptor WasmAgent::descriptor(const fs::path& home) const {
  agent_contracts::AgentDescriptor descriptor{identity_.agent_id,
                                              identity_.display_name,
                                              "agents." + identity_.agent_id,
                                              identity_.order,
                                              {},
                                              skills_root(home),
                                              true,
                                              identity_.agent_id};
  if (!home.is_absolute()) {
    descriptor.availability = agent_contracts::AgentAvailability::make_unavailable(
        std::string(agent_contracts::invalid_home_code), std::string(agent_contracts::invalid_home_message));
  } else if (auto checked = validate_agent_root(home, descriptor.user_skills_path); !checked) {
    descriptor.availability = agent_contracts::AgentAvailability::make_unavailable(
        std::string(checked.error().code()), std::string(checked.error().message()));
  }
  return descriptor;
}

std::vector<std::string> WasmAgent::cli_candidates() const {
  // Without the permission the answer is an empty list, not an error; the names themselves were
  // read at creation.
  if (!granted(Permission::CliProbe)) return {};
  return cli_names_;
}

// Passes false for the root check, so the skills root is validated afresh on each call.
std::expected<agent_contracts::AgentEntryPlan, AgentProviderError> WasmAgent::plan_skill_entry(
    const fs::path& home, std::string_view skill_name, const fs::path& artifact) const {
  return plan_entry(home, skill_name, artifact, false);
}

std::expected<agent_contracts::AgentEntryPlan, AgentProviderError> WasmAgent::plan_skill_entry_described(
    const fs::path& home, std::string_view skill_name, const fs::path& artifact,
    const agent_contracts::AgentDescriptor& described) const {
  // The descriptor walked this very root when it was made; a descriptor of another agent or home does not count.
  const bool checked = described.availability.available && described.id == identity_.agent_id &&
                       described.user_skills_path.native() == skills_root(home).native();
  // The paths were compared as text, so a different spelling of the same root only costs another
  // validation.
  return plan_entry(home, skill_name, artifact, checked);
}

// Plans the link for one skill. The host's checks on the paths, the root and the data directory
// come before the guest is asked, so a bad root is reported without a call. The guest's plan is
// then compared with the host's own values. `root_checked` skips only the root validation.
std::expected<agent_contracts::AgentEntryPlan, AgentProviderError> WasmAgent::plan_entry(const fs::path& home,
                                                                                       std::string_view skill_name,
                                                                                       const fs::path& artifact,
                                                                                       bool root_checked) const {
  if (!home.is_absolute() || !artifact.is_absolute()) {
    return std::unexpected(AgentProviderError(agent_contracts::invalid_path_code,
                                              "Agent and artifact paths must be absolute"));
  }
  const fs::path root = skills_root(home);
  if (!root_checked) ORVANE_TRY_VOID(validate_agent_root(home, root));
  // The entry itself is the managed link into the library's working copy once the skill is linked.
  if (auto reached = data_directory_.reached_by(root / std::string(skill_name), DataDirectoryBounds::LastName::Kept)) {
    return std::unexpected(AgentProviderError(agent_contracts::unsafe_root_code,
                                              "Agent Skills root reaches the data directory " + reached->string()));
  }
  constexpr std::string_view operation = "skill-target";
  // A failure of the guest, or an answer the host refuses, is the extension's.
  const auto blame = [&](AgentProviderError error) {
    // Attaches the extension's id and the operation to the error. Failures that come from the
    // caller's paths or skill name are returned without it.
    return std::unexpected(std::move(error).caused_by(manifest_.id, operation));
  };
  auto answer = call(operation, Json{{"artifactPath", artifact.native()},
                                     {"home", home.native()},
                                     {"skillName", std::string(skill_name)}});
  if (!answer) {
    AgentProviderError error = skill_entry_call_error(answer.error());
    // The two codes about the caller's input go back as they are; the extension did its work by
    // reporting them.
    if (error.code() != agent_contracts::extension_failed_code) return std::unexpected(std::move(error));
    return blame(std::move(error));
  }
  auto plan = agent_contracts::read_agent_entry_plan(*answer);
  if (!plan) return blame(AgentProviderError(agent_contracts::extension_invalid_plan_code, plan.error().message()));
  // Each path in the plan must match the one the host derives from its own arguments. A plan that
  // names another artifact, or that does not ask for the root to be created, is refused as a
  // whole.
  const bool sound = plan->agent_id == identity_.agent_id && same_path(plan->home_path, home) &&
                     same_path(plan->root_path, root) && same_path(plan->entry_path, root / std::string(skill_name)) &&
                     same_path(plan->target_path, artifact) && plan->create_root;
  if (!sound) {
    return blame(AgentProviderError(agent_contracts::extension_invalid_plan_code,
                                    "Extension returned an unsafe Skill entry"));
  }
  // The result is built from the host's values, not from the guest's spelling of them. With home
  // /home/a, root .x/skills and skill pdf, the entry is /home/a/.x/skills/pdf.
  return agent_contracts::AgentEntryPlan{identity_.agent_id, home, root,
                                         home / (identity_.skills_root + "/" + std::string(skill_name)), artifact,
                                         true};
}

// Asks the guest for its skill sources and returns them only if each root lies within what was
// granted. One root outside refuses the whole answer; nothing is filtered out silently.
std::expected<Json, ComponentCallError> WasmAgent::skill_sources(const fs::path& home) const {
  if (!granted(Permission::FileSources)) return Json::array();
  ORVANE_TRY(answer, call("skill-sources", Json{{"home", home.native()}}));
  auto sources = base::strict_json(*answer, extension_sdk::max_call_output_bytes);
  if (!sources) return runtime_failure(std::string(sources.error().message()));
  if (!sources->is_array()) return runtime_failure("Skill sources must be an array");
  const auto home_prefix = normalize_existing_prefix(home);
  if (!home_prefix) return runtime_failure("invalid Agent home");
  std::vector<fs::path> granted_roots;
  for (const auto& root : manifest_.file_source_roots) {
    // A granted root that cannot be normalized is left out, so it allows nothing and does not fail
    // the call.
    if (auto normalized = normalize_existing_prefix(home / root)) granted_roots.push_back(std::move(*normalized));
  }
  for (const auto& source : *sources) {
    const auto root = source.is_object() ? source.find("root") : source.end();
    if (!source.is_object() || root == source.end() || !root->is_string()) {
      return runtime_failure("Skill source has no root");
    }
    const fs::path declared(root->get<std::string>());
    const auto normalized = normalize_existing_prefix(declared);
    if (!normalized) return runtime_failure("Skill source root is invalid");
    const auto inside = [&](const fs::path& outer) { return lies_within(*normalized, outer); };
    // The declared path must be absolute. It then needs either to lie in the home and also under a
    // granted root, or under an extra plugin root, which may be outside the home. With home
    // /home/a and the grant .x/skills, /home/a/.x/skills/b passes and /home/a/other does not.
    const bool allowed =
        declared.is_absolute() && ((inside(*home_prefix) && std::ranges::any_of(granted_roots, inside)) ||
                                   std::ranges::any_of(extra_skill_roots_, inside));
    if (!allowed) return runtime_failure("Skill source root is outside its grant");
  }
  return std::move(*sources);
}

}  // namespace orvane::extension_runtime
