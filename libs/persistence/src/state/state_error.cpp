#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state {
namespace {

std::string code_of(StoreError::Kind kind) {
  switch (kind) {
    case StoreError::Kind::UnsupportedSchema: return "unsupported_state";
    case StoreError::Kind::Busy: return "busy";
    case StoreError::Kind::IncompleteMutations: return "state_incomplete";
    case StoreError::Kind::Missing: return "state_missing";
    case StoreError::Kind::ReadOnly: return "data_directory_read_only";
    case StoreError::Kind::NotDataDirectory: return "data_directory_unrecognized";
    case StoreError::Kind::Damaged:
    case StoreError::Kind::Unreadable:
    case StoreError::Kind::Database:
    case StoreError::Kind::Filesystem:
    case StoreError::Kind::Recovery:
    case StoreError::Kind::Step: return std::string(store_failed_code);
  }
  return std::string(store_failed_code);
}

}  // namespace

StateError::StateError(Kind kind, std::string detail, std::int64_t number, std::string message, std::string location)
    : StoreError(kind, code_of(kind), std::move(message), std::move(detail), number, std::move(location)) {}

StateError StateError::unsupported_schema(std::int64_t version) {
  return {Kind::UnsupportedSchema, {}, version, "unsupported state schema version " + std::to_string(version)};
}

StateError StateError::busy() { return {Kind::Busy, {}, 0, std::string(busy_text)}; }

StateError StateError::unreadable(std::string message) {
  std::string text = "state database is not readable: " + message;
  return {Kind::Unreadable, std::move(message), 0, std::move(text)};
}

StateError StateError::database(const sqlite::SqliteFailure& failure) {
  std::string detail(failure.message());
  return {Kind::Database, detail, failure.result_code(), "state database failed: " + detail};
}

StateError StateError::filesystem(int error_number) { return filesystem_text(os_error_text(error_number)); }

StateError StateError::filesystem_text(std::string os_text) {
  std::string text = "state filesystem failed: " + os_text;
  return {Kind::Filesystem, std::move(os_text), 0, std::move(text)};
}

StateError StateError::recovery(std::string message) {
  std::string text = "managed storage recovery failed: " + message;
  return {Kind::Recovery, std::move(message), 0, std::move(text)};
}

StateError StateError::recovery(std::vector<UnsettledRow> rows) {
  std::string message;
  for (const auto& row : rows) {
    if (!message.empty()) message += "; ";
    message += row.kind + " " + row.operation_id + " (" + row.state + "): " + row.message;
  }
  StateError error = recovery(std::move(message));
  error.keep_rows(std::move(rows));
  return error;
}

StateError StateError::incomplete_mutations(std::uint64_t count) {
  return {Kind::IncompleteMutations, {}, static_cast<std::int64_t>(count),
          "managed storage has " + std::to_string(count) + " incomplete mutation(s)"};
}

StateError StateError::damaged(const std::filesystem::path& database, std::string finding) {
  std::string text = "state database is damaged: " + database.string() + ": " + finding;
  return {Kind::Damaged, std::move(finding), 0, std::move(text), database.string()};
}

StateError StateError::missing(const std::filesystem::path& database) {
  return {Kind::Missing, {}, 0, "state database is missing while library content is present: " + database.string(),
          database.string()};
}

StateError StateError::read_only(const std::filesystem::path& location, int error_number) {
  std::string os_text = os_error_text(error_number);
  std::string text = "data directory is not writable: " + location.string() + " (" + os_text + ")";
  return {Kind::ReadOnly, std::move(os_text), error_number, std::move(text), location.string()};
}

StateError StateError::not_data_directory(const std::filesystem::path& root) {
  return {Kind::NotDataDirectory, {}, 0, "not a data directory: " + root.string() + " holds other files and no library",
          root.string()};
}

StateError coded_failure(const StoreError& failure, std::string_view fallback) {
  std::string_view code = failure.code();
  if (failure.counts_as_busy())
    code = "busy";
  else if (code == store_failed_code)
    code = fallback;
  return StateError(std::string(code), failure.message());
}

StateError coded_failure(const sqlite::SqliteFailure& failure, std::string_view fallback) {
  const std::string_view code = failure.is_busy() ? std::string_view("busy") : fallback;
  return StateError(std::string(code), failure.text());
}

StateError StateError::from_sqlite(const sqlite::SqliteFailure& failure) {
  return failure.is_busy() ? busy() : database(failure);
}

}  // namespace orvane::persistence::state
