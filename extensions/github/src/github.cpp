/*
 * Reduces the accepted spellings of a GitHub repository to one lower-case key and one SSH remote,
 * and answers each operation with compact JSON built from them. call checks the input size and
 * picks the operation; adding, normalizing and refreshing then go through parse_location, while
 * reading checks a token and a content path instead. No state is kept between calls, so a refresh
 * or restore must bring its saved values along, and these are compared with freshly derived ones.
 */
#include "orvane/extension-github/github.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"

namespace orvane::extension_github {
namespace {

using extension_sdk::ComponentCallError;
using Json = nlohmann::json;
using Answer = std::expected<std::string, ComponentCallError>;

constexpr std::string_view invalid_input = "invalid_input";
constexpr std::string_view invalid_provider_result = "invalid_provider_result";
constexpr std::string_view invalid_saved_configuration = "invalid_saved_configuration";
constexpr std::string_view configuration_version_unsupported = "configuration_version_unsupported";
constexpr std::string_view unsafe_content = "unsafe_content";
constexpr std::string_view operation_not_supported = "operation_not_supported";

// Makes a guest error, the kind for input that the provider turns down; size, serialization and
// unknown-operation failures are runtime errors instead.
Answer refuse(std::string_view code) { return std::unexpected(ComponentCallError::guest(std::string(code))); }

// Both fields come from the same lower-cased owner and name, so equal keys imply equal remotes.
struct Repository {
  std::string canonical;  // owner "/" repository, lower-cased
  std::string remote;     // the SSH remote
};

// Explicit ASCII ranges keep the result independent of the locale and turn down bytes of
// multi-byte characters. '/' is not accepted, and parse_location relies on that to refuse deeper
// paths.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_location_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (char c : segment)
    if (!is_name_character(c)) return false;
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

std::optional<Repository> parse_location(std::string_view url) {
  const std::string host(github_host);
  std::string_view rest;
  bool matched = false;
  for (const std::string& prefix : {"https://" + host + "/", "git@" + host + ":", "ssh://git@" + host + "/"}) {
    if (url.starts_with(prefix)) {
      rest = url.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  // The suffix goes before the name is checked: "owner/.git" becomes "owner/", whose empty name is
  // then refused. Only one suffix is removed.
  if (rest.ends_with(".git")) rest.remove_suffix(4);
  // The split is at the first slash, so in "owner/repo/tree/main" the name is "repo/tree/main",
  // which fails the character check.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto owner = rest.substr(0, slash);
  const auto name = rest.substr(slash + 1);
  if (!is_location_segment(owner) || !is_location_segment(name)) return std::nullopt;
  Repository repository;
  repository.canonical = lower_ascii(owner) + "/" + lower_ascii(name);
  repository.remote = "git@" + host + ":" + repository.canonical + ".git";
  return repository;
}

Answer answer(const Json& value) {
  auto text = base::compact_json(value);
  if (!text) {
    return std::unexpected(
        base::caused_by(ComponentCallError::runtime(std::string(text.error().message())), text.error()));
  }
  return std::move(*text);
}

std::optional<Json> read_object(std::string_view input) {
  auto document = base::strict_json(input, extension_sdk::max_call_input_bytes);
  if (!document || !document->is_object()) return std::nullopt;
  return std::move(*document);
}

// The pointer refers into object and is valid only while that object lives unchanged. A member
// whose value is JSON null still gives a non-null pointer; only a missing key gives nullptr.
const Json* member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A missing member and one of another type both give nullopt, which compares unequal to any
// string. Callers can therefore refuse both cases with a single !=.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Only the integer 1 counts: 1.0 is stored as a floating-point number and "1" as a string, so both
// fail.
bool is_number_one(const Json* value) {
  return value != nullptr && value->is_number_integer() && value->get<std::int64_t>() == 1;
}

Json access_plan(const Repository& repository) {
  return Json{{"backend", "git"},
              {"providerKey", repository.canonical},
              {"name", repository.canonical},
              {"locator", repository.remote},
              {"remote", repository.remote},
              {"reference", "HEAD"},
              {"subpath", ""},
              {"providerState", Json{{"version", 1}}},
              {"metadata", Json{{"version", 1}}}};
}

std::optional<Repository> repository_of_input(std::string_view input) {
  auto object = read_object(input);
  if (!object) return std::nullopt;
  auto url = string_member(*object, "url");
  if (!url) return std::nullopt;
  return parse_location(*url);
}

// The canonical url is itself an accepted form, so normalizing the answer again gives the same key
// and url.
Answer normalize_input(std::string_view input) {
  auto repository = repository_of_input(input);
  if (!repository) return refuse(invalid_input);
  return answer(Json{{"providerKey", repository->canonical}, {"canonicalInput", Json{{"url", repository->remote}}}});
}

Answer plan_add(std::string_view input) {
  auto repository = repository_of_input(input);
  if (!repository) return refuse(invalid_input);
  return answer(access_plan(*repository));
}

// Versions are checked before the other fields, so a configuration of another version is reported
// as unsupported rather than as invalid. The number check also proves that source is an object,
// which the dereferences below depend on.
Answer plan_restore(const Json& restore) {
  if (!restore.is_object()) return refuse(invalid_saved_configuration);
  const Json* source = member(restore, "source");
  const Json* source_version = source != nullptr && source->is_object() ? member(*source, "configurationVersion") : nullptr;
  if (!is_number_one(member(restore, "formatVersion")) || !is_number_one(source_version))
    return refuse(configuration_version_unsupported);

  if (string_member(*source, "providerId") != "github") return refuse(invalid_saved_configuration);
  const Json expected_configuration{{"reference", "HEAD"}, {"subpath", ""}};
  const Json* configuration = member(*source, "configuration");
  // The whole object is compared, so an extra key is refused just like a different reference.
  if (configuration == nullptr || *configuration != expected_configuration) return refuse(invalid_saved_configuration);
  const Json* locator = member(*source, "locator");
  if (locator == nullptr || !locator->is_object() || string_member(*locator, "type") != "remote")
    return refuse(invalid_saved_configuration);
  auto address = string_member(*locator, "address");
  if (!address) return refuse(invalid_saved_configuration);
  auto repository = parse_location(*address);
  // The address must already be in canonical form. An https address or one with an upper-case
  // owner parses, but differs from the rebuilt remote and is refused.
  if (!repository || repository->remote != *address) return refuse(invalid_saved_configuration);
  if (string_member(restore, "resolvedLocator") != *address) return refuse(invalid_saved_configuration);

  Json plan = access_plan(*repository);
  plan["configurationRestoredVersion"] = 1;
  const Json* name = member(*source, "name");
  // The saved name replaces the owner/repository name that access_plan set; without one, the plan
  // carries null.
  plan["name"] = name == nullptr ? Json(nullptr) : *name;
  return answer(plan);
}

Answer plan_refresh(std::string_view input) {
  auto object = read_object(input);
  if (!object) return refuse(invalid_input);
  // The key's presence alone selects a restore, even with a null value, which plan_restore then
  // refuses.
  if (const Json* restore = member(*object, "configurationRestore")) return plan_restore(*restore);

  auto locator = string_member(*object, "locator");
  if (!locator) return refuse(invalid_input);
  auto repository = parse_location(*locator);
  if (!repository) return refuse(invalid_input);
  // The key is derived again from the locator, and a missing, null or different saved key is
  // refused.
  if (string_member(*object, "provider_key") != repository->canonical) return refuse(invalid_provider_result);
  return answer(access_plan(*repository));
}

bool is_safe_content_path(std::string_view path) {
  if (path.starts_with('/') || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Each pass compares one whole segment, so "a/.." is refused but "x/..y" passes. After the last
  // segment start becomes size + 1, which ends the loop.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Answer plan_read(std::string_view input) {
  auto object = read_object(input);
  if (!object) return refuse(invalid_input);
  const Json* source = member(*object, "source");
  if (source == nullptr || !source->is_object()) return refuse(invalid_input);
  auto source_id = string_member(*source, "source_id");
  auto revision = string_member(*source, "revision");
  auto locator = string_member(*source, "locator");
  auto relative_path = string_member(*object, "relative_path");
  if (!source_id || !revision || !locator || !relative_path) return refuse(invalid_input);

  const Json* token = member(*object, "read_token");
  // The token must name the same relative path as the request, so a token issued for one skill
  // can't be used to read another.
  if (token == nullptr || !token->is_object() || !is_number_one(member(*token, "version")) ||
      string_member(*token, "relativePath") != *relative_path)
    return refuse(unsafe_content);
  // Without contentPath the relative path itself is read, and it goes through the same path check.
  std::string content_path = *relative_path;
  if (const Json* given = member(*token, "contentPath")) {
    if (!given->is_string()) return refuse(unsafe_content);
    content_path = given->get<std::string>();
  }
  if (!is_safe_content_path(content_path)) return refuse(unsafe_content);

  return answer(Json{{"backend", "git"},
                     {"sourceId", *source_id},
                     {"revision", *revision},
                     {"locator", *locator},
                     {"relativePath", *relative_path},
                     {"contentPath", content_path}});
}

}  // namespace

std::expected<std::string, ComponentCallError> call(std::string_view operation, std::string_view input) {
  // The limit is tested before an operation is chosen, so it holds for identity too. Input of
  // exactly the limit still passes.
  if (input.size() > extension_sdk::max_call_input_bytes)
    return std::unexpected(ComponentCallError::runtime(std::string(extension_sdk::input_too_large_text)));
  if (operation == "identity") return std::string("github");
  if (operation == "normalize-input") return normalize_input(input);
  if (operation == "plan-add") return plan_add(input);
  if (operation == "plan-refresh") return plan_refresh(input);
  if (operation == "plan-read") return plan_read(input);
  if (operation == "plan-discover") return refuse(operation_not_supported);
  return std::unexpected(ComponentCallError::runtime(std::string(extension_sdk::unknown_operation_text)));
}

}  // namespace orvane::extension_github
