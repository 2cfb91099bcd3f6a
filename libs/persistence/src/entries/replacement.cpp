#include "entries/step_checks.hpp"
#include "orvane/persistence/entries/entry_steps.hpp"

namespace orvane::persistence::entry_materialization::replacement {

namespace fs = std::filesystem;

namespace {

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

EntryResult<Replacement> Replacement::prepare(const fs::path& entry, const fs::path& target, std::string_view token,
                                              std::uint64_t counter) {
  if (!is_safe_token(token)) return std::unexpected(invalid_request());
  const fs::path parent = entry.parent_path();
  if (parent.empty()) return std::unexpected(fixed_failure("agent_entry_no_parent", agent_entry_no_parent_text));
  const fs::path staging = parent / (".orvane-" + std::string(token) + "-" + std::to_string(counter));
  const fs::path anchor = with_extension_word(staging, "anchor");
  const fs::path old_occupant = with_extension_word(staging, "original");
  for (const fs::path* name : {&staging, &anchor, &old_occupant}) {
    auto taken = replacement::exists(*name);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::unexpected(recovery_required());
  }
  auto original = unix::identity(entry);
  if (!original) return std::unexpected(original.error());
  return Replacement{entry, target, staging, *original, std::nullopt, anchor, std::nullopt};
}

EntryResult<void> Replacement::stage() {
  auto entry_is_original = has_identity(entry, original);
  if (!entry_is_original) return std::unexpected(entry_is_original.error());
  auto staging_taken = replacement::exists(staging);
  if (!staging_taken) return std::unexpected(staging_taken.error());
  if (!*entry_is_original || *staging_taken) return std::unexpected(recovery_required());
  if (auto created = create_directory_link(target, staging); !created) return created;
  auto identity = unix::identity(staging);
  if (!identity) return std::unexpected(identity.error());
  staged = *identity;
  return ensure_anchor(staging);
}

EntryResult<void> Replacement::ensure_anchor(const fs::path& staging_path) const {
  if (!anchor) return {};
  auto taken = replacement::exists(*anchor);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return unix::link_identity(staging_path, *anchor);
  auto anchored = is_new(*anchor);
  if (!anchored) return std::unexpected(anchored.error());
  if (!*anchored) return std::unexpected(recovery_required());
  return {};
}

EntryResult<bool> Replacement::is_new(const fs::path& path) const { return staged_link_test(path, target, staged); }

EntryResult<void> Replacement::apply() const {
  auto staging_is_original = has_identity(staging, original);
  if (!staging_is_original) return std::unexpected(staging_is_original.error());
  auto entry_is_new = is_new(entry);
  if (!entry_is_new) return std::unexpected(entry_is_new.error());
  if (*staging_is_original && *entry_is_new) return {};

  auto staging_is_new = is_new(staging);
  if (!staging_is_new) return std::unexpected(staging_is_new.error());
  auto entry_is_original = has_identity(entry, original);
  if (!entry_is_original) return std::unexpected(entry_is_original.error());
  bool anchor_ok = true;
  if (anchor) {
    auto anchored = is_new(*anchor);
    if (!anchored) return std::unexpected(anchored.error());
    anchor_ok = *anchored;
  }
  if (*staging_is_new && *entry_is_original && anchor_ok) return unix::exchange(entry, staging);
  return std::unexpected(recovery_required());
}

EntryResult<void> Replacement::finish() const {
  auto entry_is_new = is_new(entry);
  if (!entry_is_new) return std::unexpected(entry_is_new.error());
  if (!*entry_is_new) return std::unexpected(recovery_required());
  return remove_original(staging, original);
}

EntryResult<void> Replacement::cleanup_anchor() const {
  if (!anchor) return {};
  return remove_own_link(*anchor, target, staged);
}

EntryResult<void> Replacement::cleanup_original() const {
  return remove_original(old_staging ? *old_staging : staging, original);
}

EntryResult<void> Replacement::remove_new_staging() const { return remove_own_link(staging, target, staged); }

EntryResult<void> Replacement::recover_committed() const {
  auto entry_is_new = is_new(entry);
  if (!entry_is_new) return std::unexpected(entry_is_new.error());
  if (*entry_is_new) return {};
  auto entry_taken = replacement::exists(entry);
  if (!entry_taken) return std::unexpected(entry_taken.error());
  if (*entry_taken) {
    auto entry_is_original = has_identity(entry, original);
    if (!entry_is_original) return std::unexpected(entry_is_original.error());
    auto staging_is_new = is_new(staging);
    if (!staging_is_new) return std::unexpected(staging_is_new.error());
    if (*entry_is_original && *staging_is_new) {
      if (auto anchored = ensure_anchor(staging); !anchored) return anchored;
    }
    return apply();
  }
  if (anchor) {
    auto anchored = is_new(*anchor);
    if (!anchored) return std::unexpected(anchored.error());
    if (*anchored) return unix::link_identity(*anchor, entry);
  }
  return std::unexpected(recovery_required());
}

EntryResult<void> Replacement::rollback() const {
  auto entry_is_original = has_identity(entry, original);
  if (!entry_is_original) return std::unexpected(entry_is_original.error());
  if (*entry_is_original) {
    if (auto removed = remove_new_staging(); !removed) return removed;
    return cleanup_anchor();
  }
  auto staging_is_original = has_identity(staging, original);
  if (!staging_is_original) return std::unexpected(staging_is_original.error());
  auto entry_is_new = is_new(entry);
  if (!entry_is_new) return std::unexpected(entry_is_new.error());
  if (*staging_is_original && *entry_is_new) {
    if (auto swapped = unix::exchange(entry, staging); !swapped) return swapped;
    if (auto removed = remove_new_staging(); !removed) return removed;
    return cleanup_anchor();
  }
  return std::unexpected(recovery_required());
}

}  // namespace orvane::persistence::entry_materialization::replacement
