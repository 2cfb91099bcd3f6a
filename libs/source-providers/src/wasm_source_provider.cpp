/*
 * Turns a source extension's answers into snapshots, content and management actions. The extension
 * only plans: a request goes to it as JSON text under a name such as "plan-add" or "plan-read",
 * and the host checks the parsed answer before it scans a folder or uses Git itself. Adding,
 * refreshing and discovering meet in `execute_plan`, reading meets in `read_route`, and both test
 * the grant for the backend the plan names. Management calls other than `release` first pass
 * `management_source`. Batch adds run `add_one` on several threads over the same provider, so
 * whatever it touches must stand concurrent use.
 */
#include "orvane/source-providers/wasm_source_provider.hpp"

#include <map>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "bounded_channel.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "orvane/source-providers/local_directory_provider.hpp"
#include "orvane/source-providers/progress.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

using extension_runtime::Permission;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderOperationContext;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceAddInput;
using source_contracts::SourceProviderError;
namespace protocol = wasm_source::protocol;

namespace {

// Used where a grant is missing, as opposed to `contract_error`, which blames the content of the
// extension's answer.
SourceProviderError unavailable(std::string_view message) {
  return SourceProviderError("provider_unavailable", message, false);
}

// Covers a revision that is not a commit, and also a "network" failure while reading a saved
// source.
SourceProviderError stale_commit() { return SourceProviderError("stale_candidate", "saved Commit is not readable", true); }

// For the entry points that receive only a cancellation token: progress reports go nowhere and the
// default parallelism applies.
ProviderOperationContext default_context(const source_contracts::SourceCancellationToken& cancellation) {
  return {cancellation, std::make_shared<source_contracts::NoopSourceProviderProgressReporter>(),
          source_contracts::default_scan_parallelism};
}

// Starting from an explicit object makes an empty input serialize as {} and not as null.
nlohmann::json input_json(const SourceAddInput& input) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : input) object[key] = value;
  return object;
}

// A call's failure text as the provider error it stands for.
template <typename T>
std::expected<T, SourceProviderError> called(std::expected<T, extension_runtime::ExtensionRuntimeError> answer) {
  return base::failure_as(std::move(answer), protocol::guest_failure);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// `github_` must be declared before `system_git_`, because it copies the pointer that the last
// initialiser moves away.
WasmSourceProvider::WasmSourceProvider(std::shared_ptr<const extension_runtime::WasmSource> source,
                                       std::filesystem::path git_cache,
                                       std::shared_ptr<git_contracts::SystemGitCapability> system_git,
                                       host_services::HostProcess process, std::chrono::nanoseconds timeout)
    : source_(std::move(source)),
      github_(std::move(git_cache), system_git, std::move(process), timeout),
      system_git_(std::move(system_git)) {}

// --- descriptor and the extension's answers ------------------------------------------------------

source_contracts::SourceProviderDescriptor WasmSourceProvider::descriptor() const {
  // Works on a copy, so the availability set below reflects the grants and Git state at this
  // moment and the extension's own descriptor stays as it was.
  auto descriptor = source_->descriptor();
  for (const Permission permission : source_->manifest().permissions) {
    // A permission of any other kind counts as not granted, so a manifest that lists one makes the
    // provider unavailable even when file and Git access are both present.
    const bool granted = (permission == Permission::FileSources && source_->file_access()) ||
                         (permission == Permission::GitSources && source_->git_access());
    if (!granted) {
      descriptor.availability = source_contracts::SourceProviderAvailability::unavailable(
          "provider_unavailable", "Source extension permission is not granted");
      return descriptor;
    }
  }
  // Git is asked for its status only once the grants have passed, so a missing grant is reported
  // ahead of a Git problem.
  if (source_->git_access()) {
    const auto status = system_git_->status();
    if (const auto* issue = git_contracts::git_issue(status)) {
      descriptor.availability = source_contracts::SourceProviderAvailability::unavailable(issue->code, issue->message);
    }
  }
  return descriptor;
}

// The descriptor as the extension states it, without the grant and Git checks of `descriptor`.
source_contracts::SourceProviderDescriptor WasmSourceProvider::declared_descriptor() const {
  return source_->descriptor();
}

// Gets the plan for a saved source and only parses it. The caller must still compare it with the
// source: refresh uses `check_refresh_plan` and management uses `check_management_plan`.
auto WasmSourceProvider::invoke(const KnownProviderSource& source) const -> Result<Plan> {
  ORVANE_TRY(text, protocol::write_input(source_contracts::to_json(source)));
  ORVANE_TRY(answer, called(source_->call("plan-refresh", *text)));
  return protocol::read_access_plan(*answer);
}

// Gets the provider key and canonical form of an add input. The callers check that the canonical
// form fits the input they sent.
auto WasmSourceProvider::invoke(const SourceAddInput& input) const -> Result<protocol::NormalizedInput> {
  ORVANE_TRY(text, protocol::write_input(input_json(input)));
  ORVANE_TRY(answer, called(source_->call("normalize-input", *text)));
  return protocol::read_normalized_input(*answer);
}

// --- adding --------------------------------------------------------------------------------------

auto WasmSourceProvider::validate_add_input(const SourceAddInput& input) const -> Result<void> {
  const auto& form = source_->descriptor().add_form;
  // No form means nothing is required. The refusal of an extension without a form lies in
  // `add_one`, which a batch reaches only after "normalize-input" has been answered.
  if (!form) return {};
  for (const auto& field : form->fields) {
    // The first required field that fails ends the check, so one error is reported even when
    // several fields are missing.
    if (field.required) ORVANE_TRY_VOID(required_input(input, field.key));
  }
  return {};
}

SourceProviderError WasmSourceProvider::add_error(const SourceAddInput& input, SourceProviderError error) const {
  // The GitHub form's own refusal is shown as the address the user typed.
  const auto url = input.find("url");
  // All three conditions must hold. Other codes, other extensions and inputs without a "url" entry
  // keep their error unchanged.
  if (error.code() == "invalid_input" && source_->descriptor().id.text() == "github" && url != input.end()) {
    return SourceProviderError("invalid_input", url->second, false);
  }
  return error;
}

auto WasmSourceProvider::add_one(const SourceAddInput& input, const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  // Tested before the extension is called at all.
  if (!source_->descriptor().add_form) {
    return std::unexpected(SourceProviderError("operation_not_supported", "source add is not supported", false));
  }
  ORVANE_TRY_VOID(validate_add_input(input));
  // The extension is asked twice with the same input, first to normalize it and then to plan it.
  // The key from the first answer is handed to `check_add_plan`, so the second cannot quietly name
  // another source.
  auto normalized = invoke(input);
  if (!normalized) return std::unexpected(add_error(input, std::move(normalized.error())));
  ORVANE_TRY_VOID(protocol::validate_normalized_input(input, normalized->canonical_input));
  // ORVANE_TRY returns from the enclosing function. Inside this lambda a failure lands in `plan`
  // instead of leaving `add_one`, which gives `add_error` its chance to reword it.
  auto plan = [&]() -> Result<Plan> {
    ORVANE_TRY(text, protocol::write_input(input_json(input)));
    ORVANE_TRY(answer, called(source_->call("plan-add", *text)));
    return protocol::read_access_plan(*answer);
  }();
  if (!plan) return std::unexpected(add_error(input, std::move(plan.error())));
  // Must pass before `execute_plan`, which knows nothing of the input and checks the plan only
  // against itself and the grants.
  ORVANE_TRY_VOID(protocol::check_add_plan(input, normalized->provider_key, *plan));
  return execute_plan(*plan, context);
}

auto WasmSourceProvider::add(const SourceAddInput& input,
                             const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ProviderSourceSnapshot> {
  return add_one(input, default_context(cancellation));
}

auto WasmSourceProvider::add_with_context(const SourceAddInput& input, const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  return add_one(input, context);
}

// Validates and normalizes every input on the calling thread, merges those with the same provider
// key, and lets workers add each group once. The result has one entry per input, in input order.
std::vector<WasmSourceProvider::Result<ProviderSourceSnapshot>> WasmSourceProvider::add_many_with_context(
    const std::vector<SourceAddInput>& inputs, const ProviderOperationContext& context) const {
  // The inputs that share a provider key: the canonical form of the first of them, and the
  // positions of them all.
  struct Group {
    SourceAddInput canonical;
    std::vector<std::size_t> indices;
  };
  // An empty slot means no outcome yet. Slots still empty at the end are reported as cancelled.
  std::vector<std::optional<Result<ProviderSourceSnapshot>>> slots(inputs.size());
  std::map<std::string, Group> groups;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const SourceAddInput& input = inputs[index];
    if (auto valid = validate_add_input(input); !valid) {
      slots[index] = std::unexpected(std::move(valid.error()));
      continue;
    }
    auto normalized = invoke(input);
    if (!normalized) {
      slots[index] = std::unexpected(add_error(input, std::move(normalized.error())));
      continue;
    }
    // Inputs with an empty key would all fall into one group and share a snapshot, however
    // different they are.
    if (normalized->provider_key.empty()) {
      slots[index] = std::unexpected(protocol::contract_error("invalid normalized source identity"));
      continue;
    }
    if (auto same = protocol::validate_normalized_input(input, normalized->canonical_input); !same) {
      slots[index] = std::unexpected(std::move(same.error()));
      continue;
    }
    // If inputs 0 and 2 normalize to "a" and input 1 to "b", the groups are a {0, 2} and b {1}.
    // Two tasks run, and the outcome for "a" fills slots 0 and 2.
    auto [group, created] = groups.try_emplace(normalized->provider_key);
    // Only the input that opens the group supplies its canonical form; later ones add just their
    // index.
    if (created) group->second.canonical = std::move(normalized->canonical_input);
    group->second.indices.push_back(index);
  }

  using Task = std::pair<SourceAddInput, std::vector<std::size_t>>;
  using Message = std::pair<std::vector<std::size_t>, Result<ProviderSourceSnapshot>>;
  std::vector<Task> tasks;
  // The map hands out groups sorted by key, so tasks are not queued in input order. The saved
  // indices put the results back in place.
  for (auto& [key, group] : groups) tasks.emplace_back(std::move(group.canonical), std::move(group.indices));
  // Has to be taken before `tasks` is moved into the queue, since the channel's capacity depends
  // on it.
  const std::size_t task_count = tasks.size();
  BoundedTaskQueue<Task> queue(std::move(tasks));
  const std::size_t workers = queue.worker_count(context.parallelism);
  // Room for every group's message, so no worker ever waits for the calling thread.
  detail::BoundedChannel<Message> channel(task_count, workers);
  {
    // Declared after the queue and the channel and inside its own block: the threads join when the
    // block ends, so no worker still uses those objects, or the caller's context, by the time the
    // slots are turned into results.
    std::vector<std::jthread> threads;
    const auto work = [&] {
      // A task that is never taken because of cancellation sends no message, which is how its
      // slots stay empty.
      while (auto task = queue.next(context.cancellation)) {
        // `add_one` validates and normalizes again, this time from the canonical input, so that
        // form must itself be acceptable as an input.
        Message message{std::move(task->second), add_one(task->first, context)};
        if (channel.try_send(message) != decltype(channel)::SendStatus::Sent) break;
      }
      channel.sender_done();
    };
    // The channel expects `workers` senders to sign off. Each pass accounts for exactly one
    // `sender_done`: from the started thread, from `work` run here, or from the last branch. A
    // pass without one would leave the receive loop below waiting for a close that never comes.
    for (std::size_t worker = 0; worker < workers; ++worker) {
      // With three workers and no thread starting, the first two passes sign off and the third
      // runs `work` on this thread. If at least one thread did start, a failed start only signs
      // off and the running workers empty the queue.
      if (auto started = base::start_thread<std::jthread>(work)) {
        threads.push_back(std::move(*started));
      } else if (threads.empty() && worker + 1 == workers) {
        // The channel holds every group's message, so this thread can be the one worker.
        work();
      } else {
        channel.sender_done();  // the workers that run take its share
      }
    }
    // A placeholder for `receive_for` to fill. Its index list is empty, so it reaches no slot by
    // itself.
    Message message{{}, std::unexpected(SourceProviderError::cancelled())};
    while (channel.receive_for(std::chrono::milliseconds(100), message) != decltype(channel)::ReceiveStatus::Closed) {
      // Copied and not moved, because several inputs may share this one outcome.
      for (const std::size_t index : message.first) slots[index] = message.second;
      // The loop body also runs after a receive that timed out. With the list cleared, the
      // previous message is not assigned a second time.
      message.first.clear();
    }
  }

  std::vector<Result<ProviderSourceSnapshot>> results;
  results.reserve(slots.size());
  for (auto& slot : slots) {
    results.push_back(slot ? std::move(*slot) : std::unexpected(SourceProviderError::cancelled()));
  }
  return results;
}

// --- refresh and discovery -----------------------------------------------------------------------

auto WasmSourceProvider::refresh(std::optional<std::string_view> target, const std::vector<KnownProviderSource>& sources,
                                 const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::ProviderRefreshResult> {
  return refresh_with_context(target, sources, default_context(cancellation));
}

auto WasmSourceProvider::refresh_with_context(std::optional<std::string_view> target,
                                              const std::vector<KnownProviderSource>& sources,
                                              const ProviderOperationContext& context) const
    -> Result<source_contracts::ProviderRefreshResult> {
  // Points into the caller's vector, which has to stay unchanged while the refresh runs.
  std::vector<const KnownProviderSource*> selected;
  for (const auto& source : sources) {
    if (!target || source.source_id == *target) selected.push_back(&source);
    // A target stops at its first match, so a repeated id is refreshed once. Without a target
    // every source is taken.
    if (target && !selected.empty()) break;
  }
  // An empty list without a target is no error; it gives an empty result with provider coverage.
  if (target && selected.empty()) {
    return std::unexpected(SourceProviderError("source_not_found", "source was not found", false));
  }
  source_contracts::ProviderRefreshResult refreshed;
  std::vector<std::string> failed;
  for (const KnownProviderSource* source : selected) {
    // Cancelling drops the whole result, including snapshots already collected, while an ordinary
    // failure is recorded and the next source follows.
    if (context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
    // The lambda keeps the early returns of the ORVANE_TRY macros local to one source; otherwise
    // the first failure would end the refresh.
    auto snapshot = [&]() -> Result<ProviderSourceSnapshot> {
      ORVANE_TRY(plan, invoke(*source));
      ORVANE_TRY_VOID(protocol::check_refresh_plan(*source, *plan));
      return execute_plan(*plan, context);
    }();
    if (snapshot) {
      refreshed.snapshots.push_back(std::move(*snapshot));
      continue;
    }
    // Cancellation noticed inside the scan must not be listed as a failure of this source.
    if (snapshot.error().code() == "cancelled") return std::unexpected(std::move(snapshot.error()));
    failed.push_back(source->source_id);
    refreshed.errors.push_back(std::move(snapshot.error()).with_field(source->source_id));
  }
  // For sources a, b and c with b failing, a full refresh returns two snapshots, one error
  // carrying b's id, and provider coverage listing b. A targeted refresh lists its target in the
  // coverage even when that source failed, so the errors have to be read as well.
  if (target) {
    refreshed.coverage = {source_contracts::ProviderRefreshCoverage::Kind::Targeted, {std::string(*target)}};
  } else {
    refreshed.coverage = {source_contracts::ProviderRefreshCoverage::Kind::Provider, std::move(failed)};
  }
  return refreshed;
}

auto WasmSourceProvider::discover(const source_contracts::ProviderSourceDiscoveryRequest& request,
                                  const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::ProviderSourceDiscoveryResult> {
  return discover_with_context(request, default_context(cancellation));
}

auto WasmSourceProvider::discover_with_context(const source_contracts::ProviderSourceDiscoveryRequest& request,
                                               const ProviderOperationContext& context) const
    -> Result<source_contracts::ProviderSourceDiscoveryResult> {
  // Without a declared scope the extension is not called.
  if (source_->descriptor().discovery_scopes.empty()) {
    return std::unexpected(SourceProviderError("operation_not_supported", "source discovery is not supported", false));
  }
  ORVANE_TRY(text, protocol::write_input(source_contracts::to_json(request)));
  ORVANE_TRY(answer, called(source_->call("plan-discover", *text)));
  ORVANE_TRY(plans, protocol::read_access_plans(*answer));
  source_contracts::ProviderSourceDiscoveryResult discovered;
  // A plan that fails adds an error and the rest still run. Cancellation shows up only as an error
  // of `execute_plan`, and it discards what was found so far.
  for (const Plan& plan : *plans) {
    auto snapshot = execute_plan(plan, context);
    if (snapshot) {
      discovered.snapshots.push_back(std::move(*snapshot));
    } else if (snapshot.error().code() == "cancelled") {
      return std::unexpected(std::move(snapshot.error()));
    } else {
      discovered.errors.push_back(std::move(snapshot.error()));
    }
  }
  return discovered;
}

// --- carrying a plan out -------------------------------------------------------------------------

auto WasmSourceProvider::execute_plan(const Plan& plan, const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  // Applies to either backend, and comes before the plan's locator or key is put to use.
  ORVANE_TRY_VOID(protocol::validate_source_identity(plan));
  // Starts as a failure, so a backend name matching neither branch is returned as a contract
  // error.
  Result<ProviderSourceSnapshot> snapshot = std::unexpected(protocol::contract_error("unknown access backend"));
  if (plan.backend == "local") {
    // The grant is tested where the plan is carried out, so a plan that names a backend does not
    // by itself open it.
    if (!source_->file_access()) return std::unexpected(unavailable("File access is not granted"));
    if (!plan.root) return std::unexpected(protocol::contract_error("missing local root"));
    // The resolved root, not the plan's text, is compared with the grant and then scanned, so both
    // steps speak of the same folder.
    ORVANE_TRY(root, canonical_local_root(*plan.root));
    if (!source_->allows_local_root(*root)) {
      return std::unexpected(protocol::contract_error("local root is outside the file grant"));
    }
    // Both sides are resolved before they are compared, so two spellings of one folder agree.
    ORVANE_TRY(locator, canonical_local_root(plan.locator));
    if (*locator != *root) return std::unexpected(protocol::contract_error("local locator differs from root"));
    const ProjectScanRequest request{*root, plan.provider_key, plan.name, plan.metadata};
    ORVANE_TRY(scanned, scan_project(request, context.cancellation, context.progress, context.parallelism));
    snapshot = std::move(*scanned);
  } else if (plan.backend == "git") {
    if (!source_->git_access()) return std::unexpected(unavailable("Git access is not granted"));
    if (!plan.remote) return std::unexpected(protocol::contract_error("missing Git remote"));
    if (*plan.remote != plan.locator || !protocol::valid_remote(*plan.remote)) {
      return std::unexpected(protocol::contract_error("invalid Git remote"));
    }
    // The scan would start below the subpath while reads look members up from the repository's
    // top, so every member of such a source would later be missing.
    if (!plan.subpath.value_or("").empty()) {
      return std::unexpected(protocol::contract_error("Git subpath is not supported"));
    }
    // The subpath is passed as empty because any other value was refused above. A plan without a
    // reference follows "HEAD".
    snapshot = github_.snapshot_prepared(source_->descriptor().id, plan.provider_key, plan.name, *plan.remote,
                                         plan.reference.value_or("HEAD"), "", plan.provider_state, plan.metadata,
                                         context.cancellation, context.progress);
  }
  // The assignments below dereference the snapshot, so a failure has to leave here.
  if (!snapshot) return snapshot;
  // State and metadata come from the plan for both backends, replacing whatever the scan or the
  // Git side put there.
  snapshot->provider_state = plan.provider_state;
  snapshot->metadata = plan.metadata;
  return snapshot;
}

// --- reading -------------------------------------------------------------------------------------

auto WasmSourceProvider::read(const source_contracts::ProviderReadRequest& request,
                              const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<content_contracts::ContentBundle> {
  // Without a listing from the caller, the Git side gets a null pointer.
  return read_listed(request, cancellation, nullptr);
}

auto WasmSourceProvider::read_route(const source_contracts::ProviderReadRequest& request,
                                    const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ReadRoute> {
  // Decides which backend serves a read, for `read_listed` and `read_files` alike. The extension
  // proposes the backend, but the plan has to match the request and the grant has to allow it
  // before a route is returned.
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  ORVANE_TRY(text, protocol::write_input(source_contracts::to_json(request)));
  ORVANE_TRY(answer, called(source_->call("plan-read", *text)));
  ORVANE_TRY(plan, protocol::read_read_plan(*answer));
  // The plan is checked against the path worked out from the read token and the relative path, so
  // the extension's answer is not the only statement of what is read.
  ORVANE_TRY(content_path, read_token_content_path(request.read_token, request.relative_path));
  ORVANE_TRY_VOID(protocol::check_read_plan(request, *content_path, *plan));
  if (plan->backend == "local") {
    ORVANE_TRY(root, canonical_local_root(plan->locator));
    if (source_->allows_local_root(*root)) {
      // Read from the folder that was checked, not from the text it was named by.
      ReadRoute route{ReadRoute::Backend::Local, request};
      route.request.source.locator = root->native();
      return route;
    }
  } else if (plan->backend == "git" && source_->git_access()) {
    // A saved revision that is not a commit is refused before the Git side is involved.
    if (!protocol::is_commit_revision(request.source.revision)) return std::unexpected(stale_commit());
    return ReadRoute{ReadRoute::Backend::Git, request};
  }
  // Reached by a local root outside the grant, by a Git plan without Git access, and by an unknown
  // backend.
  return std::unexpected(unavailable("source access is not granted"));
}

auto WasmSourceProvider::read_listed(const source_contracts::ProviderReadRequest& request,
                                     const source_contracts::SourceCancellationToken& cancellation,
                                     const GitMemberListing* listed) const -> Result<content_contracts::ContentBundle> {
  ORVANE_TRY(route, read_route(request, cancellation));
  // Only the local branch needs the route's request, whose locator was replaced by the checked
  // folder. For Git the route holds an unchanged copy, so the original is used, and `listed`
  // matters only there.
  if (route->backend == ReadRoute::Backend::Local) return read_local_request(route->request, cancellation);
  auto bundle = github_.read(request, cancellation, listed);
  // Only the "network" code is replaced; other failures keep their own.
  if (!bundle && bundle.error().code() == "network") return std::unexpected(stale_commit());
  return bundle;
}

auto WasmSourceProvider::read_files(const source_contracts::ProviderReadRequest& request,
                                    const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<std::optional<content_contracts::FileContentBundle>> {
  // Takes the same route as `read_listed`, so both ways of reading obey the same grants. A
  // successful result always holds a bundle.
  ORVANE_TRY(route, read_route(request, cancellation));
  if (route->backend == ReadRoute::Backend::Local) {
    ORVANE_TRY(named, read_local_request_files(route->request, cancellation));
    return std::optional(std::move(*named));
  }
  auto named = github_.read_files(request, cancellation);
  // Must come before the general failure return, which would otherwise pass the "network" code on.
  if (!named && named.error().code() == "network") return std::unexpected(stale_commit());
  if (!named) return std::unexpected(std::move(named.error()));
  return std::optional(std::move(*named));
}

// --- management ----------------------------------------------------------------------------------

auto WasmSourceProvider::management_source(const KnownProviderSource& source) const -> Result<void> {
  // The gate of the management calls: the grant is tested first, so the extension is not asked for
  // a plan that could not be used.
  if (!source_->git_access()) return std::unexpected(unavailable("Git access is not granted"));
  ORVANE_TRY(plan, invoke(source));
  return protocol::check_management_plan(source, *plan);
}

auto WasmSourceProvider::member_versions(const KnownProviderSource& source,
                                         const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<std::optional<source_contracts::SourceMemberVersions>> {
  // The gate only says yes or no. The Git side then works from the saved source and not from the
  // plan.
  ORVANE_TRY_VOID(management_source(source));
  ORVANE_TRY(versions, github_.member_versions(source, cancellation));
  return std::optional(std::move(*versions));
}

auto WasmSourceProvider::prepare_directory(const KnownProviderSource& source,
                                           std::optional<std::string_view> member_relative_path,
                                           const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::PreparedSourceLocation> {
  // A refusal here ends the call before the Git side prepares anything.
  ORVANE_TRY_VOID(management_source(source));
  return github_.prepare_directory(source, member_relative_path, cancellation);
}

auto WasmSourceProvider::description_readme(const KnownProviderSource& source,
                                            const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<std::optional<std::string>> {
  ORVANE_TRY_VOID(management_source(source));
  return github_.description_readme(source, cancellation);
}

auto WasmSourceProvider::browser_address(const KnownProviderSource& source) const -> Result<std::string> {
  ORVANE_TRY_VOID(management_source(source));
  return github_.browser_address(source);
}

// Skips `management_source`, so letting go of a source depends neither on the Git grant nor on an
// answer from the extension.
auto WasmSourceProvider::release(const KnownProviderSource& source) const -> Result<void> {
  return github_.release(source);
}

}  // namespace orvane::source_providers
