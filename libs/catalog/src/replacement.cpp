/*
 * Replaces a skill's content with a bundle by publishing it as a new version. All checks run
 * first, so a refusal leaves the store without a new version. If the stored files no longer match
 * the recorded hash, they are published as a version of their own before the bundle. The overloads
 * for the two bundle types share their code through templates, and the locked flag only selects
 * which store method publishes.
 */
#include "replacement.hpp"

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::catalog::replacement {

using port::CatalogMutationFailure;
using port::CenterSnapshot;

namespace {

std::unexpected<CatalogMutationFailure> failure(std::string text) { return std::unexpected(CatalogMutationFailure(std::move(text))); }

template <class Bundle>
base::Result<CenterSnapshot, port::CatalogMutationFailure> publish_either(
    const port::CatalogPort& store, const CenterSnapshot& skill, const Bundle& bundle, std::string_view reason,
    const std::optional<std::filesystem::path>& git_executable, bool locked) {
  // Both branches take the same arguments; only the chosen method differs. The caller gets the
  // snapshot from the result, not the operation details around it.
  ORVANE_TRY(published, locked
                            ? store.publish_skill_bundle_locked(skill, bundle, reason, git_executable, std::nullopt)
                            : store.publish_skill_bundle(skill, bundle, reason, git_executable, std::nullopt));
  return std::move(published->value);
}

template <class Bundle>
base::Result<CenterSnapshot, port::CatalogMutationFailure> replace_with(
    const port::CatalogPort& store, std::string_view center_id, const Bundle& bundle,
    const std::optional<std::filesystem::path>& git_executable, bool locked) {
  auto found = store.skill(center_id);
  if (!found) return failure(found.error().message());
  // Two levels to check: the outer one says whether the lookup worked, the inner one whether it
  // found a skill.
  if (!*found) return failure("Skill was not found: " + std::string(center_id));
  CenterSnapshot skill = std::move(**found);
  // Names are compared by key, so two spellings with an equal key count as the same skill. A
  // different key is refused, since a replacement must not turn one skill into another.
  if (content_contracts::name_key(bundle.name) != content_contracts::name_key(skill.name))
    return failure(std::string(mismatch_text));
  ORVANE_TRY_VOID(store.validate_center_mutation_locked(skill.id));
  if (!git_executable) return failure(std::string(git_required_text));
  if (auto valid = bundle.validate(); !valid) return failure(std::string(valid.error().message()));

  auto current = store.skill_content_files(skill);
  if (!current) return failure(current.error().message());
  if (!*current) return failure(std::string(artifact_missing_text));
  // Say the recorded hash is h1 and the files now hash to h2: h2 is published as center_changes,
  // then the bundle as conflict_resolution. With equal hashes only the second publish takes place.
  if ((*current)->content_hash() != skill.artifact_hash) {
    // The library copy was edited in place: its files become a version before they are replaced.
    auto preserved = publish(store, skill, **current, "center_changes", git_executable, locked);
    if (!preserved) return preserved;
    // The second publish must start from the snapshot the first one returned, as the old one still
    // describes the state before it.
    skill = std::move(*preserved);
  }
  // The bundle is const, so a copy takes the stored spelling of the name, which may differ from
  // the bundle's even when the keys match.
  Bundle named = bundle;
  named.name = skill.name;
  return publish(store, skill, named, "conflict_resolution", git_executable, locked);
}

}  // namespace

// These overloads are the entry points by bundle type; replace_with also relies on them to publish
// the current files, whose type need not be that of the new bundle.
base::Result<CenterSnapshot, port::CatalogMutationFailure> publish(
    const port::CatalogPort& store, const CenterSnapshot& skill, const port::ContentBundle& bundle,
    std::string_view reason, const std::optional<std::filesystem::path>& git_executable, bool locked) {
  return publish_either(store, skill, bundle, reason, git_executable, locked);
}

base::Result<CenterSnapshot, port::CatalogMutationFailure> publish(
    const port::CatalogPort& store, const CenterSnapshot& skill, const port::FileContentBundle& bundle,
    std::string_view reason, const std::optional<std::filesystem::path>& git_executable, bool locked) {
  return publish_either(store, skill, bundle, reason, git_executable, locked);
}

base::Result<CenterSnapshot, port::CatalogMutationFailure> replace(
    const port::CatalogPort& store, std::string_view center_id, const port::ContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable, bool locked) {
  return replace_with(store, center_id, bundle, git_executable, locked);
}

base::Result<CenterSnapshot, port::CatalogMutationFailure> replace(
    const port::CatalogPort& store, std::string_view center_id, const port::FileContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable, bool locked) {
  return replace_with(store, center_id, bundle, git_executable, locked);
}

}  // namespace orvane::catalog::replacement
