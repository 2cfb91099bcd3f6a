#pragma once
// The two steps of replacing a library skill's content (the catalog port's `replace_content`):
// `publish` hands one bundle to the store's publication, locked or not, and keeps only the new
// skill snapshot; `replace` checks the request, preserves the library copy's own edits as a
// "center_changes" version when the copy no longer matches its recorded hash (its files named,
// never held), then publishes the
// bundle under the skill's own name with the reason "conflict_resolution". The first failure ends
// it; a preserved version stays when the second publish fails.

#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/catalog/port.hpp"

namespace orvane::catalog::replacement {

inline constexpr std::string_view mismatch_text = "replacement content does not match the center Skill";
inline constexpr std::string_view git_required_text = "git_unavailable: a recoverable version is required before updating";
inline constexpr std::string_view artifact_missing_text = "current center Artifact is missing";

base::Result<port::CenterSnapshot, catalog::port::CatalogMutationFailure> publish(
    const port::CatalogPort& store, const port::CenterSnapshot& skill, const port::ContentBundle& bundle,
    std::string_view reason, const std::optional<std::filesystem::path>& git_executable, bool locked);
base::Result<port::CenterSnapshot, catalog::port::CatalogMutationFailure> publish(
    const port::CatalogPort& store, const port::CenterSnapshot& skill, const port::FileContentBundle& bundle,
    std::string_view reason, const std::optional<std::filesystem::path>& git_executable, bool locked);

base::Result<port::CenterSnapshot, catalog::port::CatalogMutationFailure> replace(
    const port::CatalogPort& store, std::string_view center_id, const port::ContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable, bool locked);
base::Result<port::CenterSnapshot, catalog::port::CatalogMutationFailure> replace(
    const port::CatalogPort& store, std::string_view center_id, const port::FileContentBundle& bundle,
    const std::optional<std::filesystem::path>& git_executable, bool locked);

}  // namespace orvane::catalog::replacement
