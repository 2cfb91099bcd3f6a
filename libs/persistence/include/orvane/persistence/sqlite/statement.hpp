#pragma once
// The SQLite binding lives in its own library; persistence code keeps calling it sqlite::.
#include "orvane/sqlite/statement.hpp"

namespace orvane::persistence {
namespace sqlite = ::orvane::sqlite;
}  // namespace orvane::persistence
