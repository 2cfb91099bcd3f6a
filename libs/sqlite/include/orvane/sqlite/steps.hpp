#pragma once
// The statement steps of a store whose failures are its own error type. The store names once
// what a SQLite failure means to it (`Convert`, a function or member of `SqliteFailure`; its
// result becomes `Error`) and prepares, steps and runs through that, instead of keeping a
// wrapper of its own for each call:
//
//   using Sql = sqlite::Steps<&database_error>;
//   ORVANE_TRY(statement, Sql::prepare(connection, "SELECT name FROM skills WHERE id = ?1"));
//   statement->bind(1, id);
//   ORVANE_TRY(row, Sql::step(*statement));
//   ORVANE_TRY(center, Sql::of(center_from_row(*statement)));

#include <concepts>
#include <expected>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/sqlite/failure_as.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"
#include "orvane/sqlite/statement.hpp"

namespace orvane::sqlite {

template <auto Convert, class Error = std::remove_cvref_t<std::invoke_result_t<decltype(Convert), const SqliteFailure&>>>
struct Steps {
  template <class T>
  using Result = base::Result<T, Error>;

  static Error convert(const SqliteFailure& failure) { return Error(std::invoke(Convert, failure)); }

  static Result<Statement> prepare(Connection& connection, std::string_view sql) {
    return failure_as(connection.prepare(sql), convert);
  }
  // One or more statements separated by semicolons, without parameters.
  static Result<void> execute(Connection& connection, std::string_view sql) {
    return failure_as(connection.execute(sql), convert);
  }
  // True while a row is available.
  static Result<bool> step(Statement& statement) { return failure_as(statement.step(), convert); }
  // To the statement's end.
  static Result<void> run(Statement& statement) { return failure_as(statement.run(), convert); }
  // To the end of a statement bound for one row, then ready for the next row: reset, bindings
  // cleared (also when the run failed).
  static Result<void> run_and_reset(Statement& statement) {
    auto done = statement.run();
    statement.reset();
    statement.clear_bindings();
    return failure_as(std::move(done), convert);
  }
  // Prepares `sql`, binds `values` to ?1, ?2, ... in order and runs it to its end.
  template <class... Values>
  static Result<void> run(Connection& connection, std::string_view sql, const Values&... values) {
    return failure_as(connection.run(sql, values...), convert);
  }
  // Any other SQLite call of the store (a row reader, a commit, an open), failing the same way.
  template <class T>
  static Result<T> of(base::Result<T, SqliteFailure>&& result) {
    return failure_as(std::move(result), convert);
  }
  // Prepares `sql` and lets `bind` bind its values.
  template <std::invocable<Statement&> Bind>
  static Result<Statement> prepare_bound(Connection& connection, std::string_view sql, Bind&& bind) {
    auto statement = prepare(connection, sql);
    if (statement) std::invoke(bind, *statement);
    return statement;
  }
  // The same, run to its end.
  template <std::invocable<Statement&> Bind>
  static Result<void> run_bound(Connection& connection, std::string_view sql, Bind&& bind) {
    ORVANE_TRY(statement, prepare_bound(connection, sql, std::forward<Bind>(bind)));
    return run(*statement);
  }
};

}  // namespace orvane::sqlite
