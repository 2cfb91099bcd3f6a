// The discovery repository: projections, absent sources and items, decisions, failures and
// portable configurations.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/persistence/state/discovery_repository.hpp"
#include "repositories_fixture.hpp"

namespace orvane::persistence::testing {
namespace {

using state::discovery_repository::DiscoveryStore;
using source_contracts::PortableLocator;
using source_contracts::PortableSourceConfiguration;
using source_contracts::SourceProviderError;
using sources::CandidateDecision;
using sources::ProjectionItem;
using sources::SourceProjection;

// Everything but the hash is derived from the id, so a test can tell items apart by id alone.
// Without a hash the item counts as not hashed yet, which the reads must give back as no value.
ProjectionItem projected_item(std::string_view id, std::optional<std::string> hash = std::nullopt) {
  return ProjectionItem{.id = std::string(id),
                        .name = "Skill " + std::string(id),
                        .relative_path = "skills/" + std::string(id),
                        .description = std::nullopt,
                        .content_hash = std::move(hash),
                        .read_token = nlohmann::json{{"path", std::string(id)}}};
}

// The provider key is derived from the id, so sources with different ids do not clash unless a
// test sets the key itself.
SourceProjection projection(std::string_view id, std::vector<ProjectionItem> items,
                            std::string_view provider = "local-directory") {
  SourceProjection source;
  source.id = std::string(id);
  source.provider_id = std::string(provider);
  source.provider_key = "key-" + std::string(id);
  source.name = "Source " + std::string(id);
  source.locator = "/home/u/" + std::string(id);
  source.revision = "r1";
  // Given as b before a on purpose to the eye: nlohmann::json keeps object keys sorted, so the
  // stored text starts with "a".
  source.provider_state = nlohmann::json{{"b", 1}, {"a", true}};
  source.metadata = nlohmann::json::object();
  source.items = std::move(items);
  return source;
}

// The field carries the source id, and that is how a failure finds the source it marks. A warning
// is built the same way and differs only in warning_only.
SourceProviderError failure_for(std::string_view source, bool warning = false) {
  SourceProviderError error("scan_failed", "the scan failed", true);
  error.warning_only = warning;
  return error.with_field(source);
}

class DiscoveryRepositoryTest : public RepositoryTest {
protected:
  // Sources left out of `projections` stay as they were; only reconcile_provider makes sources
  // absent. A failed ASSERT here ends this helper, not the calling test.
  void store(std::vector<SourceProjection> projections, std::vector<SourceProviderError> failures = {}) {
    auto done = repository.replace_sources(projections, failures);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // Reads the table directly, since the repository's item() gives nothing for an absent item.
  std::string decision_of(std::string_view item) {
    return single("SELECT decision FROM decisions WHERE item_id = '" + std::string(item) + "'");
  }

  // Built from the base class's storage, which is already open when this member is initialised.
  DiscoveryStore repository{storage};
};

// The item goes through present, absent and present again. Its row and decision must outlive the
// middle step, or the user's choice would be lost whenever an item vanished for one scan.
TEST_F(DiscoveryRepositoryTest, AnItemMissingFromALaterProjectionBecomesAbsentAndKeepsItsDecision) {
  store({projection("s1", {projected_item("i1"), projected_item("i2")})});
  ASSERT_TRUE(repository.set_decision("i2", CandidateDecision::Ignored).has_value());

  store({projection("s1", {projected_item("i1")})});
  // Absence is a successful read with no value, not an error.
  EXPECT_EQ(repository.item("i2").value(), std::nullopt);
  auto snapshot = repository.snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ(snapshot->sources.size(), 1u);
  ASSERT_EQ(snapshot->sources[0].items.size(), 1u);
  EXPECT_EQ(snapshot->sources[0].items[0].id, "i1");
  // Unlike item() and snapshot(), this list includes the absent i2.
  EXPECT_EQ(repository.source_item_ids("s1").value(), (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(decision_of("i2"), "ignored");
  // Refused because i2 is absent now. The refusal must leave 'ignored' in place, which the last
  // line of the test relies on.
  EXPECT_FALSE(repository.set_decision("i2", CandidateDecision::Managed).has_value());

  store({projection("s1", {projected_item("i1"), projected_item("i2")})});
  auto back = repository.item("i2");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->decision, CandidateDecision::Ignored);
}

// Covers an item with a hash and one without, and an item with a decision and one without, over
// two writes of the same source.
TEST_F(DiscoveryRepositoryTest, StoredItemsReadBackWithTheirSource) {
  auto source = projection("s1", {projected_item("i1"), projected_item("i2", "v2-abc")});
  source.items[0].description = "Writes things";
  store({source});
  ASSERT_TRUE(repository.set_decision("i1", CandidateDecision::Managed).has_value());
  // The second write goes over existing rows, so a decision reset by the upsert would show below.
  store({source});

  auto item = repository.item("i1");
  ASSERT_TRUE(item.has_value() && item->has_value()) << (item ? "" : item.error());
  EXPECT_EQ((*item)->decision, CandidateDecision::Managed) << "an upsert never resets a decision";
  EXPECT_EQ((*item)->description, "Writes things");
  EXPECT_EQ((*item)->content_hash, std::nullopt);
  EXPECT_EQ((*item)->source_provider_state, (nlohmann::json{{"a", true}, {"b", 1}}));
  EXPECT_EQ((*item)->read_token, (nlohmann::json{{"path", "i1"}}));
  EXPECT_EQ((*repository.item("i2"))->content_hash, "v2-abc");
  EXPECT_EQ(decision_of("i2"), "pending");
  // The missing hash is stored as empty text, not NULL: in SQLite a NULL operand would make the
  // whole joined value NULL, and the part before the bar could not come back empty.
  EXPECT_EQ(single("SELECT content_hash || '|' || provider_state_json FROM items JOIN sources s ON s.id = source_id "
                   "WHERE items.id = 'i1'"),
            "|{\"a\":true,\"b\":1}");
}

// Sources are written as s2, s1, s3 and items as b, a, so an order that merely followed the writes
// would fail.
TEST_F(DiscoveryRepositoryTest, SnapshotOrdersSourcesAndItemsAndKeepsEmptySources) {
  store({projection("s2", {}, "local-directory"), projection("s1", {projected_item("b"), projected_item("a")}),
         projection("s3", {}, "agent-filesystem")});
  auto snapshot = repository.snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  std::vector<std::string> order;
  for (const auto& source : snapshot->sources) order.push_back(source.id);
  // The provider id sorts first, so s3 of agent-filesystem comes before the two of
  // local-directory, which then follow by name.
  EXPECT_EQ(order, (std::vector<std::string>{"s3", "s1", "s2"}));
  EXPECT_EQ(snapshot->sources[1].items[0].id, "a");
  EXPECT_EQ(repository.provider_ids().value(), (std::vector<std::string>{"agent-filesystem", "local-directory"}));

  // s2 and s3 are not in this write and stay present, so s1 is still at index 1. Only its items
  // become absent.
  store({projection("s1", {})});
  EXPECT_TRUE(repository.snapshot()->sources[1].items.empty()) << "an empty projection keeps the source present";
}

// The narrow read answers what the provider's snapshot would: present sources only, that provider
// only, in the snapshot's order (name, then id).
TEST_F(DiscoveryRepositoryTest, ProviderRevisionsAreThoseOfTheProvidersPresentSourcesInSnapshotOrder) {
  auto revised = [](SourceProjection source, std::string revision, std::string name) {
    source.revision = std::move(revision);
    source.name = std::move(name);
    return source;
  };
  // s1 and s2 share a name, so only the id can order them. s3 is named "Absent" to sort first if
  // it were wrongly included.
  store({revised(projection("s2", {projected_item("i2")}), "r2", "Same"),
         revised(projection("s1", {projected_item("i1")}), "r1", "Same"),
         revised(projection("s0", {}), "r0", "Later"), revised(projection("s3", {}), "r3", "Absent"),
         revised(projection("s4", {}, "agent-filesystem"), "r4", "Other")});
  auto provider = source_contracts::SourceProviderId::create("local-directory").value();
  // Nothing new is projected; the kept ids alone save s0, s1 and s2, and s3 becomes absent.
  ASSERT_TRUE(repository.reconcile_provider(provider, {}, {"s0", "s1", "s2"}, {}).has_value());

  // "Later" sorts before "Same", which puts r0 first; the tie between s1 and s2 is then settled by
  // id, r1 before r2.
  const std::vector<std::string> expected{"r0", "r1", "r2"};
  EXPECT_EQ(repository.provider_revisions("local-directory").value(), expected);
  // The qualified name calls the base class's implementation instead of the override, so the
  // narrow read is held to the general one.
  EXPECT_EQ(repository.sources::DiscoveryStateRepository::provider_revisions("local-directory").value(), expected)
      << "as the provider's snapshot gives them";
  EXPECT_EQ(repository.provider_revisions("agent-filesystem").value(), std::vector<std::string>{"r4"});
  EXPECT_TRUE(repository.provider_revisions("bundled-skills").value().empty());
}

// The catalog read answers what the provider's snapshot would, candidates in any order.
TEST_F(DiscoveryRepositoryTest, ProviderCatalogsAreTheProvidersPresentSourcesAndCandidates) {
  auto with_metadata = [](SourceProjection source, std::string name, nlohmann::json metadata) {
    source.name = std::move(name);
    source.metadata = std::move(metadata);
    return source;
  };
  // i2 has no hash and s4 belongs to another provider, so the read has to handle the first and
  // leave out the second.
  store({with_metadata(projection("s1", {projected_item("i1", "h1"), projected_item("i2"), projected_item("i3", "h3")}),
                       "B", {{"entries", nlohmann::json::array({"a"})}}),
         with_metadata(projection("s0", {projected_item("i0", "h0")}), "A", nlohmann::json::object()),
         projection("s4", {projected_item("i4", "h4")}, "agent-filesystem")});
  // i3 is no longer listed by its source.
  store({with_metadata(projection("s1", {projected_item("i1", "h1"), projected_item("i2")}), "B",
                       {{"entries", nlohmann::json::array({"a"})}})});
  // Sorts a copy of the catalogs. Only the items are put in order, so a difference in the order of
  // the sources still fails the comparison.
  auto in_id_order = [](std::vector<sources::SourceCatalog> catalogs) {
    for (auto& catalog : catalogs)
      std::ranges::sort(catalog.items, {}, &sources::SourceCatalog::Item::id);
    return catalogs;
  };
  const auto read = repository.provider_catalogs("local-directory");
  ASSERT_TRUE(read.has_value()) << read.error();
  // The base class's implementation is called by its qualified name and serves as the reference
  // for the override.
  const auto expected = repository.sources::DiscoveryStateRepository::provider_catalogs("local-directory").value();
  EXPECT_EQ(in_id_order(*read), in_id_order(expected));
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].id, "s0") << "in the snapshot's order";
  const auto sorted = in_id_order(*read);
  // Index 1 is s1, named "B" after s0's "A". Two items are left, as i3 went absent with the second
  // write.
  const auto& items = sorted[1].items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].content_hash, std::optional<std::string>("h1"));
  EXPECT_EQ(items[1].content_hash, std::nullopt) << "an item without a hash";
  EXPECT_TRUE(repository.provider_catalogs("bundled-skills").value().empty());
}

// Sources are kept in one of two ways, by being projected again (s1) or by being listed by id
// (s2). s3 has neither, and s4 belongs to a provider that is not being reconciled.
TEST_F(DiscoveryRepositoryTest, ReconcileMarksUnkeptSourcesOfThatProviderAbsent) {
  store({projection("s1", {projected_item("i1")}), projection("s2", {projected_item("i2")}),
         projection("s3", {projected_item("i3")}), projection("s4", {projected_item("i4")}, "agent-filesystem")});
  auto provider = source_contracts::SourceProviderId::create("local-directory").value();
  ASSERT_TRUE(repository.reconcile_provider(provider, {projection("s1", {projected_item("i1")})}, {"s2"}, {}).has_value());
  // Each part is an id followed by its present flag, so "s30" is s3 with present = 0. The inner
  // query orders the rows before they are joined.
  EXPECT_EQ(single("SELECT group_concat(id || present, ',') FROM (SELECT id, present FROM sources ORDER BY id)"),
            "s11,s21,s30,s41");
  // Absence passes from the source to its items, so none is left present under an absent source.
  EXPECT_EQ(single("SELECT present FROM items WHERE id = 'i3'"), "0");
  EXPECT_EQ(repository.item("i3").value(), std::nullopt);

  // With nothing projected and nothing kept, the provider loses all its sources, while s4 keeps
  // its flag.
  ASSERT_TRUE(repository.reconcile_provider(provider, {}, {}, {}).has_value());
  EXPECT_EQ(single("SELECT group_concat(id || present, ',') FROM (SELECT id, present FROM sources ORDER BY id)"),
            "s10,s20,s30,s41");
  // The one left is i4, under s4.
  EXPECT_EQ(single("SELECT COUNT(*) FROM items WHERE present = 1"), "1");
  // A provider whose sources are all absent is no longer listed.
  EXPECT_EQ(repository.provider_ids().value(), (std::vector<std::string>{"agent-filesystem"}));
}

// Five failures go in and only one may leave a mark. The rest are a warning, one that names no
// source, one for an absent source and one for an unknown id, and none of them may fail the write.
TEST_F(DiscoveryRepositoryTest, FailuresMarkPresentNamedSourcesFailed) {
  store({projection("s1", {}), projection("s2", {}), projection("s3", {})});
  auto provider = source_contracts::SourceProviderId::create("local-directory").value();
  // s3 is neither projected nor kept here, which makes it the absent source of the test.
  ASSERT_TRUE(repository.reconcile_provider(provider, {projection("s1", {}), projection("s2", {})}, {}, {}).has_value());
  SourceProviderError without_field("scan_failed", "no field", false);
  store({projection("s1", {})},
        {failure_for("s1"), failure_for("s2", true), without_field, failure_for("s3"), failure_for("unknown")});
  EXPECT_EQ(single("SELECT status || ' ' || last_error_code || ' ' || last_error_message FROM sources WHERE id = 's1'"),
            "failed scan_failed the scan failed") << "failures are applied after the upserts";
  EXPECT_EQ(single("SELECT status FROM sources WHERE id = 's2'"), "ready");
  EXPECT_EQ(single("SELECT status FROM sources WHERE id = 's3'"), "ready") << "an absent source is left alone";

  // A write that projects the source again without a failure clears both the status and the stored
  // error.
  store({projection("s1", {})});
  EXPECT_EQ(single("SELECT status || ifnull(last_error_code, '-') FROM sources WHERE id = 's1'"), "ready-");
}

// i1 is never dropped by a projection of its own source; the source itself goes absent, and that
// alone must be enough to refuse a decision.
TEST_F(DiscoveryRepositoryTest, DecisionsNeedAPresentCandidateOfAPresentSource) {
  store({projection("s1", {projected_item("i1")})});
  auto provider = source_contracts::SourceProviderId::create("local-directory").value();
  ASSERT_TRUE(repository.reconcile_provider(provider, {}, {}, {}).has_value());
  auto refused = repository.set_decision("i1", CandidateDecision::Managed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "candidate was not found: i1");
  // The refused call must not have touched the stored row.
  EXPECT_EQ(decision_of("i1"), "pending");
  // An unknown id gets the same message as an absent one.
  EXPECT_EQ(repository.set_decision("nope", CandidateDecision::Ignored).error(), "candidate was not found: nope");
}

// Bad values are written past the repository, one column at a time, and the reads must report them
// instead of passing them on or skipping the row.
TEST_F(DiscoveryRepositoryTest, StoredValuesOutsideTheirRulesFailTheReads) {
  store({projection("s1", {projected_item("i1")})});
  // SQLite would otherwise refuse these updates through the tables' CHECK constraints.
  execute(storage, "PRAGMA ignore_check_constraints = ON");
  execute(storage, "UPDATE decisions SET decision = 'later' WHERE item_id = 'i1'");
  EXPECT_FALSE(repository.item("i1").has_value());
  EXPECT_FALSE(repository.snapshot().has_value());
  // Put back before the next step, so that the following error can only come from the source's
  // status.
  execute(storage, "UPDATE decisions SET decision = 'pending'");

  execute(storage, "UPDATE sources SET status = 'weird'");
  EXPECT_EQ(repository.snapshot().error(), "invalid source status: weird");
  // The status is made valid again in the same update, which leaves the provider id as the only
  // bad value.
  execute(storage, "UPDATE sources SET status = 'ready', provider_id = 'Bad_Id'");
  EXPECT_EQ(repository.provider_ids().error(), "invalid source provider id: Bad_Id");
  EXPECT_FALSE(repository.item("i1").has_value());
}

// The first source is valid by itself, so an unchanged dump shows that it was undone along with
// the one that clashed.
TEST_F(DiscoveryRepositoryTest, ADuplicateProviderKeyFailsTheWholeWrite) {
  auto first = projection("s1", {projected_item("i1")});
  auto twin = projection("s2", {projected_item("i2")});
  twin.provider_key = first.provider_key;
  auto before = dump_tables(storage);
  EXPECT_FALSE(repository.replace_sources({first, twin}, {}).has_value());
  EXPECT_EQ(dump_tables(storage), before);
}

// Follows one configuration through three writes: stored first, then refreshed with every part
// changed, then left out of the projection.
TEST_F(DiscoveryRepositoryTest, PortableConfigurationKeepsTheStoredLocator) {
  auto source = projection("s1", {});
  source.portable_configuration = PortableSourceConfiguration{
      .configuration_version = 1, .locator = PortableLocator::HomeRelative{"skills"}, .configuration = {{"x", 1}}};
  store({source});
  // The stored text is part of what is checked: keys in sorted order, two spaces of indent and a
  // newline at the end.
  EXPECT_EQ(single("SELECT portable_configuration_json FROM sources"),
            "{\n  \"configuration\": {\n    \"x\": 1\n  },\n  \"configurationVersion\": 1,\n  \"locator\": {\n    "
            "\"path\": \"skills\",\n    \"type\": \"homeRelative\"\n  }\n}\n");

  // All three parts change, and only the locator must not take: version 2 and {"y": 2} come in,
  // while the path stays "skills" and does not become "elsewhere".
  auto refreshed = source;
  refreshed.portable_configuration->configuration_version = 2;
  refreshed.portable_configuration->locator = PortableLocator::HomeRelative{"elsewhere"};
  refreshed.portable_configuration->configuration = {{"y", 2}};
  store({refreshed});
  auto stored = repository.snapshot()->sources[0].portable_configuration;
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->configuration_version, 2u);
  EXPECT_EQ(stored->locator, PortableLocator(PortableLocator::HomeRelative{"skills"}));
  EXPECT_EQ(stored->configuration, (nlohmann::json{{"y", 2}}));

  store({projection("s1", {})});
  EXPECT_TRUE(repository.snapshot()->sources[0].portable_configuration.has_value())
      << "a projection without a configuration keeps the stored one";
}

// The check runs in both directions, on a configuration about to be written and on one already
// stored.
TEST_F(DiscoveryRepositoryTest, PortableConfigurationsAreCheckedAsSnapshotSources) {
  auto source = projection("s1", {});
  source.portable_configuration = PortableSourceConfiguration{
      .configuration_version = 0, .locator = PortableLocator::HomeRelative{"skills"},
      .configuration = nlohmann::json::object()};
  EXPECT_EQ(repository.replace_sources({source}, {}).error(), "invalid_snapshot: invalid_source_key");

  // A valid version is stored first, so that there is a row for the update below to spoil.
  source.portable_configuration->configuration_version = 1;
  store({source});
  // Well-formed JSON, but without the locator and the configuration, so parsing alone does not
  // catch it.
  execute(storage, "UPDATE sources SET portable_configuration_json = '{\"configurationVersion\":1}'");
  EXPECT_EQ(repository.snapshot().error(), "invalid_snapshot: invalid_json");
  EXPECT_EQ(repository.replace_sources({source}, {}).error(), "invalid_snapshot: invalid_json")
      << "an unreadable stored configuration blocks the upsert";
}

}  // namespace
}  // namespace orvane::persistence::testing
