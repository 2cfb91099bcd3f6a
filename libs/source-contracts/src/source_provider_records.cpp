/*
 * Turns provider records into JSON objects whose keys keep the order of insertion, so the order of
 * the assignments is the order in the output. The free-form parts (state, metadata, read token) go
 * through ordered, and a read request nests the object of its source.
 */
#include "orvane/source-contracts/source_provider_records.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "orvane/base/json_fields.hpp"

namespace orvane::source_contracts {

using Ordered = nlohmann::ordered_json;

namespace {

// Provider state, metadata and read tokens pass through as they are, keys in byte order.
Ordered ordered(const nlohmann::json& value) { return base::json_fields::ordered_copy(value); }

}  // namespace

// The enum value is the array index and is not range-checked, so the enumerators must run from 0
// to 3 in the order of these texts. The returned view points at a string literal and outlives the
// call.
std::string_view to_text(ProviderProgressPhase phase) {
  constexpr std::array<std::string_view, 4> texts = {"scanning", "completed", "failed", "cancelled"};
  return texts[static_cast<std::size_t>(phase)];
}

Ordered to_json(const KnownProviderSource& source) {
  Ordered object = Ordered::object();
  object["source_id"] = source.source_id;
  object["provider_key"] = source.provider_key;
  object["name"] = source.name;
  object["locator"] = source.locator;
  object["revision"] = source.revision;
  object["provider_state"] = ordered(*source.provider_state);
  object["metadata"] = ordered(*source.metadata);
  return object;
}

Ordered to_json(const ProviderReadRequest& request) {
  Ordered object = Ordered::object();
  object["source"] = to_json(request.source);
  object["item_id"] = request.item_id;
  object["name"] = request.name;
  object["kind"] = content_contracts::to_string(request.kind);
  object["relative_path"] = request.relative_path;
  // The key is present even without a hash, as null.
  object["expected_content_hash"] =
      request.expected_content_hash ? Ordered(*request.expected_content_hash) : Ordered(nullptr);
  object["read_token"] = ordered(*request.read_token);
  return object;
}

// A directory request becomes an object with one key, such as {"directory":{"path":"/w"}};
// otherwise the result is the bare string "all", not an object.
Ordered to_json(const ProviderSourceDiscoveryRequest& request) {
  if (const auto* directory = std::get_if<ProviderSourceDiscoveryRequest::Directory>(&request.value)) {
    Ordered inner = Ordered::object();
    inner["path"] = directory->path;
    Ordered object = Ordered::object();
    object["directory"] = std::move(inner);
    return object;
  }
  return "all";
}

// The keys here are in camel case, unlike the snake case of the other records, and must stay so
// for output to match.
Ordered to_json(const RestoredSourceConfiguration& configuration) {
  Ordered object = Ordered::object();
  object["providerKey"] = configuration.provider_key;
  object["locator"] = configuration.locator;
  object["providerState"] = ordered(*configuration.provider_state);
  object["metadata"] = ordered(*configuration.metadata);
  return object;
}

Ordered to_json(const PreparedSourceLocation& location) {
  Ordered object = Ordered::object();
  object["path"] = location.path;
  object["revision"] = location.revision;
  return object;
}

}  // namespace orvane::source_contracts
