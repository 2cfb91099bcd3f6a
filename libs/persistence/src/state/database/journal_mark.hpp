#pragma once
// The journal's newest change, kept beside the database ("state.sqlite3-newest-change": the
// row's id and state). A database put back to an older copy (its log lost, or the file restored
// on its own) no longer holds that row, or holds it at an earlier state: the working folders and
// links made since are ones it does not know, and nothing of them may be deleted on its word.
//
// The mark moves on only while it still stands for the database, so the evidence of an older
// database stays through the changes made over it. A mark that cannot be read says nothing; one
// that cannot be written is only evidence that will be missing.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "orvane/base/file_system.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state::journal_mark {

std::filesystem::path path_of(const std::filesystem::path& database);

// After a commit that wrote the journal row of `rowid`: that row becomes the mark.
void record(sqlite::Connection& connection, const std::filesystem::path& database, std::int64_t rowid,
            const base::FileSystem& files);

// The change the mark names when this database lacks it, or holds it at an earlier state.
std::optional<JournalChange> missing_change(sqlite::Connection& connection, const std::filesystem::path& database,
                                            const base::FileSystem& files);

// A new database starts a journal of its own: a mark left from another one goes.
void forget(const std::filesystem::path& database, const base::FileSystem& files);

}  // namespace orvane::persistence::state::journal_mark
