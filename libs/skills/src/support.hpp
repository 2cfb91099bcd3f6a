#pragma once
// Plain functions every skills use case shares: building its errors, classifying a store's
// failure text by its leading code, the skill-name check, the confirmation tokens that a preview
// hands out and its commit recomputes, and the clock in whole seconds.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/base/text_code.hpp"
#include "orvane/base/try.hpp"
#include "orvane/catalog/port.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/skills_error.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::skills::support {

// The codes the lifecycle stores put at the front of their failure texts, in the order they are
// tried.
std::span<const std::string_view> store_operation_codes();

SkillsError unavailable(std::string_view code, std::string_view message);
// A failure of the state the feature reads or writes: a state error with its text, except that a
// store that was busy (another process is changing managed state) stays the retryable "busy",
// whether its code says so or, for a failure that is text alone, its text.
template <class E>
SkillsError state_error(const E& failure) {
  const std::string_view text(failure.message());
  std::string_view code;
  if constexpr (requires { failure.code(); })
    code = failure.code();
  else
    code = base::text_code(text, "state_failed");
  return SkillsError(base::Error(std::string(code), std::string(text)));
}
// The operation error of a store's failure, with its whole text as message. The code is the store
// code that the failure carries apart from its text (a lock held elsewhere is code "busy" with the
// lock's sentence as text), else the first store code that the text equals or that it starts with
// followed by ":", else "state_failed".
SkillsError store_operation_error(const base::Error& failure);
// The same for a change's failure (a text alone is read as above); the policy's refusal becomes
// the frozen-agents error.
SkillsError store_operation_error(const catalog::port::CatalogMutationFailure& failure);
// A step on the feature's state, its failure as `state_error` words it.
template <class T, class E>
std::expected<T, SkillsError> state_step(std::expected<T, E> result) {
  return base::failure_as(std::move(result), [](const E& failure) { return state_error(failure); });
}
// A store's step, its failure as `store_operation_error` words it.
template <class T, class E>
std::expected<T, SkillsError> store_step(std::expected<T, E> result) {
  return base::failure_as(std::move(result), [](const E& failure) { return store_operation_error(failure); });
}
// "unsafe_skill_name", "Skill name cannot be used as an Agent entry" for a name that cannot be
// an agent's entry.
std::expected<void, SkillsError> validate_skill_name(const catalog::port::CenterSnapshot& skill);

// SHA-256 of the four texts, each followed by a NUL byte: the token of an available update.
std::string source_confirmation(std::string_view center_id, std::string_view checked_artifact_hash,
                                std::string_view source_revision, std::string_view observed_content_hash);
// SHA-256 of the impact's compact JSON. An impact that cannot be written is a state error,
// never the digest of nothing.
std::expected<std::string, SkillsError> removal_confirmation(const catalog::port::ContentRemovalImpact& impact);
// SHA-256 of the compact JSON [preview with both confirmations emptied, resolution]; a preview
// that cannot be written is a state error.
std::expected<std::string, SkillsError> source_conflict_confirmation(const model::SourceConflictPreview& preview,
                                                                     model::SourceConflictResolution resolution);

// The skill's saved source as its provider sees it.
source_contracts::KnownProviderSource known_source(const catalog::port::StoredContentOrigin& origin);

// Whole seconds since the Unix epoch, at most the largest signed 64-bit value, 0 before 1970.
std::int64_t unix_timestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace orvane::skills::support
