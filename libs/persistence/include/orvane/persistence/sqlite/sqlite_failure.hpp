#pragma once
// The SQLite binding lives in its own library; persistence code keeps calling it sqlite::.
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence {
namespace sqlite = ::orvane::sqlite;
}  // namespace orvane::persistence
