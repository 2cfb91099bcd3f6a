#pragma once
// The field readers behind every record reader of this library. They throw `RecordReadFailure`
// inside a reader; `guarded_read` turns it into the reader's `base::Error` at its edge, so no
// exception leaves the library.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/records.hpp"

namespace orvane::sync_contracts::record_json {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

struct RecordReadFailure {
  base::Error error;
};

[[noreturn]] void fail_record(std::string message);
[[noreturn]] void fail_with(base::Error error);

// The value itself when it is an object; else "invalid type for `what`: expected an object".
const Json& object_of(const Json& value, std::string_view what);
// Fails on the first key (in byte order) that is not listed.
void refuse_unlisted(const Json& object, std::initializer_list<std::string_view> known);
const Json& required_member(const Json& object, std::string_view key);
// The member when present and not null.
const Json* nullable_member(const Json& object, std::string_view key);

std::string text_of(const Json& value, std::string_view key);
bool boolean_of(const Json& value, std::string_view key);
std::uint64_t unsigned_of(const Json& value, std::string_view key, std::uint64_t max);
SnapshotGitRevision revision_of(const Json& value);
std::filesystem::path path_of(const Json& value, std::string_view key);
// A JSON object whose values are all strings.
std::map<std::string, std::string> text_map_of(const Json& value, std::string_view key);
SnapshotSourceMappings mappings_of(const Json& value, std::string_view key);
// The value of a "type" (or other tag) key checked against the accepted texts; fails with
// "unknown variant `x`, expected one of `a`, `b`".
std::size_t variant_of(const Json& value, std::string_view key, std::initializer_list<std::string_view> texts);

// Unwraps a reader of this library inside another reader.
template <typename T>
T unwrap(std::expected<T, base::Error> result) {
  if (!result) fail_with(std::move(result).error());
  return std::move(*result);
}

template <typename Read>
auto guarded_read(Read read) -> std::expected<decltype(read()), base::Error> {
  try {
    return read();
  } catch (RecordReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(base::Error(std::string(invalid_sync_record_code), "invalid value"));
  }
}

// Reads `text` strictly, then converts it.
template <typename FromJson>
auto read_text(std::string_view text, FromJson from_json) -> decltype(from_json(std::declval<const Json&>())) {
  ORVANE_TRY(value, base::strict_json(text));
  return from_json(*value);
}

// Writers' helpers. A path is written as its bytes; the compact writer refuses them when they
// are not UTF-8.
Ordered path_json(const std::filesystem::path& path);
Ordered mappings_json(const SnapshotSourceMappings& mappings);
Ordered text_map_json(const std::map<std::string, std::string>& map);
// A free JSON value, its object keys in byte order.
Ordered free_json(const Json& value);

template <typename T>
Ordered nullable_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return to_json(*value);
}

template <typename List>
Ordered list_json(const List& list) {
  Ordered array = Ordered::array();
  for (const auto& element : list) array.push_back(to_json(element));
  return array;
}

}  // namespace orvane::sync_contracts::record_json
