#pragma once
// The member check of a local source: the member's current content hash, the news that it is
// gone, or why it cannot be represented. Pure function; any thread.

#include <expected>

#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::source_providers {

// `snapshot` is the local snapshot just taken of the saved source. A member it lists is hashed
// from disk (`Present`, with the hash in the member's `content_hash`). A member it does not list
// is looked for on disk: gone gives `Missing`; a path that is not a real directory or whose
// manifest is not a regular file is "unsafe_content"; content that is no valid skill is
// "unsafe_content" with the validation text; a valid skill that the snapshot cannot list (under
// a skipped folder, inside another skill, the source root itself) is the retryable "source_io"
// "Skill member could not be represented by the source snapshot". With `link_is_missing`, a
// member path that is a symbolic link is `Missing`: in an agent's skill folder such a link is the
// library's own (the agent's folder was taken in and linked back), so nothing of the source is
// left there to follow.
std::expected<source_contracts::ProviderMemberCheckResult, source_contracts::SourceProviderError> local_member_check(
    const source_contracts::ProviderSourceSnapshot& snapshot, const source_contracts::ProviderMemberCheckRequest& request,
    const source_contracts::SourceCancellationToken& cancellation, bool link_is_missing = false);

}  // namespace orvane::source_providers
