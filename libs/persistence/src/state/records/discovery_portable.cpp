#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/snapshot-format/validate.hpp"

namespace orvane::persistence::state::discovery_repository::portable {
namespace {

using source_contracts::PortableSourceConfiguration;

// The display text of a snapshot format error.
std::string snapshot_text(std::string_view code) { return "invalid_snapshot: " + std::string(code); }

// A check of the snapshot format, its failure as `snapshot_text` words its code.
template <class T, class E>
std::expected<T, std::string> checked(std::expected<T, E> result) {
  return failing_as(std::move(result), [](const E& error) { return snapshot_text(error.code()); });
}

// A stored configuration that breaks the record's own rules is a JSON reading failure of the
// snapshot format, like any other unreadable document.
std::string read_failure(const base::Error& error) {
  // The size limit keeps its own code; every other reading error is reported as invalid JSON.
  if (error.code() == base::metadata_too_large_code) return snapshot_text(base::metadata_too_large_code);
  return snapshot_text(base::invalid_json_code);
}

std::expected<PortableSourceConfiguration, std::string> read(std::string_view text) {
  auto configuration = source_contracts::read_portable_source_configuration(text);
  if (!configuration) return std::unexpected(read_failure(configuration.error()));
  return std::move(*configuration);
}

}  // namespace

std::expected<std::optional<std::string>, StateError> for_projection(sqlite::Connection& connection,
                                                                      const sources::SourceProjection& projection) {
  if (!projection.portable_configuration) return std::optional<std::string>();
  PortableSourceConfiguration configuration = *projection.portable_configuration;
  {
    ORVANE_TRY(statement, connection.prepare("SELECT portable_configuration_json FROM sources WHERE id=?1"));
    ORVANE_TRY(row, statement->bind(1, projection.id).step());
    if (*row) {
      if (auto stored_text = statement->column_optional_text(0)) {
        ORVANE_TRY(stored, read(*stored_text));
        // The locator is the device's own record of where the source lives: a refresh keeps it.
        configuration.locator = std::move(stored->locator);
      }
    }
  }
  ORVANE_TRY_VOID(checked(snapshot_format::validate_source_object(
      configuration.source_object(projection.provider_id, projection.name))));
  ORVANE_TRY(text, checked(base::canonical_json(source_contracts::to_json(configuration))));
  return std::optional<std::string>(std::move(*text));
}

// A null column means no configuration, while unreadable text is an error.
std::expected<std::optional<PortableSourceConfiguration>, StateError> decode(const std::optional<std::string>& stored) {
  if (!stored) return std::optional<PortableSourceConfiguration>();
  ORVANE_TRY(configuration, read(*stored));
  return std::optional<PortableSourceConfiguration>(std::move(*configuration));
}

}  // namespace orvane::persistence::state::discovery_repository::portable
