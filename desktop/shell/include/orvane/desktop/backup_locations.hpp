#pragma once
// Where a backup's saved source is on this machine, when the desktop can tell: an agent's own skill
// folder (always in the home, and made again when it is missing), and a folder that exists at the
// place the backup recorded. The import restores such a source there without a chosen location;
// every other local source is left for the user to locate.

#include <filesystem>
#include <optional>
#include <string>

#include "orvane/source-contracts/portable_source_configuration.hpp"

namespace orvane::desktop {

std::optional<std::string> suggested_source_location(const source_contracts::SourceObject& source,
                                                     const std::filesystem::path& home);

}  // namespace orvane::desktop
