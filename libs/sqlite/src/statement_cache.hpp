#pragma once
// Compiled statements kept for reuse, per open connection: compiling costs more than running
// most of the queries here. A statement done with is reset, unbound and kept under its text; a
// prepare of the same text takes it back. Closing a connection finalizes what it kept.

#include <sqlite3.h>

#include <string_view>

namespace orvane::sqlite::detail {

// The kept statement for the text, taken out of the keeping; null when there is none.
sqlite3_stmt* take_kept(sqlite3* database, std::string_view sql);
// Keeps a statement done with for its connection, or finalizes it (connection not open here,
// one kept for the text already, or the connection keeps as many as it may).
void keep_or_finalize(sqlite3* database, sqlite3_stmt* statement);
// Starts keeping for a newly opened connection.
void start_keeping(sqlite3* database);
// Finalizes every statement kept for the connection and stops keeping for it.
void stop_keeping(sqlite3* database);

}  // namespace orvane::sqlite::detail
