#pragma once
// How identities become path segments and keys of a snapshot file tree, and which paths and
// locators a snapshot may hold. A tree looks the same on every device: segments carry only
// "a"-"z", "0"-"9", "_", "-" and "%XX" escapes, so no segment depends on a file system's case
// rules or collides with a name Windows reserves. Pure functions; any thread.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"

namespace orvane::snapshot_format::paths {

// The longest segment `encode_segment` makes; the path rule itself allows 255 bytes.
inline constexpr std::size_t max_encoded_segment_bytes = 240;
inline constexpr std::size_t max_path_segment_bytes = 255;
inline constexpr std::size_t max_agent_identifier_bytes = 128;

// Every byte outside "a"-"z", "0"-"9", "_", "-" as "%" and two upper-case hex digits; the first
// byte of a reserved device name escaped too. Fails with "name_segment_too_long" above 240 bytes.
std::expected<std::string, SnapshotError> encode_segment(std::string_view text);

// Whether the part before the first "." (ASCII letters upper-cased) is CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, or COM/LPT followed by a superscript one, two or three.
bool windows_reserved(std::string_view text);

// The folder segment of a skill or subagent name: the encoded name key. The name must already
// be in normal form, have a non-empty key, pass `path` and hold no "/".
// Codes: "invalid_name", "unsafe_path", "name_segment_too_long".
std::expected<std::string, SnapshotError> name_segment(std::string_view name);

// 1-128 bytes of "."-separated non-empty labels of "a"-"z", "0"-"9" and "-".
// Code: "invalid_agent_identifier".
std::expected<void, SnapshotError> agent_identifier(std::string_view agent_id);

// `agent_identifier`, then `encode_segment`. Codes: "invalid_agent_identifier",
// "name_segment_too_long".
std::expected<std::string, SnapshotError> agent_segment(std::string_view agent_id);

// The agent id a segment encodes; only the canonical segment of a valid id is accepted.
// Codes: "invalid_agent_segment", "invalid_agent_identifier", "name_segment_too_long".
std::expected<std::string, SnapshotError> agent_from_segment(std::string_view segment);

// Lowercase hex SHA-256 of the canonical JSON of [provider id, locator object]. A source's
// name and configuration do not take part. Codes: "invalid_json", "metadata_too_large".
std::expected<std::string, SnapshotError> source_key(const source_contracts::SourceObject& source);

// Lowercase hex SHA-256 of "candidate-v1", NUL, kind, NUL, relative path.
std::string candidate_key(std::string_view kind, std::string_view relative_path);

// The rule for every relative path of a snapshot file tree. Code: "unsafe_path".
std::expected<void, SnapshotError> path(std::string_view relative_path);

// A path relative to a source's root, already in normal form and free of control characters.
// Code: "invalid_source_path".
std::expected<void, SnapshotError> source_relative_path(std::string_view relative_path);

// A portable locator fit for a snapshot. Codes: "invalid_source_path", "invalid_original_path",
// "invalid_remote_locator", "invalid_provider_resource".
std::expected<void, SnapshotError> locator(const source_contracts::PortableLocator& locator);

// The error carrying `code`, for callers that refuse with a code of their own.
SnapshotError invalid(std::string_view code);

}  // namespace orvane::snapshot_format::paths
