/*
 * Checks the behaviour a provider inherits when it does not override an operation, above all the
 * default check_member, and the JSON form of the request records. ScriptedProvider supplies set
 * answers and records its calls, so the tests see both the result and what the default code asked
 * for. The member check is followed through its steps: refresh, filter the errors, find the
 * snapshot and member, then read the content and hash it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::source_contracts {
namespace {

using content_contracts::ContentBundle;

// A provider whose refresh and read answers are set by each test, recording what it was asked.
class ScriptedProvider : public SourceProviderCapability {
public:
  // Decides how check_member refreshes: with Provider alone it passes no target, and with Source
  // added it passes the source id.
  std::vector<SourceRefreshScope> refresh_scopes = {SourceRefreshScope::Provider};
  Result<ProviderRefreshResult> refresh_answer = ProviderRefreshResult{};
  bool add_fails = false;

  // The overrides are const, so the records they keep have to be mutable.
  mutable std::vector<std::optional<std::string>> refresh_targets;
  mutable std::vector<ProviderReadRequest> reads;
  mutable int discover_calls = 0;

  SourceProviderDescriptor descriptor() const override {
    SourceProviderDescriptor descriptor;
    descriptor.id = SourceProviderId::unchecked("scripted");
    descriptor.refresh_scopes = refresh_scopes;
    return descriptor;
  }
  Result<ProviderSourceSnapshot> add(const SourceAddInput& input, const SourceCancellationToken&) const override {
    // The error message is the input's path, which lets a test tell which input each error belongs
    // to.
    if (add_fails) return std::unexpected(SourceProviderError("add_failed", input.at("path"), false));
    return ProviderSourceSnapshot{input.at("path"), "n", "l", "r", {}, nlohmann::json::object(), nlohmann::json::object()};
  }
  Result<ProviderRefreshResult> refresh(std::optional<std::string_view> target, const std::vector<KnownProviderSource>&,
                                        const SourceCancellationToken&) const override {
    // The target arrives as a view, so it is copied into a string that is still valid when the
    // test looks at it after the call.
    refresh_targets.push_back(target ? std::optional<std::string>(*target) : std::nullopt);
    return refresh_answer;
  }
  Result<ProviderSourceDiscoveryResult> discover(const ProviderSourceDiscoveryRequest&,
                                                 const SourceCancellationToken&) const override {
    // Counted so that a test can show the default discover_with_context answers without coming
    // here.
    ++discover_calls;
    return ProviderSourceDiscoveryResult{};
  }
  Result<ContentBundle> read(const ProviderReadRequest& request, const SourceCancellationToken&) const override {
    reads.push_back(request);
    ContentBundle bundle;
    bundle.origin = request.item_id;
    bundle.name = request.name;
    // The content is the same for each request, so the hash measured from it is a constant the
    // tests can spell out.
    bundle.files.push_back({"SKILL.md", {'a', 'b', 'c'}, false});
    return bundle;
  }
  Result<void> release(const KnownProviderSource&) const override { return {}; }
};

// Name, locator and revision differ from those in refreshed_snapshot, while the provider key is
// the same. A test can then tell whether a value came from the saved source or from the refresh.
KnownProviderSource saved_source() {
  return KnownProviderSource{"source-1", "key-1", "Old name", "/old", "r1", nlohmann::json::object(),
                             nlohmann::json::object()};
}

ProviderSourceSnapshot refreshed_snapshot(std::vector<ProviderSourceMember> members) {
  return ProviderSourceSnapshot{"key-1",
                                "New name",
                                "/new",
                                "r2",
                                std::move(members),
                                nlohmann::json{{"version", 1}},
                                nlohmann::json{{"version", 2}}};
}

// The path is stored as given, without normalising, so tests can pass in odd or unsafe ones. The
// hash stands for what the provider claims, and is absent by default.
ProviderSourceMember member(std::string path, std::optional<std::string> hash = std::nullopt) {
  return ProviderSourceMember{"lint", std::move(path), std::nullopt, std::move(hash), nlohmann::json{{"version", 1}}};
}

TEST(SourceProviderDefaults, UnsupportedOperationsAnswerTheirCodes) {
  ScriptedProvider provider;
  SourceCancellationToken token;
  auto source = saved_source();
  EXPECT_EQ(provider.prepare_directory(source, std::nullopt, token).error().code(), "source_management_not_supported");
  EXPECT_EQ(provider.prepare_directory(source, std::nullopt, token).error().message(),
            "local source browsing is unavailable");
  EXPECT_EQ(provider.browser_address(source).error().message(), "source browser address is unavailable");
  EXPECT_EQ(provider.restore_configuration(SourceObject{}, std::nullopt).error().message(),
            "this Provider cannot restore saved configuration");
  EXPECT_EQ(provider.export_configuration(source).error().code(), "configuration_export_not_supported");
  // These two succeed with an empty optional: having no versions or readme is an answer, not an
  // error as in the cases above.
  EXPECT_EQ(provider.member_versions(source, token).value(), std::nullopt);
  EXPECT_EQ(provider.description_readme(source, token).value(), std::nullopt);

  auto shared = std::make_shared<NoopSourceProviderProgressReporter>();
  ProviderOperationContext context{token, shared, 5};
  // ScriptedProvider does implement discover, yet the default version with a context refuses and
  // does not forward the call, which the zero count below confirms.
  auto discovered = provider.discover_with_context(ProviderSourceDiscoveryRequest{}, context);
  ASSERT_FALSE(discovered.has_value());
  EXPECT_EQ(discovered.error().code(), "operation_not_supported");
  EXPECT_EQ(discovered.error().message(), "source discovery is not supported");
  EXPECT_FALSE(discovered.error().retryable);
  EXPECT_EQ(provider.discover_calls, 0);
}

TEST(SourceProviderDefaults, AddManyCollectsEveryResultInOrder) {
  ScriptedProvider provider;
  // Both additions fail, so two results show that the first failure does not stop the second input
  // from being tried.
  provider.add_fails = true;
  SourceCancellationToken token;
  ProviderOperationContext context{token, std::make_shared<NoopSourceProviderProgressReporter>(), 0};
  auto results = provider.add_many_with_context({{{"path", "a"}}, {{"path", "b"}}}, context);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error().message(), "a");
  EXPECT_EQ(results[1].error().message(), "b");
  // No inputs give an empty list, not an error.
  EXPECT_TRUE(provider.add_many_with_context({}, context).empty());
}

TEST(NoopProgressReporter, AcceptsAnyBatch) {
  NoopSourceProviderProgressReporter reporter;
  ProviderProgressBatch batch;
  // One member over the limit: this reporter accepts the batch without enforcing the maximum.
  batch.members.resize(max_progress_batch_members + 1);
  EXPECT_TRUE(reporter.report(batch).has_value());
}

TEST(DefaultMemberCheck, ProviderScopeRefreshesWithoutTargetAndIgnoresUnnamedErrors) {
  ScriptedProvider provider;
  ProviderRefreshResult result;
  // The reported hash differs from that of the content read returns, so the test can see where
  // each of the two ends up.
  result.snapshots = {refreshed_snapshot({member("tools/lint", "v2-stale")})};
  // Neither error may fail the check. One names no source, which after a refresh of the whole
  // provider could concern any of them, and the other names source-2.
  result.errors = {SourceProviderError("partial", "unnamed", true),
                   SourceProviderError("other", "other source", false).with_field("source-2")};
  provider.refresh_answer = result;

  auto checked = provider.check_member({saved_source(), "tools/lint"}, SourceCancellationToken{});
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  ASSERT_EQ(provider.refresh_targets.size(), 1u);
  // The provider was called without a target, since it offers no refresh of a single source.
  EXPECT_EQ(provider.refresh_targets[0], std::nullopt);

  const auto& present = std::get<ProviderMemberCheckResult::Present>(checked->value);
  // The errors that did not stop the check are still handed to the caller.
  EXPECT_EQ(present.errors.size(), 2u);
  EXPECT_EQ(present.snapshot.name, "New name");
  // The measured hash replaces what the provider reported.
  EXPECT_EQ(present.member.content_hash, "v2-88365860bb87864ffeb958d7a9f580818a9d0526e7926e33e4d3c3cac786bf50");

  // The read request joins the two sides: the source id stays that of the saved source, while name
  // and revision come from the refreshed snapshot. The item id is computed from that source id and
  // the member path, and the hash the provider reported is passed along as the expected one.
  ASSERT_EQ(provider.reads.size(), 1u);
  const auto& read = provider.reads[0];
  EXPECT_EQ(read.source.source_id, "source-1");
  EXPECT_EQ(read.source.name, "New name");
  EXPECT_EQ(read.source.revision, "r2");
  EXPECT_EQ(read.item_id, stable_candidate_id("source-1", content_contracts::ContentKind::Skill, "tools/lint").value());
  EXPECT_EQ(read.expected_content_hash, "v2-stale");
}

TEST(DefaultMemberCheck, SourceScopeTargetsTheSourceAndTakesUnnamedErrorsAsItsOwn) {
  ScriptedProvider provider;
  // Provider scope is still offered, so this also shows that Source scope is preferred when both
  // are there.
  provider.refresh_scopes = {SourceRefreshScope::Provider, SourceRefreshScope::Source};
  ProviderRefreshResult result;
  result.snapshots = {refreshed_snapshot({member("tools/lint")})};
  // The refresh was limited to one source, so an error without a field can only be about that
  // source and is returned, even though a usable snapshot came with it.
  result.errors = {SourceProviderError("scan_failed", "unnamed", true)};
  provider.refresh_answer = result;

  auto checked = provider.check_member({saved_source(), "tools/lint"}, SourceCancellationToken{});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "scan_failed");
  EXPECT_EQ(provider.refresh_targets[0], "source-1");
  // The error ends the check before any content is read.
  EXPECT_TRUE(provider.reads.empty());
}

TEST(DefaultMemberCheck, ErrorNamingTheSourceIsReturned) {
  ScriptedProvider provider;
  ProviderRefreshResult result;
  result.snapshots = {refreshed_snapshot({member("tools/lint")})};
  // With provider scope, an error counts against the source when its field holds the source id.
  // Compare the unnamed error, which this scope lets through.
  result.errors = {SourceProviderError("gone", "named", false).with_field("source-1")};
  provider.refresh_answer = result;
  auto checked = provider.check_member({saved_source(), "tools/lint"}, SourceCancellationToken{});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), "gone");
}

TEST(DefaultMemberCheck, MissingSnapshotMemberAndUnsafePaths) {
  ScriptedProvider provider;
  // A refresh that succeeds but brings no snapshot says nothing about the member, so the result is
  // a retryable error and not Missing.
  provider.refresh_answer = ProviderRefreshResult{};
  auto incomplete = provider.check_member({saved_source(), "tools/lint"}, SourceCancellationToken{});
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error().code(), "source_check_incomplete");
  EXPECT_EQ(incomplete.error().message(), "source refresh completed without an inspectable snapshot");
  EXPECT_TRUE(incomplete.error().retryable);

  ProviderRefreshResult trailing;
  // Member paths are compared as written. "tools/lint/" would normalise to "tools/lint", but it
  // does not match the requested text, so the member counts as missing.
  trailing.snapshots = {refreshed_snapshot({member("tools/lint/")})};
  provider.refresh_answer = trailing;
  auto missing = provider.check_member({saved_source(), "tools/lint"}, SourceCancellationToken{});
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<ProviderMemberCheckResult::Missing>(missing->value));

  ProviderRefreshResult unsafe;
  // Here the two texts are equal, so the member is found; the path is then refused when it has to
  // be normalised, before a read is made.
  unsafe.snapshots = {refreshed_snapshot({member("../x")})};
  provider.refresh_answer = unsafe;
  auto refused = provider.check_member({saved_source(), "../x"}, SourceCancellationToken{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_provider_result");
  EXPECT_EQ(refused.error().message(), "unsafe source relative path: ../x");
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_TRUE(provider.reads.empty());

  // A failed refresh is passed on unchanged, which keeps the cancelled code and its retryable
  // flag.
  provider.refresh_answer = std::unexpected(SourceProviderError::cancelled());
  EXPECT_EQ(provider.check_member({saved_source(), "x"}, SourceCancellationToken{}).error(),
            SourceProviderError::cancelled());
}

TEST(ProviderRecordsJson, RequestsAreWrittenAsExtensionsExpect) {
  // A default request holds no directory and is written as a bare string.
  EXPECT_EQ(to_json(ProviderSourceDiscoveryRequest{}).dump(), R"("all")");
  EXPECT_EQ(to_json(ProviderSourceDiscoveryRequest{ProviderSourceDiscoveryRequest::Directory{"/w"}}).dump(),
            R"({"directory":{"path":"/w"}})");
  // The kind and the expected hash are left unset: the default kind is written as "skill", and the
  // missing hash as null.
  ProviderReadRequest request;
  request.source = saved_source();
  request.item_id = "i";
  request.name = "lint";
  request.relative_path = "tools/lint";
  request.read_token = nlohmann::json{{"version", 1}};
  EXPECT_EQ(to_json(request).dump(),
            R"({"source":{"source_id":"source-1","provider_key":"key-1","name":"Old name","locator":"/old",)"
            R"("revision":"r1","provider_state":{},"metadata":{}},"item_id":"i","name":"lint","kind":"skill",)"
            R"("relative_path":"tools/lint","expected_content_hash":null,"read_token":{"version":1}})");
  // The state is given with b before a and must come out sorted, while the outer keys keep the
  // order in which they were written. Null metadata stays null and does not become an empty
  // object.
  EXPECT_EQ(to_json(RestoredSourceConfiguration{"k", "/l", nlohmann::json{{"b", 1}, {"a", 2}}, nullptr}).dump(),
            R"({"providerKey":"k","locator":"/l","providerState":{"a":2,"b":1},"metadata":null})");
  EXPECT_EQ(to_json(PreparedSourceLocation{"/tmp/x", "abc"}).dump(), R"({"path":"/tmp/x","revision":"abc"})");
}

}  // namespace
}  // namespace orvane::source_contracts
