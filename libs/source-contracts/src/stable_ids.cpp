/*
 * Derives repeatable ids by hashing a version tag and the identifying parts with SHA-256, parted
 * by NUL bytes. Candidate ids take a source id as input and normalise the path first. A change to
 * a tag, a separator or the order of updates changes the resulting ids.
 */
#include "orvane/source-contracts/stable_ids.hpp"

#include "orvane/base/path_parts.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"

namespace orvane::source_contracts {

namespace {

// The length is given because a view built from the literal alone would stop at the NUL and be
// empty, leaving the hashed parts with no boundary between them.
constexpr std::string_view nul{"\0", 1};

// Keys of these providers that are absolute paths name a folder on this device, whichever of
// them found it, so they share one namespace.
bool shares_local_paths(const SourceProviderId& provider) {
  return provider == "agent-filesystem" || provider == "local-directory" || provider == "project-history";
}

}  // namespace

// For "/tmp/skills", the three local providers all hash "local-path" as the middle part and get
// one id. A relative key such as "tmp/skills", or another provider, hashes the provider id
// instead.
std::string stable_source_id(const SourceProviderId& provider, std::string_view provider_key) {
  const std::string_view part =
      shares_local_paths(provider) && provider_key.starts_with('/') ? std::string_view("local-path") : provider.text();
  base::Sha256 state;
  state.update("source-v1");
  state.update(nul);
  state.update(part);
  state.update(nul);
  state.update(provider_key);
  return base::to_hex(state.finish());
}

std::expected<std::string, SourceContractsError> normalize_source_relative_path(std::string_view path) {
  const auto refuse = [&] {
    return std::unexpected(SourceContractsError("unsafe source relative path: " + std::string(path)));
  };
  if (path.find('\\') != std::string_view::npos) return refuse();
  const auto parts = base::parts_below(path);
  // A path that leaves no components names no item, so it is refused as well.
  if (!parts || parts->empty()) return refuse();
  std::string normalized;
  normalized.reserve(path.size());
  for (const std::string_view part : *parts) {
    if (!normalized.empty()) normalized += '/';
    normalized.append(part);
  }
  return normalized;
}

std::expected<std::string, SourceContractsError> stable_candidate_id(std::string_view source_id,
                                                                     content_contracts::ContentKind kind,
                                                                     std::string_view relative_path) {
  // Normalising first gives "tools//lint/" and "tools/lint" the same id.
  ORVANE_TRY(path, normalize_source_relative_path(relative_path));
  base::Sha256 state;
  state.update("candidate-v1");
  state.update(nul);
  state.update(source_id);
  state.update(nul);
  state.update(content_contracts::member_name(kind));
  state.update(nul);
  state.update(*path);
  return base::to_hex(state.finish());
}

}  // namespace orvane::source_contracts
