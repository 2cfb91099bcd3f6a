#include "database_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <utf8proc.h>
// The state of a digest on the stack: a helper thread that reads a piece allocates nothing.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/failure_as.hpp"

namespace orvane::persistence::state::database_checks {
namespace {

// An SQLite URI of the path: everything but unreserved characters and '/' percent-encoded.
std::string file_uri(const std::filesystem::path& path) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 0x0f]);
    }
  }
  return uri;
}

bool non_empty_file(const std::filesystem::path& path, const base::FileSystem& file_system) {
  auto metadata = file_system.fstatat(AT_FDCWD, path, 0);
  return metadata && metadata->st_size > 0;
}

std::filesystem::path log_path(const std::filesystem::path& database) {
  std::filesystem::path wal = database;
  wal += "-wal";
  return wal;
}

}  // namespace

std::optional<StateError> write_refusal(const std::filesystem::path& root, const std::filesystem::path& database,
                                              bool database_exists, const base::FileSystem& file_system) {
  if (auto writable = file_system.faccessat(AT_FDCWD, root, W_OK, AT_EACCESS); !writable)
    return StateError::read_only(root, writable.error().value());
  if (!database_exists) return std::nullopt;
  if (auto writable = file_system.faccessat(AT_FDCWD, database, W_OK, AT_EACCESS); !writable)
    return StateError::read_only(database, writable.error().value());
  return std::nullopt;
}

bool library_content_present(const std::filesystem::path& root) {
  std::error_code error;
  for (const char* entry : {"content", "versions.git"})
    if (std::filesystem::exists(root / entry, error)) return true;
  return false;
}

namespace {

// Every name the programs make at the top of a data directory, or the start and end of one.
bool made_by_the_programs(std::string_view name) {
  for (std::string_view made : {"content", "versions.git", "versions.git.making", "extensions", "agent-originals",
                                "account-sync", "sync-activity", "git-cache", "export-staging", "mutation.lock",
                                "network.lock", "account.session.lock"})
    if (name == made) return true;
  if (name.starts_with("state.sqlite3")) return true;
  if (name.starts_with("provider.") && name.ends_with(".lock")) return true;
  return name.starts_with("refresh.") && (name.ends_with(".state") || name.ends_with(".active"));
}

}  // namespace

bool holds_only_foreign_names(const std::filesystem::path& root, const base::FileSystem& file_system) {
  // The root may be a link the user made to the folder it leads to.
  auto folder = file_system.open_at(AT_FDCWD, root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!folder) return false;
  auto names = file_system.list(folder->get());
  if (!names || names->empty()) return false;
  return std::ranges::none_of(*names, [](const std::string& name) { return made_by_the_programs(name); });
}

bool log_present(const std::filesystem::path& database, const base::FileSystem& file_system) {
  return file_system.fstatat(AT_FDCWD, log_path(database), 0).has_value();
}

bool log_has_frames(const std::filesystem::path& database, const base::FileSystem& file_system) {
  return non_empty_file(log_path(database), file_system);
}

base::Result<sqlite::Connection, sqlite::SqliteFailure> open_immutable(const std::filesystem::path& database) {
  return sqlite::Connection::open(file_uri(database) + "?immutable=1",
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

base::Result<sqlite::Connection, sqlite::SqliteFailure> open_shared(const std::filesystem::path& database) {
  return sqlite::Connection::open(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

std::optional<FileIdentity> identity(const std::filesystem::path& file, const base::FileSystem& file_system) {
  auto found = file_system.fstatat(AT_FDCWD, file, 0);
  if (!found) return std::nullopt;
  const struct stat& metadata = *found;
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return FileIdentity{static_cast<std::uint64_t>(metadata.st_dev), static_cast<std::uint64_t>(metadata.st_ino),
                      static_cast<std::int64_t>(metadata.st_size), nanoseconds(metadata.st_mtim),
                      nanoseconds(metadata.st_ctim)};
}

std::string identity_text(const FileIdentity& file) {
  return std::to_string(file.device) + " " + std::to_string(file.inode) + " " + std::to_string(file.size) + " " +
         std::to_string(file.modified_ns) + " " + std::to_string(file.changed_ns);
}

namespace {

constexpr std::string_view record_suffix = "-checked";
// What the record vouches for: the schema check of this program (its version), whose name keys
// come from this Unicode version, SQLite's quick check of the bytes with the digest it holds, and
// that the opening settled the journal (see settled_journal.hpp): a record of a program that did
// not stands for nothing here, so the first opening after it checks, and settles, once.
std::string record_kind() {
  return "schema and quick_check ok " + std::string(base::program_version) + " unicode " +
         utf8proc_unicode_version() + " xxh3 of 1 MiB pieces, journal settled";
}
// Longer than any record: a longer file is not one.
constexpr std::size_t record_limit = 512;

std::filesystem::path record_path(const std::filesystem::path& database) {
  std::filesystem::path record = database;
  record += std::string(record_suffix);
  return record;
}

// "schema and quick_check ok <version> unicode <version> xxh3 of 1 MiB pieces, journal settled <device> <inode>
// <size> <modified> <changed> [log <the log's five>] bytes <digest> <path>", then its own digest: a torn or mixed
// write does not parse as a record.
std::string record_prefix(const DatabaseFiles& files) {
  std::string body = record_kind() + " " + identity_text(files.file);
  if (files.log) body += " log " + identity_text(*files.log);
  return body + " bytes ";
}

constexpr std::size_t digest_digits = 16;

std::string digest_text(std::uint64_t digest) {
  constexpr std::string_view hex = "0123456789abcdef";
  std::string text(digest_digits, '0');
  for (std::size_t i = digest_digits; i-- > 0; digest >>= 4) text[i] = hex[digest & 0x0f];
  return text;
}

std::optional<std::uint64_t> parsed_digest(std::string_view text) {
  if (text.size() != digest_digits) return std::nullopt;
  std::uint64_t digest = 0;
  for (const char c : text) {
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) return std::nullopt;
    digest = digest << 4 | static_cast<std::uint64_t>(value);
  }
  return digest;
}

std::string record_text(const std::filesystem::path& database, const DatabaseFiles& files, std::uint64_t digest) {
  const std::string body = record_prefix(files) + digest_text(digest) + " " + database.string();
  return body + "\n" + base::sha256_hex(body) + "\n";
}

}  // namespace

std::optional<DatabaseFiles> database_files(const std::filesystem::path& database, const base::FileSystem& file_system) {
  auto file = identity(database, file_system);
  if (!file) return std::nullopt;
  auto log = identity(log_path(database), file_system);
  if (log && log->size == 0) log.reset();
  // SQLite gives the log back to the database's owner at every opening by root, which moves its
  // change time; its frames carry their own checksums, so a frame changed later ends the log
  // there for every reader rather than reaching the tables the check reads.
  if (log) log->changed_ns = 0;
  return DatabaseFiles{*file, log};
}

std::optional<std::uint64_t> check_remembered(const std::filesystem::path& database, const DatabaseFiles& files,
                                              const base::FileSystem& file_system) {
  auto fd = file_system.open_at(AT_FDCWD, record_path(database), O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  auto text = file_system.read_bounded(fd->get(), record_limit);
  if (!text) return std::nullopt;
  const std::string prefix = record_prefix(files);
  if (!text->starts_with(prefix)) return std::nullopt;
  auto digest = parsed_digest(std::string_view(*text).substr(prefix.size(), digest_digits));
  if (!digest || *text != record_text(database, files, *digest)) return std::nullopt;
  return digest;
}

void remember_check(const std::filesystem::path& database, const DatabaseFiles& files, std::uint64_t digest,
                    const base::FileSystem& file_system) {
  const std::string text = record_text(database, files, digest);
  auto fd = file_system.open_at(AT_FDCWD, record_path(database), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // One write: a short one leaves an empty record rather than a part of one.
  if (auto put = file_system.pwrite(fd->get(), bytes, 0); !put || *put != bytes.size()) {
    (void)file_system.ftruncate(fd->get(), 0);
    return;
  }
  (void)file_system.ftruncate(fd->get(), static_cast<off_t>(text.size()));
}

namespace {

// The file is digested in pieces of this size, and the digest is XXH3 over the pieces' own: the
// same whoever reads them, and in whatever order.
constexpr sqlite3_int64 piece_size = sqlite3_int64{1} << 20;
constexpr sqlite3_int64 block_size = sqlite3_int64{128} << 10;
// Threads that digest the pieces of a large file side by side, one for every few pieces: reading
// it is most of an opening's first write, and the pages are most often in the page cache. A small
// file is read on this thread alone, in less time than starting another takes on a busy machine.
constexpr std::size_t most_digest_threads = 8;
constexpr std::size_t pieces_per_thread = 4;
// A digest begun ahead has the rest of the opening (a few milliseconds) to read in, and its caller
// joins it at the first write: one helper for every 16 MiB ends before that on a quiet machine,
// and on a busy one every further thread only takes processor time from the opening itself.
constexpr std::size_t pieces_per_ahead_thread = 16;

}  // namespace

// A handle of the database file of SQLite's own file layer, which knows the locks the process's
// connections hold on it: closing a descriptor of the file drops them all (they belong to the
// process and the file), so the layer keeps it open until they are given up. Its reads are
// plain reads, never through a mapping: a mapping's pages, once touched, cost as much again to
// unmap as to read. (Outside the unnamed namespace: a digest read ahead holds one.)
class VfsFile {
public:
  static std::unique_ptr<VfsFile> open(sqlite3* database) {
    const char* path = sqlite3_db_filename(database, "main");
    sqlite3_vfs* vfs = nullptr;
    if (path == nullptr || *path == '\0' ||
        sqlite3_file_control(database, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr)
      return nullptr;
    std::unique_ptr<VfsFile> made(new VfsFile(static_cast<std::size_t>(vfs->szOsFile)));
    int flags = 0;
    if (vfs->xOpen(vfs, path, made->file(), SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) != SQLITE_OK) {
      // A failed opening may still leave methods to close with.
      made->close();
      return nullptr;
    }
    return made;
  }
  VfsFile(const VfsFile&) = delete;
  VfsFile& operator=(const VfsFile&) = delete;
  ~VfsFile() { close(); }

  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(storage_.data()); }

private:
  explicit VfsFile(std::size_t size) : storage_((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {}
  void close() {
    if (file()->pMethods != nullptr) (void)file()->pMethods->xClose(file());
    file()->pMethods = nullptr;
  }
  // Zeroed, so without methods until the opening sets them; aligned for any of the layer's types.
  std::vector<std::max_align_t> storage_;
};

// The digest of a file's bytes in pieces, which any number of threads take one at a time: those
// that join while pieces are left share them, and `wait` returns once no piece is being read.
// The file stays open while any of them holds the digest. (Outside the unnamed namespace, as
// `VfsFile`.)
class PieceDigest {
public:
  explicit PieceDigest(std::unique_ptr<VfsFile> file) : file_(std::move(file)) {
    sqlite3_file* handle = file_->file();
    if (handle->pMethods->xFileSize(handle, &size_) != SQLITE_OK || size_ < 0) {
      size_ = 0;
      failed_ = true;
    }
    digests_.resize(static_cast<std::size_t>((size_ + piece_size - 1) / piece_size));
  }

  // The threads that read a file of this size side by side, one for every `pieces` of it.
  std::size_t readers(std::size_t pieces) const {
    return std::min<std::size_t>({(digests_.size() + pieces - 1) / pieces,
                                  std::max(1U, std::thread::hardware_concurrency()), most_digest_threads});
  }

  // Digests pieces until none is left, a read fails or `stop` is asked.
  void work() {
    XXH3_state_t state;
    // A block that stays in the cache between its read and its digest; not zeroed, it is read over.
    // On the stack: a block of the heap is a mapping of its own, whose unmapping stops every
    // thread of the process.
    alignas(64) std::array<std::uint8_t, static_cast<std::size_t>(block_size)> block;
    sqlite3_file* file = file_->file();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (failed_ || stopped_ || next_ >= digests_.size()) return;
        ++reading_;
      }
      const std::size_t piece = next_.fetch_add(1);
      bool read = piece < digests_.size();
      if (read) {
        const sqlite3_int64 start = static_cast<sqlite3_int64>(piece) * piece_size;
        const sqlite3_int64 end = std::min(size_, start + piece_size);
        read = XXH3_64bits_reset(&state) == XXH_OK;
        for (sqlite3_int64 offset = start; offset < end && read && !stopped_; offset += block_size) {
          const int amount = static_cast<int>(std::min(block_size, end - offset));
          read = file->pMethods->xRead(file, block.data(), amount, offset) == SQLITE_OK &&
                 XXH3_64bits_update(&state, block.data(), static_cast<std::size_t>(amount)) == XXH_OK;
        }
        digests_[piece] = XXH3_64bits_digest(&state);
      }
      std::lock_guard lock(mutex_);
      if (!read && piece < digests_.size()) failed_ = true;
      if (--reading_ == 0) idle_.notify_all();
    }
  }

  void stop() { stopped_ = true; }

  // Once no piece is being read: the digest of the whole file, or none when a piece is missing.
  std::optional<std::uint64_t> wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return reading_ == 0; });
    if (failed_ || stopped_ || next_ < digests_.size()) return std::nullopt;
    return XXH3_64bits(digests_.data(), digests_.size() * sizeof(XXH64_hash_t));
  }

private:
  std::unique_ptr<VfsFile> file_;
  sqlite3_int64 size_ = 0;
  std::vector<XXH64_hash_t> digests_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t reading_ = 0;
  bool failed_ = false;
};

namespace {

std::unique_ptr<VfsFile> connection_file(sqlite::Connection& connection) {
  if (connection.handle() == nullptr) return nullptr;
  return VfsFile::open(connection.handle());
}

}  // namespace

std::optional<std::uint64_t> bytes_digest(sqlite::Connection& connection) {
  auto opened = connection_file(connection);
  if (!opened) return std::nullopt;
  PieceDigest digest(std::move(opened));
  base::run_slots(static_cast<unsigned>(std::max<std::size_t>(digest.readers(pieces_per_thread), 1)),
                  [&](unsigned) { digest.work(); });
  return digest.wait();
}

// Helpers read while the caller goes on; the caller reads what is left when it asks.
struct BytesDigestAhead::Reading {
  std::shared_ptr<PieceDigest> digest;
};

BytesDigestAhead::BytesDigestAhead(std::unique_ptr<Reading> reading) : reading_(std::move(reading)) {}

BytesDigestAhead::~BytesDigestAhead() {
  // A helper still reading a piece holds the digest, and with it the file, until it ends.
  if (reading_) reading_->digest->stop();
}

std::unique_ptr<BytesDigestAhead> BytesDigestAhead::start(sqlite::Connection& connection) {
  auto opened = connection_file(connection);
  if (!opened) return nullptr;
  auto digest = std::make_shared<PieceDigest>(std::move(opened));
  // A helper that cannot start leaves its share to the caller.
  for (std::size_t helper = 0; helper < digest->readers(pieces_per_ahead_thread); ++helper)
    if (!base::detail::run_on_helper([digest] { digest->work(); })) break;
  return std::unique_ptr<BytesDigestAhead>(new BytesDigestAhead(std::make_unique<Reading>(Reading{std::move(digest)})));
}

std::optional<std::uint64_t> BytesDigestAhead::take() {
  if (!reading_) return std::nullopt;
  auto digest = std::move(reading_->digest);
  reading_.reset();
  digest->work();
  return digest->wait();
}

bool reports_damage(const sqlite::SqliteFailure& failure) {
  return failure.primary_code() == SQLITE_CORRUPT || failure.primary_code() == SQLITE_NOTADB;
}

std::expected<void, StateError> check(sqlite::Connection& connection, const std::filesystem::path& database,
                                            Depth depth) {
  auto failed = [&](const sqlite::SqliteFailure& failure) {
    if (reports_damage(failure))
      return base::caused_by(StateError::damaged(database, std::string(failure.message())), failure.error_code());
    return StateError::from_sqlite(failure);
  };
  // One complaint is enough to refuse the file; the check stops at the first.
  ORVANE_TRY(statement, sqlite::failure_as(connection.prepare(depth == Depth::Quick ? "PRAGMA quick_check(1)"
                                                                                      : "PRAGMA integrity_check(1)"),
                                           failed));
  ORVANE_TRY(row, sqlite::failure_as(statement->step(), failed));
  if (!*row) return std::unexpected(StateError::damaged(database, "the check gave no answer"));
  std::string verdict = statement->column_text(0);
  if (verdict != "ok") return std::unexpected(StateError::damaged(database, std::move(verdict)));
  return {};
}

std::optional<std::int64_t> integer_pragma(sqlite::Connection& connection, std::string_view name) {
  auto statement = connection.prepare("PRAGMA " + std::string(name));
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_int64(0);
}

}  // namespace orvane::persistence::state::database_checks
