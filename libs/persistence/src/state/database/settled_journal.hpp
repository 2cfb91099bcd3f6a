#pragma once
// What the state database holds no longer than it must: a committed ingest's journal row keeps
// the skill it committed (`catalog::model::write_settled_ingest`), and pages freed by the rows
// that shrank go back to the file system instead of staying in the file, which every command's
// first write reads whole for its digest. Databases written before get both from an opening that
// checked the file itself (see `StateStore::open`).

#include <cstdint>
#include <string_view>

#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state::settled_journal {

// Writes an ingest's row as committed with its settled payload; false when no row has the id. The
// row is taken out and put back under its rowid rather than updated in place: SQLite joins a page
// with its neighbours as a row leaves it, while a row rewritten in place may leave its page as
// large as it was (rewriting the payloads alone kept the journal's 13 MB at 10,000 skills), room
// no later row fills, as new rows go to the end.
base::Result<bool, sqlite::SqliteFailure> settle_ingest_row(sqlite::Connection& connection, std::string_view id,
                                                            std::string_view payload);

// Rewrites the committed ingests that still hold their whole prepared record to the settled
// form, in one transaction, each as `settle_ingest_row` writes it (the pages it empties are free
// pages, given back below even where the rebuild right after is refused); true when it rewrote
// any. A row whose skill does not read is left as it is: nothing is dropped a reader might find.
base::Result<bool, sqlite::SqliteFailure> settle_ingests(sqlite::Connection& connection);

// Whether a quarter of the file or more is free pages (and at least `free_page_floor` of them);
// reads the header only. False when the header cannot be read.
inline constexpr std::int64_t free_page_floor = 256;
bool holds_free_pages(sqlite::Connection& connection);

// Rebuilds the file without its free pages and folds the log the rebuild wrote into it. Outside a
// transaction; busy while another connection reads or writes.
base::Result<void, sqlite::SqliteFailure> give_back_free_pages(sqlite::Connection& connection);

}  // namespace orvane::persistence::state::settled_journal
