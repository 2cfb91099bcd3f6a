/*
 * Keeps which skills are applied to which agents and commits changes to that state. The store's
 * own methods hand the storage to shared steps on each call, so they work on the tables as they
 * are then. read_view instead builds a view that loads both tables into ordered maps once and
 * answers its look-ups from there, which suits a caller that asks about many skill and agent
 * pairs. Commits made through the view go to the store inside it and do not change the loaded
 * rows, so a caller that needs the state after a commit takes a new view.
 */
#include "orvane/persistence/agents/managed_application_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "agents/application_batch_steps.hpp"
#include "agents/application_rows.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::agents {

namespace batch = agents::application_batch;
using namespace agent_applications;

namespace {

using Pair = std::pair<std::string, std::string>;
using PairView = std::pair<std::string_view, std::string_view>;

// Orders stored pairs and looks them up by views: a snapshot looks up every skill for every
// agent, and a key made of two strings for each look-up cost an allocation each time.
struct PairOrder {
  using is_transparent = void;
  // Both overloads give the same pair of views, so operator() orders any mix of stored keys and
  // look-up keys alike: by the first string, then by the second. ("a", "z") comes before ("b",
  // "a").
  static PairView view(const Pair& pair) { return {pair.first, pair.second}; }
  static PairView view(const PairView& pair) { return pair; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return view(a) < view(b);
  }
};

// Reads answered from the two tables as read when the view was made; everything else, and
// every commit, goes to the store.
class ApplicationRowsView final : public AgentApplicationStore {
public:
  // files_ is declared before store_ and so is set first, while storage is still whole. With the
  // members the other way round, the handle would be asked of a storage already moved from.
  explicit ApplicationRowsView(state::ManagedStorage storage)
      : files_(storage.file_system_handle()), store_(std::move(storage)) {}

  // Fills the maps without a lock, so it has to finish before the view is shared between threads;
  // afterwards the maps are only read. A failure part way leaves them partly filled, and read_view
  // then gives out no view.
  std::expected<void, base::Error> load(const state::ManagedStorage& storage) {
    ORVANE_TRY(held, rows_connection(storage));
    auto& connection = held->connection();
    ORVANE_TRY(relations, Sql::prepare(connection,
        "SELECT center_id, agent_id, applied_artifact_hash FROM agent_applications"));
    while (true) {
      ORVANE_TRY(row, Sql::step(*relations));
      if (!*row) break;
      AppliedSkillRelation relation{relations->column_text(0), relations->column_text(1), relations->column_text(2)};
      // The key takes its own copies of the two ids, because the next line moves the relation,
      // with its strings, into the map.
      Pair key{relation.center_id, relation.agent_id};
      relations_.insert_or_assign(std::move(key), std::move(relation));
    }
    ORVANE_TRY(entries, Sql::prepare(connection,
        "SELECT center_id, agent_id, entry_name, entry_path, expected_target_path, entry_identity_json"
        " FROM managed_entries"));
    while (true) {
      ORVANE_TRY(row, Sql::step(*entries));
      if (!*row) break;
      std::string center = entries->column_text(0);
      std::string agent = entries->column_text(1);
      std::string name = entries->column_text(2);
      // The name is copied here because the next statement moves it into a key. All names of a
      // center and agent are kept, so that managed_entry_name can tell one from several, whereas
      // entries_ holds one row for an agent and name, the last one read.
      names_[Pair{center, agent}].push_back(name);
      entries_.insert_or_assign(Pair{agent, std::move(name)},
                                agents::RecordedEntry{std::move(center), entries->column_text(3),
                                                            entries->column_text(4), entries->column_optional_text(5)});
    }
    return {};
  }

  // Asked of the store rather than of loaded rows, so an operation recorded after the view was
  // made can still be found.
  std::expected<std::optional<ApplicationOperation>, base::Error> application_operation(
      std::string_view operation_id) const override {
    return store_.application_operation(operation_id);
  }
  std::expected<std::optional<std::string>, base::Error> managed_entry_name(std::string_view center_id,
                                                                            std::string_view agent_id) const override {
    // No row is a normal answer, an empty optional. Two names for one center and agent, say "a"
    // and "b", give the stale-state failure instead of a pick between them. A list in the map has
    // at least one name, because load creates it by adding one, so front() is valid.
    const auto found = names_.find(PairView{center_id, agent_id});
    if (found == names_.end()) return std::optional<std::string>();
    if (found->second.size() > 1) return std::unexpected(agents::application_code(application_state_stale_code));
    return std::optional<std::string>(found->second.front());
  }
  std::expected<std::optional<std::string>, base::Error> application_request(
      std::string_view request_id, std::string_view fingerprint) const override {
    return store_.application_request(request_id, fingerprint);
  }
  std::expected<std::string, base::Error> commit_applications_checked(const ApplicationBatch& applications,
                                                                      const ApplicationCommitCheck& check) const override {
    // The commit may change which folders exist, so the remembered answers are dropped and a later
    // observe_entry looks at the disk again.
    forget_missing_folders();
    return store_.commit_applications_checked(applications, check);
  }
  std::expected<std::optional<AppliedSkillRelation>, base::Error> direct_application(
      std::string_view center_id, std::string_view agent_id) const override {
    const auto found = relations_.find(PairView{center_id, agent_id});
    if (found == relations_.end()) return std::optional<AppliedSkillRelation>();
    return std::optional<AppliedSkillRelation>(found->second);
  }
  std::expected<EntryObservation, base::Error> observe_entry(std::string_view center_id,
                                                             const agent_contracts::AgentEntryPlan& entry) const override {
    // The name is worked out first, so an entry without a usable one fails even when its folder is
    // missing.
    ORVANE_TRY(name, agents::entry_name(entry));
    if (folder_missing(entry)) return EntryObservation::missing();
    // The key has no center in it: a name recorded for this agent by another center is found too.
    // The row carries its own center, and center_id is passed beside it, so the two can be told
    // apart.
    const auto found = entries_.find(PairView{entry.agent_id, *name});
    std::optional<agents::RecordedEntry> row;
    if (found != entries_.end()) row = found->second;
    return agents::observe_recorded_entry(center_id, entry, row);
  }
  // The store reads the relation and the entry anew for this commit, so the change is built on the
  // current state and not on the rows loaded by the view.
  std::expected<std::string, base::Error> commit_application(const content_contracts::CenterSnapshot& center,
                                                             const agent_contracts::AgentEntryPlan& entry,
                                                             ApplicationPlan plan) const override {
    forget_missing_folders();
    return store_.commit_application(center, entry, std::move(plan));
  }

private:
  // Whether the folder the entry is directly in (the agent's skills folder) is not there: then
  // no entry is, and an agent without that folder costs one look for all its skills rather than
  // one per skill. Each folder is looked at once per view.
  bool folder_missing(const agent_contracts::AgentEntryPlan& entry) const {
    // For an entry deeper down or elsewhere the root says too little, so it goes through the full
    // observation.
    if (!directly_in_root(entry)) return false;
    // A snapshot builds its rows on several threads over one view, each asking for every row: the
    // folders once looked at are read under a shared lock.
    {
      const std::shared_lock reading(missing_folders_mutex_);
      if (auto known = missing_folders_.find(entry.root_path.native()); known != missing_folders_.end())
        return known->second;
    }
    const std::unique_lock writing(missing_folders_mutex_);
    // Looked up again because the shared lock was released before this one was taken, and another
    // thread may have stored the answer in between.
    auto known = missing_folders_.find(entry.root_path.native());
    if (known == missing_folders_.end()) {
      // Only "no such file" and "not a directory" count as missing. Any other failure, such as a
      // denied permission, is remembered as not missing, so the entry is still observed in full. A
      // symbolic link in the folder's place counts as being there, since it is not followed.
      auto seen = files_->fstatat(AT_FDCWD, entry.root_path, AT_SYMLINK_NOFOLLOW);
      const bool missing = !seen && (seen.error().value() == ENOENT || seen.error().value() == ENOTDIR);
      known = missing_folders_.emplace(entry.root_path.native(), missing).first;
    }
    return known->second;
  }

  void forget_missing_folders() const {
    const std::unique_lock writing(missing_folders_mutex_);
    missing_folders_.clear();
  }

  // Whether the entry's parent is its root. An entry written as the root's text, one separator
  // and one name is, without making its parent path; any other text is compared as paths.
  static bool directly_in_root(const agent_contracts::AgentEntryPlan& entry) {
    // With root "/h/a/skills" (11 characters), "/h/a/skills/x" has a separator at index 11 and
    // none after it, so it is directly inside. "/h/a/skills2/x" has "2" at that index and
    // "/h/a/skills/x/y" has a further separator; both go on to the path comparison, which says no.
    const std::string_view root = entry.root_path.native();
    const std::string_view path = entry.entry_path.native();
    if (!root.empty() && root.back() != '/' && path.size() > root.size() + 1 && path.starts_with(root) &&
        path[root.size()] == '/' && path.find('/', root.size() + 1) == std::string_view::npos)
      return true;
    return entry.entry_path.parent_path() == entry.root_path;
  }

  std::shared_ptr<const base::FileSystem> files_;
  ManagedApplicationStore store_;
  std::map<Pair, AppliedSkillRelation, PairOrder> relations_;
  // (center, agent) to its entry names; (agent, entry name) to its row.
  std::map<Pair, std::vector<std::string>, PairOrder> names_;
  std::map<Pair, agents::RecordedEntry, PairOrder> entries_;
  // From a root folder's text to whether it was missing when looked at. Mutable because const
  // look-ups fill it; it is read and written under the mutex below.
  mutable std::map<std::string, bool, std::less<>> missing_folders_;
  mutable std::shared_mutex missing_folders_mutex_;
};

}  // namespace

std::expected<std::optional<ApplicationOperation>, base::Error> ManagedApplicationStore::application_operation(
    std::string_view operation_id) const {
  return batch::operation_status(storage_, operation_id);
}

std::expected<std::optional<std::string>, base::Error> ManagedApplicationStore::managed_entry_name(
    std::string_view center_id, std::string_view agent_id) const {
  return agents::managed_entry_name(storage_, center_id, agent_id);
}

std::expected<std::optional<std::string>, base::Error> ManagedApplicationStore::application_request(
    std::string_view request_id, std::string_view fingerprint) const {
  return batch::completed_request_kind(storage_, request_id, fingerprint, set_skill_applications_kind);
}

std::expected<std::string, base::Error> ManagedApplicationStore::commit_applications_checked(
    const ApplicationBatch& applications, const ApplicationCommitCheck& check) const {
  return batch::commit_checked(storage_, applications, check);
}

std::expected<std::optional<AppliedSkillRelation>, base::Error> ManagedApplicationStore::direct_application(
    std::string_view center_id, std::string_view agent_id) const {
  return agents::direct_application(storage_, center_id, agent_id);
}

std::expected<EntryObservation, base::Error> ManagedApplicationStore::observe_entry(
    std::string_view center_id, const agent_contracts::AgentEntryPlan& entry) const {
  return agents::observe_entry(storage_, center_id, entry);
}

// The view gets its own copy of the storage handle. It is handed out as the const interface, which
// keeps load out of reach, and a failed load returns its error in place of a view.
std::expected<std::shared_ptr<const AgentApplicationStore>, base::Error> ManagedApplicationStore::read_view() const {
  auto view = std::make_shared<ApplicationRowsView>(storage_);
  ORVANE_TRY_VOID(view->load(storage_));
  return std::shared_ptr<const AgentApplicationStore>(std::move(view));
}

// Makes a batch of one change. The relation and the observation are read just before and travel in
// the change beside the plan, so the batch states what it was built on.
std::expected<std::string, base::Error> ManagedApplicationStore::commit_application(
    const content_contracts::CenterSnapshot& center, const agent_contracts::AgentEntryPlan& entry,
    ApplicationPlan plan) const {
  // A new id for each call makes a repeated call a new request and not a replay. The fingerprint
  // is derived from it: id R gives "single:R", so no two calls share one.
  const std::string request_id = base::uuid_v7();
  ORVANE_TRY(relation, direct_application(center.id, entry.agent_id));
  ORVANE_TRY(observation, observe_entry(center.id, entry));
  ApplicationChange change{entry, *relation, std::nullopt, *observation, plan};
  ApplicationBatch single{center, {std::move(change)}, request_id, "single:" + request_id};
  return commit_applications(single);
}

}  // namespace orvane::persistence::agents
