/*
 * Runs a library ingest or removal through the real stores and ends the process at one chosen
 * step. A single step string picks both the operation and the place of death: run_library_change
 * builds a service over the two wrappers and gives each the same string, which each compares with
 * the steps it guards. The guarded names don't overlap, so at most one wrapper can kill. Every
 * other call goes on to the real store, and a name neither wrapper knows leaves a plain run to the
 * end.
 */
#pragma once
// The library's stores with a crash injected: the wrapped real store runs the step, then the
// process kills itself with SIGKILL, as a power cut right after that step would leave it.
//   "prepare", "publish", "commit_removal"  after those repository steps
//   "artifact_commit"                       after the artifact reached the content store

#include <signal.h>

#include <memory>
#include <string>

#include "orvane/catalog/library_service.hpp"
#include "lifecycle/managed_artifacts.hpp"
#include "orvane/persistence/lifecycle/library_repository.hpp"
#include "lifecycle/version_ledger.hpp"

namespace orvane::persistence::testing {

// The origin is the one part that varies; name, folder and file contents are the same on every
// run.
inline content_contracts::ContentBundle crash_bundle(std::string origin) {
  // The view over a literal ends before its terminating zero, so "# Crash Writer\n" becomes 15
  // bytes and no zero is stored.
  auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  return content_contracts::ContentBundle{std::move(origin),
                                          "Crash Writer",
                                          {"bin"},
                                          {{"SKILL.md", bytes("# Crash Writer\n"), false},
                                           {"bin/run.sh", bytes("#!/bin/sh\n"), true}}};
}

// The result is a parameter, so the real call has already returned when the body runs; that is
// what places the death after the step. The kill doesn't look at the result, so a step that
// returned an error dies just the same.
template <class T>
T killed_after(bool kill, T result) {
  // SIGKILL can't be caught, so no destructor runs and no buffered stream is flushed: the next
  // process finds what the step itself had left behind.
  if (kill) ::raise(SIGKILL);
  return result;
}

class KillingRepository final : public catalog::service::LibraryRepository {
public:
  KillingRepository(const state::ManagedStorage& storage, std::string step) : real_(storage), step_(std::move(step)) {}
  using Center = catalog::model::CenterSnapshot;
  template <class T>
  using Result = base::Result<T, content_contracts::LibraryError>;

  Result<std::optional<Center>> find_by_origin(std::string_view id) const override { return real_.find_by_origin(id); }
  Result<std::optional<Center>> find_by_name(std::string_view name) const override { return real_.find_by_name(name); }
  Result<Center> associate_origin(std::string_view c, std::string_view i) const override { return real_.associate_origin(c, i); }
  Result<std::uint64_t> origin_count(std::string_view c) const override { return real_.origin_count(c); }
  Result<void> prepare(const catalog::model::PreparedIngest& ingest) const override {
    // With step "prepare" the process is gone before the service sees this result, so nothing it
    // would do next takes place; with step "publish" the same call just passes through.
    return killed_after(step_ == "prepare", real_.prepare(ingest));
  }
  // Not a kill point: the comparison is on the whole name, so "prepare" stops after prepare and
  // not here.
  Result<void> prepare_ingest_version(std::string_view id) const override { return real_.prepare_ingest_version(id); }
  Result<void> publish_ingest_version(std::string_view id) const override {
    return killed_after(step_ == "publish", real_.publish_ingest_version(id));
  }
  Result<Center> commit(std::string_view id) const override { return real_.commit(id); }
  Result<void> rollback(std::string_view id) const override { return real_.rollback(id); }
  Result<std::vector<catalog::model::PreparedIngest>> pending() const override { return real_.pending(); }
  Result<std::optional<std::string>> removal_artifact(std::string_view id) const override { return real_.removal_artifact(id); }
  Result<void> prepare_removal(const catalog::model::PreparedRemoval& removal) const override {
    return real_.prepare_removal(removal);
  }
  Result<void> commit_removal(std::string_view id) const override {
    return killed_after(step_ == "commit_removal", real_.commit_removal(id));
  }
  Result<void> rollback_removal(std::string_view id) const override { return real_.rollback_removal(id); }
  Result<void> complete_removal(std::string_view id) const override { return real_.complete_removal(id); }
  Result<std::vector<std::pair<catalog::model::PreparedRemoval, catalog::model::OperationState>>> pending_removals()
      const override {
    return real_.pending_removals();
  }
  Result<std::vector<content_contracts::ContentSourceAssociation>> source_associations(
      const std::vector<std::string>& ids) const override {
    return real_.source_associations(ids);
  }

private:
  lifecycle::library::LibraryRepositoryStore real_;
  // Fixed at construction; "artifact_commit" matches nothing in this class, which then only
  // forwards.
  std::string step_;
};

class KillingArtifacts final : public catalog::service::ArtifactStore {
public:
  KillingArtifacts(const state::ManagedStorage& storage, std::string step) : real_(storage), step_(std::move(step)) {}

  // Each staging flushes itself, as the batch steps left to their defaults here expect.
  Result<state::StagedArtifact> stage(std::string_view id, catalog::service::StagingContent content, Flush) const override {
    return real_.stage(id, content, Flush::Now);
  }
  Result<void> commit(const state::StagedArtifact& a) const override {
    return killed_after(step_ == "artifact_commit", real_.commit(a));
  }
  Result<void> rollback(const state::StagedArtifact& a) const override { return real_.rollback(a); }
  Result<void> rollback_committed(const state::StagedArtifact& a) const override { return real_.rollback_committed(a); }
  Result<state::ArtifactState> state(const state::StagedArtifact& a) const override { return real_.state(a); }
  Result<void> remove(std::string_view hash) const override { return real_.remove(hash); }
  Result<state::StagedArtifact> plan_removal(std::string_view id, std::string_view hash) const override {
    return real_.plan_removal(id, hash);
  }
  Result<void> stage_removal(const state::StagedArtifact& a) const override { return real_.stage_removal(a); }
  Result<void> restore_removal(const state::StagedArtifact& a) const override { return real_.restore_removal(a); }
  Result<void> finish_removal(const state::StagedArtifact& a) const override { return real_.finish_removal(a); }

private:
  lifecycle::ManagedArtifactStore real_;
  std::string step_;
};

// Ingests the crash bundle from the item with git (or removes the item's skill, for the step
// "commit_removal"), dying after the step.
inline bool run_library_change(const state::ManagedStorage& storage, const std::string& step, const std::string& item) {
  catalog::service::LibraryService service(std::make_shared<KillingRepository>(storage, step),
                                           std::make_shared<KillingArtifacts>(storage, step));
  // This one name selects the removal; "prepare", "publish" and "artifact_commit" go on to the
  // ingest below. A returned value means the kill did not fire, for instance because the change
  // failed before reaching its step.
  if (step == "commit_removal")
    return service.remove_managed(item, content_contracts::UnmanagedDecision::Pending).has_value();
  return service.ingest_with_git(crash_bundle(item), "/usr/bin/git").has_value();
}

}  // namespace orvane::persistence::testing
