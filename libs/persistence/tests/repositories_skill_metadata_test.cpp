// Skill metadata: the description a library skill shows, and keeping confirmed translations
// in step with the skill's origin.

#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/persistence/state/skill_metadata.hpp"
#include "repositories_fixture.hpp"
#include "state/records/library_records.hpp"

namespace orvane::persistence::testing {
namespace {

using state::library::CenterSnapshot;
using state::library::SkillMetadata;

// Fixture with one skill, c1, whose origin is i1. No manifest and no confirmed translation exist
// at the start, so each test adds the sources of the description it wants to see used.
class SkillMetadataTest : public RepositoryTest {
protected:
  SkillMetadataTest() {
    add_source("s1");
    add_item("i1", "s1", "managed");
    add_center("c1", "Writer", "v2-aaa");
    add_origin("c1", "i1");
  }

  // Puts the manifest where the reader looks for it: under the content root, in sha256, in a
  // directory named after the artifact hash. Binary mode keeps the bytes as given, which the size
  // and UTF-8 tests need, and the temporary stream is closed before the function returns.
  void write_manifest(std::string_view text) {
    const auto directory = storage.content_root() / "sha256" / "v2-aaa";
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "SKILL.md", std::ios::binary) << text;
  }

  std::expected<SkillMetadata, StoreError> read() {
    return state::skill_metadata::read(storage, CenterSnapshot{.id = "c1", .name = "Writer", .artifact_hash = "v2-aaa", .origin_item_id = std::nullopt});
  }

  // The copy works on a connection and not on the storage, so the handle is held in a local until
  // the call has returned.
  std::expected<void, StoreError> copy_to_center(std::string_view item) {
    auto held = storage.state_store().connection();
    return state::skill_metadata::copy_confirmed_to_center(held->connection(), "c1", item);
  }
};

TEST_F(SkillMetadataTest, TheDescriptionComesFromTheManifestOnOneLine) {
  // The block text spans two lines and contains a run of spaces and a no-break space. Each stretch
  // of white space becomes one space, and the ends are trimmed.
  write_manifest("---\nname: Writer\ndescription: |\n  Writes   clear\n  text\u00a0fast\n---\nBody\n");
  EXPECT_EQ(read().value(), (SkillMetadata{.description = "Writes clear text fast", .unavailable_code = std::nullopt}));
  // YAML turns the escaped \t into a tab, so the description is white space alone. That counts as
  // having none: no text, and no code either, because the manifest itself could be read.
  write_manifest("---\nname: Writer\ndescription: \"  \\t \"\n---\n");
  EXPECT_EQ(read().value(), SkillMetadata{});
  // Wide and em spaces part words; a zero-width space is no white space and joins them.
  write_manifest("---\ndescription: \"\u3000Wide\u2003apart\u200bjoined\u3000\"\n---\n");
  EXPECT_EQ(read()->description, "Wide apart\u200bjoined");
}

TEST_F(SkillMetadataTest, AConfirmedTranslationWinsOverTheManifest) {
  write_manifest("---\ndescription: Writes text\n---\n");
  confirm_translation("i1", "Schreibt Texte");
  {
    // The inner block gives the connection back before read() goes to the same storage. The copy
    // is given just the item and finds c1 through its origin row.
    auto held = storage.state_store().connection();
    ASSERT_TRUE(state::skill_metadata::copy_confirmed_to_origins(held->connection(), "i1").has_value());
  }
  EXPECT_EQ(read()->description, "Schreibt Texte");
}

TEST_F(SkillMetadataTest, ContentThatIsMissingOrTooLargeIsReportedNotFailed) {
  // Nothing has been written yet, so even the artifact directory is missing. The call still
  // succeeds and carries the reason as a code, as it does for a link or a directory in place of
  // the file.
  EXPECT_EQ(read()->unavailable_code, "center_content_missing");
  const auto directory = storage.content_root() / "sha256" / "v2-aaa";
  std::filesystem::create_directories(directory);
  std::ofstream(home.path() / "elsewhere.md") << "---\ndescription: linked\n---\n";
  std::filesystem::create_symlink(home.path() / "elsewhere.md", directory / "SKILL.md");
  EXPECT_EQ(read()->unavailable_code, "center_content_missing") << "a link is not followed";
  std::filesystem::remove(directory / "SKILL.md");
  std::filesystem::create_directory(directory / "SKILL.md");
  EXPECT_EQ(read()->unavailable_code, "center_content_missing");
  std::filesystem::remove(directory / "SKILL.md");

  const std::string head = "---\ndescription: Big\n---\n";
  // The padding makes the file exactly as large as the limit: the head is 25 bytes, so limit - 25
  // bytes of 'x' follow it.
  write_manifest(head + std::string(state::skill_metadata::max_manifest_bytes - head.size(), 'x'));
  EXPECT_EQ(read()->description, "Big") << "exactly 1 MiB is read";
  // One byte over the limit gives neither a description nor a code, unlike missing content.
  write_manifest(head + std::string(state::skill_metadata::max_manifest_bytes - head.size() + 1, 'x'));
  EXPECT_EQ(read().value(), SkillMetadata{});
}

TEST_F(SkillMetadataTest, AnUpperCaseHashFindsItsLowercaseArtifactDirectory) {
  // The skill carries the hash in upper case while the directory is in lower case, so the reader
  // has to convert it before building the path. On a case-sensitive file system the manifest would
  // otherwise not be found.
  const std::string lower = "v2-" + std::string(64, 'a');
  const std::string upper = "v2-" + std::string(64, 'A');
  const auto directory = storage.content_root() / "sha256" / lower;
  std::filesystem::create_directories(directory);
  std::ofstream(directory / "SKILL.md", std::ios::binary) << "---\ndescription: Found\n---\n";
  auto metadata = state::skill_metadata::read(
      storage, CenterSnapshot{.id = "c1", .name = "Writer", .artifact_hash = upper, .origin_item_id = std::nullopt});
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  EXPECT_EQ(*metadata, (SkillMetadata{.description = "Found", .unavailable_code = std::nullopt}));
}

TEST_F(SkillMetadataTest, AManifestThatIsNotUtf8Fails) {
  // The bytes 0xff and 0xfe never occur in UTF-8. Here the read returns an error instead of a
  // value with an unavailable code, so callers must handle both outcomes.
  write_manifest("---\ndescription: bad \xff\xfe\n---\n");
  EXPECT_EQ(read().error(), "skill_metadata_unavailable");
}

TEST_F(SkillMetadataTest, CopyingKeepsAnExistingTranslationWhenTheItemHasNone) {
  execute(storage, "INSERT INTO center_description_translations (center_id, confirmed_text, target_language, "
                   "source_hash) VALUES ('c1', 'kept', 'en', 'h')");
  // Item i1 has no confirmed translation yet, so the copy succeeds and must not clear the text the
  // skill already has.
  ASSERT_TRUE(copy_to_center("i1").has_value());
  EXPECT_EQ(single("SELECT confirmed_text FROM center_description_translations"), "kept");
  confirm_translation("i1", "by hand", "manual");
  ASSERT_TRUE(copy_to_center("i1").has_value());
  // Text, language and source hash are replaced together; a mix of old and new would tie the text
  // to the wrong source.
  EXPECT_EQ(single("SELECT confirmed_text || ' ' || target_language || ' ' || source_hash FROM "
                   "center_description_translations"),
            "by hand manual hash-i1");
  auto held = storage.state_store().connection();
  // An item that is the origin of no skill leaves nothing to update, which is a success and not an
  // error.
  EXPECT_TRUE(state::skill_metadata::copy_confirmed_to_origins(held->connection(), "no-origin").has_value());
}

TEST_F(SkillMetadataTest, SkillReadsOneRecordById) {
  auto found = state::skill(storage, "c1");
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ(**found, (CenterSnapshot{.id = "c1", .name = "Writer", .artifact_hash = "v2-aaa", .origin_item_id = "i1"}));
  // An unknown id is a successful read with an empty result; the error side is left for reads that
  // fail.
  EXPECT_EQ(state::skill(storage, "nope").value(), std::nullopt);
}

TEST_F(SkillMetadataTest, SkillsReadEachIdAsSkillDoesInTheirOrder) {
  add_center("c2", "Reader", "v2-bbb");
  // Covers an unknown id in the middle, a repeated id and an order that isn't sorted. The result
  // has one entry per requested id at the same index, empty for "nope", so callers can pair the
  // two lists by position.
  const std::vector<std::string_view> ids = {"c2", "nope", "c1", "c2"};
  auto found = state::skills(storage, ids);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), ids.size());
  for (std::size_t index = 0; index < ids.size(); ++index) EXPECT_EQ((*found)[index], state::skill(storage, ids[index]).value());
  auto held = storage.state_store().connection();
  // Whatever the batch read does on the connection, it must not leave a transaction open for the
  // next user of the store.
  EXPECT_FALSE(held->connection().in_transaction());
}

}  // namespace
}  // namespace orvane::persistence::testing
