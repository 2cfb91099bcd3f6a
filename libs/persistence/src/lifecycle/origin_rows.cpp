/*
 * Builds two records from the same joined row, the source from columns 0 to 7 and its item from 9
 * to 14; neither reader steps the statement, so the caller must already have it on a row.
 */
#include <nlohmann/json.hpp>

#include "lifecycle/origin_rows.hpp"

#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "lifecycle/support.hpp"

namespace orvane::persistence::lifecycle {

std::expected<source_contracts::KnownProviderSource, LifecycleError> known_source_row(sqlite::Statement& row) {
  ORVANE_TRY(state, support::parse_json(row.column_text(6)));
  ORVANE_TRY(metadata, support::parse_json(row.column_text(7)));
  // Fields are filled by position and the text columns share one type, so a swapped index still
  // compiles but puts a value in the wrong field.
  return source_contracts::KnownProviderSource{row.column_text(0), row.column_text(2), row.column_text(3),
                                               row.column_text(4), row.column_text(5), std::move(*state),
                                               std::move(*metadata)};
}

std::expected<source_contracts::ProviderSourceMember, LifecycleError> source_member_row(sqlite::Statement& row) {
  // Checked before the token is parsed, so a row of another kind gives this error even if its
  // token JSON is also broken.
  if (row.column_text(10) != "skill") return std::unexpected(std::string("stored item kind could not be converted"));
  ORVANE_TRY(token, support::parse_json(row.column_text(14)));
  return source_contracts::ProviderSourceMember{row.column_text(9), row.column_text(11), row.column_optional_text(12),
                                                row.column_optional_text(13), std::move(*token)};
}

}  // namespace orvane::persistence::lifecycle
