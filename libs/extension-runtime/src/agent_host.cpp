/*
 * Answers what an extension asks of its host: the kind of a path, file contents, directory names,
 * text rows from a SQLite database and where a command-line program lies. A HostState is fixed at
 * construction to one operation and one permission set, and the requests that touch the disk check
 * these before anything else. File, listing and query requests then pass the path through
 * validate_scoped_path, which resolves links and compares the result with the roots built by
 * ReadRoots. The resolved path it returns, not the guest's text, is what gets opened. Size, row
 * and time limits bound what comes back.
 */
#include "orvane/extension-runtime/agent_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/base/resolved_path.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using extension_sdk::PathKind;

constexpr std::string_view permission_denied = "permission_denied";
constexpr std::string_view unreadable = "unreadable";
constexpr std::string_view incompatible = "incompatible";

// A refusal carries a fixed code such as "path_outside_grant", while os_error carries the system's
// text for an errno value, so callers can receive either form as the error string.
std::unexpected<std::string> refuse(std::string_view code) { return std::unexpected(std::string(code)); }
std::unexpected<std::string> os_error(int error) { return std::unexpected(std::string(std::strerror(error))); }

// A path is resolved in three calls however deep it is; only a failure asks canonical, for its cause.
std::expected<fs::path, extension_sdk::HostError> resolve_links(const fs::path& path) {
  if (auto resolved = base::resolved_path(*base::real_file_system(), path)) return std::move(*resolved);
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::unexpected(base::caused_by(extension_sdk::HostError(error.message()), error));
  return resolved;
}

// Normalising first makes spelling irrelevant: "/home/./a/" gives "/", "home", "a". The trailing
// separator yields an empty last component, which is dropped so that it can't break a comparison.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& component : path.lexically_normal()) {
    if (!component.empty()) out.push_back(component);
  }
  return out;
}

// Links are followed, so a link to a folder counts as Directory. A FIFO, socket or device is
// reported as Missing, just like a path that can't be examined.
PathKind kind_of(const fs::path& path) {
  auto status = base::real_file_system()->fstatat(AT_FDCWD, path, 0);
  if (!status) return PathKind::Missing;
  if (S_ISDIR(status->st_mode)) return PathKind::Directory;
  if (S_ISREG(status->st_mode)) return PathKind::File;
  return PathKind::Missing;
}

std::string_view without_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  std::uint32_t code_point = 0;
  // The index `at` moves only after a code point has proved to be white space. For two spaces
  // before "select", it becomes 1, then 2, and stays at 2 when "s" ends the loop.
  for (std::size_t next = 0; base::next_code_point(text, next, code_point) && base::is_white_space(code_point);) {
    at = next;
  }
  return text.substr(at);
}

// A textual gate run before SQLite sees the query. A semicolon is refused wherever it stands, even
// inside a string literal, and the keyword must be followed by a space: "SELECT a" passes, while
// "select" followed by a newline, or a query starting with "with", does not.
bool is_plain_select(std::string_view query, std::size_t max_bytes) {
  if (query.empty() || query.size() > max_bytes || query.find(';') != std::string_view::npos) return false;
  const std::string_view start = without_leading_white_space(query);
  constexpr std::string_view keyword = "select ";
  if (start.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    char c = start[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

// SQLite calls this while a statement runs, and a nonzero answer interrupts it. The step then
// fails, so query_sqlite reports a timeout as "incompatible".
int stop_after_deadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

}  // namespace

// Compares whole components, so "/home/ab" is not within "/home/a", though the text is a prefix; a
// root is within itself. No links are resolved here, so callers must pass a resolved path.
bool path_is_within(const fs::path& path, const fs::path& root) {
  const auto path_parts = components(path);
  const auto root_parts = components(root);
  // Needed before std::equal, which reads as many components from the path as the root has and
  // would run past the end of a shorter path.
  if (root_parts.size() > path_parts.size()) return false;
  return std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

// A home that can't be resolved is kept as given, so building the roots doesn't fail;
// validate_scoped_path resolves the home again and refuses there instead.
fs::path ReadRoots::canonical_home(const fs::path& home) { return resolve_links(home).value_or(home); }

ReadRoots ReadRoots::make(const fs::path& home, const std::vector<std::string>& file_source_roots,
                          const std::vector<std::string>& history_file_roots,
                          const std::vector<std::string>& history_sqlite_roots) {
  return joined_onto(canonical_home(home), file_source_roots, history_file_roots, history_sqlite_roots);
}

// Takes the base as it is, so it should already be canonical: validate_scoped_path compares these
// roots with resolved paths, and a base reached through a link would match nothing below it.
ReadRoots ReadRoots::joined_onto(const fs::path& base, const std::vector<std::string>& file_source_roots,
                                 const std::vector<std::string>& history_file_roots,
                                 const std::vector<std::string>& history_sqlite_roots) {
  auto joined = [&](const std::vector<std::string>& relative) {
    std::vector<fs::path> out;
    for (const auto& root : relative) out.push_back(base / root);
    return out;
  };
  ReadRoots roots;
  roots.file_source_roots = joined(file_source_roots);
  roots.history_file_roots = joined(history_file_roots);
  roots.history_sqlite_roots = joined(history_sqlite_roots);
  roots.history_roots = roots.history_file_roots;
  roots.history_roots.insert(roots.history_roots.end(), roots.history_sqlite_roots.begin(),
                             roots.history_sqlite_roots.end());
  roots.home_roots = {base};
  return roots;
}

HostState::HostState(fs::path home, std::vector<fs::path> extra_skill_roots, ReadRoots roots, std::string operation,
                     PermissionSet permissions, bool built_in, HostLimits limits)
    : home_(std::move(home)),
      extra_skill_roots_(std::move(extra_skill_roots)),
      roots_(std::move(roots)),
      operation_(std::move(operation)),
      permissions_(std::move(permissions)),
      built_in_(built_in),
      limits_(limits) {}

bool HostState::file_read_allowed() const {
  if (operation_ == "locate-history") return granted(Permission::HistoryFiles);
  if (operation_ == "skill-sources" || operation_ == "subagent-plan") return granted(Permission::FileSources);
  return false;
}

// With neither history permission this would still return the file roots, so path_kind calls it
// only once one of them is known to be granted.
const std::vector<fs::path>& HostState::history_roots_by_permission() const {
  if (granted(Permission::HistorySqlite)) {
    return granted(Permission::HistoryFiles) ? roots_.history_roots : roots_.history_sqlite_roots;
  }
  return roots_.history_file_roots;
}

std::expected<fs::path, extension_sdk::HostError> HostState::validate_scoped_path(std::string_view path,
                                                                                  const std::vector<fs::path>& roots,
                                                                                  bool extra_roots_count) const {
  const fs::path given(path);
  if (!given.is_absolute()) return refuse("path_not_absolute");
  // Links must be resolved before any comparison; otherwise a link below a permitted root could
  // lead to a target outside it. A path that doesn't exist fails here, so only existing paths
  // pass.
  auto resolved = resolve_links(given);
  if (!resolved) return resolved;
  ORVANE_TRY(home, resolve_links(home_));
  // Extra skill roots are tried before the home check because they may lie outside home. The
  // ordinary roots count only when the path is also within home.
  if (extra_roots_count) {
    for (const auto& root : extra_skill_roots_) {
      if (path_is_within(*resolved, root)) return resolved;
    }
  }
  if (path_is_within(*resolved, *home)) {
    for (const auto& root : roots) {
      if (path_is_within(*resolved, root)) return resolved;
    }
  }
  return refuse("path_outside_grant");
}

std::expected<fs::path, extension_sdk::HostError> HostState::validate_file_path(std::string_view path) const {
  if (operation_ == "locate-history") return validate_scoped_path(path, roots_.history_file_roots, false);
  if (operation_ == "skill-sources") return validate_scoped_path(path, roots_.file_source_roots, true);
  if (operation_ == "subagent-plan") return validate_scoped_path(path, roots_.file_source_roots, false);
  return refuse(permission_denied);
}

// Denied means that the operation or permission allows no such question. A path outside the roots
// is answered as Missing, so the guest can't tell it from an absent one, save in the built-in case
// below.
PathKind HostState::path_kind(std::string_view path) {
  const std::vector<fs::path>* roots = nullptr;
  if (file_read_allowed()) {
    roots = operation_ == "locate-history" ? &history_roots_by_permission() : &roots_.file_source_roots;
  } else if (operation_ == "invocation-plan" && granted(Permission::CliInvoke)) {
    roots = &roots_.home_roots;
  } else if (operation_ == "locate-history" && granted(Permission::HistorySqlite)) {
    roots = &history_roots_by_permission();
  } else {
    return PathKind::Denied;
  }
  auto checked = validate_scoped_path(path, *roots, operation_ == "skill-sources");
  if (checked) return kind_of(*checked);
  // A built-in agent's history names projects anywhere on the disk; only their kind is told.
  if (operation_ == "locate-history" && built_in_ && fs::path(path).is_absolute()) {
    auto resolved = resolve_links(fs::path(path));
    return resolved ? kind_of(*resolved) : PathKind::Missing;
  }
  return PathKind::Missing;
}

std::optional<std::string> HostState::canonical_path(std::string_view path) {
  if (!file_read_allowed()) return std::nullopt;
  auto checked = validate_file_path(path);
  if (!checked) return std::nullopt;
  return base::to_valid_utf8(checked->string());
}

std::expected<std::vector<std::uint8_t>, extension_sdk::HostError> HostState::read_file(std::string_view path) {
  if (!file_read_allowed()) return refuse(permission_denied);
  ORVANE_TRY(checked, validate_file_path(path));
  const base::FileSystem& files = *base::real_file_system();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the process's controlling one.
  auto file = files.open_at(AT_FDCWD, *checked, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return os_error(file.error().value());
  // Asking the open descriptor rather than the path ties the type and size checks to the very file
  // that is read, even if the name is replaced meanwhile.
  auto status = files.fstat(file->get());
  if (!status) return os_error(status.error().value());
  if (!S_ISREG(status->st_mode)) return refuse(unreadable);
  if (static_cast<std::uint64_t>(status->st_size) > limits_.max_file_bytes) return refuse("file_too_large");
  // A file that grows while it is read is still held to the bound.
  auto bytes = files.read_bounded_bytes(file->get(), limits_.max_file_bytes, static_cast<std::size_t>(status->st_size));
  if (!bytes) return os_error(bytes.error().value());
  if (bytes->size() > limits_.max_file_bytes) return refuse("file_too_large");
  return std::move(*bytes);
}

// A folder with more entries than the limit gives a shortened list, not an error.
std::expected<std::vector<std::string>, extension_sdk::HostError> HostState::list_directory(std::string_view path) {
  if (!file_read_allowed()) return refuse(permission_denied);
  ORVANE_TRY(checked, validate_file_path(path));
  const int descriptor = ::open(checked->c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return os_error(errno);
  // On success the stream owns the descriptor, and closedir releases both. On failure it is still
  // ours to close, with errno saved first because close may overwrite it.
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return os_error(error);
  }
  std::vector<std::string> names;
  std::size_t seen = 0;
  while (seen < limits_.max_listing_entries) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    // The end of the listing, or a failure of the listing itself.
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    names.push_back(base::to_valid_utf8(name));
  }
  ::closedir(directory);
  // readdir promises no order, so sorting makes the answer stable. In a shortened list these are
  // the names read first, not the alphabetically first ones.
  std::ranges::sort(names);
  return names;
}

std::expected<std::vector<std::string>, extension_sdk::HostError> HostState::query_sqlite(std::string_view path,
                                                                                          std::string_view query) {
  if (operation_ != "locate-history" || !granted(Permission::HistorySqlite)) return refuse(permission_denied);
  if (!is_plain_select(query, limits_.max_query_bytes)) return refuse("invalid_query");
  ORVANE_TRY(checked, validate_scoped_path(path, roots_.history_sqlite_roots, false));
  // SQLite would block opening a FIFO; only regular files are databases here.
  if (kind_of(*checked) != PathKind::File) return refuse(unreadable);
  // One deadline covers preparing and all the steps together. It is declared before the connection
  // because the progress handler keeps its address, and locals are destroyed in reverse order.
  auto deadline = std::chrono::steady_clock::now() + limits_.query_deadline;
  auto connection = sqlite::Connection::open(*checked, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!connection) return refuse(unreadable);
  ::sqlite3_progress_handler(connection->handle(), 1'000, stop_after_deadline, &deadline);
  auto statement = connection->prepare(query);
  // Nothing here binds values, so a query with placeholders is refused rather than run with them
  // as NULL.
  if (!statement || ::sqlite3_bind_parameter_count(statement->handle()) > 0) return refuse(incompatible);
  std::vector<std::string> values;
  std::size_t total = 0;
  // Reaching the row limit ends the loop and returns the rows so far, whereas too many bytes
  // refuses the whole result: with a limit of 10, values of 6 and 5 bytes total 11 and fail.
  while (values.size() < limits_.max_query_rows) {
    auto row = statement->step();
    if (!row) return refuse(incompatible);
    if (!*row) break;
    // Only the first column is read, and it must be text in every row taken; a single NULL or
    // number discards the rows already collected.
    if (statement->column_type(0) != SQLITE_TEXT) return refuse(incompatible);
    values.push_back(statement->column_text(0));
    total += values.back().size();
    if (total > limits_.max_query_result_bytes) return refuse("result_too_large");
  }
  return values;
}

std::string HostState::platform() { return "linux"; }

std::optional<std::string> HostState::resolve_cli(std::string_view program) {
  if (!granted(Permission::CliProbe)) return std::nullopt;
  // Only a bare name is searched for; a separator would let the joined path leave the PATH folder.
  if (program.empty() || program.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  std::string_view folders(search_path);
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    // For the last entry colon is npos, and substr then takes all that remains. "/a:/b" gives
    // "/a", then "/b", after which the emptied view ends the loop.
    const fs::path folder(folders.substr(0, colon));
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    // An empty or relative entry would name whatever the current folder happens to be.
    if (!folder.is_absolute()) continue;
    const fs::path candidate = folder / program;
    if (kind_of(candidate) == PathKind::File) return base::to_valid_utf8(candidate.string());
  }
  return std::nullopt;
}

}  // namespace orvane::extension_runtime
