#pragma once
// The checks of a provider's add form and of the values a user typed into it. Values are plain
// texts whatever the field's kind; checking a value's form (a path, an address) is the
// provider's job. Pure functions.

#include <expected>

#include "orvane/discovery/source_lifecycle_error.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::discovery::source_input {

// A form (when the descriptor has one) whose keys are non-blank and distinct and which declares
// at most one "multiple" field. Refusals are the provider contract case: "provider <id> has an
// invalid or duplicate source field key" or "provider <id> declares more than one multiple
// source field".
std::expected<void, SourceLifecycleError> validate_add_form(const source_contracts::SourceProviderDescriptor& descriptor);

// Every key of the input is a field of the form, and every required field has a non-blank value
// (without a form every input passes). Refusals are always the provider case, code
// "invalid_input", field = the key, not retryable: "source field is not supported: <key>" (keys
// in ascending order) or "source field is required: <key>" (fields in form order).
std::expected<void, SourceLifecycleError> validate_source_input(const source_contracts::SourceProviderDescriptor& descriptor,
                                                                const source_contracts::SourceAddInput& input);

}  // namespace orvane::discovery::source_input
