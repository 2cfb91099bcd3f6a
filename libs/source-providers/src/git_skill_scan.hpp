#pragma once
// Finding skills in a git tree listing. Every folder holding a regular "SKILL.md" is a skill
// root ("" for the listed subpath itself), except folders inside another skill.
//
// `SkillScan` takes the entries of one listing in git's order (byte order of full paths) and
// finishes a root, pushing it to the progress emitter, as soon as no later entry can still be
// the manifest of one of its ancestors. A deeper root accepted first is dropped when an
// ancestor's manifest arrives; a finished root is never withdrawn. One scan, one thread.

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/source-providers/git_repository.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "orvane/source-providers/progress.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

class SkillScan {
public:
  // Takes one listing entry: accepts a new outermost manifest, then finishes what it can.
  std::expected<void, SourceAccessError> push(const GitBlob& blob, std::string_view subpath,
                                              ProgressBatchEmitter& emitter);
  // Finishes the waiting roots that no entry after `current` can change (all of them without
  // a current path). An emitter refusal is `UnsafeContent` with the refusal's text.
  std::expected<void, SourceAccessError> flush(const std::optional<std::string>& current, std::string_view subpath,
                                               ProgressBatchEmitter& emitter);

  std::vector<DiscoveredItem> skills;    // in the order the roots were finished
  std::vector<ManifestRef> manifests;    // manifests of at most 1 MiB, to read descriptions from
  std::set<std::string> roots;           // every root ever accepted (dropped ones stay)
  std::map<std::string, GitBlob> waiting;  // accepted roots not finished yet, with their manifest
};

// The root's own path, or for the subpath's top the subpath's last component ("skill" when
// there is none).
std::string display_root(std::string_view root, std::string_view subpath);
// The skill made from a root: named after its last component (else the subpath's, else
// "skill"); relative and content path are `display_root`; no description yet.
DiscoveredItem item_from_root(std::string_view root, std::string_view subpath);
// The outermost roots of a whole listing, sorted by bytes; a top-level manifest swallows all.
std::vector<std::string> skill_roots(const std::vector<GitBlob>& blobs);
bool blob_belongs_to_root(const GitBlob& blob, std::string_view root);
// The description a scan reads from a manifest's text: none for one over `git_text_size_limit`
// or not UTF-8.
std::optional<std::string> manifest_description(std::string_view text);
// A shown path that is also the member's root at the repository's top: plain components, and
// not "skill", which a top-level manifest's member shows too.
bool plain_member_path(std::string_view path);
// The paths whose listing decides the member at such a root and holds all of its files: the
// root itself and the manifest of each folder enclosing it (the top's included).
std::vector<std::string> member_listing_paths(std::string_view root);
// Every blob inside one of the roots must be regular, unique ignoring letter case and no other
// skill's manifest.
std::expected<void, SourceAccessError> validate_blobs(const std::vector<GitBlob>& blobs,
                                                      const std::vector<std::string>& roots);

}  // namespace orvane::source_providers
