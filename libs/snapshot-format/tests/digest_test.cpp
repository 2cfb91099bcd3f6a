/*
 * Checks the digest that identifies a snapshot tree. One function hashes the tree exactly as
 * given, paths, bytes and flags; the other gives the digest of what the tree means, so formatting
 * does not matter, and it fails on a tree that does not decode.
 */
#include <gtest/gtest.h>

#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::snapshot_format {
namespace {

using testing::bytes;

// Fixed values guard the format itself, as a changed digest would no longer match ones computed
// earlier. The last two differ just in the executable flag.
TEST(SnapshotDigest, MatchesTheKnownDigests) {
  EXPECT_EQ(snapshot_digest({}), "c1b390a30a8132d109b01c45dda26af97572ddcd28447956f8b82ec84024aa31");
  EXPECT_EQ(snapshot_digest({{"a", {bytes("abc"), false}}}),
            "c0278f1e386da996010170f7986a76a17d4bbbd5a39830511bcd0da3b3513628");
  EXPECT_EQ(snapshot_digest({{"a", {bytes("abc"), true}}}),
            "3281283624676c7ed8efe985fe71ba5e2d45a3edf666c9d7681cdc99e739fa93");
}

// Joined without lengths, both trees would feed "ab" + "c" and "a" + "bc", the same "abc", into
// the hash.
TEST(SnapshotDigest, LengthsKeepPathAndContentApart) {
  EXPECT_NE(snapshot_digest({{"ab", {bytes("c"), false}}}), snapshot_digest({{"a", {bytes("bc"), false}}}));
}

TEST(SnapshotProjectionDigest, NamesWhatATreeMeans) {
  auto tree = encode_snapshot(testing::sample_snapshot()).value();
  EXPECT_EQ(snapshot_projection_digest(tree).value(), snapshot_digest(tree));

  auto respaced = tree;
  // Same values as the sample, with other key order and no white space.
  respaced["settings/preferences.json"].bytes =
      bytes(R"({"theme":"dark","sourceScanConcurrency":3,"defaultInvocationAgentId":"claude-code","agentArgumentsConfigured":true})");
  EXPECT_NE(snapshot_digest(respaced), snapshot_digest(tree));
  EXPECT_EQ(snapshot_projection_digest(respaced).value(), snapshot_digest(tree));
  EXPECT_EQ(respaced["settings/preferences.json"].bytes.front(), '{');  // the caller's tree is untouched

  auto stray = tree;
  stray["stray.txt"] = {bytes("x"), false};
  EXPECT_EQ(snapshot_projection_digest(stray).error().code(), "unknown_snapshot_file");
}

}  // namespace
}  // namespace orvane::snapshot_format
