/*
 * Pins down the accepted texts, JSON shapes and hash inputs of provider ids, provider errors and
 * stable ids, and the shared flag of cancellation tokens. Expected ids are hashed from byte
 * strings spelled out in the tests, so a changed version prefix, separator or field order shows up
 * as a failure.
 */
#include <gtest/gtest.h>

#include <thread>

#include "orvane/base/sha256.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::source_contracts {
namespace {

using content_contracts::ContentKind;
using namespace std::literals;

// value() throws on a refused text, so a mistyped literal fails the test at once.
SourceProviderId id(std::string_view text) { return SourceProviderId::create(text).value(); }

TEST(SourceProviderId, AcceptsLowercaseLettersDigitsAndHyphens) {
  // Only the first character must be a letter; hyphens may repeat or come last.
  for (const char* text : {"local-directory", "agent-filesystem", "project-history", "a", "a1", "a-", "a--b"}) {
    const auto parsed = SourceProviderId::create(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->text(), text);
  }
}

TEST(SourceProviderId, RefusesEverythingElseNamingTheText) {
  // The backtick is the ASCII character just before "a", so it catches a range check that starts
  // one too low. The last text checks that a letter outside ASCII is refused.
  for (const char* text : {"", "A", "aB", "1a", "-a", "a_b", "a.b", "a`b", "a b", "caf\u00e9"}) {
    const auto parsed = SourceProviderId::create(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code(), "invalid_provider_id");
    EXPECT_EQ(parsed.error().message(), "invalid source provider id: "s + text);
    EXPECT_EQ(parsed.error().field, std::nullopt);
    EXPECT_FALSE(parsed.error().retryable);
  }
}

TEST(SourceProviderId, OrdersAsText) {
  EXPECT_LT(id("agent-filesystem"), id("local-directory"));
  EXPECT_EQ(id("local-directory"), id("local-directory"));
}

TEST(SourceProviderError, WritesFieldAlwaysAndWarningOnlyWhenSet) {
  SourceProviderError error("scan_failed", "could not scan", /*retryable=*/false);
  EXPECT_EQ(write_source_provider_error(error),
            R"({"code":"scan_failed","message":"could not scan","field":null,"retryable":false})");
  error.warning_only = true;
  // Moving picks the overload that sets the field in place, and the flag set above must survive
  // it. The error is not used afterwards.
  EXPECT_EQ(write_source_provider_error(std::move(error).with_field("path")),
            R"({"code":"scan_failed","message":"could not scan","field":"path","retryable":false,"warning_only":true})");
  EXPECT_EQ(write_source_provider_error(SourceProviderError::cancelled()),
            R"({"code":"cancelled","message":"source operation cancelled","field":null,"retryable":true})");
}

TEST(SourceProviderError, WithFieldReplacesTheEarlierField) {
  const SourceProviderError first = SourceProviderError("c", "m", true).with_field("one");
  // The const object picks the copying overload, so the next check can show that the original
  // keeps "one".
  EXPECT_EQ(first.with_field("two").field, "two");
  EXPECT_EQ(first.field, "one");
}

TEST(SourceProviderError, ReadsBackWhatItWrites) {
  SourceProviderError error = SourceProviderError("c", "m", true).with_field("src");
  error.warning_only = true;
  // Compares the whole error, flag and field included; a failed read would compare unequal.
  EXPECT_EQ(read_source_provider_error(write_source_provider_error(error)), error);
  // Keys out of order and an unknown key holding an array are accepted. The absent field and
  // warning flag must come back as their defaults for the comparison below to hold.
  const auto loose = read_source_provider_error(R"({"retryable":false,"message":"m","code":"c","extra":[1]})");
  ASSERT_TRUE(loose);
  EXPECT_EQ(*loose, SourceProviderError("c", "m", false));
}

TEST(SourceProviderError, RefusesMissingMistypedAndRepeatedKeys) {
  // The warning flag may be left out, but a null there is refused as mistyped and not read as
  // false.
  const struct {
    const char* text;
    std::string_view code;
    std::string_view message;
  } refused[] = {
      {R"({"message":"m","retryable":true})", "invalid_provider_error", "missing field `code`"},
      {R"({"code":"c","retryable":true})", "invalid_provider_error", "missing field `message`"},
      {R"({"code":"c","message":"m"})", "invalid_provider_error", "missing field `retryable`"},
      {R"({"code":"c","message":"m","retryable":"yes"})", "invalid_provider_error",
       "invalid type for `retryable`: expected a boolean"},
      {R"({"code":"c","message":"m","retryable":true,"warning_only":null})", "invalid_provider_error",
       "invalid type for `warning_only`: expected a boolean"},
      {R"({"code":"c","code":"d","message":"m","retryable":true})", "invalid_json", ""},
  };
  for (const auto& [text, code, message] : refused) {
    const auto read = read_source_provider_error(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().code(), code) << text;
    // A row without an expected message checks the code alone.
    if (!message.empty()) {
      EXPECT_EQ(read.error().message(), message);
    }
  }
}

TEST(SourceProviderError, KeepsAnIdentifierRefusalsCodeTextAndCauseAndIsNotRetryable) {
  SourceContractsError refusal("unsafe source relative path: ../x");
  refusal.name_cause("enoent");
  // Copy initialisation on purpose: it stops compiling if the converting constructor becomes
  // explicit, which passing refusals on by ORVANE_TRY relies on.
  const SourceProviderError error = refusal;
  EXPECT_EQ(error.code(), "invalid_provider_result");
  EXPECT_EQ(error.message(), "unsafe source relative path: ../x");
  EXPECT_EQ(error.cause(), "enoent");
  EXPECT_FALSE(error.retryable);
  EXPECT_FALSE(error.field);
}

TEST(SourceCancellationToken, EveryCopySeesOneFlag) {
  const SourceCancellationToken token;
  const SourceCancellationToken copy = token;
  EXPECT_FALSE(copy.is_cancelled());
  // Cancels through a copy on another thread. Joining before the checks guarantees that the write
  // has happened when the flag is read.
  std::thread([other = token] { other.cancel(); }).join();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(copy.is_cancelled());
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  // A newly made token has a flag of its own, so one cancelled operation does not cancel another.
  EXPECT_FALSE(SourceCancellationToken().is_cancelled());
}

std::string digest_of(std::string_view bytes) { return base::sha256_hex(bytes); }

TEST(StableSourceId, SharesAbsoluteFoldersAcrossTheLocalProviders) {
  // The sv suffix keeps the embedded NULs; as a plain C string the text would end after
  // "source-v1". A digit right after \0 would be read as part of the escape.
  const std::string expected = digest_of("source-v1\0local-path\0/tmp/skills"sv);
  EXPECT_EQ(stable_source_id(id("local-directory"), "/tmp/skills"), expected);
  EXPECT_EQ(stable_source_id(id("agent-filesystem"), "/tmp/skills"), expected);
  EXPECT_EQ(stable_source_id(id("project-history"), "/tmp/skills"), expected);

  // A key that is not absolute is hashed under the provider's own name, not the shared
  // "local-path". The next two cases show that the sharing needs an exact provider name, not a
  // prefix, and does not extend to other providers.
  EXPECT_EQ(stable_source_id(id("local-directory"), "tmp/skills"), digest_of("source-v1\0local-directory\0tmp/skills"sv));
  EXPECT_EQ(stable_source_id(id("local-directory-x"), "/tmp/skills"),
            digest_of("source-v1\0local-directory-x\0/tmp/skills"sv));
  EXPECT_EQ(stable_source_id(id("github"), "/tmp/skills"), digest_of("source-v1\0github\0/tmp/skills"sv));
}

TEST(NormalizeSourceRelativePath, DropsEmptyAndDotComponents) {
  // The last row shows that names merely beginning with dots are ordinary components and stay.
  const struct {
    const char* path;
    const char* normalized;
  } kept[] = {{"a//b/", "a/b"}, {"a/./b", "a/b"}, {"a/.", "a"}, {"tools//lint/", "tools/lint"}, {"x", "x"},
              {"a/.b/..c", "a/.b/..c"}};
  for (const auto& [path, normalized] : kept) EXPECT_EQ(normalize_source_relative_path(path), normalized) << path;
}

TEST(NormalizeSourceRelativePath, RefusesPathsOutsideTheSource) {
  // "./a" is refused although an inner "." is dropped, and "a/.." is refused rather than resolved.
  for (const char* path : {"", "./a", ".", "a/../b", "..", "/a", "a\\b", "a/.."}) {
    EXPECT_EQ(normalize_source_relative_path(path),
              std::unexpected(SourceContractsError("unsafe source relative path: "s + path)))
        << path;
    EXPECT_EQ(normalize_source_relative_path(path).error().code(), "invalid_provider_result") << path;
  }
}

TEST(StableCandidateId, HashesTheNormalisedPath) {
  const std::string source = stable_source_id(id("local-directory"), "/tmp/skills");
  const auto candidate = stable_candidate_id(source, ContentKind::Skill, "tools//lint/");
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate, stable_candidate_id(source, ContentKind::Skill, "tools/lint"));
  // The source id enters the hash as its hex text, and the kind as the word "Skill". The s suffix
  // keeps the NULs here too.
  EXPECT_EQ(*candidate, digest_of("candidate-v1\0"s + source + "\0Skill\0tools/lint"s));
  EXPECT_EQ(stable_candidate_id(source, ContentKind::Skill, "../x"),
            std::unexpected(SourceContractsError("unsafe source relative path: ../x")));
}

}  // namespace
}  // namespace orvane::source_contracts
