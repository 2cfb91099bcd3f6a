#include "orvane/snapshot-format/digest.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "orvane/base/sha256.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"

namespace orvane::snapshot_format {

namespace {

void update_length(base::Sha256& hash, std::uint64_t length) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length & 0xFF);
    length >>= 8;
  }
  hash.update(bytes);
}

// A stored file is opened and read where it lies, which costs a library of small files far more
// than hashing it: a few threads read a window of the next files (of bounded bytes) at once while
// this one hashes the window before in the tree's order. A file above the window's share is
// streamed here, and a held file is hashed where it lies: a window with no file to read ahead
// starts no thread.
constexpr std::size_t read_ahead_files = 512;
constexpr std::uint64_t read_ahead_bytes = 8u * 1024u * 1024u;
constexpr std::uint64_t read_ahead_largest = 1024u * 1024u;
constexpr std::size_t read_ahead_floor = 64;
constexpr unsigned most_read_ahead_threads = 4;

using Entry = const SnapshotFileTree::value_type*;

// The files of one window, [first, last) of the tree, and the ones among them read ahead in the
// tree's order. The hashing walks the tree itself: a window of held files holds nothing.
struct Window {
  SnapshotFileTree::const_iterator first, last;
  std::vector<Entry> ahead;
};

// The bytes of a window's files read ahead, one per file of `Window::ahead`.
using Read = std::vector<std::optional<std::vector<std::uint8_t>>>;

bool read_ahead(const SnapshotFile& file) { return file.stored && file.size() <= read_ahead_largest; }

// The files of the next window, from `at` on.
Window take_window(SnapshotFileTree::const_iterator& at, SnapshotFileTree::const_iterator end) {
  Window window{at, at, {}};
  std::uint64_t bytes = 0;
  for (std::size_t files = 0; at != end && files < read_ahead_files && bytes < read_ahead_bytes; ++at, ++files) {
    if (read_ahead(at->second)) window.ahead.push_back(&*at);
    if (at->second.stored) bytes += std::min(at->second.size(), read_ahead_largest);
  }
  window.last = at;
  return window;
}

std::unexpected<std::error_code> other_bytes() { return std::unexpected(std::make_error_code(std::errc::bad_message)); }

// A stored file's bytes, which must have its digest.
std::expected<std::vector<std::uint8_t>, std::error_code> load_checked(const SnapshotFile& file) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.size()));
  ORVANE_TRY_VOID(read_content(file, [&](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }));
  if (base::sha256(std::span<const std::uint8_t>(bytes)) != file.stored->digest) return other_bytes();
  return bytes;
}

// The window's files read ahead. Fails as the first one that could not be read.
std::expected<void, DigestFailure> read_window(const Window& window, Read& read) {
  const std::size_t count = window.ahead.size();
  read.assign(count, std::nullopt);
  std::vector<std::error_code> failures(count);
  const unsigned threads = base::sharing_threads(count, read_ahead_floor, most_read_ahead_threads);
  base::share_indices(threads, count, [&](unsigned, std::size_t index) {
    auto bytes = load_checked(window.ahead[index]->second);
    if (!bytes) {
      failures[index] = bytes.error();
      return false;
    }
    read[index] = std::move(*bytes);
    return true;
  });
  for (std::size_t index = 0; index < count; ++index)
    if (failures[index]) return std::unexpected(DigestFailure{failures[index], window.ahead[index]->first});
  return {};
}

// The window's files into the hash, in order. A streamed one is checked against its digest when
// `check` says so (one read ahead always is).
std::expected<void, DigestFailure> hash_window(base::Sha256& hash, const Window& window, Read& read, bool check) {
  std::size_t next_ahead = 0;
  for (auto at = window.first; at != window.last; ++at) {
    const auto& [path, file] = *at;
    update_length(hash, path.size());
    hash.update(path);
    std::uint8_t flag = file.executable ? 1 : 0;
    hash.update(std::span<const std::uint8_t>(&flag, 1));
    update_length(hash, file.size());
    if (next_ahead < window.ahead.size() && window.ahead[next_ahead] == &*at) {
      if (auto& bytes = read[next_ahead++]) {
        hash.update(std::span<const std::uint8_t>(*bytes));
        bytes.reset();
        continue;
      }
    }
    std::optional<base::Sha256> own;
    if (check && file.stored) own.emplace();
    auto streamed = read_content(file, [&](std::span<const std::uint8_t> chunk) {
      hash.update(chunk);
      if (own) own->update(chunk);
    });
    if (!streamed) return std::unexpected(DigestFailure{streamed.error(), path});
    if (own && own->finish() != file.stored->digest)
      return std::unexpected(DigestFailure{other_bytes().error(), path});
  }
  return {};
}

std::expected<std::string, DigestFailure> digest_tree(const SnapshotFileTree& tree, bool check) {
  base::Sha256 hash;
  hash.update(std::string_view("account-snapshot-v1\0", 20));
  auto at = tree.begin();
  Window window = take_window(at, tree.end());
  Read read;
  ORVANE_TRY_VOID(read_window(window, read));
  while (window.first != window.last) {
    Window next = take_window(at, tree.end());
    Read next_read;
    std::optional<base::Beside<std::expected<void, DigestFailure>>> reading;
    if (!next.ahead.empty()) reading.emplace([&] { return read_window(next, next_read); });
    auto hashed = hash_window(hash, window, read, check);
    auto ahead = reading ? reading->get() : std::expected<void, DigestFailure>();
    ORVANE_TRY_VOID(std::move(hashed));
    ORVANE_TRY_VOID(std::move(ahead));
    window = std::move(next);
    read = std::move(next_read);
  }
  auto digest = hash.finish();
  return base::to_hex(digest);
}

}  // namespace

std::string snapshot_digest(const SnapshotFileTree& tree) { return digest_tree(tree, false).value_or(std::string()); }

std::expected<std::string, DigestFailure> checked_snapshot_digest(const SnapshotFileTree& tree) {
  return digest_tree(tree, true);
}

std::string named_files_digest(const SnapshotFileTree& tree) {
  base::Sha256 hash;
  hash.update(std::string_view("account-snapshot-files-v1\0", 26));
  for (const auto& [path, file] : tree) {
    update_length(hash, path.size());
    hash.update(path);
    std::uint8_t flag = file.executable ? 1 : 0;
    hash.update(std::span<const std::uint8_t>(&flag, 1));
    update_length(hash, file.size());
    hash.update(file.digest());
  }
  return base::to_hex(hash.finish());
}

std::expected<std::string, SnapshotError> snapshot_projection_digest(const SnapshotFileTree& tree) {
  // Decoding without validation: encoding validates, with the same rules in the same order.
  ORVANE_TRY(snapshot, decode_graph(tree));
  ORVANE_TRY(encoded, encode_snapshot(*snapshot));
  return snapshot_digest(*encoded);
}

}  // namespace orvane::snapshot_format
