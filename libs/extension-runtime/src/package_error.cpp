/*
 * Turns a PackageError into its outward forms: a code for its kind, a message, and a refusal with
 * a check name and, where one can be told, the field at fault. The refusal is worked out from the
 * detail text, so the wording used by the archive reader and the manifest rules is tied to the
 * table here. Details that match no row fall through to a pattern for data directory roots and
 * then to a general check for the kind.
 */
#include "orvane/extension-runtime/package_error.hpp"

#include <array>

namespace orvane::extension_runtime {
namespace {

struct RefusalRow {
  std::string_view detail;  // the fixed detail, or its prefix when it ends with ": "
  std::string_view check;
  std::string_view field;   // empty: the member named after the prefix, or none
};

// Searched from the top, and the first match wins. The size is written out, so a new row needs the
// 33 raised as well. Several details may share one check, as the two source form rules do.
constexpr std::array<RefusalRow, 33> refusal_rows{{
    {"package exceeds 16 MiB", "package_too_large", ""},
    {"v1 package must contain exactly two files", "package_entry_count", ""},
    {"duplicate archive entry", "package_duplicate_entry", ""},
    {"unsafe or unknown archive entry: ", "package_unsafe_entry", ""},
    {"oversize archive entry: ", "package_oversize_entry", ""},
    {"unsupported Zip archive: ", "package_unsupported_zip", ""},
    {"invalid Zip archive: ", "package_not_zip", ""},
    {"invalid extension ID", "manifest_id_invalid", "id"},
    {"unsupported Extension API major version", "manifest_api_major_unsupported", "api_major"},
    {"unknown or missing capability", "manifest_capability_invalid", "capabilities"},
    {"invalid Agent identity", "manifest_agent_identity_invalid", "agent_id"},
    {"invalid CLI program", "manifest_cli_program_invalid", "cli_program"},
    {"invalid Skill root", "manifest_skill_root_invalid", "skill_root"},
    {"missing Provider ID", "manifest_provider_id_missing", "provider_id"},
    {"invalid Provider ID", "manifest_provider_id_invalid", "provider_id"},
    {"source extension declares Agent-only fields or permissions", "manifest_source_declares_agent_fields", "permissions"},
    {"source descriptor identity or kinds are invalid", "manifest_source_descriptor_invalid", "source_descriptor_json"},
    {"invalid or duplicate source field key", "manifest_source_form_invalid", "source_descriptor_json"},
    {"more than one multiple source field", "manifest_source_form_invalid", "source_descriptor_json"},
    {"missing source descriptor", "manifest_source_descriptor_missing", "source_descriptor_json"},
    {"source descriptor must be an object", "manifest_source_descriptor_invalid", "source_descriptor_json"},
    {"source availability is host-owned", "manifest_source_descriptor_invalid", "source_descriptor_json"},
    {"platform is not supported", "manifest_platform_unsupported", "platforms"},
    {"name and publisher are required", "manifest_name_or_publisher_blank", "name"},
    {"description must be plain text of at most 300 characters", "manifest_description_invalid", "description"},
    {"invalid subagent write scope", "manifest_subagent_scope_invalid", "subagent_roots"},
    {"invalid subagent shared configuration scope", "manifest_subagent_scope_invalid", "subagent_shared_config"},
    {"subagent write scopes need the SubagentFiles permission", "manifest_subagent_permission_missing", "permissions"},
    {"missing subagent write scopes for SubagentFiles", "manifest_subagent_scope_missing", "subagent_roots"},
    {"missing read roots for FileSources", "manifest_read_roots_missing", "file_source_roots"},
    {"missing read roots for HistoryFiles", "manifest_read_roots_missing", "history_file_roots"},
    {"missing read roots for HistorySqlite", "manifest_read_roots_missing", "history_sqlite_roots"},
    {"read roots must be relative paths below home", "manifest_read_roots_invalid", ""},
}};

// The first key a reader's message names between backticks ("missing field `id`").
std::optional<std::string> backticked(std::string_view text) {
  // For "missing field `id`" the backticks are at 14 and 17, so two characters from 15 on give
  // "id". A lone backtick or an empty pair gives nothing.
  const auto open = text.find('`');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = text.find('`', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace

std::string_view PackageError::code() const {
  // Indexed by the numeric value of the kind, so this order must follow the enumerators of
  // PackageErrorKind, and a new kind needs an entry here.
  constexpr std::array<std::string_view, 4> codes = {"package_io", "invalid_package", "invalid_manifest",
                                                     "invalid_wasm"};
  return codes[static_cast<std::size_t>(kind_)];
}

std::string PackageError::message() const { return std::string(code()) + ": " + detail_; }

PackageRefusal PackageError::refusal() const {
  switch (kind_) {
    case PackageErrorKind::PackageIo: return {"package_unreadable", std::nullopt};
    case PackageErrorKind::InvalidWasm:
      // A source component that loads but names another provider than its manifest.
      if (detail_ == "source identity differs from manifest") return {"source_identity_mismatch", "provider_id"};
      return {"component_invalid", "extension.wasm"};
    // These two kinds share the table below, and the search does not compare the kind, so a detail
    // must be unique across both.
    case PackageErrorKind::InvalidPackage:
    case PackageErrorKind::InvalidManifest: break;
  }
  const std::string_view detail = detail_;
  for (const RefusalRow& row : refusal_rows) {
    // A row ending in ": " matches any detail that starts with it, such as "oversize archive
    // entry: extension.wasm"; every other row must equal the whole detail.
    const bool prefix = row.detail.ends_with(": ");
    if (prefix ? !detail.starts_with(row.detail) : detail != row.detail) continue;
    std::optional<std::string> field;
    if (!row.field.empty()) field = std::string(row.field);
    // The entry rules name the archive member after their prefix.
    if (prefix && row.check.starts_with("package_") && row.check.ends_with("_entry")) {
      // Here the rest of the detail is the member's name, so "oversize archive entry:
      // extension.wasm" gives the field "extension.wasm". The two Zip rows are prefixes too, but
      // their checks do not end in "_entry", because a library description follows them and not a
      // name.
      field = std::string(detail.substr(row.detail.size()));
    }
    return {std::string(row.check), std::move(field)};
  }
  // A root that reaches the data directory is named by its field, first in the text.
  if (const auto reach = detail.find(" reaches the data directory "); kind_ == PackageErrorKind::InvalidManifest &&
                                                                      reach != std::string_view::npos) {
    // A detail beginning "skill_root reaches the data directory " gives the field "skill_root" and
    // the check "manifest_skill_root_in_data_directory".
    const std::string field(detail.substr(0, detail.find(' ')));
    return {"manifest_" + field + "_in_data_directory", field};
  }
  // Package details without a row get no field; only manifest texts are searched for a key in
  // backticks.
  if (kind_ == PackageErrorKind::InvalidPackage) return {"package_invalid", std::nullopt};
  // The TOML reader's and the field readers' own messages name the key they stumbled on.
  return {"manifest_invalid", backticked(detail)};
}

}  // namespace orvane::extension_runtime
