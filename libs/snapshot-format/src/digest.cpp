#include "orvane/snapshot-format/digest.hpp"

#include <array>

#include "orvane/base/sha256.hpp"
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

}  // namespace

std::string snapshot_digest(const SnapshotFileTree& tree) {
  base::Sha256 hash;
  hash.update(std::string_view("account-snapshot-v1\0", 20));
  for (const auto& [path, file] : tree) {
    update_length(hash, path.size());
    hash.update(path);
    std::uint8_t flag = file.executable ? 1 : 0;
    hash.update(std::span<const std::uint8_t>(&flag, 1));
    update_length(hash, file.size());
    if (!read_content(file, [&](std::span<const std::uint8_t> chunk) { hash.update(chunk); })) return {};
  }
  auto digest = hash.finish();
  return base::to_hex(digest);
}

std::expected<std::string, SnapshotError> snapshot_projection_digest(const SnapshotFileTree& tree) {
  // Decoding without validation: encoding validates, with the same rules in the same order.
  ORVANE_TRY(snapshot, decode_graph(tree));
  ORVANE_TRY(encoded, encode_snapshot(*snapshot));
  return snapshot_digest(*encoded);
}

}  // namespace orvane::snapshot_format
