// The controlled git command of the sync repository, and how its runs become store errors.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <string_view>

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"

#ifndef ORVANE_SNAPSHOT_COMMITTER_EMAIL
// Builds the git commands the store runs and turns their results into store errors. A free
// function lays down fixed options and a cleaned environment, the store adds its committer
// identity and the arguments, and the run wrappers hand the finished command to the process runner
// with the store's cancel flag. The questions about references and commits are built on these.
// Commits once confirmed go into a set that validate_commit and resolve_commit share under one
// mutex.
#define ORVANE_SNAPSHOT_COMMITTER_EMAIL "account-sync@orvane.invalid"
#endif

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using GitKind = SnapshotGitError::Kind;

std::string sync_ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

std::string_view snapshot_committer_email() { return ORVANE_SNAPSHOT_COMMITTER_EMAIL; }

// The isolation folder must already hold the file "config" and the empty folder "empty", both of
// which GitSnapshotStore::open makes before it builds a store.
HostProcessCommand controlled_command(const fs::path& program, const fs::path& git_directory,
                                      const fs::path& isolation_directory) {
  HostProcessCommand command(program);
  // Settings given with -c outrank the repository's own config file. The last -c of the list is
  // completed by the core.hooksPath argument after it, so nothing may come between the two; git
  // then looks for hooks in an empty folder.
  command.arg(path_option("--git-dir=", git_directory))
      .args({"-c", "core.bare=true", "-c", "core.fsmonitor=false", "-c", "gc.auto=0", "-c", "maintenance.auto=false",
             "-c", "commit.gpgSign=false", "-c", "core.fsync=objects,reference", "-c", "core.fsyncMethod=batch", "-c"})
      .arg(path_option("core.hooksPath=", isolation_directory / "empty"));
  // Two minutes and 288 MiB of output (288 * 1,048,576) bound a local command; network commands
  // replace both limits.
  command.current_dir(isolation_directory)
      .timeout(std::chrono::seconds(120))
      .output_limit(301'989'888);
  // Every inherited GIT_ variable, whatever its case, is removed; the four set below replace
  // the removal of their own name.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view name = text.substr(0, text.find('='));
    std::string upper = sync_ascii_upper(base::to_valid_utf8(name));
    // The test runs on the upper-case copy but the removal takes the inherited spelling:
    // Git_Dir=/x is recognised as GIT_DIR and removed as Git_Dir.
    if (upper.starts_with("GIT_")) command.env_remove(std::string(name));
  }
  // System settings are off and the global file is the one in the isolation folder, so the user's
  // git settings stay out. Replacement objects are ignored, so an id stands for the object itself,
  // and LC_ALL=C keeps git's messages untranslated.
  command.env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", (isolation_directory / "config").string())
      .env("GIT_NO_REPLACE_OBJECTS", "1")
      .env("GIT_TERMINAL_PROMPT", "0")
      .env("HOME", isolation_directory.string())
      .env("XDG_CONFIG_HOME", isolation_directory.string())
      .env("LC_ALL", "C");
  return command;
}

std::string path_option(std::string_view prefix, const fs::path& path) { return std::string(prefix) + path.string(); }

// The closing newline is required and cut off before parsing, so empty or cut-short output is
// refused here.
std::expected<SnapshotGitRevision, SnapshotGitError> read_revision(std::span<const std::uint8_t> output) {
  std::string_view text(reinterpret_cast<const char*>(output.data()), output.size());
  if (text.empty() || text.back() != '\n' || !base::is_valid_utf8(text)) return std::unexpected(GitKind::RevisionInvalid);
  return SnapshotGitRevision::parse(text.substr(0, text.size() - 1));
}

// Both dates are pinned to one second after the epoch in UTC, so the same tree, parents, message
// and committer give the same commit id whenever the commit is made.
HostProcessCommand GitSnapshotStore::command() const {
  HostProcessCommand command = controlled_command(git_.path, repository_, isolation_.path());
  command.env("GIT_AUTHOR_NAME", committer_.name)
      .env("GIT_AUTHOR_EMAIL", committer_.email)
      .env("GIT_COMMITTER_NAME", committer_.name)
      .env("GIT_COMMITTER_EMAIL", committer_.email)
      .env("GIT_AUTHOR_DATE", "@1 +0000")
      .env("GIT_COMMITTER_DATE", "@1 +0000");
  return command;
}

HostProcessCommand GitSnapshotStore::arguments(std::initializer_list<std::string_view> values) const {
  HostProcessCommand command = this->command();
  command.args(values);
  return command;
}

namespace {

// A non-zero exit status is no failure here: the output is handed on with its status, and the
// caller must look at it.
std::expected<HostProcessOutput, SnapshotGitError> git_run_result(std::expected<HostProcessOutput, ProcessError> output) {
  if (output) return std::move(*output);
  std::string_view code = output.error().code();
  if (code == process_codes::output_too_large) return std::unexpected(GitKind::ResourceLimit);
  if (code == process_codes::cancelled) return std::unexpected(GitKind::Cancelled);
  return std::unexpected(GitKind::Unavailable);
}

}  // namespace

std::expected<HostProcessOutput, SnapshotGitError> GitSnapshotStore::run(const HostProcessCommand& command) const {
  return git_run_result(process_.run(command, cancel_));
}

std::expected<HostProcessOutput, SnapshotGitError> GitSnapshotStore::run_observing_stderr(
    const HostProcessCommand& command, const StderrObserver& observer) const {
  return git_run_result(process_.run_streaming_stderr(command, cancel_, observer));
}

std::expected<HostProcessOutput, SnapshotGitError> GitSnapshotStore::run_passing_stdout(
    const HostProcessCommand& command, const StdoutObserver& observer) const {
  return git_run_result(process_.run_passing_stdout(command, cancel_, observer));
}

std::expected<std::vector<std::uint8_t>, SnapshotGitError> GitSnapshotStore::success(
    const HostProcessCommand& command) const {
  ORVANE_TRY(output, run(command));
  if (output->status != 0) return std::unexpected(GitKind::Unavailable);
  return std::move(output->stdout);
}

// Answers the revision, none when the reference does not exist, or an error when it is symbolic or
// the listing is malformed.
std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> GitSnapshotStore::direct_reference(
    std::string_view name) const {
  // One listing says whether the reference exists, whether it is symbolic and what it names.
  ORVANE_TRY(output, run(arguments({"for-each-ref", "--format=%(refname)%00%(symref)%00%(objectname)", name})));
  if (output->status != 0) return std::unexpected(GitKind::RepositoryInvalid);
  std::string_view rest(reinterpret_cast<const char*>(output->stdout.data()), output->stdout.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::unexpected(GitKind::RepositoryInvalid);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t first = line.find('\0');
    const std::size_t second = first == std::string_view::npos ? first : line.find('\0', first + 1);
    if (second == std::string_view::npos) return std::unexpected(GitKind::RepositoryInvalid);
    // The listing also holds references below the name, as "name/..."; only the name itself counts.
    if (line.substr(0, first) != name) continue;
    // An empty symref field leaves the two NUL bytes side by side; a gap between them means the
    // reference is symbolic, which is refused.
    if (second != first + 1) return std::unexpected(GitKind::RepositoryInvalid);
    const std::string_view id = line.substr(second + 1);
    if (!base::is_valid_utf8(id)) return std::unexpected(GitKind::RevisionInvalid);
    ORVANE_TRY(revision, SnapshotGitRevision::parse(id));
    return std::optional(std::move(*revision));
  }
  // git leaves a symbolic reference to nothing out of its listing; its file is still there.
  auto info = file_system().fstatat(AT_FDCWD, repository_ / std::string(name), AT_SYMLINK_NOFOLLOW);
  if (info || info.error().value() != ENOENT) return std::unexpected(GitKind::RepositoryInvalid);
  return std::nullopt;
}

std::expected<void, SnapshotGitError> GitSnapshotStore::validate_commit(const SnapshotGitRevision& revision) const {
  ORVANE_TRY_VOID(validate_repository());
  {
    std::lock_guard lock(commits_mutex_);
    if (known_commits_.contains(revision)) return {};
  }
  ORVANE_TRY(output, run(arguments({"cat-file", "-t", revision.text()})));
  std::string_view text(reinterpret_cast<const char*>(output->stdout.data()), output->stdout.size());
  if (output->status != 0 || text != "commit\n") return std::unexpected(GitKind::RevisionInvalid);
  // The mutex is free while git runs, so two threads may ask about the same commit; the second
  // insert changes nothing.
  std::lock_guard lock(commits_mutex_);
  known_commits_.insert(revision);
  return {};
}

std::expected<SnapshotGitRevision, SnapshotGitError> GitSnapshotStore::resolve_commit(std::string_view reference) const {
  // The ^{commit} suffix peels an annotated tag to its commit and fails for other objects, so the
  // result can enter the known set without a further type check.
  ORVANE_TRY(resolved, run(arguments({"rev-parse", "--verify", std::string(reference) + "^{commit}"})));
  if (!resolved->success()) return std::unexpected(GitKind::Unavailable);
  ORVANE_TRY(revision, read_revision(resolved->stdout));
  std::lock_guard lock(commits_mutex_);
  known_commits_.insert(*revision);
  return std::move(*revision);
}

}  // namespace orvane::host_services
