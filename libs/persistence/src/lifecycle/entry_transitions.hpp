#pragma once
// The managed agent links that follow a content change of a library skill. Only controlled
// transitions (the entry is still the library's own link, or a real copy of the old artifact)
// are ever touched; each is moved by its `Replacement`: a new link staged beside the entry,
// then swapped in atomically, the old occupant removed once the change is committed.
//
// Every step re-checks the identities the payload holds and fails with
// "application_recovery_required" rather than repair by force. The payload is persisted through
// the caller's journal writer after each recorded identity, so that the journal row always says
// what is on disk. Steps run under the caller's mutation lock; failures are plain texts.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "lifecycle/content_mutation.hpp"
#include "orvane/persistence/lifecycle/content_publication.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle {

// Persists the mutation after a step changed it (the content flows rewrite their prepared row;
// recovery its committed row; conflict flows store it inside their own payloads).
using JournalWriter = std::function<std::expected<void, LifecycleError>(const state::ManagedStorage&, std::string_view operation_id,
                                                                    const content::ContentMutation&)>;

namespace entry_transitions {

inline constexpr std::string_view occupied_text = "committed Skill entry is occupied by an unknown target";

// The transitions of the skill's `managed_entries` rows in agent id order, each observed on disk
// while the connection is held.
std::expected<std::vector<EntryTransition>, LifecycleError> read_entry_transitions(const state::ManagedStorage& storage,
                                                                               std::string_view center_id,
                                                                               const std::filesystem::path& old_target,
                                                                               const std::filesystem::path& new_target);

// Staging pass (each controlled entry's new link, the writer called after every stage, even a
// failed one), then the swap pass.
std::expected<void, LifecycleError> apply_entry_transitions_with(const state::ManagedStorage& storage, std::string_view operation_id,
                                                             content::ContentMutation& mutation,
                                                             const JournalWriter& writer,
                                                             const StepObserver& observe = {});

// Last entry first: every replacement taken back; a backup found for an entry without one is
// moved back. With `cleanup`, the operation's `.entries` folder goes too.
std::expected<void, LifecycleError> rollback_entry_transitions_with_cleanup(const state::ManagedStorage& storage,
                                                                        std::string_view operation_id,
                                                                        const content::ContentMutation& mutation,
                                                                        bool cleanup);

// Drives the links of a committed mutation forward from wherever they stopped, recording each
// new link's identity.
std::expected<void, LifecycleError> complete_content_links_with(const state::ManagedStorage& storage, std::string_view operation_id,
                                                            content::ContentMutation& mutation,
                                                            const JournalWriter& writer);
std::expected<void, LifecycleError> complete_replacement(const state::ManagedStorage& storage, std::string_view operation_id,
                                                     content::ContentMutation& mutation, std::size_t index,
                                                     const JournalWriter& writer);

std::expected<void, LifecycleError> cleanup_anchors(const content::ContentMutation& mutation,
                                                const base::FileSystem& files = state::real_files());

// Whether a completed payload still leaves a side name (old staging, else anchor) on disk.
std::expected<bool, LifecycleError> pending_cleanup(std::string_view payload,
                                                const base::FileSystem& files = state::real_files());

// The writer of recovery: rewrites the payload of the still committed row.
std::expected<void, LifecycleError> save_recovery_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                       const content::ContentMutation& mutation);

}  // namespace entry_transitions

}  // namespace orvane::persistence::lifecycle
