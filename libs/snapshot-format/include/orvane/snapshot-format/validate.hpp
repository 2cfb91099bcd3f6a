#pragma once
// The one rulebook of a sound snapshot: keys match the records they file, numbers lie in range,
// a skill's content paths stay distinct when compared by name key, records refer to each other
// consistently, and every folder name and document that encoding would write fits its limits
// (so a snapshot that validates always encodes). Rules run in a fixed order: preferences,
// sources, skills, subagents, agents; maps in key order. The first failing code is returned and
// nothing is changed. Pure functions; any thread.

#include <expected>
#include <string_view>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::snapshot_format {

// The source rule on its own, for callers that project or restore a source's portable
// configuration. Codes: "invalid_source_provider", the locator codes, "empty_source_name",
// "invalid_source_key" (configuration version 0), "invalid_json", "metadata_too_large".
std::expected<void, SnapshotError> validate_source_object(const model::SourceObject& source);

namespace validate {

std::expected<void, SnapshotError> snapshot(const model::AccountSnapshot& snapshot);

// The map key of a skill or subagent against the name in its record: the name's segment can be
// made, and the key is the name's name key ("invalid_object_key").
std::expected<void, SnapshotError> object_name(std::string_view key, std::string_view name);

// Non-blank text, a target language of "en", "manual" or "zh-CN", a non-empty source hash.
// Code: "invalid_translation".
std::expected<void, SnapshotError> translation(const model::PortableTranslation& translation);

std::expected<void, SnapshotError> source_object(const model::SourceObject& source);

}  // namespace validate
}  // namespace orvane::snapshot_format
