#pragma once
// What the state database holds no longer than it must: a committed ingest's journal row keeps
// the skill it committed (`catalog::model::write_settled_ingest`), and pages freed by the rows
// that shrank go back to the file system instead of staying in the file, which every command's
// first write reads whole for its digest. Databases written before get both from an opening that
// checked the file itself (see `StateStore::open`).

#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state::settled_journal {

// Rewrites the committed ingests that still hold their whole prepared record to the settled
// form, in one transaction; true when it rewrote any. A row whose skill does not read is left
// as it is: nothing is dropped that a reader might still find.
base::Result<bool, sqlite::SqliteFailure> settle_ingests(sqlite::Connection& connection);

// Whether a quarter of the file or more is free pages (and at least `free_page_floor` of them);
// reads the header only.
inline constexpr std::int64_t free_page_floor = 256;
base::Result<bool, sqlite::SqliteFailure> holds_free_pages(sqlite::Connection& connection);

// Rebuilds the file without its free pages and folds the log the rebuild wrote into it. Outside a
// transaction; busy while another connection reads or writes.
base::Result<void, sqlite::SqliteFailure> give_back_free_pages(sqlite::Connection& connection);

}  // namespace orvane::persistence::state::settled_journal
