/*
 * Swaps an existing entry for a link to a target, in steps that can be repeated, carried forward
 * or undone. Preparing records the entry's identity and picks sibling names; staging makes the new
 * link and its anchor; applying exchanges entry and staging, so the original then stands under the
 * staging name until finishing removes it. Each step decides from the identities found on disk, so
 * the staged identity must be recorded before a later step can recognise the new link.
 */
#include "agents/step_checks.hpp"
#include "orvane/base/try.hpp"
#include "agents/entry_steps.hpp"
#include "orvane/persistence/agents/agents_error.hpp"

namespace orvane::persistence::agents::replacement {

namespace fs = std::filesystem;

namespace {

// The token becomes part of a file name, so only ASCII letters, digits and hyphens pass; a slash
// or a dot is refused, and so is an empty token.
bool is_safe_token(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-') return false;
  }
  return true;
}

fs::path with_extension_word(const fs::path& staging, std::string_view word) {
  fs::path result = staging;
  result += ".";
  result += std::string(word);
  return result;
}

}  // namespace

base::Result<Replacement, AgentsError> Replacement::prepare(const fs::path& entry, const fs::path& target,
                                                            std::string_view token, std::uint64_t counter,
                                                            const base::FileSystem& files) {
  if (!is_safe_token(token)) return std::unexpected(state::invalid_request());
  const fs::path parent = entry.parent_path();
  if (parent.empty()) return std::unexpected(state::fixed_failure("agent_entry_no_parent", state::agent_entry_no_parent_text));
  const fs::path staging = parent / (".orvane-" + std::string(token) + "-" + std::to_string(counter));
  const fs::path anchor = with_extension_word(staging, "anchor");
  const fs::path old_occupant = with_extension_word(staging, "original");
  // A name already taken ends the preparation before anything on disk has changed.
  for (const fs::path* name : {&staging, &anchor, &old_occupant}) {
    ORVANE_TRY(taken, state::links::exists(*name, files));
    if (*taken) return std::unexpected(state::recovery_required());
  }
  ORVANE_TRY(original, state::links::identity(entry, files));
  return Replacement{entry, target, staging, *original, std::nullopt, anchor, std::nullopt};
}

base::Result<void, AgentsError> Replacement::stage(const base::FileSystem& files) {
  ORVANE_TRY(entry_is_original, has_identity(entry, original, files));
  ORVANE_TRY(staging_taken, state::links::exists(staging, files));
  // Both facts were true while preparing but may have changed since, so they are checked again
  // before the first link is made.
  if (!*entry_is_original || *staging_taken) return std::unexpected(state::recovery_required());
  ORVANE_TRY_VOID(state::create_directory_link(target, staging, files));
  ORVANE_TRY(identity, state::links::identity(staging, files));
  // Recorded before the anchor is made, because ensure_anchor compares an existing anchor with it,
  // and a failure there still leaves an identity by which the staging link can be recognised and
  // removed.
  staged = *identity;
  return ensure_anchor(staging, files);
}

// Can be run again: a missing anchor is made from the staging path, an anchor that is already the
// staged link is accepted, and anything else under that name stays and needs recovery.
base::Result<void, AgentsError> Replacement::ensure_anchor(const fs::path& staging_path,
                                                           const base::FileSystem& files) const {
  if (!anchor) return {};
  ORVANE_TRY(taken, state::links::exists(*anchor, files));
  if (!*taken) return state::links::link_identity(staging_path, *anchor, files);
  ORVANE_TRY(anchored, is_new(*anchor, files));
  if (!*anchored) return std::unexpected(state::recovery_required());
  return {};
}

base::Result<bool, AgentsError> Replacement::is_new(const fs::path& path, const base::FileSystem& files) const {
  return pass_on<AgentsError>(staged_link_test(path, target, staged, files));
}

base::Result<void, AgentsError> Replacement::apply(const base::FileSystem& files) const {
  ORVANE_TRY(staging_is_original, has_identity(staging, original, files));
  ORVANE_TRY(entry_is_new, is_new(entry, files));
  // The exchange has already happened. Without this answer a repeated call would end in recovery
  // required, since staging no longer holds the new link.
  if (*staging_is_original && *entry_is_new) return {};

  ORVANE_TRY(staging_is_new, is_new(staging, files));
  ORVANE_TRY(entry_is_original, has_identity(entry, original, files));
  // A change without an anchor name passes. With one, the anchor must be the staged link before
  // the swap, because recover_committed restores a missing entry from it.
  bool anchor_ok = true;
  if (anchor) {
    ORVANE_TRY(anchored, is_new(*anchor, files));
    anchor_ok = *anchored;
  }
  if (*staging_is_new && *entry_is_original && anchor_ok) return state::links::exchange(entry, staging, files);
  return std::unexpected(state::recovery_required());
}

base::Result<void, AgentsError> Replacement::finish(const base::FileSystem& files) const {
  ORVANE_TRY(entry_is_new, is_new(entry, files));
  // The original is deleted only once the entry is the new link; until then it may be the only
  // thing to go back to.
  if (!*entry_is_new) return std::unexpected(state::recovery_required());
  return remove_original(staging, original, files);
}

base::Result<void, AgentsError> Replacement::cleanup_anchor(const base::FileSystem& files) const {
  if (!anchor) return {};
  return remove_own_link(*anchor, target, staged, files);
}

base::Result<void, AgentsError> Replacement::cleanup_original(const base::FileSystem& files) const {
  // When an old staging name is set, the original is looked for there and not under the current
  // one.
  return remove_original(old_staging ? *old_staging : staging, original, files);
}

base::Result<void, AgentsError> Replacement::remove_new_staging(const base::FileSystem& files) const {
  return remove_own_link(staging, target, staged, files);
}

// Works forward only: it accepts an entry that is already new, completes a swap that has not
// happened, or links a missing entry again.
base::Result<void, AgentsError> Replacement::recover_committed(const base::FileSystem& files) const {
  ORVANE_TRY(entry_is_new, is_new(entry, files));
  if (*entry_is_new) return {};
  ORVANE_TRY(entry_taken, state::links::exists(entry, files));
  if (*entry_taken) {
    ORVANE_TRY(entry_is_original, has_identity(entry, original, files));
    ORVANE_TRY(staging_is_new, is_new(staging, files));
    if (*entry_is_original && *staging_is_new) {
      // The swap is still to come and apply insists on a valid anchor, so a missing one is made
      // first.
      ORVANE_TRY_VOID(ensure_anchor(staging, files));
    }
    return apply(files);
  }
  if (anchor) {
    ORVANE_TRY(anchored, is_new(*anchor, files));
    if (*anchored) return state::links::link_identity(*anchor, entry, files);
  }
  return std::unexpected(state::recovery_required());
}

base::Result<void, AgentsError> Replacement::rollback(const base::FileSystem& files) const {
  ORVANE_TRY(entry_is_original, has_identity(entry, original, files));
  // Nothing was swapped, so only this change's own names have to go. Both removals accept a
  // missing name, which covers a staging that stopped halfway.
  if (*entry_is_original) {
    ORVANE_TRY_VOID(remove_new_staging(files));
    return cleanup_anchor(files);
  }
  ORVANE_TRY(staging_is_original, has_identity(staging, original, files));
  ORVANE_TRY(entry_is_new, is_new(entry, files));
  if (*staging_is_original && *entry_is_new) {
    // The exchange must come first: until then the staging name holds the original, and afterwards
    // it holds the new link, which can be removed.
    ORVANE_TRY_VOID(state::links::exchange(entry, staging, files));
    ORVANE_TRY_VOID(remove_new_staging(files));
    return cleanup_anchor(files);
  }
  return std::unexpected(state::recovery_required());
}

}  // namespace orvane::persistence::agents::replacement
