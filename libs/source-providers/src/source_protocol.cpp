/*
 * Reads the JSON that a wasm source component returns into plan structs and checks that each plan
 * still refers to what the user typed or to the saved source. Reading and checking are separate
 * steps: the `read_` functions verify only the shape, so a plan must also go through the check for
 * its operation before it is acted on. Inside, the readers fail with a base error, which is turned
 * into a provider error where each public function returns. The `write_input` functions go the
 * other way and produce compact JSON.
 */
#include "orvane/source-providers/source_protocol.hpp"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvane/base/build_settings.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-sdk/component_call.hpp"
#include "github_location.hpp"

namespace orvane::source_providers::wasm_source::protocol {

namespace fields = base::json_fields;
using Json = nlohmann::json;

namespace {

constexpr std::string_view code = provider_contract_code;

// Keeps the reader's message under the provider contract code and attaches the original error as
// its cause.
SourceProviderError reader_error(const base::Error& error) {
  return base::caused_by(contract_error(error.message()), error);
}

// The readers run their body in a lambda called on the spot, so that the try macros return a base
// error from the lambda; this converts it in one place. A successful value passes through
// unchanged.
template <typename T>
std::expected<T, SourceProviderError> as_provider(std::expected<T, base::Error> read) {
  return base::failure_as(std::move(read), reader_error);
}

// The size limit is the one for a component call's output. A parse failure keeps its message but
// gets the contract code in place of its own.
std::expected<Json, base::Error> parse(std::string_view text) {
  auto document = base::strict_json(text, extension_sdk::max_call_output_bytes);
  if (!document) return std::unexpected(base::Error(std::string(code), std::string(document.error().message())));
  return std::move(*document);
}

// An optional text: absent and null are both nothing.
std::expected<std::optional<std::string>, base::Error> optional_string(const Json& object, std::string_view key) {
  const Json* value = fields::present_field(object, key);
  if (value == nullptr) return std::nullopt;
  ORVANE_TRY(text, fields::read_string(*value, key, code));
  return std::optional<std::string>(std::move(*text));
}

// Returns a copy, because the field points into a parsed document that is gone once the reader
// returns. The kind of the value is not checked here.
std::expected<Json, base::Error> required_value(const Json& object, std::string_view key) {
  ORVANE_TRY(value, fields::require_field(object, key, code));
  return **value;
}

// Checks which keys are present and their types, not whether the values make sense: an empty name
// is read without complaint and refused later by `validate_source_identity`. An unknown key fails
// the whole plan, so a new field must be added to this list before a component may send it.
std::expected<SourceAccessPlan, base::Error> plan_from_json(const Json& value) {
  ORVANE_TRY_VOID(fields::require_object(value, "source access plan", code));
  ORVANE_TRY_VOID(fields::refuse_unknown_keys(value,
                                              {"backend", "providerKey", "name", "locator", "remote", "reference",
                                               "subpath", "root", "providerState", "metadata",
                                               "configurationRestoredVersion"},
                                              code));
  SourceAccessPlan plan;
  ORVANE_TRY(backend, fields::require_string(value, "backend", code));
  ORVANE_TRY(provider_key, fields::require_string(value, "providerKey", code));
  ORVANE_TRY(name, fields::require_string(value, "name", code));
  ORVANE_TRY(locator, fields::require_string(value, "locator", code));
  ORVANE_TRY(remote, optional_string(value, "remote"));
  ORVANE_TRY(reference, optional_string(value, "reference"));
  ORVANE_TRY(subpath, optional_string(value, "subpath"));
  ORVANE_TRY(root, optional_string(value, "root"));
  ORVANE_TRY(provider_state, required_value(value, "providerState"));
  ORVANE_TRY(metadata, required_value(value, "metadata"));
  plan.backend = std::move(*backend);
  plan.provider_key = std::move(*provider_key);
  plan.name = std::move(*name);
  plan.locator = std::move(*locator);
  plan.remote = std::move(*remote);
  plan.reference = std::move(*reference);
  plan.subpath = std::move(*subpath);
  plan.root = std::move(*root);
  plan.provider_state = std::move(*provider_state);
  plan.metadata = std::move(*metadata);
  // Absent and null both leave the version unset. The upper bound passed to the reader makes the
  // narrowing cast lossless: 4294967295 fits, 4294967296 does not.
  const Json* restored = fields::find_field(value, "configurationRestoredVersion");
  if (restored != nullptr && !restored->is_null()) {
    ORVANE_TRY(version, fields::read_unsigned(*restored, "configurationRestoredVersion",
                                              std::numeric_limits<std::uint32_t>::max(), code));
    plan.configuration_restored_version = static_cast<std::uint32_t>(*version);
  }
  return plan;
}

// Changes only A to Z and ignores the locale, so the bytes of non-ASCII UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A missing key gives nothing, while a key with an empty value gives an empty string; the callers
// treat the two differently.
std::optional<std::string> input_value(const source_contracts::SourceAddInput& input, std::string_view key) {
  const auto found = input.find(std::string(key));
  if (found == input.end()) return std::nullopt;
  return found->second;
}

// Gives nothing both for an absent text and for one that is not a valid Git remote.
std::optional<GitRemoteIdentity> identity_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return git_remote_identity(*text);
}

}  // namespace

// The one error for a component answer that breaks the contract, used by the readers and the
// checks alike so that callers see a single code.
SourceProviderError contract_error(std::string_view message) {
  return SourceProviderError(provider_contract_code, message, false);
}

// `canonicalInput` must be an object whose values are all strings; a single number or null in it
// fails the whole read.
std::expected<NormalizedInput, SourceProviderError> read_normalized_input(std::string_view text) {
  return as_provider([&]() -> std::expected<NormalizedInput, base::Error> {
    ORVANE_TRY(value, parse(text));
    ORVANE_TRY_VOID(fields::require_object(*value, "normalized input", code));
    ORVANE_TRY_VOID(fields::refuse_unknown_keys(*value, {"providerKey", "canonicalInput"}, code));
    NormalizedInput normalized;
    ORVANE_TRY(provider_key, fields::require_string(*value, "providerKey", code));
    normalized.provider_key = std::move(*provider_key);
    ORVANE_TRY(canonical, fields::require_field(*value, "canonicalInput", code));
    ORVANE_TRY_VOID(fields::require_object(**canonical, "`canonicalInput`", code));
    for (const auto& [key, entry] : (*canonical)->items()) {
      ORVANE_TRY(text_value, fields::read_string(entry, key, code));
      normalized.canonical_input.emplace(key, std::move(*text_value));
    }
    return normalized;
  }());
}

std::expected<SourceAccessPlan, SourceProviderError> read_access_plan(std::string_view text) {
  return as_provider([&]() -> std::expected<SourceAccessPlan, base::Error> {
    ORVANE_TRY(value, parse(text));
    return plan_from_json(*value);
  }());
}

// All or nothing: one bad entry refuses the whole list. An empty array is valid and gives an empty
// list.
std::expected<std::vector<SourceAccessPlan>, SourceProviderError> read_access_plans(std::string_view text) {
  return as_provider([&]() -> std::expected<std::vector<SourceAccessPlan>, base::Error> {
    ORVANE_TRY(value, parse(text));
    if (!value->is_array()) return fields::refuse(code, "source access plans must be a JSON array");
    std::vector<SourceAccessPlan> plans;
    for (const Json& entry : *value) {
      ORVANE_TRY(plan, plan_from_json(entry));
      plans.push_back(std::move(*plan));
    }
    return plans;
  }());
}

// All six fields are required strings. Whether they match the request is decided by
// `check_read_plan`.
std::expected<ReadPlan, SourceProviderError> read_read_plan(std::string_view text) {
  return as_provider([&]() -> std::expected<ReadPlan, base::Error> {
    ORVANE_TRY(value, parse(text));
    ORVANE_TRY_VOID(fields::require_object(*value, "read plan", code));
    ORVANE_TRY_VOID(fields::refuse_unknown_keys(
        *value, {"backend", "sourceId", "revision", "locator", "relativePath", "contentPath"}, code));
    ReadPlan plan;
    ORVANE_TRY(backend, fields::require_string(*value, "backend", code));
    ORVANE_TRY(source_id, fields::require_string(*value, "sourceId", code));
    ORVANE_TRY(revision, fields::require_string(*value, "revision", code));
    ORVANE_TRY(locator, fields::require_string(*value, "locator", code));
    ORVANE_TRY(relative_path, fields::require_string(*value, "relativePath", code));
    ORVANE_TRY(content_path, fields::require_string(*value, "contentPath", code));
    plan.backend = std::move(*backend);
    plan.source_id = std::move(*source_id);
    plan.revision = std::move(*revision);
    plan.locator = std::move(*locator);
    plan.relative_path = std::move(*relative_path);
    plan.content_path = std::move(*content_path);
    return plan;
  }());
}

// Only these four texts, matched exactly, become error codes of their own, so a component cannot
// bring in arbitrary codes. "cancelled" keeps its code, while "timeout" would become the message
// of a contract error.
SourceProviderError guest_error(std::string_view text) {
  static constexpr std::array<std::string_view, 4> passed_on = {"cancelled", "invalid_input", "unsafe_content",
                                                                "operation_not_supported"};
  for (std::string_view known : passed_on) {
    if (text == known) return SourceProviderError(text, text, text == "cancelled");
  }
  return contract_error(text);
}

bool valid_remote(std::string_view text) { return valid_git_remote(text); }

// Reduces a remote to a host and path that can be compared, so that different spellings of one
// repository are equal. On the GitHub host the path "Org/Repo.git" becomes "org/repo"; on another
// host it becomes "Org/Repo".
std::optional<GitRemoteIdentity> git_remote_identity(std::string_view text) {
  // Must come first, because the result of the split is dereferenced below without a check.
  if (!valid_git_remote(text)) return std::nullopt;
  const auto parts = split_git_remote(text);
  GitRemoteIdentity identity{ascii_lower(parts->first), std::string(parts->second)};
  if (identity.path.size() > 3 && identity.path.ends_with(".git")) identity.path.resize(identity.path.size() - 4);
  // The host is already in lower case here, so the comparison works however it was typed. Other
  // hosts keep the case of their paths, since there it may tell two repositories apart.
  if (identity.host == base::github_host) identity.path = ascii_lower(identity.path);
  return identity;
}

// Key, name and locator must not be empty, and the provider state must be an object with a version
// that is a whole number of zero or more. A version of 0 or 3 passes; -1, 1.5 and "1" are refused.
std::expected<void, SourceProviderError> validate_source_identity(const SourceAccessPlan& plan) {
  if (plan.provider_key.empty() || plan.name.empty() || plan.locator.empty()) {
    return std::unexpected(contract_error("empty source identity"));
  }
  const Json* version = plan.provider_state->is_object() ? fields::find_field(*plan.provider_state, "version") : nullptr;
  // The JSON library stores a parsed non-negative number as unsigned, but one set in code from a
  // signed int as signed, so both kinds are accepted.
  const bool counted = version != nullptr && (version->is_number_unsigned() ||
                                              (version->is_number_integer() && version->get<std::int64_t>() >= 0));
  if (!counted) return std::unexpected(contract_error("source state has no version"));
  return {};
}

// Lets a component tidy the typed URL but not point it at another repository. Input without a
// "url" has nothing to compare and passes.
std::expected<void, SourceProviderError> validate_normalized_input(const source_contracts::SourceAddInput& input,
                                                                   const std::map<std::string, std::string>& canonical) {
  const auto typed = input_value(input, "url");
  if (!typed) return {};
  const auto found = canonical.find("url");
  // A canonical input that leaves out "url" counts as unchanged.
  const std::string& normalized = found == canonical.end() ? *typed : found->second;
  if (normalized == *typed) return {};
  if (git_remote_identity(*typed) == git_remote_identity(normalized)) return {};
  return std::unexpected(contract_error("normalized Git remote differs from user input"));
}

// The key is compared for every backend; after that the backend decides which typed value the plan
// is held against.
std::expected<void, SourceProviderError> check_add_plan(const source_contracts::SourceAddInput& input,
                                                        std::string_view normalized_key,
                                                        const SourceAccessPlan& plan) {
  if (plan.provider_key != normalized_key) {
    return std::unexpected(contract_error("add plan differs from normalized source key"));
  }
  // Compared by identity rather than text, so the plan's locator may differ from the typed URL in
  // the case of the host or a trailing ".git".
  if (plan.backend == "git" && identity_of(input_value(input, "url")) != git_remote_identity(plan.locator)) {
    return std::unexpected(contract_error("Git remote differs from user input"));
  }
  if (plan.backend == "local") {
    const auto path = input_value(input, "path");
    // The path must match as text: "/p/a" and "/p/a/" differ. A missing path is refused, and a
    // plan without a root is treated as having an empty one.
    if (!path || *path != plan.root.value_or("")) {
      return std::unexpected(contract_error("local root differs from user input"));
    }
  }
  return {};
}

// Both fields must match the saved text exactly. Unlike when adding, a different spelling of the
// same remote is refused too, while the name may change.
std::expected<void, SourceProviderError> check_refresh_plan(const source_contracts::KnownProviderSource& source,
                                                            const SourceAccessPlan& plan) {
  if (plan.provider_key != source.provider_key || plan.locator != source.locator) {
    return std::unexpected(contract_error("refresh changed source identity"));
  }
  return {};
}

// Accepts only a Git plan for the whole repository at the saved locator, and only if the saved
// revision is a full commit hash. An absent subpath and an empty one both mean the whole
// repository.
std::expected<void, SourceProviderError> check_management_plan(const source_contracts::KnownProviderSource& source,
                                                               const SourceAccessPlan& plan) {
  ORVANE_TRY_VOID(validate_source_identity(plan));
  // The order matters: comparing `plan.remote` with the locator is false when it is absent, so the
  // dereference after it is never reached without a value.
  const bool unchanged = plan.backend == "git" && plan.provider_key == source.provider_key &&
                         plan.locator == source.locator && plan.remote == source.locator &&
                         valid_remote(*plan.remote) && is_commit_revision(source.revision) &&
                         plan.subpath.value_or("").empty();
  if (!unchanged) return std::unexpected(contract_error("management plan changed saved source identity"));
  return {};
}

// Every field that names the source, its revision or the member must come back exactly as it was
// sent, so a component cannot redirect a read to another file. The backend is not compared here.
std::expected<void, SourceProviderError> check_read_plan(const source_contracts::ProviderReadRequest& request,
                                                         std::string_view content_path, const ReadPlan& plan) {
  const bool unchanged = plan.source_id == request.source.source_id && plan.revision == request.source.revision &&
                         plan.locator == request.source.locator && plan.relative_path == request.relative_path &&
                         plan.content_path == content_path;
  if (!unchanged) return std::unexpected(contract_error("read plan changed candidate identity"));
  return {};
}

// Takes only full hashes, 40 digits for SHA-1 or 64 for SHA-256, in either letter case. A branch
// name or a shortened hash such as "a1b2c3d" is refused.
bool is_commit_revision(std::string_view revision) {
  if (revision.size() != 40 && revision.size() != 64) return false;
  for (const char c : revision) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Keeps the keys in the order they were inserted; the overload for plain JSON writes them sorted.
std::expected<std::string, SourceProviderError> write_input(const nlohmann::ordered_json& value) {
  return as_provider(base::compact_json(value));
}

std::expected<std::string, SourceProviderError> write_input(const nlohmann::json& value) {
  return as_provider(base::compact_json(value));
}

}  // namespace orvane::source_providers::wasm_source::protocol
