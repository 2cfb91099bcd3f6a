#pragma once
// What every record reader and writer of the sync contracts shares.
//
// Readers take a value that the strict JSON reader produced (or text, which they read strictly
// first: "invalid_json" / "metadata_too_large"). A value that breaks a record's rules fails with
// the code "invalid_sync_record" and a message naming the fault ("missing field `conflicts`",
// "unknown field `extra`", "unknown variant `Confirmed`, expected one of ...", "invalid type for
// `mappings`: expected an object"), except a revision, which fails with the code and message
// "snapshot_git_revision_invalid". Writers build order-keeping values with the record's keys in
// declaration order; `base::compact_json` turns them into the stored and hashed text and
// refuses text that is not UTF-8 (a path that is not UTF-8, for instance).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace orvane::sync_contracts {

inline constexpr std::string_view invalid_sync_record_code = "invalid_sync_record";

// The user's source mappings: source key -> the local directory chosen for that source.
using SnapshotSourceMappings = std::map<std::string, std::filesystem::path>;

}  // namespace orvane::sync_contracts
