/*
 * Computes git's SHA-1 object ids in process, feeding a caller's reusable hash state a
 * kind-and-size header and then the body. Held bytes are hashed on each call; a stored file is
 * read in chunks and its id then goes into a mutex-guarded map shared by the whole process. The
 * header is hashed first, so the size has to be known before the body is read.
 */
#include "git_blob_id.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "orvane/snapshot-format/stored_bytes.hpp"

namespace orvane::host_services::snapshot_git {
namespace {

// Resets the state first, so whatever an earlier or abandoned digest left in it does not matter.
// For kind blob and size 5 it hashes seven bytes: "blob 5" and its NUL.
void start(Sha1State& context, std::string_view kind, std::uint64_t size) {
  const std::string header = std::string(kind) + " " + std::to_string(size);
  sha1_init(&context);
  // The header's own terminating NUL is part of what git hashes.
  sha1_update(&context, header.size() + 1, reinterpret_cast<const std::uint8_t*>(header.c_str()));
}

// Blob ids of stored contents, by SHA-256 and size.
class KnownBlobs {
public:
  static KnownBlobs& instance() {
    static KnownBlobs* known = new KnownBlobs();  // never destroyed: any thread, any time
    return *known;
  }
  std::optional<ObjectDigest> find(const base::Sha256Digest& digest, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    auto found = ids_.find({digest, size});
    if (found == ids_.end()) return std::nullopt;
    return found->second;
  }
  void insert(const base::Sha256Digest& digest, std::uint64_t size, const ObjectDigest& id) {
    std::lock_guard lock(mutex_);
    ids_.insert_or_assign({digest, size}, id);
  }

private:
  std::mutex mutex_;
  std::map<std::pair<base::Sha256Digest, std::uint64_t>, ObjectDigest> ids_;
};

}  // namespace

std::optional<ObjectDigest> object_digest(Sha1State& context, std::string_view kind,
                                          std::span<const std::uint8_t> body) {
  ObjectDigest digest{};
  start(context, kind, body.size());
  if (!body.empty()) sha1_update(&context, body.size(), body.data());
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

std::optional<ObjectDigest> file_digest(Sha1State& context, const snapshot_format::SnapshotFile& file) {
  if (!file.stored) return object_digest(context, "blob", file.bytes);
  const snapshot_format::StoredBytes& stored = *file.stored;
  // A hit returns without opening the file; the check made by the read below happens only on a
  // miss.
  if (auto known = KnownBlobs::instance().find(stored.digest, stored.stamp.size)) return known;
  start(context, "blob", stored.stamp.size);
  // The read checks the file is in the state whose digest it names.
  auto read = snapshot_format::read_content(
      file, [&](std::span<const std::uint8_t> chunk) { sha1_update(&context, chunk.size(), chunk.data()); });
  // Part of the file may already be in the state; returning here keeps that partial hash out of
  // the map.
  if (!read) return std::nullopt;
  ObjectDigest digest{};
  sha1_digest(&context, digest.size(), digest.data());
  KnownBlobs::instance().insert(stored.digest, stored.stamp.size, digest);
  return digest;
}

}  // namespace orvane::host_services::snapshot_git
