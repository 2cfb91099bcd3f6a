/*
 * Starts from a source snapshot that passes validation, breaks one thing at a time and checks the
 * exact refusal. Each table case gets a fresh snapshot and descriptor, so a refusal can come from
 * that case's change alone. Further tests look at what an accepted snapshot turns into, where the
 * path is normalised and the ids are derived, and at the checks on a restored configuration.
 */
#include "projection_checks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::discovery::validation {
namespace {

using source_contracts::ProviderSourceMember;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceProviderDescriptor;
using source_contracts::SourceProviderId;

// The id "scripted" shows up in the refusal texts, and Skill is the one kind declared, so clearing
// the list makes the sample member's kind unsupported.
SourceProviderDescriptor descriptor() {
  SourceProviderDescriptor described;
  described.id = SourceProviderId::unchecked("scripted");
  described.supported_kinds = {content_contracts::ContentKind::Skill};
  return described;
}

// The two empty optionals are the description and content hash, and the last value is the read
// token. The name is the same for each member made here, so a second one needs renaming if names
// are not to clash.
ProviderSourceMember member(std::string path) {
  return {"skill", std::move(path), std::nullopt, std::nullopt, {{"version", 1}}};
}

// The two versioned objects at the end are the provider state and the metadata, which have
// separate size checks.
ProviderSourceSnapshot snapshot() {
  return {"key", "Name", "locator", "r1", {member("skills/a")}, {{"version", 1}}, {{"version", 1}}};
}

// A versioned object whose compact text is exactly `size` bytes.
nlohmann::json state_of_size(std::size_t size) {
  nlohmann::json value = {{"version", 1}, {"pad", ""}};
  // With an empty pad the text is {"pad":"","version":1}, 22 bytes, so a size of 65536 needs 65514
  // letters. An "x" is not escaped in JSON and adds exactly one byte. A size under 22 would wrap
  // around in the unsigned subtraction.
  value["pad"] = std::string(size - value.dump().size(), 'x');
  return value;
}

TEST(ProjectionChecks, Boundaries) {
  struct Case {
    std::string_view what;
    std::function<void(ProviderSourceSnapshot&, SourceProviderDescriptor&)> change;
    std::optional<std::string> refusal;  // none: accepted
  };
  // One text covers a bad name, description and content hash alike, so several cases share it and
  // the label tells them apart.
  const std::string invalid_member = "provider member name and optional description or content hash are invalid";
  // Limits are tested at the edge: 65536 bytes of provider state pass and 65537 do not. A version
  // of 1 is accepted, while -1 and 1.5 are refused in the same words as a missing one. The member
  // name U+00AD is a soft hyphen: the string is not empty, yet it yields no key.
  const Case cases[] = {
      {"as given", [](auto&, auto&) {}, std::nullopt},
      {"provider state of 65536 bytes", [](auto& s, auto&) { s.provider_state = state_of_size(65'536); }, std::nullopt},
      {"provider state of 65537 bytes", [](auto& s, auto&) { s.provider_state = state_of_size(65'537); },
       "provider_state exceeds 65536 bytes"},
      {"metadata of 65537 bytes", [](auto& s, auto&) { s.metadata = state_of_size(65'537); }, "metadata exceeds 65536 bytes"},
      {"read token of 8193 bytes", [](auto& s, auto&) { s.members[0].read_token = state_of_size(8'193); },
       "read_token exceeds 8192 bytes"},
      {"state without version", [](auto& s, auto&) { s.provider_state = nlohmann::json::object(); },
       "provider_state must be a versioned JSON object"},
      {"negative version", [](auto& s, auto&) { s.provider_state = {{"version", -1}}; },
       "provider_state must be a versioned JSON object"},
      {"fractional version", [](auto& s, auto&) { s.provider_state = {{"version", 1.5}}; },
       "provider_state must be a versioned JSON object"},
      {"state not an object", [](auto& s, auto&) { s.provider_state = nlohmann::json::array({1}); },
       "provider_state must be a versioned JSON object"},
      {"a blank name", [](auto& s, auto&) { s.name = " \t "; },
       "provider source identity, name, locator, and revision are required"},
      {"an empty revision", [](auto& s, auto&) { s.revision.clear(); },
       "provider source identity, name, locator, and revision are required"},
      {"duplicate normalised paths",
       [](auto& s, auto&) {
         // "skills//a/" normalises to the "skills/a" already present. The new name below leaves
         // the path as the one thing that clashes.
         s.members.push_back(member("skills//a/"));
         s.members.back().name = "other";
       },
       "provider scripted returned a duplicate relative path"},
      {"an unsafe path", [](auto& s, auto&) { s.members[0].relative_path = "/abs"; },
       "unsafe source relative path: /abs"},
      {"an empty description", [](auto& s, auto&) { s.members[0].description = ""; }, invalid_member},
      {"a description of 65537 bytes", [](auto& s, auto&) { s.members[0].description = std::string(65'537, 'd'); },
       invalid_member},
      {"a blank content hash", [](auto& s, auto&) { s.members[0].content_hash = " "; }, invalid_member},
      {"a member name without a key", [](auto& s, auto&) { s.members[0].name = "\u00AD"; }, invalid_member},
      {"no supported kinds", [](auto&, auto& d) { d.supported_kinds.clear(); },
       "provider scripted returned unsupported content kind Skill"},
  };
  for (const auto& c : cases) {
    auto given = snapshot();
    auto described = descriptor();
    c.change(given, described);
    auto projection = validate_projection(described, given);
    if (!c.refusal) {
      // The streamed part is evaluated just when the expectation fails, so error() is not called
      // on a projection that holds a value.
      EXPECT_TRUE(projection.has_value()) << c.what << ": " << projection.error().message();
      continue;
    }
    // Stops the whole table at the first case wrongly accepted, because error() below needs a
    // refusal to read.
    ASSERT_FALSE(projection.has_value()) << c.what;
    EXPECT_EQ(projection.error().code(), "provider_contract") << c.what;
    EXPECT_EQ(projection.error().detail(), *c.refusal) << c.what;
  }
}

TEST(ProjectionChecks, TheProjectionKeepsTextsAndDerivesStableIds) {
  auto given = snapshot();
  // Padding is kept as given: a name made up of blanks is refused, but one with text in it is not
  // trimmed.
  given.name = "  Spaced  ";
  // Both the "." step and the closing slash go, which leaves "skills/a".
  given.members[0].relative_path = "skills/./a/";
  given.members[0].description = "does things";
  auto projection = validate_projection(descriptor(), given);
  ASSERT_TRUE(projection.has_value()) << projection.error().message();
  EXPECT_EQ(projection->name, "  Spaced  ");
  // Built from the provider id and the provider's key, so the padded name has no part in it.
  EXPECT_EQ(projection->id, source_contracts::stable_source_id(SourceProviderId::unchecked("scripted"), "key"));
  ASSERT_EQ(projection->items.size(), 1u);
  EXPECT_EQ(projection->items[0].relative_path, "skills/a");
  // The item id uses the normalised path, so another spelling of the same path gives the same id.
  EXPECT_EQ(projection->items[0].id,
            *source_contracts::stable_candidate_id(projection->id, content_contracts::ContentKind::Skill, "skills/a"));
  EXPECT_EQ(projection->status, sources::SourceStatus::Ready);
  EXPECT_FALSE(projection->portable_configuration.has_value());
}

TEST(ProjectionChecks, RestoredConfigurations) {
  // The fields are key, locator, provider state and metadata; each variant below spoils one of
  // them.
  const source_contracts::RestoredSourceConfiguration sound{"key", "/home/u/work", {{"version", 1}}, {{"version", 1}}};
  EXPECT_TRUE(validate_restored(sound).has_value());
  auto line_feed = sound;
  // A line feed inside the locator is enough for a refusal, even though the text is not blank.
  line_feed.locator = "/home/u\nwork";
  auto unversioned = sound;
  unversioned.provider_state = nlohmann::json::object();
  auto oversized = sound;
  // One byte over the same limit that applies to a snapshot's metadata.
  oversized.metadata = state_of_size(65'537);
  auto empty_key = sound;
  empty_key.provider_key.clear();
  for (const auto& restored : {line_feed, unversioned, oversized, empty_key}) {
    auto checked = validate_restored(restored);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), "provider_contract");
    // The four faults share one message, so a failure here does not show which variant caused it.
    EXPECT_EQ(checked.error().message(), "restored source configuration is invalid");
  }
}

}  // namespace
}  // namespace orvane::discovery::validation
