// Opening, locking, creating and checking the sync repository of one binding.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <tuple>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/file_system.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/protected_file.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using GitKind = SnapshotGitError::Kind;

// Prepares a repository folder for the store and decides whether an existing one may be used.
// open_bound finds the folder and takes the lock of a binding, then open builds the isolation
// folder, prepares the repository, runs git init where needed and validates the result. An owner
// stamp tells the store's own folders from foreign ones. validate_repository can be called again
// later: it repeats the cheap checks and skips the object walk once this store, or another one in
// the process, has done it for the same folder.
constexpr std::string_view owner_text = "account-snapshot-git-v1\n";
constexpr std::size_t max_configuration_bytes = 16'384;
// Counts folders and files together over one walk: the 400,000th entry still passes and the next
// one ends the walk with ResourceLimit.
constexpr std::size_t max_storage_entries = 400'000;

// The repository's own files are laid out before a store exists to carry a test's file system.
const base::FileSystem& files() { return *base::real_file_system(); }

// Resolves links and needs an existing path; a missing one is answered as Unavailable, not as an
// invalid repository.
std::expected<fs::path, SnapshotGitError> canonical_sync_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(GitKind::Unavailable);
  return canonical;
}

// Own metadata of the path, links not followed; absent when it cannot be read.
std::optional<struct stat> sync_own_metadata(const fs::path& path) {
  auto info = files().fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!info) return std::nullopt;
  return *info;
}

// Metadata is read without following links, so a link to a folder is refused like a plain file.
std::expected<void, SnapshotGitError> validate_sync_directory(const fs::path& path) {
  auto info = sync_own_metadata(path);
  if (!info) return std::unexpected(GitKind::Unavailable);
  if (!S_ISDIR(info->st_mode)) return std::unexpected(GitKind::RepositoryInvalid);
  return {};
}

// EEXIST also comes back for a file or a link at the path, so what is there is checked before it
// is accepted. The parent must exist, as one level is made.
std::expected<void, SnapshotGitError> create_sync_directory(const fs::path& path) {
  auto made = files().mkdirat(AT_FDCWD, path, 0700);
  if (made) return {};
  if (made.error().value() == EEXIST) return validate_sync_directory(path);
  return std::unexpected(GitKind::Unavailable);
}

// A missing, linked or wrongly sized stamp means the folder is not the store's own; a stamp that
// looks right but cannot be read is Unavailable. The size test comes first, so a large file under
// this name is never read.
std::expected<void, SnapshotGitError> validate_owner(const fs::path& repository) {
  auto directory = sync_own_metadata(repository);
  if (!directory || !S_ISDIR(directory->st_mode)) return std::unexpected(GitKind::RepositoryInvalid);
  const fs::path owner = repository / "snapshot-owner";
  auto info = sync_own_metadata(owner);
  if (!info || !S_ISREG(info->st_mode) || info->st_size != static_cast<off_t>(owner_text.size()))
    return std::unexpected(GitKind::RepositoryInvalid);
  auto file = read_protected_file(owner);
  if (!file) return std::unexpected(GitKind::Unavailable);
  auto content = files().read_bounded(file->get(), owner_text.size(), owner_text.size());
  if (!content) return std::unexpected(GitKind::Unavailable);
  if (*content != owner_text) return std::unexpected(GitKind::RepositoryInvalid);
  return {};
}

std::expected<void, SnapshotGitError> write_owner(const fs::path& repository) {
  const fs::path owner = repository / "snapshot-owner";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(owner_text.data()), owner_text.size());
  if (!files().create_file(owner, bytes, 0644)) return std::unexpected(GitKind::Unavailable);
  return {};
}

// Carries the path to use from then on, with links resolved, and whether git init still has to run
// on it.
struct Prepared {
  fs::path repository;
  bool needs_initializing = false;
};

// Three cases lead on: no folder yet (made and stamped here), a stamped folder with the four git
// names present, and a stamped folder where git init was cut short. A folder without the stamp is
// refused before its content is looked at.
std::expected<Prepared, SnapshotGitError> prepare_repository(const fs::path& path) {
  auto info = files().fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    if (info.error().value() != ENOENT) return std::unexpected(GitKind::RepositoryInvalid);
    if (!path.has_parent_path() || !path.has_filename()) return std::unexpected(GitKind::RepositoryInvalid);
    // The folder does not exist yet and cannot be resolved itself, so its parent is resolved and
    // the last name put back on.
    ORVANE_TRY(parent, canonical_sync_path(path.parent_path()));
    fs::path created = *parent / path.filename();
    if (!files().mkdirat(AT_FDCWD, created, 0777)) return std::unexpected(GitKind::Unavailable);
    // The stamp goes in before git init runs. If init is interrupted, the next open finds a
    // stamped folder and can finish it instead of refusing it.
    ORVANE_TRY_VOID(write_owner(created));
    return Prepared{created, true};
  }
  if (!S_ISDIR(info->st_mode)) return std::unexpected(GitKind::RepositoryInvalid);
  ORVANE_TRY(canonical, canonical_sync_path(path));
  ORVANE_TRY_VOID(validate_owner(*canonical));

  std::error_code error;
  // One missing name is enough to count as incomplete: a folder with HEAD, config and refs but no
  // objects goes on to the stricter checks below.
  bool complete = true;
  for (const char* name : {"config", "HEAD", "objects", "refs"})
    if (!fs::exists(*canonical / name, error)) complete = false;
  if (complete) return Prepared{*canonical, false};

  // An interrupted creation: only the names git init and the owner stamp make, no links.
  fs::directory_iterator entries(*canonical, error);
  if (error) return std::unexpected(GitKind::Unavailable);
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name != "HEAD" && name != "refs" && name != "config" && name != "objects" && name != "snapshot-owner")
      return std::unexpected(GitKind::RepositoryInvalid);
    bool link = entry.is_symlink(error);
    if (error) return std::unexpected(GitKind::Unavailable);
    if (link) return std::unexpected(GitKind::RepositoryInvalid);
  }
  // These files make git read objects from other places, so a half-made repository holding one is
  // refused before git runs in it.
  for (const char* name : {"objects/info/alternates", "objects/info/http-alternates"})
    if (sync_own_metadata(*canonical / name)) return std::unexpected(GitKind::RepositoryInvalid);
  // Running git init again adds what is missing and keeps what is there.
  return Prepared{*canonical, true};
}

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// Every entry below the given folders is a folder or a regular file. The type comes from the
// folder listing itself where the file system gives it (one lstat per entry otherwise): a
// repository holds thousands of loose objects.
std::expected<void, SnapshotGitError> validate_storage(std::vector<fs::path> stack, const std::atomic<bool>& cancel) {
  // One counter serves the whole walk, not one per folder. The explicit stack keeps deep nesting
  // from using up the call stack.
  std::size_t count = 0;
  while (!stack.empty()) {
    fs::path directory = std::move(stack.back());
    stack.pop_back();
    if (cancel.load(std::memory_order_acquire)) return std::unexpected(GitKind::Cancelled);
    // opendir would follow a link, so the starting folders must be known to be real ones;
    // validate_repository checks that before it calls this. Deeper folders were seen as DT_DIR in
    // their parent's listing.
    std::unique_ptr<DIR, FolderCloser> listing(::opendir(directory.c_str()));
    if (!listing) return std::unexpected(GitKind::Unavailable);
    while (true) {
      // readdir answers null both at the end and on an error, and leaves errno alone at the end.
      // Without this reset an older errno value would turn a complete listing into a failure.
      errno = 0;
      const struct dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(GitKind::Unavailable);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        auto info = sync_own_metadata(directory / name);
        if (!info) return std::unexpected(GitKind::Unavailable);
        // A link, socket or device stays DT_UNKNOWN here and is refused below, just as a link
        // reported as DT_LNK is.
        type = S_ISDIR(info->st_mode) ? DT_DIR : S_ISREG(info->st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        stack.push_back(directory / name);
      } else if (type != DT_REG) {
        return std::unexpected(GitKind::RepositoryInvalid);
      }
      if (++count > max_storage_entries) return std::unexpected(GitKind::ResourceLimit);
    }
  }
  return {};
}

// The repositories whose objects and git's view this process has checked: a pass opens the
// binding's store anew each time, and the objects it would walk again are git's own files that
// this system's stores added meanwhile. A folder counts as the same by path, inode and birth
// time (an inode number alone is reused once a folder is gone); without a birth time it is
// walked every time.
class CheckedRepositories {
public:
  using Identity = std::tuple<std::string, std::uint64_t, std::uint64_t, std::int64_t, std::uint32_t>;

  static CheckedRepositories& instance() {
    static CheckedRepositories* checked = new CheckedRepositories();  // never destroyed: any thread, any time
    return *checked;
  }
  // Answers none when statx fails or the file system gives no birth time. contains then says false
  // and insert does nothing, which leads to the full walk.
  static std::optional<Identity> identity(const fs::path& folder) {
    struct statx info {};
    if (!files().statx(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, info) ||
        (info.stx_mask & STATX_BTIME) == 0)
      return std::nullopt;
    // Major and minor device numbers share one 64-bit value: major 8 and minor 1 give (8 << 32) |
    // 1 = 34,359,738,369.
    return Identity{folder.string(), (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor, info.stx_ino,
                    info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
  }
  bool contains(const std::optional<Identity>& folder) {
    std::lock_guard lock(mutex_);
    return folder && checked_.contains(*folder);
  }
  void insert(const std::optional<Identity>& folder) {
    if (!folder) return;
    std::lock_guard lock(mutex_);
    checked_.insert(*folder);
  }

private:
  std::mutex mutex_;
  std::set<Identity> checked_;
};

// Name and email end up in git's "name <email>" line, so angle brackets and control characters,
// line breaks included, are refused. Trimming serves the test for blank text alone; the 200-byte
// limit and the other tests look at the text as given.
bool valid_committer_text(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  if (trimmed.empty() || text.size() > 200 || !base::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '<' || c == '>' || c < 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F are encoded as C2 80 .. C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      // In valid UTF-8 the byte C2 can only start a two-byte character, so looking at the next
      // byte is enough: C2 85 (U+0085) is refused, C2 A9 (U+00A9) passes.
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

std::string trim_sync_text(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string sync_ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// An allow list: a setting not named here makes the repository invalid, so a new git version or a
// new option of ours that writes another key needs an entry. Section and key arrive in lower case
// while the value keeps its case, so "True" is refused where "true" passes.
bool allowed_configuration(std::string_view section, std::string_view key, std::string_view value) {
  if (section == "core") {
    if (key == "bare") return value == "true";
    if (key == "filemode" || key == "ignorecase" || key == "logallrefupdates" || key == "precomposeunicode")
      return value == "true" || value == "false";
    if (key == "repositoryformatversion") return value == "0";
    return false;
  }
  if (section == "gc") return key == "auto" && value == "0";
  if (section == "maintenance") return key == "auto" && value == "false";
  if (section == "receive") return key == "autogc" && value == "false";
  return false;
}

}  // namespace

// Accepts a strict subset of git's config syntax, one header or one key=value per line. Whatever
// git might read differently, such as a subsection, a continued line or a comment after a value,
// fails one of the comparisons.
std::expected<void, SnapshotGitError> validate_snapshot_configuration(const fs::path& repository) {
  const fs::path path = repository / "config";
  auto info = sync_own_metadata(path);
  if (!info || !S_ISREG(info->st_mode) || info->st_size > static_cast<off_t>(max_configuration_bytes))
    return std::unexpected(GitKind::RepositoryInvalid);
  auto file = read_protected_file(path);
  if (!file) return std::unexpected(GitKind::RepositoryInvalid);
  auto read = base::real_file_system()->read_bounded(file->get(), max_configuration_bytes,
                                                     static_cast<std::size_t>(info->st_size));
  if (!read) return std::unexpected(GitKind::RepositoryInvalid);
  const std::string text = std::move(*read);
  // Tested again on the text itself, as the file may have changed since its metadata was read.
  if (text.size() > max_configuration_bytes || !base::is_valid_utf8(text))
    return std::unexpected(GitKind::RepositoryInvalid);

  std::optional<std::string> section;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // On a last line without a newline end is npos; substr then takes all that is left, and rest
    // becomes empty, which ends the loop.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string trimmed = trim_sync_text(line);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
    if (trimmed.front() == '[') {
      std::string header = sync_ascii_lower(trimmed);
      if (header != "[core]" && header != "[gc]" && header != "[maintenance]" && header != "[receive]")
        return std::unexpected(GitKind::RepositoryInvalid);
      // The whole line had to equal one of the four headers, so cutting one character at both ends
      // gives the name: "[core]" has six characters and substr(1, 4) is "core".
      section = header.substr(1, header.size() - 2);
      continue;
    }
    std::size_t equals = trimmed.find('=');
    // A key before the first header is refused, and so is a bare key without an equals sign, which
    // git would read as true.
    if (!section || equals == std::string::npos) return std::unexpected(GitKind::RepositoryInvalid);
    std::string key = sync_ascii_lower(trim_sync_text(std::string_view(trimmed).substr(0, equals)));
    std::string value = trim_sync_text(std::string_view(trimmed).substr(equals + 1));
    if (!allowed_configuration(*section, key, value)) return std::unexpected(GitKind::RepositoryInvalid);
  }
  return {};
}

// The same binding gives the same 64 hex digits, which name both its lock file and its repository.
// A change to the JSON form of a binding would therefore lead to a new, empty repository.
std::expected<std::string, SnapshotGitError> snapshot_binding_key(const sync_contracts::SnapshotSyncBinding& binding) {
  auto text = base::compact_json(sync_contracts::to_json(binding));
  if (!text) return std::unexpected(GitKind::RepositoryInvalid);
  return base::sha256_hex(*text);
}

// Moves its parts in and touches no disk; open does the preparing and checking around it.
GitSnapshotStore::GitSnapshotStore(git_contracts::SystemGitReady git, HostProcess process, fs::path repository,
                                   SnapshotCommitter committer, base::TemporaryDirectory isolation)
    : git_(std::move(git)),
      process_(std::move(process)),
      repository_(std::move(repository)),
      committer_(std::move(committer)),
      isolation_(std::move(isolation)) {}

// The lock is taken before the repository is looked at, so creating or finishing it cannot run
// twice at once for one binding.
std::expected<std::unique_ptr<GitSnapshotStore>, SnapshotGitError> GitSnapshotStore::open_bound(
    git_contracts::SystemGitReady git, HostProcess process, const fs::path& base,
    const sync_contracts::SnapshotSyncBinding& binding) {
  if (!binding.validate()) return std::unexpected(GitKind::RepositoryInvalid);
  // The data directory itself may be reached through a link; everything below it may not.
  std::error_code error;
  if (!fs::exists(base, error)) return std::unexpected(GitKind::Unavailable);
  ORVANE_TRY(canonical_base, canonical_sync_path(base));
  ORVANE_TRY_VOID(validate_sync_directory(*canonical_base));
  const fs::path folder = *canonical_base / "account-sync";
  ORVANE_TRY_VOID(create_sync_directory(folder));
  ORVANE_TRY(canonical_folder, canonical_sync_path(folder));
  // The base was already resolved, so a difference here can only come from account-sync itself
  // being a link.
  if (*canonical_folder != folder) return std::unexpected(GitKind::RepositoryInvalid);
  ORVANE_TRY(key, snapshot_binding_key(binding));

  auto lock = open_protected_file(folder / (*key + ".lock"));
  if (!lock) return std::unexpected(GitKind::RepositoryInvalid);
  // Does not wait: a second store for the same binding gets Busy. flock belongs to the open file,
  // so this also holds between two stores of one process.
  if (auto locked = files().flock(lock->get(), LOCK_EX | LOCK_NB); !locked)
    return std::unexpected(locked.error().value() == EWOULDBLOCK ? GitKind::Busy : GitKind::Unavailable);

  // The lock stays in the local variable until the store is complete; a failed open gives it up on
  // return, a successful one moves it into the store.
  ORVANE_TRY(store, open(std::move(git), std::move(process), folder / (*key + ".git"),
                         {std::string(snapshot_committer_name), std::string(snapshot_committer_email())}));
  (*store)->binding_lock_ = std::move(*lock);
  return std::move(*store);
}

// Takes no lock itself: a caller that does not come through open_bound must keep other stores away
// from the repository.
std::expected<std::unique_ptr<GitSnapshotStore>, SnapshotGitError> GitSnapshotStore::open(
    git_contracts::SystemGitReady git, HostProcess process, const fs::path& repository,
    const SnapshotCommitter& committer) {
  if (!valid_committer_text(committer.name) || !valid_committer_text(committer.email))
    return std::unexpected(GitKind::RepositoryInvalid);

  auto isolation = base::TemporaryDirectory::create_sweeping("orvane-sync-git-");
  if (!isolation) return std::unexpected(GitKind::Unavailable);
  // The empty file that GIT_CONFIG_GLOBAL names in controlled_command.
  if (!files().open_at(AT_FDCWD, isolation->path() / "config", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
    return std::unexpected(GitKind::Unavailable);
  // Serves twice: as the hooks folder of the commands and as the template folder of git init.
  if (!files().mkdirat(AT_FDCWD, isolation->path() / "empty", 0700)) return std::unexpected(GitKind::Unavailable);

  ORVANE_TRY(prepared, prepare_repository(repository));
  std::unique_ptr<GitSnapshotStore> store(new GitSnapshotStore(std::move(git), std::move(process),
                                                               prepared->repository, committer, std::move(*isolation)));
  if (prepared->needs_initializing) ORVANE_TRY_VOID(store->initialize());
  // Runs for a newly made repository too, so the outcome of git init is checked like an old
  // folder.
  ORVANE_TRY_VOID(store->validate_repository());
  return store;
}

// The empty template keeps git from copying sample hooks and an info folder. An interrupted init
// then leaves just the names prepare_repository accepts when it resumes.
std::expected<void, SnapshotGitError> GitSnapshotStore::initialize() const {
  HostProcessCommand command = this->command();
  command.args({"init", "--bare", "--object-format=sha1", "--initial-branch=account"})
      .arg(path_option("--template=", isolation_.path() / "empty"))
      .arg(repository_.string());
  ORVANE_TRY(output, run(command));
  if (output->status != 0) return std::unexpected(GitKind::Unavailable);
  return {};
}

// Looks at the layout and file types. The settings inside config are the matter of
// validate_snapshot_configuration, which the transport calls separately.
std::expected<void, SnapshotGitError> GitSnapshotStore::validate_repository() const {
  ORVANE_TRY_VOID(validate_owner(repository_));
  // Compares the type of the entry itself, so a link to a proper file or folder does not count.
  auto is_type = [&](const char* name, mode_t type) {
    auto info = sync_own_metadata(repository_ / name);
    return info && (info->st_mode & S_IFMT) == type;
  };
  if (!is_type("config", S_IFREG) || !is_type("HEAD", S_IFREG) || !is_type("objects", S_IFDIR) ||
      !is_type("refs", S_IFDIR))
    return std::unexpected(GitKind::RepositoryInvalid);
  // commondir would send git to another repository folder and the alternates files to foreign
  // object stores, so their mere presence is refused.
  for (const char* name : {"commondir", "objects/info/alternates", "objects/info/http-alternates"})
    if (sync_own_metadata(repository_ / name)) return std::unexpected(GitKind::RepositoryInvalid);
  // These may be missing, as in a new repository, but a link at one of them would lead git's
  // writes elsewhere.
  for (const char* name : {"objects/info", "objects/pack", "refs/heads", "refs/heads/account"}) {
    auto info = sync_own_metadata(repository_ / name);
    if (info && S_ISLNK(info->st_mode)) return std::unexpected(GitKind::RepositoryInvalid);
  }
  // The references are walked every time; the objects (one file each, thousands of them) and
  // git's own view of the repository once per store: the store holds the binding's lock, so no
  // other store adds to them meanwhile, and every object this store adds is git's own file.
  // Another store of this process that checked the same folder counts too.
  std::vector<fs::path> walked{repository_ / "refs"};
  const auto folder = CheckedRepositories::identity(repository_);
  const bool first = !storage_checked_.load(std::memory_order_acquire) &&
                     !CheckedRepositories::instance().contains(folder);
  if (first) walked.push_back(repository_ / "objects");
  ORVANE_TRY_VOID(validate_storage(std::move(walked), *cancel_));
  // The flag is set here as well when another store did the walk, so later calls on this store are
  // answered by their own flag.
  if (!first) {
    storage_checked_.store(true, std::memory_order_release);
    return {};
  }
  ORVANE_TRY(output, success(arguments({"rev-parse", "--is-bare-repository"})));
  if (std::string_view(reinterpret_cast<const char*>(output->data()), output->size()) != "true\n")
    return std::unexpected(GitKind::RepositoryInvalid);
  // Marked after the walk and git's answer have both passed. A failure or a cancelled walk leaves
  // both marks unset, and the next call does the full check again.
  storage_checked_.store(true, std::memory_order_release);
  CheckedRepositories::instance().insert(folder);
  return {};
}

}  // namespace orvane::host_services
