/*
 * The helpers write library rows straight through the storage's own connection, while artifact
 * content goes through the content store's stage and commit. A test that needs a skill with real
 * content calls publish first and hands the returned hash to add_skill; a source is added before
 * the items that name it. The row helpers all end in execute_bound, and problems are recorded as
 * test failures instead of being returned, so a caller carries on after a failed helper.
 * TableExporter is independent of the storage: it answers from memory and keeps a list of what it
 * was asked.
 */
#pragma once
// Shared pieces of the snapshot capture, import and baseline tests: a storage whose library is
// seeded row by row (artifacts really published in its content store), an exporter standing
// in for the source provider registry, and the snapshot digest of a model.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/sync-contracts/port.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing {

// Runs one statement with text parameters (?1, ?2, ...; nullopt binds NULL).
inline void execute_bound(const state::ManagedStorage& storage, std::string_view sql,
                          const std::vector<std::optional<std::string>>& parameters) {
  // Declared before the statement, so it is destroyed after it and the connection outlives the
  // statement prepared on it. A failed ASSERT here leaves only this helper, not the test that
  // called it.
  auto held = storage.state_store().persistence_connection();
  ASSERT_TRUE(held.has_value());
  auto statement = held->connection().prepare(sql);
  ASSERT_TRUE(statement.has_value()) << statement.error().message();
  // SQL parameters count from 1 and the vector from 0, so parameters[0] fills ?1.
  for (std::size_t i = 0; i < parameters.size(); ++i) statement->bind(static_cast<int>(i + 1), parameters[i]);
  auto done = statement->run();
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

// Encodes the model into its file tree and digests that tree. A failed encoding is recorded as a
// test failure and gives an empty text; ASSERT cannot be used because the function returns a
// value.
inline std::string digest_of(const snapshot_format::model::AccountSnapshot& snapshot) {
  auto tree = snapshot_format::encode_snapshot(snapshot);
  EXPECT_TRUE(tree.has_value()) << (tree ? "" : std::string(tree.error().code()));
  return tree ? snapshot_format::snapshot_digest(*tree) : "";
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Answers from a table by provider id; a provider not in the table is unavailable.
class TableExporter final : public sync_contracts::SourceConfigurationExporter {
public:
  std::map<std::string, source_contracts::PortableSourceConfiguration> configurations;
  // Mutable because the export call is const.
  mutable std::vector<std::string> asked;

  std::expected<source_contracts::SourceObject, source_contracts::SourceProviderError> export_source_configuration(
      const source_contracts::SourceProviderId& provider,
      const source_contracts::KnownProviderSource& source) const override {
    // Recorded before the lookup, so a source whose provider is not in the table is listed too, in
    // call order.
    asked.push_back(source.source_id);
    auto found = configurations.find(provider.text());
    if (found == configurations.end())
      return std::unexpected(source_contracts::SourceProviderError("provider_not_found", "no such provider", false));
    // The name comes from the asking source and not from the table, so one entry can serve several
    // sources of the same provider.
    return found->second.source_object(provider.text(), source.name);
  }
};

class SnapshotStorageTest : public StorageTest {
protected:
  // Publishes the files (path -> text; a path ending in "*" is executable) as an artifact.
  std::string publish(const std::map<std::string, std::string>& files, std::vector<std::string> directories = {}) {
    content_contracts::ContentBundle bundle{"test", "skill", std::move(directories), {}};
    for (const auto& [path, text] : files) {
      // The star is only a marker and is cut off: "run.sh*" is stored as "run.sh" with the
      // executable flag set.
      const bool executable = path.ends_with("*");
      bundle.files.push_back({executable ? path.substr(0, path.size() - 1) : path, bytes(text), executable});
    }
    const state::FileArtifactStore store(storage.content_root());
    // Each call takes a fresh operation id, op-1 and then op-2, so two publishes in one test do
    // not stage under the same id.
    auto staged = store.stage("op-" + std::to_string(++published_), bundle);
    EXPECT_TRUE(staged.has_value()) << (staged ? "" : std::string(staged.error().message()));
    if (!staged) return "";
    auto committed = store.commit(*staged);
    EXPECT_TRUE(committed.has_value());
    return staged->artifact_hash;
  }

  // The hash is stored as given; nothing here checks that an artifact with it was published.
  void add_skill(std::string_view id, std::string_view name, std::string_view hash) {
    execute_bound(storage,
                  "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES (?1, 'skill', ?2, ?3, ?4)",
                  {std::string(id), std::string(name), content_contracts::name_key(name), std::string(hash)});
  }

  // A source with its portable configuration stored (or none: the exporter is asked).
  void add_source(std::string_view id, std::string_view provider, std::string_view name,
                  const std::optional<source_contracts::PortableSourceConfiguration>& portable,
                  std::string_view provider_key = "") {
    // Stays empty without a portable configuration, which stores NULL in the column.
    std::optional<std::string> text;
    if (portable) text = source_contracts::write_portable_source_configuration(*portable);
    // An empty provider key is replaced by one made from the id, "key-s1" for source "s1", so
    // sources with different ids get different keys by default.
    execute_bound(storage,
                  "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, provider_state_json, "
                  "metadata_json, portable_configuration_json, status, present) "
                  "VALUES (?1, ?2, ?3, ?4, '/somewhere', 'r1', '{\"version\":1}', '{\"version\":1}', ?5, 'ready', 1)",
                  {std::string(id), std::string(provider),
                   provider_key.empty() ? "key-" + std::string(id) : std::string(provider_key), std::string(name), text});
  }

  void add_item(std::string_view id, std::string_view source, std::string_view path,
                std::optional<std::string> decision = "pending", bool present = true) {
    // The path serves three columns through ?3: "lint" becomes the name, the relative path and the
    // description "About lint".
    execute_bound(storage,
                  "INSERT INTO items (id, source_id, kind, name, relative_path, description, content_hash, "
                  "read_token_json, present) VALUES (?1, ?2, 'skill', ?3, ?3, 'About ' || ?3, 'h', '{}', ?4)",
                  {std::string(id), std::string(source), std::string(path), present ? "1" : "0"});
    // No decision means no row at all, which differs from the default, a stored row saying
    // "pending".
    if (decision)
      execute_bound(storage, "INSERT INTO decisions (item_id, decision) VALUES (?1, ?2)", {std::string(id), decision});
  }

  static source_contracts::PortableSourceConfiguration home_folder(std::string path) {
    return {1, source_contracts::PortableLocator::HomeRelative{std::move(path)}, nlohmann::json::object()};
  }

  state::ManagedStorage storage = open_storage();
  int published_ = 0;
};

}  // namespace orvane::persistence::testing
