#include "lifecycle/version_batch.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

#include "lifecycle/artifact_repair.hpp"
#include "lifecycle/packed_refs.hpp"
#include "lifecycle/support.hpp"
#include "lifecycle/git_version_ledger.hpp"
#include "lifecycle/version_repository.hpp"
#include "lifecycle/version_tree.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::lifecycle::version_ledger {
namespace {

namespace fs = std::filesystem;
using Refs = std::map<std::string, std::string, std::less<>>;

// A fast-import branch that exists only while the stream runs: every commit is written on it
// after a reset, so none takes another as its parent, and the last reset deletes it. Streams
// run side by side each have their own.
std::string scratch_branch(std::size_t stream) {
  const std::string branch = "refs/orvane-version-batch/import";
  return stream == 0 ? branch : branch + "-" + std::to_string(stream);
}

// From this many versions on, the batch is split into a few streams, each its own `fast-import`
// (and pack) running beside the others: one process spends most of its time hashing and
// compressing, one object after another. No commit of a batch is another's parent.
constexpr std::size_t parallel_versions_floor = 64;
constexpr unsigned most_import_streams = 4;

// From this many new refs on, they are written into packed-refs rather than one loose file each.
constexpr std::size_t packed_creates_floor = 64;

// Every version ref with its value.
std::expected<Refs, LifecycleError> read_refs(const state::ManagedStorage& storage, const fs::path& git) {
  ORVANE_TRY(output, run_git(storage, repository_command(storage, git,
                                                         {"for-each-ref", "--format=%(objectname) %(refname)",
                                                          version_ref("")})));
  Refs refs;
  for (const std::string& line : output_lines(*output)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return std::unexpected(std::string("version_git_failed: unreadable ref list"));
    refs.emplace(line.substr(space + 1), line.substr(0, space));
  }
  return refs;
}

std::optional<std::string> ref_value(const Refs& refs, std::string_view center_id) {
  const auto found = refs.find(version_ref(center_id));
  if (found == refs.end()) return std::nullopt;
  return found->second;
}

// A path as git reads a quoted one: any byte may stand in it, also a line break.
std::string git_quoted(std::string_view path) {
  static constexpr char digits[] = "01234567";
  std::string text = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      text += '\\';
      text += digits[(byte >> 6) & 7];
      text += digits[(byte >> 3) & 7];
      text += digits[byte & 7];
    } else {
      text += c;
    }
  }
  return text + '"';
}

// "+hhmm" of the local time zone, as `commit-tree` dates a commit.
std::string zone_offset(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  long minutes = local.tm_gmtoff / 60;
  const char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  const long hours = minutes / 60;
  const long rest = minutes % 60;
  std::string text(1, sign);
  text += static_cast<char>('0' + hours / 10);
  text += static_cast<char>('0' + hours % 10);
  text += static_cast<char>('0' + rest / 10);
  text += static_cast<char>('0' + rest % 10);
  return text;
}

struct Planned {
  std::optional<std::string> previous;
  std::optional<std::string> parent;
  std::vector<TreeFile> files;
  std::size_t first_blob = 0;
};

// Small files go into an import stream itself (one pack per stream, where `hash-object -w`
// writes one loose object per file), each stream holding at most `stream_budget` of them;
// larger files are written by `hash-object` reading them itself.
constexpr std::uintmax_t stream_budget = 8 * 1024 * 1024;

// An import stream, built in the buffer that the process is handed (a text copied into it would
// hold each stream twice).
struct ImportStream {
  std::vector<std::uint8_t> bytes;
  ImportStream& operator+=(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  ImportStream& operator+=(char character) {
    bytes.push_back(static_cast<std::uint8_t>(character));
    return *this;
  }
};

// Appends a fast-import `blob` command holding the bytes.
void append_blob_bytes(ImportStream& stream, std::size_t mark, std::string_view bytes) {
  stream += "blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(bytes.size()) + "\n";
  stream += bytes;
  stream += '\n';
}

// Appends a fast-import `blob` command holding the file's bytes.
// A file that is no longer `size` bytes long (it changed since it was measured) is a failure.
std::expected<void, LifecycleError> append_blob(const base::FileSystem& files, ImportStream& stream, std::size_t mark,
                                            const fs::path& path, std::uintmax_t size) {
  const auto expected_size = static_cast<std::size_t>(size);
  const auto unreadable = [&] { return std::unexpected("cannot read version artifact " + path.string()); };
  auto fd = files.open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return unreadable();
  auto bytes = files.read_bounded(fd->get(), expected_size, expected_size);
  if (!bytes || bytes->size() != expected_size) return unreadable();
  append_blob_bytes(stream, mark, *bytes);
  return {};
}

// Appends a fast-import `blob` command holding a snapshot file's bytes, read where it lies: a file
// no longer in the state or with the digest it was named with is a failure.
std::expected<void, LifecycleError> append_source_blob(ImportStream& stream, std::size_t mark,
                                                       const snapshot_format::SnapshotFile& file) {
  if (!file.stored) {
    append_blob_bytes(stream, mark, std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    return {};
  }
  stream += "blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(file.size()) + "\n";
  base::Sha256 hash;
  const auto read = snapshot_format::read_content(file, [&](std::span<const std::uint8_t> chunk) {
    hash.update(chunk);
    stream.bytes.insert(stream.bytes.end(), chunk.begin(), chunk.end());
  });
  if (!read || hash.finish() != file.stored->digest)
    return std::unexpected("cannot read version artifact " + file.stored->path.string());
  stream += '\n';
  return {};
}

}  // namespace

std::expected<std::vector<lifecycle::version_ledger::PreparedVersion>, LifecycleError> prepare_versions(
    const state::ManagedStorage& storage, const fs::path& git, std::span<const lifecycle::version_ledger::VersionRequest> requests) {
  return prepare_versions(storage, git, requests, {});
}

std::expected<std::vector<lifecycle::version_ledger::PreparedVersion>, LifecycleError> prepare_versions(
    const state::ManagedStorage& storage, const fs::path& git, std::span<const lifecycle::version_ledger::VersionRequest> requests,
    std::span<const std::optional<std::vector<TreeFile>>> held) {
  if (!held.empty() && held.size() != requests.size())
    return std::unexpected(std::string("version_git_failed: held files do not match the requests"));
  if (requests.empty()) return std::vector<lifecycle::version_ledger::PreparedVersion>();
  ORVANE_TRY_VOID(ensure_repository(storage, git));
  // A stream cut off earlier may have left its scratch branch or that branch's lock.
  ORVANE_TRY_VOID(clear_own_locks(storage, {}));
  ORVANE_TRY(refs, read_refs(storage, git));

  std::vector<Planned> planned;
  planned.reserve(requests.size());
  std::size_t blobs = 0;
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const lifecycle::version_ledger::VersionRequest& request = requests[index];
    if (!base::is_identifier_name(request.center.id)) return std::unexpected(std::string(unsafe_center));
    // A version is its hash's bytes: an artifact changed in place is never recorded under it.
    if (!request.just_published) {
      ORVANE_TRY(condition, artifact_repair::condition(storage, request.artifact_hash));
      if (*condition == artifact_repair::ArtifactCondition::Changed)
        return std::unexpected(std::string(version_artifact_changed) + ": the content " + request.artifact_hash +
                               " of skill " + request.center.name + " no longer holds the bytes of its hash");
    }
    Planned plan;
    plan.previous = ref_value(*refs, request.center.id);
    plan.parent = request.parent_revision ? request.parent_revision : plan.previous;
    if (!held.empty() && held[index]) {
      plan.files = *held[index];
    } else {
      ORVANE_TRY(files, tree_files(storage.artifact_path(request.artifact_hash)));
      plan.files = std::move(*files);
    }
    plan.first_blob = blobs;
    blobs += plan.files.size();
    planned.push_back(std::move(plan));
  }

  // Each file's data reference: a mark of a blob in its request's stream, or the id
  // `hash-object` gives a large file.
  std::vector<std::string> blob_refs(blobs);
  std::vector<bool> inline_blob(blobs, false);
  std::vector<std::size_t> hashed;
  std::string paths;
  // The requests in runs of consecutive ones, each run one import stream whose inline files
  // stay within `stream_budget`: the streams are built one at a time per worker, so memory holds
  // a few streams whatever the library's size, and at least as many runs as workers share them.
  const std::size_t least_runs = base::sharing_threads(requests.size(), parallel_versions_floor, most_import_streams);
  const std::size_t most_per_run = (requests.size() + least_runs - 1) / least_runs;
  std::vector<std::size_t> run_starts{0};
  std::vector<std::uintmax_t> run_sizes;  // each run's inline bytes
  std::uintmax_t run_bytes = 0;
  for (std::size_t index = 0; index < planned.size(); ++index) {
    const Planned& plan = planned[index];
    std::uintmax_t request_bytes = 0;
    for (std::size_t file = 0; file < plan.files.size(); ++file) {
      const std::size_t blob = plan.first_blob + file;
      const fs::path& path = plan.files[file].path;
      const std::vector<std::uint8_t>* bytes = plan.files[file].bytes;
      const snapshot_format::SnapshotFile* source = plan.files[file].source;
      std::error_code error;
      const std::uintmax_t size = bytes != nullptr    ? bytes->size()
                                  : source != nullptr ? source->size()
                                                      : fs::file_size(path, error);
      // A snapshot's file is read only where the snapshot names it.
      if (source != nullptr && size > inline_file_limit)
        return std::unexpected(std::string("version_git_failed: a named file above the inline limit"));
      if (!error && size <= inline_file_limit) {
        inline_blob[blob] = true;
        request_bytes += size;
        blob_refs[blob] = ":" + std::to_string(requests.size() + 1 + blob);
      } else {
        hashed.push_back(blob);
        paths += git_quoted(path.string()) + '\n';
      }
    }
    const std::size_t in_run = index - run_starts.back();
    if (in_run > 0 && (run_bytes + request_bytes > stream_budget || in_run >= most_per_run)) {
      run_starts.push_back(index);
      run_sizes.push_back(run_bytes);
      run_bytes = 0;
    }
    run_bytes += request_bytes;
  }
  run_sizes.push_back(run_bytes);
  const std::size_t runs = run_starts.size();
  run_starts.push_back(planned.size());
  if (!hashed.empty()) {
    // A file past git's big-file threshold is streamed into a pack of its own at pack.compression:
    // zlib's fastest level, as for the import's packs (the default one took twice as long).
    auto hash = repository_command(storage, git,
                                   {"-c", "pack.compression=1", "hash-object", "-w", "--no-filters", "--stdin-paths"});
    hash.stdin_bytes(std::string_view(paths));
    ORVANE_TRY(output, run_git(storage, hash));
    std::vector<std::string> ids = output_lines(*output);
    if (ids.size() != hashed.size())
      return std::unexpected(std::string("version_git_failed: hash-object output is incomplete"));
    for (std::size_t index = 0; index < hashed.size(); ++index) blob_refs[hashed[index]] = std::move(ids[index]);
  }

  const std::time_t now = std::time(nullptr);
  const std::string signature = std::string(base::product_name) + " <" + std::string(base::version_commit_email) +
                                "> " + std::to_string(now) + " " + zone_offset(now);
  std::vector<lifecycle::version_ledger::PreparedVersion> prepared;
  prepared.reserve(requests.size());
  std::vector<std::string> messages;
  messages.reserve(requests.size());
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const lifecycle::version_ledger::VersionRequest& request = requests[index];
    // As `commit-tree -m` writes it: the message ends with a line break.
    messages.push_back(commit_message(request.center.id, request.artifact_hash, request.reason) + "\n");
    prepared.push_back(lifecycle::version_ledger::PreparedVersion{
        planned[index].previous, state::library::PreparedIngestVersion{.id = base::uuid_v7(),
                                                                      .center_id = request.center.id,
                                                                      .artifact_hash = request.artifact_hash,
                                                                      .git_revision = {},
                                                                      .reason = request.reason,
                                                                      .created_at = support::unix_timestamp()}});
  }

  // One run's stream: its inline files' blobs, then a commit per request.
  auto stream_of_run = [&](std::size_t run) -> std::expected<ImportStream, LifecycleError> {
    const std::string branch = scratch_branch(run);
    ImportStream stream;
    // The blobs' bytes and, for the commands around them, a generous share per request.
    stream.bytes.reserve(static_cast<std::size_t>(run_sizes[run]) + (run_starts[run + 1] - run_starts[run]) * 2048);
    stream += "feature done\n";
    for (std::size_t index = run_starts[run]; index < run_starts[run + 1]; ++index) {
      const Planned& plan = planned[index];
      for (std::size_t file = 0; file < plan.files.size(); ++file) {
        const std::size_t blob = plan.first_blob + file;
        if (!inline_blob[blob]) continue;
        const std::size_t mark = requests.size() + 1 + blob;
        if (const std::vector<std::uint8_t>* bytes = plan.files[file].bytes)
          append_blob_bytes(stream, mark, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        else if (const snapshot_format::SnapshotFile* source = plan.files[file].source)
          ORVANE_TRY_VOID(append_source_blob(stream, mark, *source));
        else
          ORVANE_TRY_VOID(append_blob(storage.file_system(), stream, mark, plan.files[file].path,
                                      fs::file_size(plan.files[file].path)));
      }
    }
    for (std::size_t index = run_starts[run]; index < run_starts[run + 1]; ++index) {
      const Planned& plan = planned[index];
      const std::string& message = messages[index];
      stream += "reset " + branch + "\ncommit " + branch + "\nmark :" + std::to_string(index + 1) + "\nauthor " +
                signature + "\ncommitter " + signature + "\ndata " + std::to_string(message.size()) + "\n" + message;
      if (plan.parent) stream += "from " + *plan.parent + "\n";
      for (std::size_t file = 0; file < plan.files.size(); ++file) {
        stream += plan.files[file].executable ? "M 100755 " : "M 100644 ";
        stream += blob_refs[plan.first_blob + file] + " " + git_quoted(plan.files[file].name) + "\n";
      }
      stream += "\nget-mark :" + std::to_string(index + 1) + "\n";
    }
    stream += "reset " + branch + "\ndone\n";
    return stream;
  };

  std::vector<std::expected<std::string, LifecycleError>> outputs(runs);
  std::atomic<std::size_t> next_run{0};
  base::run_slots(static_cast<unsigned>(std::min<std::size_t>(runs, most_import_streams)), [&](unsigned) {
    for (std::size_t run = next_run++; run < runs; run = next_run++) {
      auto stream = stream_of_run(run);
      if (!stream) {
        outputs[run] = std::unexpected(std::move(stream).error());
        continue;
      }
      // zlib's fastest level: the default one took most of an import's time, for packs that
      // hold mostly text either way.
      auto import = repository_command(storage, git, {"-c", "pack.compression=1", "fast-import", "--quiet", "--done"});
      // Each blob sets up and drops a compressor's few hundred KiB; with the allocator's default
      // the heap shrinks and grows again for every one, most of the import's time.
      import.env("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=268435456");
      import.stdin_bytes(std::move(stream->bytes));
      outputs[run] = run_git(storage, import);
    }
  });
  std::vector<std::string> commits;
  commits.reserve(requests.size());
  for (auto& output : outputs) {
    if (!output) return std::unexpected(std::move(output).error());
    for (std::string& commit : output_lines(*output)) commits.push_back(std::move(commit));
  }
  if (commits.size() != requests.size())
    return std::unexpected(std::string("version_git_failed: fast-import output is incomplete"));
  for (std::size_t index = 0; index < commits.size(); ++index) prepared[index].version->git_revision = commits[index];
  return prepared;
}

std::expected<void, LifecycleError> finalize_version_refs(const state::ManagedStorage& storage, const fs::path& git,
                                                      std::span<const lifecycle::version_ledger::VersionRefMove> moves) {
  std::set<std::string, std::less<>> seen;
  bool any = false;
  for (const lifecycle::version_ledger::VersionRefMove& move : moves) {
    if (!move.new_revision) continue;
    if (!base::is_identifier_name(move.center_id)) return std::unexpected(std::string(unsafe_center));
    // One transaction may name a ref once: moves of the same skill go one after the other.
    if (!seen.insert(move.center_id).second) {
      for (const lifecycle::version_ledger::VersionRefMove& each : moves)
        ORVANE_TRY_VOID(finalize_version_ref(storage, git, each.center_id, each.expected_previous, each.new_revision));
      return {};
    }
    any = true;
  }
  if (!any) return {};
  std::vector<std::string> ids(seen.begin(), seen.end());
  ORVANE_TRY_VOID(clear_own_locks(storage, ids));
  ORVANE_TRY(refs, read_refs(storage, git));
  std::string updates;
  std::vector<std::pair<std::string, std::string>> creates;
  bool only_creates = true;
  for (const lifecycle::version_ledger::VersionRefMove& move : moves) {
    if (!move.new_revision) continue;
    const std::optional<std::string> current = ref_value(*refs, move.center_id);
    if (current == move.new_revision) continue;
    if (current != move.expected_previous) return std::unexpected(std::string(ref_changed));
    // "create" refuses a ref that appeared in the meantime, "update" one that moved.
    if (move.expected_previous) {
      updates += "update " + version_ref(move.center_id) + " " + *move.new_revision + " " + *move.expected_previous + "\n";
      only_creates = false;
    } else {
      updates += "create " + version_ref(move.center_id) + " " + *move.new_revision + "\n";
      creates.emplace_back(version_ref(move.center_id), *move.new_revision);
    }
  }
  if (updates.empty()) return {};
  // Many new refs and nothing else (an import's new skills) go into packed-refs at once.
  if (only_creates && creates.size() >= packed_creates_floor) {
    ORVANE_TRY(packed, create_packed_refs(storage.file_system(), storage.version_repository(), std::move(creates)));
    if (*packed) return {};
  }
  auto command = repository_command(storage, git, {"update-ref", "--stdin"});
  command.stdin_bytes(std::string_view(updates));
  if (auto moved = run_git(storage, command); !moved) {
    // A git killed in the transaction leaves a lock for each ref it had taken.
    (void)clear_own_locks(storage, ids);
    return std::unexpected(std::move(moved).error());
  }
  return {};
}

}  // namespace orvane::persistence::lifecycle::version_ledger
