/*
 * Runs git on one bare cache repository and turns its output into checked values. Opening either
 * refreshes the cache that is there or builds one in a stage folder and renames it into place, so
 * a failed first fetch leaves no cache at the final path. A fetch stores the wanted reference
 * under git_private_ref, and the reading methods then take a revision or object ids from the
 * cache. Their commands start from command() and go through run, which makes a SourceAccessError
 * of any failure. Only remote_unmoved asks the process directly, since there a failure just means
 * that a fetch is needed.
 */
#include "orvane/source-providers/git_repository.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "orvane/base/thread_start.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "git_text.hpp"
#include "stage_folder.hpp"

namespace orvane::source_providers {

namespace fs = std::filesystem;
using host_services::CancelFlag;
using host_services::HostProcess;
using host_services::HostProcessCommand;
using host_services::HostProcessOutput;

namespace {

// True for empty text as well, so both callers test the length first.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A commit id as git printed it, in lowercase.
std::expected<std::string, SourceAccessError> commit_id(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::unexpected(SourceAccessError::unsafe_content("commit id is not UTF-8"));
  std::string commit(base::trim_white_space(text));
  // A SHA-1 id has 40 digits. Longer ids pass too, as SHA-256 ones have 64; a shortened id does
  // not.
  if (commit.size() < 40 || !is_hex(commit)) {
    return std::unexpected(SourceAccessError::unsafe_content("Git returned an invalid commit id"));
  }
  std::transform(commit.begin(), commit.end(), commit.begin(),
                 [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
  return commit;
}

// A fixed set, where std::isspace would depend on the locale and is undefined for negative char
// values.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A backslash is refused anywhere in the path, not just at the start, since some systems read it
// as a separator.
bool escapes_source(std::string_view path) {
  return path.find('\\') != std::string_view::npos || path.starts_with('/') || base::has_parent_part(path);
}

// What "rev-parse <ref> <ref>^{commit}" printed: the ref's object and, when it reads as one, its
// commit. None when git failed or printed anything but two lines.
struct ObjectAndCommit {
  // The line as git printed it, not checked to be an id; it only serves to be compared with the
  // remote's answer.
  std::string object;
  std::optional<std::string> commit;
};

std::optional<ObjectAndCommit> object_and_commit(const std::expected<HostProcessOutput, host_services::ProcessError>& run) {
  if (!run || !run->success()) return std::nullopt;
  const std::string_view lines = detail::as_text(run->stdout);
  const std::size_t first = lines.find('\n');
  // The second line break must be the last byte: in "A\nB\n" it is at 3, and 3 + 1 is the size.
  // With a single line, "A\n", find gives npos, npos + 1 wraps to 0, and that is not the size
  // either.
  if (first == std::string_view::npos || !lines.ends_with('\n') || lines.find('\n', first + 1) + 1 != lines.size())
    return std::nullopt;
  auto commit = commit_id(lines.substr(first + 1));
  return ObjectAndCommit{std::string(lines.substr(0, first)),
                         commit ? std::optional<std::string>(std::move(*commit)) : std::nullopt};
}

// The folder that holds the repository, with "disabled-hooks" beside it, both created 0700.
std::expected<fs::path, SourceAccessError> prepare_cache_folders(const fs::path& repository) {
  const fs::path parent = repository.parent_path();
  // A path with a trailing slash has no file name, and its parent would be the repository folder
  // itself, so the hooks folder would land inside the cache.
  if (parent.empty() || !repository.has_filename()) {
    return std::unexpected(SourceAccessError::unsafe_content("Git cache has no parent directory"));
  }
  ORVANE_TRY_VOID(detail::create_private_directory(parent));
  const fs::path hooks = parent / git_hooks_folder;
  ORVANE_TRY_VOID(detail::create_private_directory(hooks));
  return hooks;
}

}  // namespace

// The start of each git command in this class. Settings given with -c win over those in
// configuration files, so neither the user's nor the repository's own configuration decides them.
// They are global options and must stand before the subcommand, which the callers append.
HostProcessCommand hardened_git(const fs::path& git, const fs::path& hooks) {
  HostProcessCommand command = host_services::git_command(git);
  // Nobody is there to answer a prompt, so git must fail rather than wait for one. The C locale
  // keeps its messages untranslated.
  command.env("GIT_TERMINAL_PROMPT", "0").env("GCM_INTERACTIVE", "Never").env("LC_ALL", "C");
  // core.hooksPath makes git look for hooks in the folder from prepare_cache_folders and not in
  // the repository's own or one the user configured.
  command.args({"-c", "core.hooksPath=" + hooks.string(), "-c", "submodule.recurse=false", "-c",
                "filter.lfs.smudge=", "-c", "filter.lfs.required=false"});
  return command;
}

std::expected<void, SourceAccessError> check_git_reference(std::string_view reference) {
  // Git would read a leading dash as an option. The view needs its explicit length of 6: made from
  // a plain C string, it would end at the NUL it starts with and match nothing. Refusing line
  // breaks also matters to read_blobs, which sends one name per line.
  if (reference.empty() || reference.front() == '-' ||
      reference.find_first_of(std::string_view("\0\t\n\f\r ", 6)) != std::string_view::npos) {
    return std::unexpected(SourceAccessError::unsafe_content("invalid Git reference"));
  }
  return {};
}

std::expected<void, SourceAccessError> validate_bare_cache(const fs::path& path) {
  auto status = detail::files().fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!status) return detail::io_failure(status.error());
  const auto refused = [] { return SourceAccessError::unsafe_content("Git cache is not a real bare repository"); };
  if (!S_ISDIR(status->st_mode)) return std::unexpected(refused());
  std::error_code error;
  // HEAD and objects at the top level mark a bare repository; a working copy has them below
  // ".git". Both calls answer false on an error, so a failed look-up is refused as well.
  if (!fs::is_regular_file(path / "HEAD", error) || !fs::is_directory(path / "objects", error)) {
    return std::unexpected(refused());
  }
  return {};
}

std::expected<void, SourceAccessError> ensure_success(std::string_view context, const HostProcessOutput& output) {
  if (output.success()) return {};
  // Git's messages can carry arbitrary bytes, such as file names, so they are made valid UTF-8
  // before they enter the error. Each unsuccessful exit is reported as a network error, for local
  // commands like rev-parse too.
  const std::string text = base::to_valid_utf8(detail::as_text(output.stderr));
  return std::unexpected(
      SourceAccessError::network(std::string(context) + ": " + std::string(base::trim_white_space(text))));
}

// Covers runs that gave no output at all. Cancellation is kept apart so that callers can tell a
// requested stop from a failure; other errors carry only their code.
SourceAccessError host_process_error(const host_services::ProcessError& error) {
  if (error.code() == host_services::process_codes::cancelled) return SourceAccessError::cancelled();
  return SourceAccessError::network(std::string(error.code()));
}

// Checks the folder without running git or asking the remote. The check comes first, so no hooks
// folder is created beside something that is not a cache.
std::expected<GitRepository, SourceAccessError> GitRepository::open_existing(HostProcess process, fs::path git,
                                                                             fs::path repository,
                                                                             std::chrono::nanoseconds timeout) {
  ORVANE_TRY_VOID(validate_bare_cache(repository));
  ORVANE_TRY(hooks, prepare_cache_folders(repository));
  return GitRepository(std::move(process), std::move(git), std::move(repository), std::move(*hooks), timeout);
}

std::expected<GitRepository, SourceAccessError> GitRepository::open_or_fetch_cancellable(
    HostProcess process, fs::path git, std::string_view remote, std::string_view reference, fs::path repository,
    CancelFlag cancel, std::chrono::nanoseconds timeout) {
  ORVANE_TRY_VOID(check_git_reference(reference));
  std::error_code exists_error;
  // exists follows links, so a link to a real cache takes this branch, where open_existing refuses
  // it.
  if (fs::exists(repository, exists_error)) {
    ORVANE_TRY(existing, open_existing(std::move(process), std::move(git), std::move(repository), timeout));
    ORVANE_TRY_VOID(existing->refresh_cancellable(remote, reference, std::move(cancel)));
    return std::move(*existing);
  }

  ORVANE_TRY(hooks, prepare_cache_folders(repository));
  ORVANE_TRY(stage, detail::create_stage_folder(repository.parent_path(), "repository-stage-"));
  const fs::path staged = stage->path() / "repository.git";
  // A handle on the staged path only. It gets copies of `process` and `git`, because the handle
  // returned at the end takes the originals together with the final path.
  GitRepository fresh(process, git, staged, *hooks, timeout);
  // This command cannot start from command(), whose -C would name a folder that is not there until
  // init has made it.
  ORVANE_TRY(initialized, fresh.run("initialize repository cache",
                                    hardened_git(git, *hooks).timeout(timeout).args({"init", "--bare", "--"}).arg(
                                        staged.string()),
                                    cancel));
  // The fetch must succeed before the rename, or a cache without the wanted reference would be
  // found and opened next time.
  ORVANE_TRY_VOID(fresh.refresh_cancellable(remote, reference, std::move(cancel)));
  ORVANE_TRY_VOID(validate_bare_cache(staged));
  // With no flags this is a plain rename, which fails on a folder that is not empty. If another
  // run has put its cache there meanwhile, that one stays and this call reports the error.
  if (auto moved = detail::files().renameat2(AT_FDCWD, staged, AT_FDCWD, repository, 0); !moved)
    return detail::io_failure(moved.error());
  // "git init" leaves the folder's mode to the umask, so it is narrowed to the owner explicitly.
  if (auto owner_only = detail::files().fchmodat(AT_FDCWD, repository, 0700, 0); !owner_only)
    return detail::io_failure(owner_only.error());
  return GitRepository(std::move(process), std::move(git), std::move(repository), std::move(*hooks), timeout);
}

// Saves the fetch when the remote still names the object the cache holds. The commit comes with
// the result only then, and only if git could peel the ref to one; otherwise it is empty and the
// caller has to resolve it.
std::expected<CheckedGitRepository, SourceAccessError> GitRepository::open_or_fetch_moved_cancellable(
    HostProcess process, fs::path git, std::string_view remote, std::string_view reference, fs::path repository,
    CancelFlag cancel, std::chrono::nanoseconds timeout, const CacheReader& while_asking) {
  ORVANE_TRY_VOID(check_git_reference(reference));
  std::error_code exists_error;
  if (fs::exists(repository, exists_error)) {
    // Everything is passed as a copy, as the fetch further down may still need the originals.
    ORVANE_TRY(existing, open_existing(process, git, repository, timeout));
    RemoteCheck check = existing->remote_unmoved(remote, reference, cancel, while_asking);
    // Anything short of a sure match goes on to the fetch. A remote that did not answer thus gets
    // a second try, whose error is the one reported.
    if (check.unmoved) return CheckedGitRepository{std::move(*existing), std::move(check.commit)};
  }
  ORVANE_TRY(fetched, open_or_fetch_cancellable(std::move(process), std::move(git), remote, reference,
                                                std::move(repository), std::move(cancel), timeout));
  return CheckedGitRepository{std::move(*fetched), std::nullopt};
}

// Asks the remote for the reference and uses the wait to parse the local ref and to run
// `while_asking` on the cache. Each unclear answer gives an empty result instead of an error, so
// the worst outcome of a doubt is a fetch that was not needed.
RemoteCheck GitRepository::remote_unmoved(std::string_view remote, std::string_view reference, CancelFlag cancel,
                                          const CacheReader& while_asking) const {
  const std::string ref(git_private_ref);
  // The object and its commit in one run; when git cannot peel it, the ref alone is asked after
  // the remote answered, and `resolve_commit` later reports the peeling's own error.
  std::optional<ObjectAndCommit> held;
  // The two side jobs work through repository objects built on a process_.scope() of their own,
  // while this thread uses process_ itself.
  const GitRepository parsing(process_.scope(), git_, repository_, hooks_, timeout_);
  const auto parse_ref = [&] {
    // Passes no cancel flag, so a cancelled caller still waits for this local run. `held` needs no
    // lock: it is read only after the thread that writes it has been joined.
    held = object_and_commit(parsing.process_.run(parsing.command().args({"rev-parse", ref, ref + "^{commit}"}), nullptr));
  };
  const GitRepository reading(process_.scope(), git_, repository_, hooks_, timeout_);
  const auto read_cache = [&] {
    if (while_asking) while_asking(reading);
  };
  // Both jobs refer to locals of this function, so no return may come between here and the two
  // joins below.
  auto parser = base::start_thread(parse_ref);
  auto reader = base::start_thread(read_cache);
  auto listed = process_.run(command().args({"ls-remote", "--"}).arg(std::string(remote)).arg(std::string(reference)),
                             std::move(cancel));
  // A thread that could not start does its work here.
  if (parser) parser->join();
  else parse_ref();
  // `while_asking`, when given, runs exactly once and to its end, even if the remote fails or the
  // caller cancels.
  if (reader) reader->join();
  else read_cache();
  // Looked at only now, after the joins, although the answer has been there since before them.
  if (!listed || !listed->success()) return {};
  // One line, "<object>\t<ref>\n": several refs may match a short name, and then only the
  // fetch knows which one it takes.
  const std::string_view text = detail::as_text(listed->stdout);
  const std::size_t tab = text.find('\t');
  const std::size_t end = text.find('\n');
  // Wants a tab and then a single line break that ends the text. A reference the remote does not
  // know prints nothing, has no tab and so counts as moved.
  if (tab == std::string_view::npos || end == std::string_view::npos || end + 1 != text.size() || tab > end) return {};
  const std::string_view object = text.substr(0, tab);
  if (object.size() < 40 || !is_hex(object)) return {};
  if (held) {
    // For an annotated tag both sides name the tag object, not the commit it points to, so the ids
    // are compared unpeeled and the commit is handed over separately.
    if (held->object != object) return {};
    return {true, std::move(held->commit)};
  }
  // `held` is empty when the combined run failed, for example because the ref does not lead to a
  // commit. The ref by itself may still be readable and match.
  auto alone = process_.run(command().args({"rev-parse", "--verify", "--quiet"}).arg(ref), nullptr);
  if (!alone || !alone->success()) return {};
  return {object == base::trim_white_space(detail::as_text(alone->stdout)), std::nullopt};
}

// Gives a fresh command each time, ready for the caller to append its subcommand; -C makes git
// work in the cache whatever the current folder is.
HostProcessCommand GitRepository::command() const {
  return hardened_git(git_, hooks_).timeout(timeout_).args({"-C", repository_.string()});
}

// Two kinds of failure end here: a run that gave no output, reported by its code, and an
// unsuccessful exit, reported as `context` with git's own message.
std::expected<HostProcessOutput, SourceAccessError> GitRepository::run(std::string_view context,
                                                                       const HostProcessCommand& command,
                                                                       CancelFlag cancel) const {
  ORVANE_TRY(output, base::failure_as(process_.run(command, std::move(cancel)), host_process_error));
  ORVANE_TRY_VOID(ensure_success(context, *output));
  return std::move(*output);
}

std::expected<void, SourceAccessError> GitRepository::refresh_cancellable(std::string_view remote,
                                                                          std::string_view reference,
                                                                          CancelFlag cancel) const {
  ORVANE_TRY_VOID(check_git_reference(reference));
  // Whatever the reference, its tip lands in the same ref: "main" gives "main:" followed by
  // git_private_ref. Each refresh therefore replaces what the previous one stored.
  const std::string refspec = std::string(reference) + ":" + std::string(git_private_ref);
  // --force lets the ref move to a commit that does not descend from the old one, as after a
  // rewritten branch. The "--" keeps a remote that starts with a dash from being read as an
  // option.
  ORVANE_TRY(fetched, run("refresh repository",
                          command()
                              .args({"fetch", "--force", "--depth=1", "--no-tags", "--no-recurse-submodules", "--"})
                              .arg(std::string(remote))
                              .arg(refspec),
                          std::move(cancel)));
  return {};
}

std::expected<std::string, SourceAccessError> GitRepository::resolve_commit(std::string_view reference) const {
  ORVANE_TRY_VOID(check_git_reference(reference));
  // "^{commit}" follows an annotated tag to its commit and fails for a ref that leads to a tree or
  // a blob, so success means a commit.
  ORVANE_TRY(output, run("resolve repository revision",
                         command().args({"rev-parse", "--verify"}).arg(std::string(reference) + "^{commit}"), nullptr));
  return commit_id(detail::as_text(output->stdout));
}

std::expected<std::vector<GitBlob>, SourceAccessError> GitRepository::read_tree(std::string_view revision,
                                                                                std::string_view subpath) const {
  // -z ends each record with a NUL and leaves paths unquoted, so names with line breaks or quotes
  // arrive whole. -l adds the size field that parse_blob looks for.
  HostProcessCommand listing = command().args({"ls-tree", "-rlz", "--full-tree"}).arg(std::string(revision));
  if (!subpath.empty()) listing.arg("--").arg(std::string(subpath));
  ORVANE_TRY(output, run("read repository tree", listing, nullptr));
  std::vector<GitBlob> blobs;
  const std::string_view text = detail::as_text(output->stdout);
  std::size_t start = 0;
  while (start < text.size()) {
    // A last record without its NUL is clamped to the end of the text and still parsed; empty
    // records are skipped.
    const std::size_t end = std::min(text.find('\0', start), text.size());
    if (end > start) {
      // One malformed record fails the whole listing, so callers do not work with a partial tree.
      ORVANE_TRY(blob, parse_blob(text.substr(start, end - start), subpath));
      blobs.push_back(std::move(*blob));
    }
    start = end + 1;
  }
  return blobs;
}

// Lists only the given paths. One that is absent from the revision gives no record and no error,
// so the caller has to compare the answer with what it asked for. With no paths at all git has no
// limit to apply and lists the whole tree.
std::expected<std::vector<GitBlob>, SourceAccessError> GitRepository::read_paths(std::string_view revision,
                                                                                 const std::vector<std::string>& paths,
                                                                                 CancelFlag cancel) const {
  ORVANE_TRY_VOID(check_git_reference(revision));
  // --literal-pathspecs is a global option and must precede ls-tree; with it, characters such as
  // "*" in a path stand for themselves.
  HostProcessCommand listing =
      command().args({"--literal-pathspecs", "ls-tree", "-rlz", "--full-tree"}).arg(std::string(revision)).arg("--");
  for (const auto& path : paths) listing.arg(path);
  ORVANE_TRY(output, run("read repository paths", listing, std::move(cancel)));
  std::vector<GitBlob> blobs;
  const std::string_view text = detail::as_text(output->stdout);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    if (end > start) {
      // The empty subpath keeps the paths relative to the top of the repository.
      ORVANE_TRY(blob, parse_blob(text.substr(start, end - start), ""));
      blobs.push_back(std::move(*blob));
    }
    start = end + 1;
  }
  return blobs;
}

// Reads a record such as "100644 blob <id>      12", a tab and "docs/a.md". The fields end at the
// first tab, and what follows it is the path, which may hold further tabs.
std::expected<GitBlob, SourceAccessError> GitRepository::parse_blob(std::string_view record, std::string_view subpath) {
  if (!base::is_valid_utf8(record)) {
    return std::unexpected(SourceAccessError::unsafe_content("repository path is not UTF-8"));
  }
  const std::size_t tab = record.find('\t');
  if (tab == std::string_view::npos) {
    return std::unexpected(SourceAccessError::unsafe_content("repository tree entry is incomplete"));
  }
  const std::string_view metadata = record.substr(0, tab);
  const std::string_view path = record.substr(tab + 1);

  std::vector<std::string_view> fields;
  std::size_t at = 0;
  // Git pads the size with blanks to line up its columns, so a run of blanks counts as one
  // separator.
  while (at < metadata.size()) {
    while (at < metadata.size() && is_ascii_space(metadata[at])) ++at;
    const std::size_t begin = at;
    while (at < metadata.size() && !is_ascii_space(metadata[at])) ++at;
    if (at > begin) fields.push_back(metadata.substr(begin, at - begin));
  }
  // Mode, type and object are required. The size may be absent, and then blob.size stays empty.
  if (fields.size() < 3 || fields.size() > 4) {
    return std::unexpected(
        SourceAccessError::unsafe_content("repository tree entry is incomplete: " + std::string(path)));
  }
  if (escapes_source(path)) return std::unexpected(SourceAccessError::unsafe_content("repository path escapes source"));

  std::string_view relative = path;
  if (!subpath.empty()) {
    // With the subpath "skills/a", the entry "skills/a" itself gets an empty path and
    // "skills/a/x.md" becomes "x.md". "skills/ab" is refused, because the character after the
    // subpath must be a slash.
    if (path == subpath) {
      relative = {};
    } else if (path.size() > subpath.size() && path.starts_with(subpath) && path[subpath.size()] == '/') {
      relative = path.substr(subpath.size() + 1);
    } else {
      return std::unexpected(SourceAccessError::unsafe_content("repository path escapes subpath"));
    }
  }

  GitBlob blob;
  if (fields.size() == 4) blob.size = detail::parse_git_decimal(fields[3]);
  blob.path = std::string(relative);
  blob.object = std::string(fields[2]);
  blob.kind = std::string(fields[0]) + " " + std::string(fields[1]);
  blob.executable = fields[0] == "100755";
  // Links have the mode 120000 and submodules 160000 with the type "commit", so neither is
  // regular. They stay in the list with their `kind`, and it is for the caller to refuse them.
  blob.regular = (fields[0] == "100644" || fields[0] == "100755") && fields[1] == "blob";
  return blob;
}

// Starts one git process per call; read_blobs serves many objects with a single one.
std::expected<std::vector<std::uint8_t>, SourceAccessError> GitRepository::read_blob(std::string_view object) const {
  ORVANE_TRY(output,
             run("read repository blob", command().args({"cat-file", "blob"}).arg(std::string(object)), nullptr));
  return std::move(output->stdout);
}

// Returns the contents in the order of `objects`, with one entry per request even for an object
// named twice. A single missing or malformed answer fails the whole call, so position i can be
// relied on to belong to objects[i].
std::expected<std::vector<std::vector<std::uint8_t>>, SourceAccessError> GitRepository::read_blobs(
    const std::vector<std::string>& objects, std::uint64_t size_hint) const {
  std::vector<std::vector<std::uint8_t>> contents;
  if (objects.empty()) return contents;
  std::string input;
  for (const std::string& object : objects) {
    // A line break inside a name would add a request of its own and shift all later answers; this
    // check refuses it.
    ORVANE_TRY_VOID(check_git_reference(object));
    input += object + '\n';
  }
  // Each entry adds its header line and a line break to the bytes.
  const std::uint64_t headers = 128 * static_cast<std::uint64_t>(objects.size());
  // The sum is tested before it is made, so a huge hint gives UINT64_MAX instead of wrapping to a
  // small cap. The hint can only raise the limit: two objects and a hint of 1000 give 1256, and
  // the default applies if it is larger.
  const std::uint64_t cap = std::max<std::uint64_t>(
      size_hint > UINT64_MAX - headers ? UINT64_MAX : size_hint + headers, HostProcessCommand::default_output_limit);
  ORVANE_TRY(output, run("read repository blob",
                         command().args({"cat-file", "--batch"}).stdin_bytes(input).output_limit(cap), nullptr));
  const std::vector<std::uint8_t>& text = output->stdout;
  const auto refused = [] { return std::unexpected(SourceAccessError::unsafe_content("Git blob batch is incomplete")); };
  std::size_t at = 0;
  contents.reserve(objects.size());
  for (const std::string& object : objects) {
    // `at` is the offset where the next header starts, just past the line break that closed the
    // previous content.
    const auto line_end = std::find(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), '\n');
    if (line_end == text.end()) return refused();
    const std::string_view header(reinterpret_cast<const char*>(text.data()) + at,
                                  static_cast<std::size_t>(line_end - text.begin()) - at);
    // "<object> blob <size>"; a missing object reads "<object> missing".
    const std::size_t first = header.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : header.find(' ', first + 1);
    // The header must repeat the name exactly as asked. Git answers with the full id, so a
    // shortened id or a ref name is refused here. A "missing" line has only one space, leaves
    // `second` at npos and is refused as well.
    if (second == std::string_view::npos || header.substr(0, first) != object ||
        header.substr(first + 1, second - first - 1) != "blob")
      return refused();
    const auto size = detail::parse_git_decimal(header.substr(second + 1));
    const std::size_t start = static_cast<std::size_t>(line_end - text.begin()) + 1;
    // The content and its closing line break must both be there: with start 50 and size 10, the
    // text needs at least 61 bytes and the break is at 60. Subtracting first avoids an overflow
    // with a huge size, and the order of the tests keeps the index in range.
    if (!size || text.size() - start <= *size || text[start + *size] != '\n') return refused();
    contents.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(start),
                          text.begin() + static_cast<std::ptrdiff_t>(start + *size));
    at = start + *size + 1;
  }
  // Bytes left over mean that the output and the requests are out of step, so nothing that was
  // read is used.
  if (at != text.size()) return refused();
  return contents;
}

}  // namespace orvane::source_providers
