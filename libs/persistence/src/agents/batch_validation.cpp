#include "agents/batch_validation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "agents/application_rows.hpp"
#include "agents/checked_roots.hpp"
#include "state/links/lexical_path.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "agents/directory_readers.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::agents::application_batch {

namespace fs = std::filesystem;
using agent_applications::application_recovery_required_code;
using agent_applications::application_state_stale_code;
using agent_applications::invalid_application_request_code;
using Kind = ApplicationPlan::Kind;

namespace {

std::unexpected<AgentsError> refuse(std::string_view code) { return std::unexpected(application_code(code)); }

bool same_relation(const std::optional<AppliedSkillRelation>& stored, const std::optional<AppliedSkillRelation>& expected) {
  return stored == expected;
}

// A name that is gone, or content that differs, means the state changed since the plan; a
// failing disk does not, so its failure is passed on as it came.
base::Result<void, AgentsError> stale_unless_system(const state::content_health::ReadFailure& failure) {
  if (failure.failed_in_system()) return std::unexpected(base::Error(failure));
  return refuse(application_state_stale_code);
}

bool same_observation(const EntryObservation& found, const EntryObservation& expected) {
  if (found.kind != expected.kind) return false;
  return found.kind != EntryObservation::Kind::Occupied || found.found == expected.found;
}

}  // namespace

namespace validation {

base::Result<void, AgentsError> validate_writable_root(const ApplicationChange& change) {
  fs::path current = change.entry.root_path;
  struct stat info {};
  while (::stat(current.c_str(), &info) != 0) {
    const fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return refuse(agent_root_unavailable_code);
    current = parent;
  }
  if (!change.entry.create_root && !same_path(current, change.entry.root_path)) return refuse(agent_root_unwritable_code);
  // `info` is the look that found `current`.
  if ((info.st_mode & 0222) == 0) return refuse(agent_root_unwritable_code);
  return {};
}

}  // namespace validation

namespace {

// The checks one skill or one agent root answers alike for every change of a group, made once:
// the skill's artifact for each batch, each root's rule and permission bits for the group.
struct GroupChecks {
  CheckedRoots roots{state::real_files()};
  std::set<std::pair<std::string, bool>> writable_roots;
};

base::Result<void, AgentsError> validate_writable_root_once(const ApplicationChange& change, GroupChecks& checks) {
  std::pair<std::string, bool> key{change.entry.root_path.native(), change.entry.create_root};
  if (checks.writable_roots.contains(key)) return {};
  ORVANE_TRY_VOID(validation::validate_writable_root(change));
  checks.writable_roots.insert(std::move(key));
  return {};
}

void add_change_keys(const ApplicationBatch& batch, std::vector<ChangeKey>& keys) {
  for (const auto& change : batch.changes) keys.emplace_back(batch.center.id, &change.entry);
}

// `stored` is the library's row of the batch's skill, `rows` the stored rows of the batch's
// changes, in order.
base::Result<void, AgentsError> validate_batch_in(const state::ManagedStorage& storage, const ApplicationBatch& batch,
                                                  const std::optional<CenterSnapshot>& stored, const ChangeRows* rows,
                                                  GroupChecks& checks) {
  if (!stored || *stored != batch.center) return refuse(application_state_stale_code);
  if (batch.changes.empty()) return refuse(no_detected_agents_code);

  std::set<std::string> agents;
  std::set<std::string> entries;
  bool artifact_checked = false;
  bool seeding_checked = false;
  for (const auto& change : batch.changes) {
    ORVANE_TRY_VOID(validate_plan_paths(storage, batch.center, change.entry));
    if (!artifact_checked) ORVANE_TRY_VOID(validate_plan_artifact(storage, batch.center));
    artifact_checked = true;
    ORVANE_TRY_VOID(checks.roots.validate(change.entry));
    if (!agents.insert(change.entry.agent_id).second) return refuse(invalid_application_request_code);
    if (!entries.insert(state::lexically_normal_text(change.entry.entry_path)).second) return refuse(invalid_application_request_code);
    const ChangeRows& stored_rows = *rows++;
    if (!same_relation(stored_rows.relation, change.relation)) return refuse(application_state_stale_code);
    ORVANE_TRY(observed, observe_entry_with(batch.center.id, change.entry, stored_rows));
    if (!same_observation(*observed, change.observation)) return refuse(application_state_stale_code);
    ORVANE_TRY_VOID(fits_authoritative_application(*observed, stored_rows.relation, change.plan));
    ORVANE_TRY_VOID(adoption::validate(storage, batch.center, change.entry, change.plan, change.adoption,
                                       change.entry.entry_path));
    if (places_link(change.plan)) {
      // The link's working folder is seeded from the artifact at the commit.
      if (!seeding_checked) {
        const fs::path artifact = storage.artifact_path(batch.center.artifact_hash);
        struct stat info {};
        if (::stat(artifact.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return refuse(center_content_missing_code);
        seeding_checked = true;
      }
      ORVANE_TRY_VOID(validate_writable_root_once(change, checks));
    }
  }
  return {};
}

}  // namespace

namespace validation {

base::Result<void, AgentsError> validate_batch(const state::ManagedStorage& storage, const ApplicationBatch& batch) {
  GroupChecks checks;
  std::vector<ChangeKey> keys;
  add_change_keys(batch, keys);
  ORVANE_TRY(stored, rows_read(state::skill(storage, batch.center.id)));
  ORVANE_TRY(rows, read_change_rows(storage, keys));
  return validate_batch_in(storage, batch, *stored, rows->data(), checks);
}

}  // namespace validation

namespace adoption {

base::Result<void, AgentsError> validate(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                         const AgentEntryPlan& entry, const ApplicationPlan& plan,
                                         const std::optional<SameContentAdoption>& adoption, const fs::path& folder) {
  if (plan.kind != Kind::AdoptSameContent) {
    if (adoption) return refuse(invalid_application_request_code);
    return {};
  }
  if (!adoption) return refuse(invalid_application_request_code);
  // Every mismatch below is reported as one code; what exactly differs is not the caller's concern.
  // A reading the system fails is no mismatch and keeps its own failure.
  const base::FileSystem& files = storage.file_system();
  auto identity = agents::skill_directory_identity(folder, files);
  if (!identity && state::failed_in_system(identity.error())) return std::unexpected(identity.error());
  if (!identity || *identity != adoption->entry_identity) return refuse(application_state_stale_code);
  if (!same_path(entry.target_path, storage.working_path(center.id, center.artifact_hash)))
    return refuse(application_state_stale_code);
  auto bundle = agents::skill_directory_files(folder, center.name, files);
  if (!bundle) return stale_unless_system(bundle.error());
  if (!*bundle) return refuse(application_state_stale_code);
  auto library = agents::skill_content_hash(storage, center);
  if (!library) return stale_unless_system(library.error());
  if (!*library) return refuse(application_state_stale_code);
  if ((*bundle)->content_hash() != adoption->content_hash || **library != adoption->content_hash)
    return refuse(application_state_stale_code);
  return {};
}

}  // namespace adoption

namespace {

// From this many skills on, a group's skills are checked in up to four runs of consecutive
// skills, each on a thread: the checks look at names on disk and read rows, never write.
constexpr std::size_t parallel_validation_floor = 64;
constexpr unsigned most_validation_threads = 4;

bool adopts_a_folder(const std::vector<ApplicationBatch>& batches) {
  for (const auto& batch : batches)
    for (const auto& change : batch.changes)
      if (change.adoption || change.plan.kind == Kind::AdoptSameContent) return true;
  return false;
}

}  // namespace

base::Result<void, AgentsError> validate_group(const state::ManagedStorage& storage,
                                               const std::vector<ApplicationBatch>& batches) {
  std::vector<ChangeKey> keys;
  std::vector<std::size_t> first_rows;
  std::vector<std::string_view> skill_ids;
  for (const auto& batch : batches) {
    first_rows.push_back(keys.size());
    add_change_keys(batch, keys);
    skill_ids.push_back(batch.center.id);
  }
  // The skills' rows are read once here rather than one query per skill on the threads, which
  // would take turns at the one connection.
  ORVANE_TRY(stored, rows_read(state::skills(storage, skill_ids)));
  ORVANE_TRY(rows, read_change_rows(storage, keys));
  // Adoptions read the content store: those groups are checked on this thread alone.
  const unsigned threads = adopts_a_folder(batches)
                               ? 1u
                               : base::sharing_threads(batches.size(), parallel_validation_floor, most_validation_threads);
  // Each run stops at its first failing skill; the lowest one is the group's answer, after the
  // duplicate-entry checks of the skills before it, as one pass in order would give.
  struct Failure {
    std::size_t batch = 0;
    base::Error error;
  };
  std::vector<std::optional<Failure>> failures(threads);
  const std::size_t per_run = (batches.size() + threads - 1) / threads;
  base::run_slots(threads, [&](unsigned slot) {
    GroupChecks checks;
    const std::size_t end = std::min(batches.size(), (slot + 1) * per_run);
    for (std::size_t index = slot * per_run; index < end; ++index) {
      auto checked = validate_batch_in(storage, batches[index], (*stored)[index], rows->data() + first_rows[index], checks);
      if (!checked) {
        failures[slot] = Failure{index, std::move(checked).error()};
        return;
      }
    }
  });
  std::optional<Failure> first;
  for (auto& failure : failures)
    if (failure && (!first || failure->batch < first->batch)) first = std::move(failure);
  std::unordered_set<std::string> used;
  used.reserve(keys.size());
  for (std::size_t index = 0; index < batches.size(); ++index) {
    if (first && first->batch == index) return std::unexpected(std::move(first->error));
    for (const auto& change : batches[index].changes)
      if (!used.insert(state::lexically_normal_text(change.entry.entry_path)).second) return refuse(invalid_application_request_code);
  }
  return {};
}

namespace scope {

state::Scope of_group(const ApplicationGroup& group) {
  state::Scope result;
  for (const auto& batch : group.batches) {
    result.center_ids.insert(batch.center.id);
    if (batch.center.origin_item_id) result.item_ids.insert(*batch.center.origin_item_id);
    result.skill_name_keys.insert(content_contracts::name_key(batch.center.name));
    for (const auto& change : batch.changes) {
      result.agent_ids.insert(change.entry.agent_id);
      result.paths.insert(change.entry.root_path);
    }
  }
  return result;
}

base::Result<void, AgentsError> validate(const state::ManagedStorage& storage, const ApplicationGroup& group) {
  auto free = storage.validate_scope(of_group(group));
  if (free) return {};
  if (free.error().message() == application_recovery_required_code) return refuse(application_recovery_required_code);
  return std::unexpected(database_failure(free.error()));
}

}  // namespace scope

base::Result<std::vector<fs::path>, AgentsError> missing_directories(const ApplicationBatch& batch) {
  std::set<fs::path> present;
  return missing_directories(batch, present);
}

base::Result<std::vector<fs::path>, AgentsError> missing_directories(const ApplicationBatch& batch,
                                                                     std::set<fs::path>& present) {
  std::vector<fs::path> missing;
  for (const auto& change : batch.changes) {
    if (!places_link(change.plan)) continue;
    if (present.contains(change.entry.root_path)) continue;
    std::vector<fs::path> own;
    for (fs::path current = change.entry.root_path; !current.empty();) {
      struct stat info {};
      if (::lstat(current.c_str(), &info) == 0) {
        if (own.empty()) present.insert(current);
        break;
      }
      if (errno != ENOENT) return std::unexpected(state::system_failure(errno));
      own.push_back(current);
      const fs::path parent = current.parent_path();
      if (parent == current) break;
      current = parent;
    }
    missing.insert(missing.end(), own.begin(), own.end());
  }
  // Deepest first within the batch.
  std::ranges::stable_sort(missing, [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  return missing;
}

}  // namespace orvane::persistence::agents::application_batch
