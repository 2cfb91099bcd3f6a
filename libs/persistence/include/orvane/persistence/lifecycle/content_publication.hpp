#pragma once
// Publishing a new bundle as a library skill's content: one journaled "sync_skill" change
// (staging, the artifact published, the versions prepared, every managed link that is still the
// library's own moved, the skill's artifact swapped by compare-and-swap, then the finish). The
// steps of the change are private to the lifecycle wing; this is what a caller outside it runs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/catalog/port_records.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/persistence/lifecycle/step_observer.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle {

using content_contracts::CenterSnapshot;
using PublishResult =
    base::Result<catalog::port::OperationResult<CenterSnapshot>, catalog::port::CatalogMutationFailure>;

namespace content {

// Publishes the bundle as the skill's content ("sync_skill") under the caller's mutation lock. A
// bundle equal to the current content changes nothing and answers a fresh operation id with no
// affected agents.
PublishResult publish_skill_bundle_locked(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                          const content_contracts::ContentBundle& bundle, std::string_view reason,
                                          const std::optional<std::filesystem::path>& git_executable,
                                          const std::optional<catalog::port::ContentSourceSnapshot>& source_check,
                                          const StepObserver& observe = {});
// The same for content named by files, copied from below the bundle's root and never held.
PublishResult publish_skill_bundle_locked(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                          const content_contracts::FileContentBundle& bundle, std::string_view reason,
                                          const std::optional<std::filesystem::path>& git_executable,
                                          const std::optional<catalog::port::ContentSourceSnapshot>& source_check,
                                          const StepObserver& observe = {});

}  // namespace content

}  // namespace orvane::persistence::lifecycle
