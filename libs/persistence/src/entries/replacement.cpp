/*
 * Swaps an existing entry for a directory link in one atomic exchange. prepare picks the side
 * names and records the original's identity; stage builds the new link at the staging name and
 * hard-links it to an anchor. After apply, the entry is the new link and the staging name holds
 * the original, which finish removes. The methods work out how far a step got from who stands at
 * which name, so recovery and rollback can start after an interruption at any of these points.
 */
#include "entries/step_checks.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/entries/entry_steps.hpp"

namespace orvane::persistence::entry_materialization::replacement {

namespace fs = std::filesystem;

namespace {

// The token becomes part of a file name, so letters, digits and hyphens are all it may hold; this
// keeps out "/" and "." and thus any change of folder.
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
  // += appends to the last name without a separator, giving /h/.orvane-t-0.anchor for the word
  // "anchor", where /= would have made a child path.
  fs::path result = staging;
  result += ".";
  result += std::string(word);
  return result;
}

}  // namespace

EntryResult<Replacement> Replacement::prepare(const fs::path& entry, const fs::path& target, std::string_view token,
                                              std::uint64_t counter) {
  if (!is_safe_token(token)) return std::unexpected(invalid_request());
  const fs::path parent = entry.parent_path();
  if (parent.empty()) return std::unexpected(fixed_failure("agent_entry_no_parent", agent_entry_no_parent_text));
  const fs::path staging = parent / (".orvane-" + std::string(token) + "-" + std::to_string(counter));
  const fs::path anchor = with_extension_word(staging, "anchor");
  const fs::path old_occupant = with_extension_word(staging, "original");
  for (const fs::path* name : {&staging, &anchor, &old_occupant}) {
    ORVANE_TRY(taken, replacement::exists(*name));
    if (*taken) return std::unexpected(recovery_required());
  }
  ORVANE_TRY(original, unix::identity(entry));
  // old_staging starts out empty, so the original is expected at the staging name after the
  // exchange.
  return Replacement{entry, target, staging, *original, std::nullopt, anchor, std::nullopt};
}

EntryResult<void> Replacement::stage() {
  ORVANE_TRY(entry_is_original, has_identity(entry, original));
  ORVANE_TRY(staging_taken, replacement::exists(staging));
  if (!*entry_is_original || *staging_taken) return std::unexpected(recovery_required());
  ORVANE_TRY_VOID(create_directory_link(target, staging));
  ORVANE_TRY(identity, unix::identity(staging));
  // Set before the anchor is made, because ensure_anchor tests an existing anchor against this
  // identity. It also stays set when making the anchor fails.
  staged = *identity;
  return ensure_anchor(staging);
}

EntryResult<void> Replacement::ensure_anchor(const fs::path& staging_path) const {
  if (!anchor) return {};
  ORVANE_TRY(taken, replacement::exists(*anchor));
  // The anchor is a second name for the very same link, which lets recover_committed restore the
  // entry if its name is later found empty.
  if (!*taken) return unix::link_identity(staging_path, *anchor);
  ORVANE_TRY(anchored, is_new(*anchor));
  if (!*anchored) return std::unexpected(recovery_required());
  return {};
}

EntryResult<bool> Replacement::is_new(const fs::path& path) const { return staged_link_test(path, target, staged); }

EntryResult<void> Replacement::apply() const {
  ORVANE_TRY(staging_is_original, has_identity(staging, original));
  ORVANE_TRY(entry_is_new, is_new(entry));
  // The exchange has already happened, so a repeated call succeeds without swapping back.
  if (*staging_is_original && *entry_is_new) return {};

  ORVANE_TRY(staging_is_new, is_new(staging));
  ORVANE_TRY(entry_is_original, has_identity(entry, original));
  bool anchor_ok = true;
  if (anchor) {
    ORVANE_TRY(anchored, is_new(*anchor));
    anchor_ok = *anchored;
  }
  // Each party must stand where stage left it. A record without an anchor passes, but a recorded
  // anchor that is missing or foreign blocks the swap.
  if (*staging_is_new && *entry_is_original && anchor_ok) return unix::exchange(entry, staging);
  return std::unexpected(recovery_required());
}

EntryResult<void> Replacement::finish() const {
  ORVANE_TRY(entry_is_new, is_new(entry));
  // The original is deleted only once the new link is seen at the entry; otherwise the last copy
  // could be lost.
  if (!*entry_is_new) return std::unexpected(recovery_required());
  return remove_original(staging, original);
}

EntryResult<void> Replacement::cleanup_anchor() const {
  if (!anchor) return {};
  return remove_own_link(*anchor, target, staged);
}

EntryResult<void> Replacement::cleanup_original() const {
  // Uses the separate old name if the record has one, else the staging name, where the exchange
  // leaves the original.
  return remove_original(old_staging ? *old_staging : staging, original);
}

EntryResult<void> Replacement::remove_new_staging() const { return remove_own_link(staging, target, staged); }

EntryResult<void> Replacement::recover_committed() const {
  ORVANE_TRY(entry_is_new, is_new(entry));
  if (*entry_is_new) return {};
  ORVANE_TRY(entry_taken, replacement::exists(entry));
  if (*entry_taken) {
    ORVANE_TRY(entry_is_original, has_identity(entry, original));
    ORVANE_TRY(staging_is_new, is_new(staging));
    if (*entry_is_original && *staging_is_new) {
      // apply refuses to run without a valid anchor, so an interruption between making the link
      // and anchoring it is repaired here first.
      ORVANE_TRY_VOID(ensure_anchor(staging));
    }
    return apply();
  }
  if (anchor) {
    ORVANE_TRY(anchored, is_new(*anchor));
    // The entry name is empty, so nothing can be exchanged; the link is put back from its anchor
    // instead.
    if (*anchored) return unix::link_identity(*anchor, entry);
  }
  return std::unexpected(recovery_required());
}

EntryResult<void> Replacement::rollback() const {
  ORVANE_TRY(entry_is_original, has_identity(entry, original));
  // The exchange didn't happen or was already undone, so just the new link's two side names remain
  // to be removed.
  if (*entry_is_original) {
    ORVANE_TRY_VOID(remove_new_staging());
    return cleanup_anchor();
  }
  ORVANE_TRY(staging_is_original, has_identity(staging, original));
  ORVANE_TRY(entry_is_new, is_new(entry));
  if (*staging_is_original && *entry_is_new) {
    // Swapping back returns the original to the entry and the new link to the staging name, which
    // is why the new staging is removed after this and not before.
    ORVANE_TRY_VOID(unix::exchange(entry, staging));
    ORVANE_TRY_VOID(remove_new_staging());
    return cleanup_anchor();
  }
  return std::unexpected(recovery_required());
}

}  // namespace orvane::persistence::entry_materialization::replacement
