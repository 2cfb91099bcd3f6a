#pragma once
// What a feature may read of the library without holding the catalog: its skills, what a skill's
// content says, the folder its agent links point at, and the unfinished changes of managed state.
// The catalog port offers it; held as std::shared_ptr and called from any thread.
//
// Reads fail with a `LibraryReadError`: a code and a failure text (a bare snake_case code such as
// "skill_not_found", a code, ": " and a message, or a storage fault's display text, whose code is
// the store's or "state_failed"). Absence is a result: the look-ups answer nothing for a missing
// skill.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/text_error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/content-contracts/library_records.hpp"

namespace orvane::content_contracts {

using LibraryReadError = base::StateTextError;

// What the library shows of a skill's content. Not written as JSON.
struct SkillMetadata {
  std::optional<std::string> description;
  // "center_content_missing" when the skill's content cannot be found.
  std::optional<std::string> unavailable_code;

  friend bool operator==(const SkillMetadata&, const SkillMetadata&) = default;
};

// One unfinished mutation of managed state: its journal id, kind ("remove_skill", ...) and
// state, passed through as the journal holds it.
struct StorageIssue {
  std::string operation_id;
  std::string kind;
  std::string state;

  friend bool operator==(const StorageIssue&, const StorageIssue&) = default;
};

constexpr auto wire_table(std::type_identity<StorageIssue>) {
  using base::wire::field;
  return base::wire::record<StorageIssue>("StorageIssue", field("operationId", &StorageIssue::operation_id),
                                          field("kind", &StorageIssue::kind), field("state", &StorageIssue::state));
}

nlohmann::ordered_json to_json(const StorageIssue& issue);

class LibraryReader {
public:
  virtual ~LibraryReader() = default;

  // The skill's description and why its content cannot be read: no `SKILL.md` (or a link)
  // gives "center_content_missing"; one above 1 MiB neither; one that is not UTF-8 fails
  // with "skill_metadata_unavailable".
  virtual base::Result<SkillMetadata, LibraryReadError> skill_metadata(const CenterSnapshot& skill) const = 0;
  // Every skill, by name key, name, id; each with its smallest origin item id.
  virtual base::Result<std::vector<CenterSnapshot>, LibraryReadError> list_skills() const = 0;
  virtual base::Result<std::optional<CenterSnapshot>, LibraryReadError> skill(std::string_view center_id) const = 0;
  // The first of `list_skills` whose name key equals the name's.
  base::Result<std::optional<CenterSnapshot>, LibraryReadError> skill_named(std::string_view name) const;
  // The skill's own editable copy of its content, which its agent links point at (the artifact
  // itself is read-only); does not look at the disk.
  virtual std::filesystem::path skill_folder(const CenterSnapshot& skill) const = 0;
  virtual base::Result<std::vector<StorageIssue>, LibraryReadError> storage_issues() const = 0;
};

}  // namespace orvane::content_contracts
