/*
 * Checks the two readers of a source descriptor, one on ExtensionManifest and one on
 * ExtensionRecord, against variations of a single valid JSON text. They treat a stored
 * availability differently: the manifest reader refuses it, while the record reader replaces it.
 * On success both report the source as available.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvane/extension-runtime/extension_record.hpp"
#include "orvane/extension-runtime/manifest.hpp"

namespace orvane::extension_runtime {
namespace {

constexpr std::string_view descriptor =
    R"({"id":"example","displayName":"Example","tabVisible":true,"tabOrder":3,"discoveryMode":"configured",)"
    R"("refreshScopes":["source"],"removable":true,"supportedKinds":["skill"],"color":"teal"})";

// The member goes in right after the opening brace, ahead of the descriptor's own members. With a
// displayName of First, the text has First before Example, and Example is the one read.
std::string with_member(std::string_view member) {
  std::string text(descriptor);
  text.insert(1, std::string(member) + ",");
  return text;
}

ExtensionManifest manifest_with(std::optional<std::string> text) {
  ExtensionManifest manifest;
  manifest.provider_id = "example";
  manifest.source_descriptor_json = std::move(text);
  return manifest;
}

// The provider ID defaults to the id in the descriptor, so a test passes it only to make the two
// differ or to leave it out.
ExtensionRecord record_with(std::optional<std::string> text, std::optional<std::string> provider_id = "example") {
  ExtensionRecord record;
  record.capability = "source-provider.v1";
  record.provider_id = std::move(provider_id);
  record.source_descriptor_json = std::move(text);
  return record;
}

TEST(ExtensionSourceDescriptor, ManifestReaderAddsTheHostsAvailabilityAndIgnoresExtraMembers) {
  auto read = manifest_with(std::string(descriptor)).source_descriptor();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->id.text(), "example");
  EXPECT_EQ(read->tab_order, 3);
  EXPECT_TRUE(read->availability.is_available());

  // A repeated key counts once, with its last value.
  auto repeated = manifest_with(with_member(R"("displayName":"First")")).source_descriptor();
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_EQ(repeated->display_name, "Example");
}

TEST(ExtensionSourceDescriptor, ManifestReaderRefusals) {
  std::string without_tab_order(descriptor);
  // The 13 characters include the trailing comma, so the rest stays valid JSON and the refusal is
  // about the absent member.
  without_tab_order.erase(without_tab_order.find(R"("tabOrder":3,)"), 13);
  const struct {
    std::optional<std::string> text;
    std::string fragment;
  } cases[] = {
      {std::nullopt, "missing source descriptor"},
      {"[]", "source descriptor must be an object"},
      {"null", "source descriptor must be an object"},
      {with_member(R"("availability":{"state":"available"})"), "source availability is host-owned"},
      {without_tab_order, "`tabOrder`"},
      {"{\"id\":", "parse error at line 1, column 7"},
  };
  // The cut-off text {"id": has six characters, so its parse error is at column 7, just past the
  // end.
  for (const auto& [text, fragment] : cases) {
    auto read = manifest_with(text).source_descriptor();
    ASSERT_FALSE(read) << text.value_or("(absent)");
    EXPECT_EQ(read.error().kind(), PackageErrorKind::InvalidManifest);
    EXPECT_NE(read.error().detail().find(fragment), std::string::npos) << read.error().detail();
  }
}

TEST(ExtensionSourceDescriptor, RecordReaderReplacesAvailabilityAndChecksTheProviderId) {
  auto read = record_with(with_member(R"("availability":{"state":"unavailable","code":"x","message":"y"})"))
                  .source_descriptor();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->availability.is_available());

  const struct {
    ExtensionRecord record;
    std::string message;
  } cases[] = {
      {record_with(std::nullopt), "missing source descriptor"},
      {record_with("[1]"), "source descriptor is not an object"},
      {record_with(std::string(descriptor), std::nullopt), "saved source descriptor identity differs from Provider ID"},
      {record_with(std::string(descriptor), "other"), "saved source descriptor identity differs from Provider ID"},
  };
  // These messages are compared whole, unlike the fragments above. An absent provider ID and a
  // different one give the same text.
  for (const auto& [record, message] : cases) {
    auto refused = record.source_descriptor();
    ASSERT_FALSE(refused) << message;
    EXPECT_EQ(refused.error().message(), message);
  }
}

}  // namespace
}  // namespace orvane::extension_runtime
