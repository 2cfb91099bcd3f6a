/*
 * Decides whether a newer version than the running one exists and writes the answer as JSON. Both
 * entry points parse their texts into semantic versions and share one comparison; check_updates
 * differs in asking an UpdateSource for the latest text. A text that does not parse ends the call
 * with an UpdateCheckError.
 */
#include <nlohmann/json.hpp>

#include "orvane/settings/update_check.hpp"

#include "orvane/base/semantic_version.hpp"
#include "orvane/base/try.hpp"

namespace orvane::settings {

namespace {

std::expected<base::SemanticVersion, UpdateCheckError> parse(std::string_view text) {
  auto version = base::parse_semantic_version(text);
  if (!version) return std::unexpected(UpdateCheckError{});
  return std::move(*version);
}

// Precedence first; build metadata settles only versions equal in everything before it.
std::strong_ordering order(const base::SemanticVersion& left, const base::SemanticVersion& right) {
  if (const auto by_precedence = base::precedence(left, right); by_precedence != 0) return by_precedence;
  // Reached only on equal precedence: 1.2.0 to 1.2.0+build.5 counts as an update, the reverse does
  // not.
  return left.build <=> right.build;
}

std::expected<UpdateCheckResult, UpdateCheckError> compare(const base::SemanticVersion& current,
                                                           const base::SemanticVersion& latest) {
  // Strictly greater, so an equal or older latest version, such as 1.99.99 against 2.0.0, reports
  // UpToDate.
  return UpdateCheckResult{order(latest, current) > 0 ? UpdateStatus::UpdateAvailable : UpdateStatus::UpToDate,
                           base::to_string(current), base::to_string(latest)};
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateCheckResult& result) {
  // The ordered type keeps insertion order, so the order of these assignments is the order of the
  // written keys.
  nlohmann::ordered_json json;
  json["status"] = result.status == UpdateStatus::UpdateAvailable ? "updateAvailable" : "upToDate";
  json["currentVersion"] = result.current_version;
  json["latestVersion"] = result.latest_version;
  return json;
}

std::expected<UpdateCheckResult, UpdateCheckError> compare_versions(std::string_view current, std::string_view latest) {
  ORVANE_TRY(parsed_current, parse(current));
  ORVANE_TRY(parsed_latest, parse(latest));
  return compare(*parsed_current, *parsed_latest);
}

std::expected<UpdateCheckResult, UpdateCheckError> check_updates(std::string_view current_version,
                                                                 UpdateSource& source) {
  // Parsed before the source is asked, so a bad current version costs no request.
  ORVANE_TRY(current, parse(current_version));
  ORVANE_TRY(latest_text, source.latest_version());
  ORVANE_TRY(latest, parse(*latest_text));
  return compare(*current, *latest);
}

}  // namespace orvane::settings
