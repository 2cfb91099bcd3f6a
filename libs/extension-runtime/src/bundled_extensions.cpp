/*
 * Builds the table of built-in extensions in memory and hands out views of it. For each entry the
 * manifest is assembled as TOML text, a small component naming the extension and the program
 * version is made, and both are packed into a stored package. The table is built on first use and
 * stays unchanged, so the lookups can return pointers, spans and string views without copying.
 */
#include "orvane/extension-runtime/bundled_extensions.hpp"

#include <algorithm>

#include "orvane/base/build_settings.hpp"
#include "package_archive.hpp"

namespace orvane::extension_runtime {

namespace {

// The GitHub extension's provider descriptor, one line of compact JSON.
constexpr std::string_view github_descriptor =
    R"({"id":"github","displayName":"GitHub","displayNameKey":"discovery.github","tabVisible":true,"tabOrder":2,)"
    R"("displayGroup":null,"discoveryMode":"configured","discoveryScopes":[],"refreshScopes":["provider","source"],)"
    R"("removable":true,"supportedKinds":["skill"],"addForm":{"fields":[{"key":"url","label":"Repository URL",)"
    R"("labelKey":"discovery.repository","kind":"url","required":true,"defaultValue":null,"options":[],)"
    R"("cardinality":"multiple"}]},"presentation":{"icon":"github","refreshLabelKey":"discovery.updateSource",)"
    R"("refreshAllLabelKey":"discovery.updateAllSources","addLabelKey":"discovery.addRepository",)"
    R"("addDescriptionKey":"discovery.addRepositoryHelp","noteKey":"discovery.repositoryNote",)"
    R"("emptySourceVisibility":"visible"},"managementCapabilities":["local_directory","description_input",)"
    R"("remote_address","member_versions"]})";

// The lines every built-in manifest opens with.
std::string manifest_head(std::string_view id, std::string_view name, std::string_view capability,
                          std::string_view permissions) {
  // Values go between the quotes as they are, with no escaping, so they must hold no quote,
  // backslash or line break. `permissions` differs: it arrives as a list whose items are already
  // quoted.
  return "id = \"" + std::string(id) + "\"\n" +
         "name = \"" + std::string(name) + "\"\n" +
         "version = \"" + std::string(base::program_version) + "\"\n" +
         "publisher = \"" + std::string(base::product_name) + "\"\n" +
         "api_major = 1\n"
         "platforms = [\"linux\", \"windows\"]\n"
         "capabilities = [\"" + std::string(capability) + "\"]\n" +
         "permissions = [" + std::string(permissions) + "]\n";
}

// `read_roots` is finished TOML, each line ending in a line break, because agents differ in which
// root lists they have. The text ends in top-level keys, so a caller may add a table after it but
// not before.
std::string agent_manifest(std::string_view id, std::string_view name, std::string_view history_permission,
                           std::string_view agent_id, std::string_view program, std::string_view skill_root,
                           std::string_view read_roots, std::string_view subagent_root) {
  // Only the history permission varies between agents; it has to suit the kind of history roots
  // passed in `read_roots`.
  const std::string permissions =
      "\"file_sources\", \"" + std::string(history_permission) + "\", \"cli_probe\", \"cli_invoke\", \"subagent_files\"";
  return manifest_head(id, name, "agent.v1", permissions) +
         "agent_id = \"" + std::string(agent_id) + "\"\n" +
         "cli_program = \"" + std::string(program) + "\"\n" +
         "skill_root = \"" + std::string(skill_root) + "\"\n" +
         std::string(read_roots) +
         "subagent_roots = [\"" + std::string(subagent_root) + "\"]\n";
}

// The package is written last because it contains both the manifest and the component. The
// parameters have been moved from by then, so later steps read the fields of `extension` instead.
BundledExtension make(std::string id, std::string key, std::string name, std::string manifest_text) {
  BundledExtension extension{std::move(id), std::move(key), std::move(name), std::move(manifest_text), {}, {}};
  extension.wasm = native_component(extension.id, base::program_version);
  extension.package = write_stored_package(extension.manifest_text, extension.wasm);
  return extension;
}

// The id, with its "agent." or "source." prefix, finds the component and the package; the shorter
// key finds the manifest. Both must be unique, since the lookups stop at the first match.
std::vector<BundledExtension> build_table() {
  std::vector<BundledExtension> table;
  // The history root here is a single file, not a folder; a root may be either, because a path
  // counts as within itself.
  table.push_back(make("agent.claude-code", "claude-code", "Claude Code",
                       agent_manifest("agent.claude-code", "Claude Code", "history_files", "claude-code", "claude",
                                      ".claude/skills",
                                      "file_source_roots = [\".claude\"]\n"
                                      "history_file_roots = [\".claude/history.jsonl\"]\n",
                                      ".claude/agents")));
  table.push_back(make("agent.codex", "codex", "Codex",
                       agent_manifest("agent.codex", "Codex", "history_sqlite", "codex", "codex", ".codex/skills",
                                      "file_source_roots = [\".codex\"]\n"
                                      "history_sqlite_roots = [\".codex\"]\n",
                                      ".codex/agents")));
  table.push_back(make("agent.opencode", "opencode", "OpenCode",
                       agent_manifest("agent.opencode", "OpenCode", "history_sqlite", "opencode", "opencode",
                                      ".config/opencode/skills",
                                      "file_source_roots = [\".config/opencode\"]\n"
                                      "history_sqlite_roots = [\".local/share/opencode\"]\n",
                                      ".config/opencode/agents")));
  // The shared config table has to come at the very end: in TOML every key after a table header
  // belongs to that table, so a top-level key added below it would be misplaced.
  table.push_back(make("agent.openclaw", "openclaw", "OpenClaw",
                       agent_manifest("agent.openclaw", "OpenClaw", "history_files", "openclaw", "openclaw",
                                      ".openclaw/skills",
                                      "file_source_roots = [\".openclaw\"]\n"
                                      "history_file_roots = [\".openclaw\"]\n",
                                      ".openclaw/workspaces/orvane") +
                           "[subagent_shared_config]\n"
                           "\".openclaw/openclaw.json\" = [\"agents\", \"entries\"]\n"));
  // The descriptor sits in a TOML literal string of three single quotes, so the JSON's double
  // quotes need no escaping. It must therefore never contain three single quotes in a row.
  table.push_back(make("source.github", "github", "GitHub",
                       manifest_head("source.github", "GitHub", "source-provider.v1", "\"git_sources\"") +
                           "provider_id = \"github\"\n"
                           "source_descriptor_json = '''" + std::string(github_descriptor) + "'''\n"));
  return table;
}

// The pointer goes into the static table, which is never resized after it is built, so it stays
// valid. An unknown id gives null.
const BundledExtension* find_by_id(std::string_view id) {
  const auto& table = bundled_extensions();
  auto it = std::ranges::find(table, id, &BundledExtension::id);
  return it == table.end() ? nullptr : &*it;
}

// Writes an unsigned LEB128 number: seven bits a byte, lowest first, the top bit set while more
// follow. 300 becomes 0xac 0x02. The loop tests at its end so that 0 still yields one byte.
void append_leb128(std::vector<std::uint8_t>& bytes, std::size_t value) {
  do {
    std::uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    bytes.push_back(byte);
  } while (value != 0);
}

}  // namespace

const std::vector<BundledExtension>& bundled_extensions() {
  // A function-local static is built once, even when several threads arrive together. Nothing
  // called from build_table may call this function, since its initialisation would then enter
  // itself.
  static const std::vector<BundledExtension> table = build_table();
  return table;
}

// An empty optional means the id is unknown. The span views the table's own bytes and owns
// nothing.
std::optional<std::span<const std::uint8_t>> bundled_wasm(std::string_view id) {
  if (const auto* extension = find_by_id(id)) return std::span<const std::uint8_t>(extension->wasm);
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> bundled_package(std::string_view id) {
  if (const auto* extension = find_by_id(id)) return std::span<const std::uint8_t>(extension->package);
  return std::nullopt;
}

// Looks up by key, unlike the two functions above: "codex" is found, "agent.codex" is not.
std::optional<std::string_view> bundled_manifest(std::string_view key) {
  const auto& table = bundled_extensions();
  auto it = std::ranges::find(table, key, &BundledExtension::key);
  if (it == table.end()) return std::nullopt;
  return std::string_view(it->manifest_text);
}

// Makes a component of nothing but the preamble and one custom section, whose payload is the guest
// id, a space and the version. For "agent.codex" and "1.2.3" the payload is 11 + 1 + 5 = 17 bytes.
std::vector<std::uint8_t> native_component(std::string_view guest, std::string_view version) {
  // The component preamble: magic, then version 0x0d and layer 1.
  std::vector<std::uint8_t> bytes = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  const std::string payload = std::string(guest) + " " + std::string(version);
  // The section body is put together apart from the output because its length has to be written in
  // front of it. That length covers the name's length prefix, the name and the payload, but not
  // the section id.
  std::vector<std::uint8_t> section;
  append_leb128(section, native_guest_section.size());
  section.insert(section.end(), native_guest_section.begin(), native_guest_section.end());
  section.insert(section.end(), payload.begin(), payload.end());
  bytes.push_back(0x00);  // custom section
  append_leb128(bytes, section.size());
  bytes.insert(bytes.end(), section.begin(), section.end());
  return bytes;
}

}  // namespace orvane::extension_runtime
