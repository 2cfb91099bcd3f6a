/*
 * Finds a usable git on the machine and remembers the answer. An ordered list of candidate paths
 * is tried one by one with "--version", and the first whose output reads as a git version wins; if
 * none does, the first failure noted becomes the message. The factory functions differ in when
 * that detection runs: before they return, on a background thread, or at the first status call.
 * Status and recheck pass through settle first, which waits for a background detection, and the
 * mutex guards the remembered status and the poisoned flag.
 */
#include "orvane/host-services/system_git.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/process_text.hpp"

namespace orvane::host_services {

namespace fs = std::filesystem;
using git_contracts::GitPrerequisiteIssue;
using git_contracts::SystemGitReady;
using git_contracts::SystemGitStatus;

namespace {

// Candidates run one after another, each with this allowance, so four that hang can hold a
// detection for about 12 seconds.
constexpr std::chrono::seconds version_timeout{3};
constexpr std::uint64_t version_output_limit = 8192;
constexpr std::size_t note_characters = 512;

// The first occurrence stays in place, because the order of the list is the order of preference.
// Paths are compared as written, without asking the file system, so a link and its target both
// remain.
void deduplicate(std::vector<fs::path>& paths) {
  std::vector<fs::path> unique;
  for (fs::path& path : paths)
    if (std::find(unique.begin(), unique.end(), path) == unique.end()) unique.push_back(std::move(path));
  paths = std::move(unique);
}

// Symbolic links are followed, and a missing or unreadable path answers false instead of throwing.
bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty pieces are kept: "a::b" gives three parts and an empty text gives one empty part. The
// parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool valid_version_number(std::string_view number) {
  std::vector<std::string_view> parts = split(number, '.');
  if (parts.size() < 3 || !all_digits(parts[0]) || !all_digits(parts[1]) || !all_digits(parts[2])) return false;
  std::span<const std::string_view> rest(parts.begin() + 3, parts.end());
  if (rest.empty()) return true;
  if (rest.size() == 1 && rest[0].starts_with("rc")) return all_digits(rest[0].substr(2));
  if (rest.size() == 2 && rest[0] == "windows") return all_digits(rest[1]);
  return rest.size() == 1 && rest[0] == "GIT";
}

// The prefix is 11 characters, so 12 is the least that also has room for the closing bracket. For
// "(Apple Git-143)" the inside is 15 - 11 - 1 = 3 characters, "143"; empty brackets fail because
// an empty run is not all digits.
bool valid_version_suffix(std::string_view suffix) {
  if (suffix.empty()) return true;
  constexpr std::string_view prefix = "(Apple Git-";
  if (suffix.size() < 12 || !suffix.starts_with(prefix) || !suffix.ends_with(")")) return false;
  std::string_view inside = suffix.substr(prefix.size(), suffix.size() - prefix.size() - 1);
  std::vector<std::string_view> runs = split(inside, '.');
  return std::all_of(runs.begin(), runs.end(), all_digits);
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::expected<system_git::ProcessOutput, ProcessError> system_git::HostProcessRunner::run(
    const fs::path& program, const std::vector<std::string>& args, std::chrono::nanoseconds timeout) {
  HostProcessCommand command = git_command(program);
  command.args(args).timeout(timeout).output_limit(version_output_limit);
  return process_.run(command);
}

std::vector<fs::path> system_candidates(std::string_view path_variable, const fs::path& home) {
  std::vector<fs::path> candidates;
  if (!path_variable.empty()) {
    for (std::string_view entry : split(path_variable, ':')) {
      fs::path directory(entry);
      // Empty and relative entries are dropped here, so the result never depends on the current
      // directory.
      if (directory.is_absolute()) candidates.push_back(directory / "git");
    }
  }
  // The fixed places come after the search path, so a git found through the path variable is
  // preferred. A place named by both keeps its earlier position.
  candidates.emplace_back("/usr/bin/git");
  candidates.emplace_back("/usr/local/bin/git");
  // An unset home arrives as an empty path, which is not absolute, and so adds nothing.
  if (home.is_absolute()) candidates.push_back(home / ".local/bin/git");
  candidates.emplace_back("/home/linuxbrew/.linuxbrew/bin/git");
  deduplicate(candidates);
  return candidates;
}

std::vector<fs::path> environment_candidates() {
  return system_candidates(environment_value("PATH"), fs::path(environment_value("HOME")));
}

bool is_valid_git_version(std::string_view text) {
  if (text.size() > 256) return false;
  // Refusing line breaks means that output of more than one line cannot pass as a version.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\t' || c == '\n' || c == '\r') return false;
  constexpr std::string_view prefix = "git version ";
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  // The first space parts number from suffix: "2.39.2 (Apple Git-143)" gives "2.39.2" and "(Apple
  // Git-143)". Without a space the whole rest is the number.
  std::size_t space = rest.find(' ');
  std::string_view number = rest.substr(0, space);
  std::string_view suffix = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return valid_version_number(number) && valid_version_suffix(suffix);
}

SystemGit::SystemGit(std::shared_ptr<system_git::ProcessRunner> runner, CandidateSource source)
    : runner_(std::move(runner)), source_(std::move(source)),
      remembered_(GitPrerequisiteIssue{"git_unavailable", "Git was not found on this system"}) {}

std::shared_ptr<SystemGit> SystemGit::with_process(HostProcess process) {
  return with_runner(std::make_shared<system_git::HostProcessRunner>(std::move(process)), environment_candidates);
}

std::shared_ptr<SystemGit> SystemGit::with_runner(std::shared_ptr<system_git::ProcessRunner> runner,
                                                  CandidateSource candidates) {
  auto git = std::make_shared<SystemGit>(std::move(runner), std::move(candidates));
  git->candidates_ = git->source_();
  deduplicate(git->candidates_);
  // Detection runs on the calling thread, so the caller waits for it and receives an object whose
  // status is already known.
  git->remember(git->detect(git->candidates_));
  return git;
}

std::shared_ptr<SystemGit> SystemGit::detecting_with_process(HostProcess process) {
  auto git = std::make_shared<SystemGit>(std::make_shared<system_git::HostProcessRunner>(std::move(process)),
                                         environment_candidates);
  git->candidates_ = git->source_();
  deduplicate(git->candidates_);
  try {
    // The raw pointer is enough because the destructor joins this thread before any member goes
    // away. The candidate list is complete before the thread starts and is not changed afterwards,
    // so it is read without the lock.
    git->first_detection_ = std::thread([raw = git.get()] {
      ::pthread_setname_np(::pthread_self(), "git-detect");
      // An exception leaving a thread's function would end the whole program, so it is turned into
      // the poisoned flag.
      try {
        raw->remember(raw->detect(raw->candidates_));
      } catch (...) {
        std::lock_guard lock(raw->mutex_);
        raw->poisoned_ = true;  // status then answers that the git state is unavailable
      }
    });
  } catch (const std::system_error&) {
    git->remember(git->detect(git->candidates_));  // no thread to spare: detect here, as with_process does
  }
  return git;
}

std::shared_ptr<SystemGit> SystemGit::detecting_on_first_use(HostProcess process) {
  auto git = std::make_shared<SystemGit>(std::make_shared<system_git::HostProcessRunner>(std::move(process)),
                                         environment_candidates);
  git->candidates_ = git->source_();
  deduplicate(git->candidates_);
  // Only the candidate list is fixed now; no git is run until status is asked.
  git->detect_on_first_use_ = true;
  return git;
}

// A thread still joinable at destruction would terminate the program, so it is joined here.
// Passing false keeps an object that was never asked from running git just to be destroyed.
SystemGit::~SystemGit() { settle(false); }

void SystemGit::settle(bool detect) {
  // Callers arriving together wait until the first one is through. If detection throws, the once
  // flag stays unset and the next call tries again. After a call with false has completed, the
  // deferred detection no longer runs, which suits recheck since it detects for itself.
  std::call_once(settled_, [this, detect] {
    if (first_detection_.joinable()) first_detection_.join();
    if (detect_on_first_use_ && detect) remember(this->detect(candidates_));
  });
}

SystemGitStatus SystemGit::detect(const std::vector<fs::path>& candidates) const {
  std::optional<std::string> first_note;
  // Only the first reason is kept: if one candidate times out and a later one prints nonsense, the
  // message is the error code of the timeout.
  auto note = [&](std::string text) {
    if (!first_note && !text.empty()) first_note = std::move(text);
  };
  for (const fs::path& candidate : candidates) {
    if (!candidate.is_absolute() || !names_regular_file(candidate)) continue;
    std::error_code error;
    // The resolved path is what gets run and remembered, not the link; when it cannot be resolved,
    // the candidate is used as it stands.
    fs::path canonical = fs::canonical(candidate, error);
    if (error) canonical = candidate;
    std::expected<system_git::ProcessOutput, ProcessError> output =
        runner_->run(canonical, {"--version"}, version_timeout);
    if (!output) {
      note(std::string(output.error().code()));
      continue;
    }
    if (!output->success()) {
      note(output_excerpt(output->stderr, note_characters));
      continue;
    }
    // Git ends its answer with a line feed, which the version check would refuse, so the text is
    // trimmed first.
    std::string version(trim_whitespace(lossy_utf8(output->stdout)));
    if (is_valid_git_version(version)) return SystemGitReady{canonical, version};
    note("Git returned an invalid version");
  }
  return GitPrerequisiteIssue{"git_unavailable", first_note.value_or("Git was not found on this system")};
}

void SystemGit::remember(const SystemGitStatus& status) {
  std::lock_guard lock(mutex_);
  // Poisoning is lasting: later results are dropped and status goes on answering that the check
  // failed.
  if (poisoned_) return;
  try {
    // A copy that throws could leave the remembered value half replaced, so it is marked as
    // unusable.
    remembered_ = status;
  } catch (...) {
    poisoned_ = true;
  }
}

SystemGitStatus SystemGit::status() {
  const GitPrerequisiteIssue check_failed{"git_check_failed", "System Git state is unavailable"};
  try {
    settle(true);
    std::lock_guard lock(mutex_);
    if (poisoned_) return check_failed;
    // The file is looked at again on each call, as git may be removed after detection. The
    // remembered status is left alone, so the same git is reported ready again if its file
    // returns.
    if (const SystemGitReady* ready = git_contracts::ready_git(remembered_); ready && !names_regular_file(ready->path))
      return GitPrerequisiteIssue{"git_unavailable", "The detected Git executable is no longer available"};
    return remembered_;
  } catch (...) {
    return check_failed;
  }
}

SystemGitStatus SystemGit::recheck() {
  settle(false);
  std::vector<fs::path> candidates = source_();
  // Fresh candidates go before those found at construction, so a changed search path takes effect
  // while the earlier places are still tried.
  candidates.insert(candidates.end(), candidates_.begin(), candidates_.end());
  deduplicate(candidates);
  SystemGitStatus status = detect(candidates);
  remember(status);
  return status;
}

}  // namespace orvane::host_services
