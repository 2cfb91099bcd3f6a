// Export and restore of the saved sources of a source extension.

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/validate.hpp"
#include "portable.hpp"
#include "orvane/source-providers/wasm_source_provider.hpp"

namespace orvane::source_providers {

using source_contracts::KnownProviderSource;
using source_contracts::SourceObject;
using source_contracts::SourceProviderError;
namespace protocol = wasm_source::protocol;

namespace {

// Both export and restore use this for a request that cannot be written, an answer that cannot be
// parsed, or a plan that differs from the source. The caller therefore sees one code, whichever
// check refused.
SourceProviderError unsafe_configuration() {
  return SourceProviderError("invalid_saved_configuration", "saved source configuration cannot be represented safely",
                             false);
}

// Stands for a refusal text from the component, for a provider resource locator, and for a plan
// that does not confirm the configuration version.
SourceProviderError restore_not_supported() {
  return SourceProviderError("configuration_restore_not_supported",
                             "this source component does not support saved configuration restoration", false);
}

// How a refused restore request is reported.
SourceProviderError restore_refusal(std::string_view text) {
  // Three different texts become one code here. The original is not lost, because
  // `restore_configuration` passes the component's error to `caused_by` along with this one.
  if (text == "invalid_input" || text == "invalid_provider_result" || text == "operation_not_supported") {
    return restore_not_supported();
  }
  // These texts are kept as the error code and only the message is fixed. Any text outside both
  // lists becomes "provider_contract".
  if (text == "invalid_source_mapping" || text == "invalid_saved_configuration" ||
      text == "source_path_mapping_required" || text == "configuration_version_unsupported") {
    return SourceProviderError(text, "saved source configuration could not be restored", false);
  }
  return SourceProviderError("provider_contract", "source configuration restoration failed", false);
}

// The plan's field must carry the configuration's text under `key`, or be absent when the
// configuration has no text there.
bool matches_configuration(const nlohmann::json& configuration, std::string_view key,
                           const std::optional<std::string>& planned) {
  // A configuration that is not an object counts as one without the key.
  const auto found = configuration.is_object() ? configuration.find(key) : configuration.end();
  // A value that is not a string counts as absent: {"reference": 7} matches only a plan that has
  // no reference.
  if (found == configuration.end() || !found->is_string()) return !planned.has_value();
  // An absent plan field never equals a text, so a configured "" needs a planned "" and not a
  // missing field.
  return planned == found->get<std::string>();
}

}  // namespace

namespace wasm_source::restore {

// Holds the component's plan to the locator resolved on this side, so that an answer cannot move a
// restored source elsewhere. The remote branch dereferences `source.configuration`, which must
// therefore hold a value there.
std::expected<void, SourceProviderError> validate_scope(const SourceObject& source, std::string_view resolved_locator,
                                                        const protocol::SourceAccessPlan& plan) {
  if (plan.locator != resolved_locator) return std::unexpected(unsafe_configuration());
  using Locator = source_contracts::PortableLocator;
  if (std::holds_alternative<Locator::ProviderResource>(source.locator.value)) {
    return std::unexpected(restore_not_supported());
  }
  if (std::holds_alternative<Locator::Remote>(source.locator.value)) {
    // With the configuration {"reference": "main"}, a plan for "main" without a subpath passes. A
    // plan for "dev", or one that adds a subpath, is refused.
    const bool scoped = plan.backend == "git" && plan.remote == resolved_locator &&
                        matches_configuration(*source.configuration, "reference", plan.reference) &&
                        matches_configuration(*source.configuration, "subpath", plan.subpath);
    if (!scoped) return std::unexpected(unsafe_configuration());
    return {};
  }
  // Every remaining locator kind is treated as local. A plan without a root fails too, since an
  // empty optional never equals the locator.
  if (plan.backend != "local" || plan.root != resolved_locator) return std::unexpected(unsafe_configuration());
  return {};
}

}  // namespace wasm_source::restore

// Asks the component for a refresh plan of the saved source, checks that the plan still means that
// source, and builds the portable object from the plan's backend.
auto WasmSourceProvider::export_configuration(const KnownProviderSource& source) const
    -> Result<source_contracts::PortableSourceConfiguration> {
  auto text = protocol::write_input(source_contracts::to_json(source));
  if (!text) return std::unexpected(unsafe_configuration());
  ORVANE_TRY(answer, base::failure_as(source_->call_with_file_access("plan-refresh", *text, false),
                                      protocol::guest_failure));
  auto plan = protocol::read_access_plan(*answer);
  if (!plan) return std::unexpected(unsafe_configuration());
  ORVANE_TRY_VOID(protocol::validate_source_identity(*plan));
  // Without this comparison the export could describe a different source than the one asked for.
  if (plan->provider_key != source.provider_key || plan->locator != source.locator) {
    return std::unexpected(unsafe_configuration());
  }
  const std::string provider_id(source_->descriptor().id.text());
  // Starts as a failure, so a backend that is neither "local" nor "git" leaves with this error at
  // the ORVANE_TRY below.
  std::expected<SourceObject, SourceProviderError> object = std::unexpected(
      SourceProviderError("configuration_export_not_supported",
                          "this source backend does not yet declare portable configuration", false));
  if (plan->backend == "local") {
    if (plan->root != plan->locator) return std::unexpected(unsafe_configuration());
    object = portable::local(source, source_->home().native(), provider_id, {});
  } else if (plan->backend == "git") {
    // The comparison has to come first: a missing remote is unequal to the locator, so the
    // dereference on the right is reached only when there is a value.
    if (plan->remote != plan->locator || !protocol::valid_remote(*plan->remote)) {
      return std::unexpected(unsafe_configuration());
    }
    // A plan without a reference is exported as "HEAD", and one without a subpath as the empty
    // text.
    object = portable::remote(source, provider_id, *plan->remote, plan->reference.value_or("HEAD"),
                              plan->subpath.value_or(""));
  }
  ORVANE_TRY(exported, std::move(object));
  return exported->portable_configuration();
}

auto WasmSourceProvider::restore_configuration(const SourceObject& source, std::optional<std::string_view> local_path) const
    -> Result<source_contracts::RestoredSourceConfiguration> {
  if (!snapshot_format::validate_source_object(source)) return std::unexpected(unsafe_configuration());
  // A source saved by another provider is refused before its data reaches this component.
  if (source.provider_id != source_->descriptor().id.text()) return std::unexpected(unsafe_configuration());
  // This locator is used twice: it goes to the component in the request, and the returned plan is
  // later measured against it.
  ORVANE_TRY(resolved, portable::restore::device_locator(source, source_->home().native(), local_path));

  nlohmann::ordered_json restore = nlohmann::ordered_json::object();
  restore["formatVersion"] = 1;
  restore["resolvedLocator"] = *resolved;
  restore["source"] = source_contracts::to_json(source);
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["configurationRestore"] = std::move(restore);
  auto text = protocol::write_input(request);
  if (!text) return std::unexpected(unsafe_configuration());

  auto answer = source_->plan_configuration_restore(*text);
  if (!answer) return std::unexpected(base::caused_by(restore_refusal(answer.error().message()), answer.error()));
  auto plan = protocol::read_access_plan(*answer);
  if (!plan) return std::unexpected(unsafe_configuration());
  // A component that answers with a plan but does not confirm this version is treated as unable to
  // restore.
  if (plan->configuration_restored_version != source.configuration_version) {
    return std::unexpected(restore_not_supported());
  }
  ORVANE_TRY_VOID(protocol::validate_source_identity(*plan));
  // Has to precede the return, because the restored key, locator, state and metadata are all taken
  // from the plan.
  ORVANE_TRY_VOID(wasm_source::restore::validate_scope(source, *resolved, *plan));
  return source_contracts::RestoredSourceConfiguration{plan->provider_key, plan->locator, plan->provider_state,
                                                       plan->metadata};
}

}  // namespace orvane::source_providers
