#include "statement_cache.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane::sqlite::detail {
namespace {

// Text built with values written into it would otherwise grow the keeping without end.
constexpr std::size_t kept_per_connection = 128;

struct Keeping {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::map<std::string, sqlite3_stmt*, std::less<>>> kept;
};

// Never destroyed: connections held by objects with static lifetime close after static
// destructors have run, and still give back what they kept.
Keeping& keeping() {
  static Keeping* const instance = new Keeping;
  return *instance;
}

}  // namespace

sqlite3_stmt* take_kept(sqlite3* database, std::string_view sql) {
  auto& all = keeping();
  std::lock_guard lock(all.mutex);
  const auto connection = all.kept.find(database);
  if (connection == all.kept.end()) return nullptr;
  const auto found = connection->second.find(sql);
  if (found == connection->second.end()) return nullptr;
  sqlite3_stmt* statement = found->second;
  connection->second.erase(found);
  return statement;
}

void keep_or_finalize(sqlite3* database, sqlite3_stmt* statement) {
  const char* text = sqlite3_sql(statement);
  if (database != nullptr && text != nullptr) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    auto& all = keeping();
    std::lock_guard lock(all.mutex);
    const auto connection = all.kept.find(database);
    if (connection != all.kept.end() && connection->second.size() < kept_per_connection &&
        connection->second.emplace(text, statement).second)
      return;
  }
  sqlite3_finalize(statement);
}

void start_keeping(sqlite3* database) {
  auto& all = keeping();
  std::lock_guard lock(all.mutex);
  all.kept.try_emplace(database);
}

void stop_keeping(sqlite3* database) {
  auto& all = keeping();
  std::lock_guard lock(all.mutex);
  const auto connection = all.kept.find(database);
  if (connection == all.kept.end()) return;
  for (auto& [text, statement] : connection->second) sqlite3_finalize(statement);
  all.kept.erase(connection);
}

}  // namespace orvane::sqlite::detail
