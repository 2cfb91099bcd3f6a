/*
 * Checks the add form a provider declares and the values given for that form. Both functions pass
 * at once when the descriptor has no form, and both stop at the first violation, so a caller gets
 * one refusal at a time. A bad form comes back as a provider contract error, bad input as a
 * provider error that carries the field's key.
 */
#include "source_input.hpp"

#include <algorithm>
#include <set>

#include "orvane/base/utf8.hpp"

namespace orvane::discovery::source_input {

using source_contracts::SourceInputFieldCardinality;
using source_contracts::SourceProviderError;

std::expected<void, SourceLifecycleError> validate_add_form(const source_contracts::SourceProviderDescriptor& descriptor) {
  if (!descriptor.add_form) return {};
  const std::string& id = descriptor.id.text();
  std::set<std::string> keys;
  std::size_t multiple = 0;
  for (const auto& field : descriptor.add_form->fields) {
    // The blank test runs first, so a blank key is not inserted. insert reports false for a key
    // seen earlier, so the fields a, b, a are refused at the third.
    if (base::is_blank(field.key) || !keys.insert(field.key).second) {
      return std::unexpected(
          SourceLifecycleError::provider_contract("provider " + id + " has an invalid or duplicate source field key"));
    }
    if (field.cardinality == SourceInputFieldCardinality::Multiple) ++multiple;
  }
  if (multiple > 1) {
    return std::unexpected(
        SourceLifecycleError::provider_contract("provider " + id + " declares more than one multiple source field"));
  }
  return {};
}

std::expected<void, SourceLifecycleError> validate_source_input(const source_contracts::SourceProviderDescriptor& descriptor,
                                                                const source_contracts::SourceAddInput& input) {
  if (!descriptor.add_form) return {};
  const auto& fields = descriptor.add_form->fields;
  const auto refuse = [](std::string message, const std::string& key) {
    return std::unexpected(SourceLifecycleError(SourceProviderError("invalid_input", message, false).with_field(key)));
  };
  // Undeclared keys are refused before missing ones: with a required field path and the input
  // {pth: x}, the answer names pth as not supported.
  for (const auto& [key, value] : input) {
    const bool declared = std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.key == key; });
    if (!declared) return refuse("source field is not supported: " + key, key);
  }
  for (const auto& field : fields) {
    if (!field.required) continue;
    const auto value = input.find(field.key);
    if (value == input.end() || base::is_blank(value->second)) return refuse("source field is required: " + field.key, field.key);
  }
  return {};
}

}  // namespace orvane::discovery::source_input
