#pragma once
// The update check: the running version against the newest published one. Both are Semantic
// Versioning texts (MAJOR.MINOR.PATCH with optional pre-release and build parts, nothing
// around them: "v1.2.0" is refused). Plain values and pure functions; any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::settings {

// The one failure of the update check: a version text that does not parse, or a source that
// could not say. Its code and its text are both "update_check_failed".
struct UpdateCheckError {
  std::string_view code() const { return "update_check_failed"; }
  std::string_view message() const { return code(); }
  friend bool operator==(const UpdateCheckError&, const UpdateCheckError&) = default;
};

enum class UpdateStatus : std::uint8_t { UpdateAvailable, UpToDate };

// Both versions in their normal form (as parsed and written back).
struct UpdateCheckResult {
  UpdateStatus status = UpdateStatus::UpToDate;
  std::string current_version;
  std::string latest_version;
  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// {"status":"updateAvailable"|"upToDate","currentVersion":...,"latestVersion":...}
nlohmann::ordered_json to_json(const UpdateCheckResult& result);

// Where the newest published version comes from; the desktop program implements it.
class UpdateSource {
public:
  virtual ~UpdateSource() = default;
  virtual std::expected<std::string, UpdateCheckError> latest_version() = 0;
};

// "updateAvailable" only when the latest version is strictly greater than the current one:
// major, minor and patch compared as numbers, then the pre-release by Semantic Versioning
// precedence, then the build metadata (its identifiers as texts in byte order, a version
// without build metadata below one with it).
std::expected<UpdateCheckResult, UpdateCheckError> compare_versions(std::string_view current, std::string_view latest);

// Parses the current version first (its failure asks the source nothing), then asks the source.
std::expected<UpdateCheckResult, UpdateCheckError> check_updates(std::string_view current_version,
                                                                 UpdateSource& source);

}  // namespace orvane::settings
