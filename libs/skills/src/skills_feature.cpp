/*
 * Sets up the skills feature from its ports and works out, for each library skill, how it stands
 * with each agent. A query scans for agents while it lists the library, then builds one row per
 * skill, on several threads when the list is long. Each cell of a row joins an entry plan, the
 * stored relation and the observed entry into a projected state. One RowReads passes through these
 * calls and remembers descriptors, skill directories, failures and texts, so that providers and
 * their extensions are asked as little as possible.
 */
#include "orvane/skills/skills_feature.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/descriptor_text.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "applications.hpp"
#include "support.hpp"

namespace orvane::skills {
namespace {

using agent_applications::EntryObservation;
using model::AgentDescriptor;
using model::CenterSnapshot;

constexpr std::string_view agent_binding_prefix = "agent-provider.";
constexpr std::string_view source_binding_prefix = "source-provider.";

// Rows share nothing but what the reads hold: a large library's rows are built on up to eight
// threads (a thousand skills for two agents took 1.2 ms less on eight than on four).
constexpr std::size_t parallel_rows_floor = 128;
constexpr unsigned most_row_threads = 8;

// The providers' turn while rows are built on several threads; nothing to wait for otherwise.
std::unique_lock<std::mutex> turn_of(std::mutex* turn) {
  return turn != nullptr ? std::unique_lock(*turn) : std::unique_lock<std::mutex>();
}

// The first row of a slot's rows that failed or threw, and how; none has yet while `index` is the
// largest there is.
struct FirstFailure {
  std::size_t index = std::numeric_limits<std::size_t>::max();
  std::optional<SkillsError> error;
  std::exception_ptr thrown;

  // A later row does not displace an earlier one, and setting one kind of failure clears the
  // other, so at most one of error and thrown is held.
  void keep(std::size_t row, SkillsError failure) {
    if (row >= index) return;
    index = row;
    error = std::move(failure);
    thrown = nullptr;
  }
  void keep(std::size_t row, std::exception_ptr what) {
    if (row >= index) return;
    index = row;
    error.reset();
    thrown = std::move(what);
  }
};

}  // namespace

// Refuses a provider whose binding is not the prefix followed by its own id: a provider with id x
// must be bound as agent-provider.x. Two providers with the same id are refused too, since lookups
// go by id.
std::expected<SkillsFeature, SkillsError> SkillsFeature::new_with_ports(
    std::shared_ptr<catalog::port::CatalogPort> catalog,
    std::shared_ptr<agent_applications::AgentApplicationStore> applications, AgentProviders agent_providers,
    std::shared_ptr<agent_contracts::AgentDetectionCapability> detection, std::filesystem::path home) {
  SkillsFeature feature;
  std::vector<std::string> seen;
  for (auto& [binding, provider] : agent_providers) {
    const std::string id = provider->agent_id();
    const std::string expected = std::string(agent_binding_prefix) + id;
    if (binding != expected)
      return std::unexpected(
          SkillsError::state("Agent Provider " + id + " is bound as " + binding + ", expected " + expected));
    if (std::ranges::find(seen, id) != seen.end())
      return std::unexpected(SkillsError::state("Agent Provider IDs must be unique"));
    seen.push_back(id);
    feature.agent_providers_.push_back(std::move(provider));
  }
  // Holds the ids in the same order as agent_providers_. provider_for and fresh_in_scope find a
  // provider by its position here, so the two must change together.
  feature.agent_ids_ = std::move(seen);
  feature.catalog_ = std::move(catalog);
  feature.applications_ = std::move(applications);
  feature.detection_ = std::move(detection);
  feature.home_ = std::move(home);
  return feature;
}

std::expected<SkillsFeature, SkillsError> SkillsFeature::with_source_providers(const SourceProviders& providers) && {
  for (const auto& [binding, provider] : providers) {
    const std::string id = provider->declared_descriptor().id.text();
    const std::string expected = std::string(source_binding_prefix) + id;
    if (binding != expected)
      return std::unexpected(
          SkillsError::state("Source Provider " + id + " is bound as " + binding + ", expected " + expected));
    // emplace leaves an existing entry alone and returns false, which is how a second provider
    // with the same id shows.
    if (!source_providers_.emplace(id, provider).second)
      return std::unexpected(SkillsError::state("Source Provider IDs must be unique"));
  }
  // The function can only be called on a feature the caller gives up, so the whole object is moved
  // on to the next setup step.
  return std::move(*this);
}

SkillsFeature SkillsFeature::with_source_checker(std::shared_ptr<source_contracts::SourceMemberCheckCapability> checker) && {
  source_checker_ = std::move(checker);
  return std::move(*this);
}

SkillsFeature SkillsFeature::with_source_check_ports(
    std::shared_ptr<sources::SourceOperationRepository> operations,
    std::shared_ptr<catalog::source_check::SourceCheckCommitPort> commit) && {
  source_operations_ = std::move(operations);
  source_check_commit_ = std::move(commit);
  return std::move(*this);
}

SkillsFeature SkillsFeature::with_system_git(std::shared_ptr<git_contracts::SystemGitCapability> git) && {
  system_git_ = std::move(git);
  return std::move(*this);
}

SkillsFeature SkillsFeature::with_location_revealer(std::shared_ptr<SkillLocationRevealer> revealer) && {
  location_revealer_ = std::move(revealer);
  return std::move(*this);
}

// Returns null for an unknown id. The pointer is borrowed from the feature and must not outlive
// it.
const agent_contracts::AgentProviderCapability* SkillsFeature::provider_for(std::string_view agent_id) const {
  const auto found = std::ranges::find(agent_ids_, agent_id);
  if (found == agent_ids_.end()) return nullptr;
  return agent_providers_[static_cast<std::size_t>(found - agent_ids_.begin())].get();
}

std::expected<AgentDescriptor, SkillsError> SkillsFeature::agent_descriptor(std::string_view agent_id) const {
  if (const auto* provider = provider_for(agent_id)) return provider->descriptor(home_);
  return std::unexpected(SkillsError::agent_not_found(agent_id));
}

// One descriptor per provider, in provider order and unsorted; operation_reads depends on that
// order to pair them up again.
std::vector<AgentDescriptor> SkillsFeature::configured_descriptors() const {
  std::vector<AgentDescriptor> configured;
  configured.reserve(agent_providers_.size());
  for (const auto& provider : agent_providers_) configured.push_back(provider->descriptor(home_));
  return configured;
}

std::vector<AgentDescriptor> SkillsFeature::detected_agent_descriptors() const {
  return detected_agent_descriptors_from(detection_->scan());
}

std::vector<AgentDescriptor> SkillsFeature::detected_agent_descriptors_from(
    const agent_contracts::AgentDetectionSnapshot& scan) const {
  return detected_among(configured_descriptors(), scan);
}

// Keeps the agents that are both installed and available, sorted by order and then id: c with
// order 1, a with order 2 and b with order 1 come out as b, c, a.
std::vector<AgentDescriptor> SkillsFeature::detected_among(const std::vector<AgentDescriptor>& configured,
                                                           const agent_contracts::AgentDetectionSnapshot& scan) {
  std::vector<AgentDescriptor> detected;
  for (const auto& descriptor : configured)
    if (scan.is_installed(descriptor.id) && descriptor.availability.available) detected.push_back(descriptor);
  std::ranges::stable_sort(detected, [](const AgentDescriptor& a, const AgentDescriptor& b) {
    return a.order != b.order ? a.order < b.order : a.id < b.id;
  });
  return detected;
}

// Leaves the agent map empty. application_context then asks the provider itself and remembers
// neither plans nor extension failures.
SkillsFeature::RowReads SkillsFeature::single_reads() const {
  RowReads reads;
  reads.applications = applications_.get();
  return reads;
}

// Pairs descriptors with providers by position, so configured has to be in provider order and not
// sorted or filtered.
SkillsFeature::RowReads SkillsFeature::operation_reads(const std::vector<AgentDescriptor>& configured) const {
  RowReads reads = single_reads();
  for (std::size_t index = 0; index < configured.size() && index < agent_providers_.size(); ++index)
    reads.agents.try_emplace(configured[index].id, agent_providers_[index].get(), configured[index]);
  return reads;
}

// Prepares the reads for a whole query. Where the store offers a view, all later relation and
// entry reads go through it; otherwise they stay with the store.
std::expected<std::vector<AgentDescriptor>, SkillsError> SkillsFeature::read_agents(RowReads& reads) const {
  ORVANE_TRY(view, applications_->read_view());
  if (*view) {
    reads.view = std::move(*view);
    // A plain pointer into the view, which reads itself keeps alive. Copies of the reads hold the
    // view as well.
    reads.applications = reads.view.get();
  }
  std::vector<AgentDescriptor> configured;
  configured.reserve(agent_providers_.size());
  for (const auto& provider : agent_providers_) {
    const auto& descriptor = configured.emplace_back(provider->descriptor(home_));
    reads.agents.try_emplace(descriptor.id, provider.get(), descriptor);
  }
  return configured;
}

namespace {

// The agent's known plan for another entry name: its skill directory joined with the name (a
// safe segment, so the join is the directory's text, a separator unless it ends in one, and the
// name), made in the agent's spare plan when there is one.
agent_contracts::AgentEntryPlan known_plan(const agent_contracts::AgentEntryPlan& known, const std::string& entry_name,
                                           const std::filesystem::path& target,
                                           std::optional<agent_contracts::AgentEntryPlan>* spare) {
  agent_contracts::AgentEntryPlan plan;
  // Taking over the spare plan lets its texts be used again. It is reset at once so that the
  // moved-from plan is not taken a second time.
  if (spare != nullptr && *spare) {
    plan = std::move(**spare);
    spare->reset();
  }
  // The texts are compared before they are assigned, since a spare plan of the same agent usually
  // holds them already.
  if (plan.agent_id != known.agent_id) plan.agent_id = known.agent_id;
  if (plan.home_path.native() != known.home_path.native()) plan.home_path = known.home_path;
  if (plan.root_path.native() != known.root_path.native()) plan.root_path = known.root_path;
  std::string entry;
  entry.reserve(known.root_path.native().size() + 1 + entry_name.size());
  entry.append(known.root_path.native());
  // A path that ends in a separator has no filename. Both /a/skills and /a/skills/ therefore give
  // /a/skills/x for the entry x.
  if (known.root_path.has_filename()) entry.push_back('/');
  entry.append(entry_name);
  plan.entry_path = std::filesystem::path(std::move(entry));
  if (plan.target_path.native() != target.native()) plan.target_path = target;
  plan.create_root = known.create_root;
  return plan;
}

// Whether the name can be an entry name, worked out once for a skill's row of several agents.
bool safe_entry_name(const std::string& name, std::optional<std::pair<std::string, bool>>& known) {
  // Holds the answer for one name only; another name replaces it.
  if (!known || known->first != name) known.emplace(name, agent_applications::is_safe_entry_name(name));
  return known->second;
}

// The skills by name key (worked out here: a port's order is not trusted), then name, then id. The
// catalog lists them by the stored normalized name, which is nearly always that order already.
std::vector<CenterSnapshot> in_name_key_order(std::vector<CenterSnapshot> listed) {
  std::vector<std::string> keys;
  keys.reserve(listed.size());
  // The key at a position belongs to the skill at the same position, and all keys are made before
  // the list is moved.
  for (const auto& skill : listed) keys.push_back(content_contracts::name_key(skill.name));
  return content_contracts::in_name_order(std::move(listed), keys);
}

}  // namespace

std::expected<ApplicationContext, SkillsError> SkillsFeature::application_context(const CenterSnapshot& skill,
                                                                                  std::string_view agent_id) const {
  auto reads = single_reads();
  return application_context(skill, agent_id, reads);
}

// Collects what is known of one skill at one agent. The steps build on each other: descriptor,
// library folder, entry name, plan, relation, observation, projection. A relation handed in is
// moved from and replaces the read from the store.
std::expected<ApplicationContext, SkillsError> SkillsFeature::application_context(
    const CenterSnapshot& skill, std::string_view agent_id, RowReads& reads,
    std::optional<agent_applications::AppliedSkillRelation>* known_relation) const {
  const agent_contracts::AgentProviderCapability* provider = nullptr;
  std::optional<AgentDescriptor> asked;
  const AgentDescriptor* descriptor = nullptr;
  // An agent already in the reads needs no provider call here, so the providers' turn is not
  // taken.
  if (const auto known = reads.agents.find(agent_id); known != reads.agents.end()) {
    provider = known->second.first;
    descriptor = &known->second.second;
  } else {
    const auto turn = turn_of(reads.provider_turn);
    provider = provider_for(agent_id);
    if (provider != nullptr) descriptor = &asked.emplace(provider->descriptor(home_));
  }
  if (provider == nullptr) return std::unexpected(SkillsError::agent_not_found(agent_id));
  if (!descriptor->availability.available)
    return std::unexpected(SkillsError::unavailable(descriptor->availability.code, descriptor->availability.message));
  if (!reads.folder) {
    // The folder is kept for one skill at a time, which suits a row, where all agents are asked
    // about the same skill in succession.
    reads.folder.emplace(skill, catalog_->skill_folder(skill));
  } else if (reads.folder->first != skill) {
    // Assigned into the last skill's texts, which are as long: nothing is allocated for them.
    reads.folder->first = skill;
    reads.folder->second = catalog_->skill_folder(skill);
  }
  const std::filesystem::path& target = reads.folder->second;
  ORVANE_TRY(recorded, reads.applications->managed_entry_name(skill.id, agent_id));
  // A name recorded for the managed entry goes before the skill's own, so the plan stays on that
  // entry even when the two names differ.
  const std::string entry_name = recorded->value_or(skill.name);
  std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> plan;
  const auto planned = reads.planned.find(agent_id);
  // A learned directory is used only when the request passes the general check. Otherwise the
  // branches below decide, and the provider gets to refuse the name or target itself.
  if (planned != reads.planned.end() && agent_contracts::check_skill_entry_request(home_, entry_name, target)) {
    const auto spare = reads.spare_plans.find(agent_id);
    plan = known_plan(planned->second, entry_name, target,
                      spare == reads.spare_plans.end() ? nullptr : &spare->second);
  } else if (const auto failed = reads.failed_plans.find(agent_id); failed != reads.failed_plans.end()) {
    return std::unexpected(failed->second);
  } else {
    const auto turn = turn_of(reads.provider_turn);
    // Takes the descriptor already at hand, so that the provider need not be asked for it
    // separately.
    plan = provider->plan_skill_entry_described(home_, entry_name, target, *descriptor);
  }
  if (!plan) {
    if (auto failure = plan.error().extension_failure()) {
      auto failed = SkillsError::agent_extension_failed(agent_id, std::move(*failure));
      // Its extension is not asked again for the other skills: their cells carry this failure.
      if (!reads.agents.empty()) reads.failed_plans.emplace(std::string(agent_id), failed);
      return std::unexpected(std::move(failed));
    }
    // Other refusals are not remembered, because they may concern only this skill's name or
    // target.
    return std::unexpected(SkillsError::unavailable(plan.error().code(), plan.error().message()));
  }
  // Only a plan whose entry is its skill directory joined with the name stands for the others.
  if (planned == reads.planned.end() && !reads.agents.empty() &&
      plan->entry_path.native() == (plan->root_path / entry_name).native())
    reads.planned.emplace(std::string(agent_id), *plan);
  std::optional<agent_applications::AppliedSkillRelation> relation;
  if (known_relation != nullptr) {
    relation = std::move(*known_relation);
  } else {
    ORVANE_TRY(read, reads.applications->direct_application(skill.id, agent_id));
    relation = std::move(*read);
  }
  // Checks the skill's present name, not the recorded entry name that the plan may be using.
  const bool name_safe = safe_entry_name(skill.name, reads.safe_name);
  std::optional<EntryObservation> observation;
  // With a name that fails the check the entry is not looked at. The observation stays empty and
  // the projection is given a missing entry together with the failed check.
  if (name_safe) {
    ORVANE_TRY(observed, reads.applications->observe_entry(skill.id, *plan));
    observation = *observed;
  }
  auto projection =
      agent_applications::project(relation, observation.value_or(EntryObservation::missing()), true, name_safe, false);
  // The plan and the relation are moved away here, so the projection above has to be made first.
  return ApplicationContext{std::move(*plan), std::move(projection), std::move(relation), observation};
}

// Gives the planned path of the entry, whatever was observed there.
std::expected<std::filesystem::path, SkillsError> SkillsFeature::entry_location(std::string_view center_id,
                                                                                std::string_view agent_id) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  ORVANE_TRY_VOID(support::validate_skill_name(*skill));
  ORVANE_TRY(context, application_context(*skill, agent_id));
  return context->plan.entry_path;
}

// An absent Git capability and one that is not ready look the same to the caller: no path.
std::optional<std::filesystem::path> SkillsFeature::git_executable() const {
  if (!system_git_) return std::nullopt;
  const auto status = system_git_->status();
  if (const auto* ready = git_contracts::ready_git(status)) return ready->path;
  return std::nullopt;
}

std::expected<void, SkillsError> SkillsFeature::restore_missing_content(const CenterSnapshot& skill) const {
  // A function is passed and not a path, so Git's status is asked for only if the restore calls
  // it.
  ORVANE_TRY(restored, catalog_->restore_missing_content(skill, [this] { return git_executable(); }));
  return {};
}

// Tells a failed read, which is passed on, from a successful read that found nothing, which
// becomes skill_not_found.
std::expected<CenterSnapshot, SkillsError> SkillsFeature::center_skill(const catalog::port::CatalogPort& catalog,
                                                                      std::string_view center_id) {
  ORVANE_TRY(skill, catalog.skill(center_id));
  if (!*skill) return std::unexpected(SkillsError::skill_not_found(center_id));
  return std::move(**skill);
}

// Runs three pieces of work side by side: the scan beside the listing, then the storage issues
// beside the rows. An agent id limits the answer to one agent; beside_rows, when set, is called
// just before the issues are read.
std::expected<model::SkillsSnapshot, SkillsError> SkillsFeature::query(std::optional<std::string_view> agent_id,
                                                                      const std::function<void()>& beside_rows,
                                                                      RowWatcher* watcher) const {
  // Looking for the agents runs their programs and waits for them: the library is read meanwhile
  // (on another processor: std::async's thread waited on this one's until the listing ended).
  // The scan reads nothing of the library and the feature's providers are not asked during it.
  base::Beside<agent_contracts::AgentDetectionSnapshot> scanning([this] { return detection_->scan(); });
  ORVANE_TRY(listed, catalog_->list_skills());
  std::vector<CenterSnapshot> skills = in_name_key_order(std::move(*listed));
  RowReads reads = single_reads();
  // Each provider's descriptor is asked for once for the whole answer (an extension call each).
  ORVANE_TRY(configured, read_agents(reads));
  // Read beside the scan and the rows, answered after the rows: a failing row is still the failure
  // reported first. Checking what completed changes left behind can take longer than the rows.
  base::Beside<decltype(catalog_->storage_issues())> reading_issues([this, &beside_rows] {
    if (beside_rows) beside_rows();
    return catalog_->storage_issues();
  });

  const auto scan = scanning.get();
  auto detected = detected_among(*configured, scan);
  std::vector<AgentDescriptor> agents;
  if (!agent_id) {
    agents = std::move(detected);
  } else if (!detected.empty()) {
    // An agent that was asked for but not detected gives way to the first detected one in sort
    // order. With none detected the list stays empty and the rows carry no applications.
    auto found = std::ranges::find_if(detected, [&](const AgentDescriptor& agent) { return agent.id == *agent_id; });
    agents.push_back(found != detected.end() ? *found : detected.front());
  }
  model::SkillsSnapshot snapshot;
  ORVANE_TRY(rows, rows_for_agents(std::move(skills), agents, reads, watcher));
  snapshot.skills = std::move(*rows);
  ORVANE_TRY(issues, reading_issues.get());
  // Moved only now, because building the rows still reads the agents.
  snapshot.agents = std::move(agents);
  snapshot.storage_issues = std::move(*issues);
  snapshot.left_out_agents = left_out_among(*configured, scan);
  return snapshot;
}

// The row at a position belongs to the skill at that position, whichever thread builds it. Each
// skill is moved into its row, so the list is used up afterwards.
std::expected<std::vector<model::SkillRow>, SkillsError> SkillsFeature::rows_for_agents(
    std::vector<CenterSnapshot>&& skills, const std::vector<AgentDescriptor>& agents, RowReads& reads,
    RowWatcher* watcher) const {
  if (watcher != nullptr) watcher->rows(skills.size());
  // The watcher has already been told the count, so an empty library is still announced, with zero
  // rows.
  if (skills.empty()) return std::vector<model::SkillRow>();
  // Each row is built in its place in the answer.
  std::vector<model::SkillRow> rows(skills.size());
  // The first row is built here: it teaches the reads each agent's skill directory.
  ORVANE_TRY(first, row_for_agents(std::move(skills.front()), agents, reads));
  rows.front() = std::move(*first);
  if (watcher != nullptr) watcher->built(0, rows.front());
  const unsigned threads = base::sharing_threads(skills.size(), parallel_rows_floor, most_row_threads);
  std::vector<FirstFailure> failures(threads);
  // Starts at 1 because row 0 is already built.
  std::atomic<std::size_t> next{1};
  std::mutex provider_turn;
  auto build_some = [&](RowReads& own, FirstFailure& failed) {
    // The increment gives each index to exactly one slot, so skills and rows need no lock. Every
    // slot stops on the first index past the end.
    for (std::size_t index = next++; index < skills.size(); index = next++) {
      try {
        auto row = row_for_agents(std::move(skills[index]), agents, own);
        // A failing row does not stop the others. An earlier row may still fail on another slot,
        // and that is the failure to report.
        if (!row) {
          failed.keep(index, std::move(row.error()));
          continue;
        }
        rows[index] = std::move(*row);
        // With more than one slot the watcher is called from several threads, possibly at once,
        // and not in row order, so it has to cope with both.
        if (watcher != nullptr) watcher->built(index, rows[index]);
      } catch (...) {
        // An exception is kept here rather than let out of the slot, and thrown again on the
        // calling thread.
        failed.keep(index, std::current_exception());
      }
    }
  };
  // Set before the slots copy the reads, so each copy shares the one mutex. With a single slot it
  // stays null and no lock is taken.
  if (threads > 1) reads.provider_turn = &provider_turn;
  // Every slot builds with its own copy of the reads, made on its own thread from the taught reads,
  // which nothing changes meanwhile (seven copies made here before the helpers started were a
  // tenth of a millisecond); the view of the store's rows is shared.
  const RowReads& taught = reads;
  base::run_slots(threads, [&](unsigned slot) {
    RowReads own = taught;
    build_some(own, failures[slot]);
  });
  // The mutex is local to this call, so the caller's reads must not keep pointing at it.
  reads.provider_turn = nullptr;
  // Each slot takes its rows in increasing order: the earliest of their first failures is the
  // first failing row.
  auto& failed = *std::ranges::min_element(failures, {}, &FirstFailure::index);
  // When no row failed, the entry picked holds neither an exception nor an error, and both checks
  // pass.
  if (failed.thrown) std::rethrow_exception(failed.thrown);
  if (failed.error) return std::unexpected(std::move(*failed.error));
  return rows;
}

std::expected<model::SkillRow, SkillsError> SkillsFeature::row_for_agents(
    const CenterSnapshot& skill, const std::vector<AgentDescriptor>& agents) const {
  auto reads = single_reads();
  return row_for_agents(skill, agents, reads);
}

std::expected<model::SkillRow, SkillsError> SkillsFeature::row_for_agents(const CenterSnapshot& skill,
                                                                          const std::vector<AgentDescriptor>& agents,
                                                                          RowReads& reads) const {
  ORVANE_TRY(row, row_cells(skill, agents, reads));
  row->id = skill.id;
  row->name = skill.name;
  row->artifact_hash = skill.artifact_hash;
  return std::move(*row);
}

// The skill's texts are moved only after row_cells has read them for the cells and the revision.
std::expected<model::SkillRow, SkillsError> SkillsFeature::row_for_agents(CenterSnapshot&& skill,
                                                                          const std::vector<AgentDescriptor>& agents,
                                                                          RowReads& reads) const {
  ORVANE_TRY(row, row_cells(skill, agents, reads));
  row->id = std::move(skill.id);
  row->name = std::move(skill.name);
  row->artifact_hash = std::move(skill.artifact_hash);
  return std::move(*row);
}

// Builds one cell per agent and gathers the agent and application texts from which the master
// control is made. The first agent that returns an error ends the row.
std::expected<model::SkillRow, SkillsError> SkillsFeature::row_cells(const CenterSnapshot& skill,
                                                                     const std::vector<AgentDescriptor>& agents,
                                                                     RowReads& reads) const {
  model::SkillRow row;
  std::optional<std::string> skill_text;
  // Kept by each thread from row to row: they only hold the texts until the row's revisions.
  thread_local std::vector<std::string> application_texts;
  thread_local std::vector<std::pair<std::string_view, std::string_view>> texts;
  // Sized before the loop so that the strings stay where they are while views point at them.
  application_texts.resize(agents.size());
  // Drops the views left by the thread's previous row, whose texts may be gone.
  texts.clear();
  row.applications.reserve(agents.size());
  for (std::size_t index = 0; index < agents.size(); ++index) {
    ORVANE_TRY(detail, application_detail(skill, agents[index], reads, skill_text, application_texts[index]));
    row.applications.push_back(std::move(*detail));
    ORVANE_TRY(agent, agent_text(agents[index], reads));
    // Two views: one into the texts the reads keep for agents, one into application_texts. Both
    // are in use until the master control is made.
    texts.emplace_back(*agent, application_texts[index]);
  }
  // skill_text is set by the first cell, so a row for no agents has no master.
  if (skill_text) row.master = applications::master_control_of_texts(*skill_text, row.applications, texts);
  return row;
}

// Looks for the whole descriptor and not just the id, so a descriptor that changed under the same
// id gets a text of its own. A new text is added and kept for the next rows.
std::expected<std::string_view, SkillsError> SkillsFeature::agent_text(const AgentDescriptor& agent, RowReads& reads) {
  for (const auto& [descriptor, text] : reads.agent_texts)
    if (agent_contracts::same_text(descriptor, agent)) return std::string_view(text);
  ORVANE_TRY(text, applications::compact_text(agent_contracts::to_json(agent)));
  return std::string_view(reads.agent_texts.emplace_back(agent, std::move(*text)).second);
}

// The form for a single agent: the revision comes from the skill's text and this one agent's pair
// of texts, not from a row over several agents.
std::expected<model::AgentApplicationDetail, SkillsError> SkillsFeature::application_detail(
    const CenterSnapshot& skill, const AgentDescriptor& agent) const {
  auto reads = single_reads();
  std::optional<std::string> skill_text;
  std::string application_text;
  ORVANE_TRY(detail, application_detail(skill, agent, reads, skill_text, application_text));
  ORVANE_TRY(agent_json, agent_text(agent, reads));
  const std::pair<std::string_view, std::string_view> only[] = {{*agent_json, application_text}};
  detail->revision = applications::revision_of_texts(*skill_text, only);
  return std::move(*detail);
}

// Ends in one of four ways: the agent is unavailable, the name fails its check, the context fails,
// or the context is used. The first two plan and observe nothing. skill_text is filled once and
// shared by all agents of a row; application_text belongs to this agent alone.
std::expected<model::AgentApplicationDetail, SkillsError> SkillsFeature::application_detail(
    const CenterSnapshot& skill, const AgentDescriptor& agent, RowReads& reads, std::optional<std::string>& skill_text,
    std::string& application_text) const {
  const bool name_safe = safe_entry_name(skill.name, reads.safe_name);
  std::optional<AgentDescriptor> asked;
  const AgentDescriptor* looked_up = nullptr;
  if (const auto known = reads.agents.find(agent.id); known != reads.agents.end()) {
    looked_up = &known->second.second;
  } else {
    const auto turn = turn_of(reads.provider_turn);
    ORVANE_TRY(descriptor, agent_descriptor(agent.id));
    looked_up = &asked.emplace(std::move(*descriptor));
  }
  // Read before availability is looked at, so that an existing relation is projected for an
  // unavailable agent as well.
  ORVANE_TRY(relation, reads.applications->direct_application(skill.id, agent.id));

  model::SkillApplicationSnapshot shown;
  agent_applications::ApplicationProjection projection;
  // The context takes this copy of the relation rather than reading it again.
  std::optional<agent_applications::AppliedSkillRelation> handed = *relation;
  if (!looked_up->availability.available) {
    projection = agent_applications::project(*relation, EntryObservation::missing(), false, name_safe, false);
    // The agent's own code replaces the projected reason, so the cell says why the agent is
    // unavailable.
    projection.reason_code = looked_up->availability.code;
  } else if (!name_safe) {
    projection = agent_applications::project(*relation, EntryObservation::missing(), true, false, false);
  } else if (auto context = application_context(skill, agent.id, reads, &handed); !context) {
    // One agent's failing extension shows in that agent's cell; every other agent goes on.
    const auto* failed = context.error().agent_extension_failure();
    // Any error other than an extension failure ends the row, and with it the query.
    if (failed == nullptr) return std::unexpected(context.error());
    projection = agent_applications::project(*relation, EntryObservation::missing(), false, true, false);
    projection.reason_code = failed->failure.code;
    shown.extension_failure = failed->failure;
  } else {
    // A copy is kept for plan_agent, because the projection and the plan are moved out of the
    // context below.
    if (reads.kept_contexts) reads.kept_contexts->insert_or_assign({skill.id, agent.id}, *context);
    projection = std::move(context->projection);
    const auto& observed = context->observation;
    // Contents are read only for a folder without a relation; other entries are settled by the
    // projection alone.
    if (!context->relation && observed && observed->kind == EntryObservation::Kind::Occupied &&
        observed->found == EntryObservation::Found::Directory) {
      // A read that fails or finds nothing only leaves the relation out.
      auto bundle = catalog_->skill_directory_files(context->plan.entry_path, skill.name);
      auto library = catalog_->skill_content_hash(skill);
      if (!bundle && support::store_operation_error(bundle.error()).code() == "agent_folder_unsupported" && library &&
          *library) {
        // A folder holding a link cannot equal the library copy: a conflict the user can leave.
        shown.content_relation = content_contracts::SkillContentRelation::Different;
      } else if (bundle && *bundle && library && *library) {
        shown.content_relation = content_contracts::relation_from_hashes((*bundle)->content_hash(), **library);
        // A folder equal to the library copy is offered for enabling, which matches plan_agent: it
        // adopts such a folder. With hash h1 in both places the cell becomes Disabled with Enable
        // and Reveal; otherwise the projection stays as it was.
        if (*shown.content_relation == content_contracts::SkillContentRelation::Same) {
          projection.state = agent_applications::ApplicationState::Disabled;
          projection.reason_code.reset();
          projection.actions = {agent_applications::ApplicationAction::Enable,
                                agent_applications::ApplicationAction::Reveal};
        }
      }
    }
    shown.entry_path = context->plan.entry_path.native();
    // The plan has served its purpose once the entry path is copied, so it becomes the spare that
    // known_plan fills for the agent's next skill.
    if (auto spare = reads.spare_plans.find(agent.id); spare != reads.spare_plans.end())
      spare->second = std::move(context->plan);
    else if (!reads.agents.empty())
      reads.spare_plans.emplace(agent.id, std::move(context->plan));
  }
  shown.state = projection.state;
  shown.relation_exists = projection.relation_exists;
  shown.reason_code = std::move(projection.reason_code);
  shown.actions = std::move(projection.actions);

  // Only the first agent of a row pays for the skill's text; the others find it set.
  if (!skill_text) {
    ORVANE_TRY(text, applications::skill_text(skill));
    skill_text = std::move(*text);
  }
  // The agent's text first: its failure comes before the application's.
  ORVANE_TRY(agent_json, agent_text(agent, reads));
  ORVANE_TRY(shown_text, applications::application_text(shown));
  application_text = std::move(*shown_text);
  // The revision is left empty here. The overload for a single agent fills it, while a row carries
  // its revision in the master.
  return model::AgentApplicationDetail{agent, std::move(shown), {}};
}

}  // namespace orvane::skills
