/*
 * Gives the repository tests a storage they can fill by direct SQL, past the checks of the
 * repositories under test, and ways to read single values or whole states back. Because rows are
 * written directly, a test can set up states a repository call would refuse or never make, such as
 * an absent item that has a decision. Rows point at each other by id, so a source is added before
 * its items, and an item and a center before the origin that joins them. Comparing a dump taken
 * before a call with one taken after shows whether the call changed anything.
 */
#pragma once
// Shared pieces of the repository tests: a storage with discovered sources and items seeded by
// SQL, and a dump of every table for comparing whole database states.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "state/database/schema.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing {

// Every row of every table (the journal left out unless asked for), each table's rows sorted,
// so that two states compare equal exactly when they hold the same rows.
inline std::map<std::string, std::vector<std::string>> dump_tables(const state::ManagedStorage& storage,
                                                                   bool with_journal = false) {
  std::map<std::string, std::vector<std::string>> dump;
  for (std::string_view table : state::schema::table_names()) {
    // "mutations" is the journal. A test that must see that no journal row was added or changed
    // has to pass true.
    if (table == "mutations" && !with_journal) continue;
    std::vector<std::string> rows;
    for (const auto& row : query(storage, "SELECT * FROM " + std::string(table))) {
      std::string line;
      // The separator keeps column borders visible: without it the rows ("ab", "c") and ("a",
      // "bc") would give the same line.
      for (const auto& column : row) line += column + "\x1f";
      rows.push_back(std::move(line));
    }
    // The SELECT has no ORDER BY, so the order of its rows means nothing and must not decide a
    // comparison.
    std::sort(rows.begin(), rows.end());
    // A table without rows still gets an entry, with an empty list.
    dump[std::string(table)] = std::move(rows);
  }
  return dump;
}

// Derived fixtures may seed rows in their constructors, since the storage is opened as this base
// is built.
class RepositoryTest : public StorageTest {
protected:
  void add_source(std::string_view id, std::string_view provider = "local-directory", bool present = true) {
    execute(storage, "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, provider_state_json, "
                     "metadata_json, status, present) VALUES ('" +
                         std::string(id) + "', '" + std::string(provider) + "', 'key-" + std::string(id) + "', 'Source " +
                         std::string(id) + "', '/src/" + std::string(id) + "', 'r1', '{}', '{}', 'ready', " +
                         (present ? "1" : "0") + ")");
  }

  // Writes two rows, the item and its decision. An absent item gets its decision too, and the hash
  // is left empty.
  void add_item(std::string_view id, std::string_view source, std::string_view decision = "pending",
                bool present = true) {
    execute(storage, "INSERT INTO items (id, source_id, kind, name, relative_path, description, content_hash, "
                     "read_token_json, present) VALUES ('" +
                         std::string(id) + "', '" + std::string(source) + "', 'skill', 'Item " + std::string(id) +
                         "', 'skills/" + std::string(id) + "', NULL, '', '{}', " + (present ? "1" : "0") + ")");
    execute(storage, "INSERT INTO decisions (item_id, decision) VALUES ('" + std::string(id) + "', '" +
                         std::string(decision) + "')");
  }

  // The normalized name is made by SQLite's lower(), which folds ASCII letters only and trims
  // nothing, so names passed here should be plain ASCII without outer spaces.
  void add_center(std::string_view id, std::string_view name, std::string_view hash) {
    execute(storage, "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES ('" + std::string(id) +
                         "', 'skill', '" + std::string(name) + "', lower('" + std::string(name) + "'), '" +
                         std::string(hash) + "')");
  }

  // Adds the row as asked, so a center can be given several origins here.
  void add_origin(std::string_view center, std::string_view item) {
    execute(storage, "INSERT INTO origins (center_id, item_id) VALUES ('" + std::string(center) + "', '" +
                         std::string(item) + "')");
  }

  // A second call for the same item replaces the text and the language only; the source hash and
  // revision stay as first written.
  void confirm_translation(std::string_view item, std::string_view text, std::string_view language = "en") {
    execute(storage, "INSERT INTO candidate_description_translations (item_id, confirmed_text, "
                     "confirmed_target_language, confirmed_source_hash, revision) VALUES ('" +
                         std::string(item) + "', '" + std::string(text) + "', '" + std::string(language) +
                         "', 'hash-" + std::string(item) + "', 1) ON CONFLICT(item_id) DO UPDATE SET confirmed_text = "
                         "excluded.confirmed_text, confirmed_target_language = excluded.confirmed_target_language");
  }

  std::string single(std::string_view sql) {
    auto rows = query(storage, sql);
    return rows.empty() || rows.front().empty() ? "<none>" : rows.front().front();
  }

  // Opened afresh for each test, as gtest builds a new fixture object every time.
  state::ManagedStorage storage = open_storage();
};

}  // namespace orvane::persistence::testing
