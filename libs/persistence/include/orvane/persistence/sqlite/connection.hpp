#pragma once
// The SQLite binding lives in its own library; persistence code keeps calling it sqlite::.
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence {
namespace sqlite = ::orvane::sqlite;
}  // namespace orvane::persistence
