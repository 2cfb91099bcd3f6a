/*
 * These tests check atomic replacement on the default file system, the copy and move behaviour of
 * the secret buffer, and SHA-256 both in one call and streamed. The hash tests compare streamed
 * digests with the one-call form, which is itself tied to a known digest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orvane/base/atomic_file.hpp"
#include "orvane/base/secret_buffer.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesContentWithExactModeAndLeavesNoTemporary) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  fs::path target = home.path() / "state.json";
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "old").has_value());
  ::umask(077);
  // Under a umask of 077 a file created with 0644 would get 0600, so the exact mode below holds
  // only if the umask does not decide it.
  ASSERT_TRUE(orvane::base::write_file_atomically(target, "new", 0644).has_value());
  ::umask(022);
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, ReportsAMissingDirectory) {
  orvane::base::TemporaryDirectory home = orvane::base::testing::temporary_directory();
  auto result = orvane::base::write_file_atomically(home.path() / "missing" / "x", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "io_error");
}

TEST(SecretBuffer, CopiesGrowAndCompareWithoutText) {
  orvane::base::SecretBuffer secret("abc");
  orvane::base::SecretBuffer copy = secret;
  const std::uint8_t more[] = {'d'};
  copy.append(more);
  EXPECT_EQ(copy.view(), "abcd");
  // Growing the copy must not reach the buffer it came from: one holds four bytes, the other still
  // three.
  EXPECT_FALSE(copy == secret);
  orvane::base::SecretBuffer moved = std::move(copy);
  // The buffer promises more than a usual move: its source is left empty.
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(moved.size(), 4u);
}

TEST(Sha256, MatchesKnownDigest) {
  EXPECT_EQ(orvane::base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  orvane::base::Sha256 streamed;
  streamed.update("a");
  streamed.update("bc");
  EXPECT_EQ(orvane::base::to_hex(streamed.finish()), orvane::base::sha256_hex("abc"));
}

TEST(Sha256, ACopyGoesOnFromWhereTheOriginalWas) {
  // Past a whole block too, so that the copy carries the compressed state and the buffered tail.
  const std::string start(70, 's');
  // SHA-256 works on 64-byte blocks, so 70 bytes leave one block compressed and 6 bytes waiting.
  orvane::base::Sha256 original;
  original.update(start);
  orvane::base::Sha256 copy(original);
  orvane::base::Sha256 assigned;
  // The target already has input of its own, which the assignment must replace completely.
  assigned.update("something else");
  assigned = original;
  // Different endings reveal any state still shared between the three.
  original.update("one");
  copy.update("two");
  assigned.update("three");
  EXPECT_EQ(orvane::base::to_hex(original.finish()), orvane::base::sha256_hex(start + "one"));
  EXPECT_EQ(orvane::base::to_hex(copy.finish()), orvane::base::sha256_hex(start + "two"));
  EXPECT_EQ(orvane::base::to_hex(assigned.finish()), orvane::base::sha256_hex(start + "three"));
}
