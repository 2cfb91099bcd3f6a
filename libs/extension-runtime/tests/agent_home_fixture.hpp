#pragma once
// A temporary home with the helpers the host and guest tests share: files, folders, links,
// SQLite databases, and a host for one call of a built-in agent with its manifest's grants.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/extension-runtime/agent_host.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"

namespace orvane::extension_runtime {

class AgentHome : public ::testing::Test {
protected:
  const std::filesystem::path& home() const { return home_.path(); }
  std::string at(std::string_view relative) const { return (home() / relative).string(); }

  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    const auto path = home() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path folder(std::string_view relative) const {
    const auto path = home() / relative;
    std::filesystem::create_directories(path);
    return path;
  }

  // Runs the statements in a new database file.
  void database(std::string_view relative, const std::string& statements) const {
    const auto path = home() / relative;
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message);
    const std::string text = message == nullptr ? "" : message;
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << text;
  }

  static ExtensionManifest manifest_of(std::string_view key) {
    auto manifest = read_manifest(*bundled_manifest(key));
    EXPECT_TRUE(manifest.has_value());
    return *manifest;
  }

  // The host of one call of the built-in agent `key`, granted what its manifest asks for.
  HostState host(std::string_view key, std::string operation, std::vector<std::filesystem::path> extra = {},
                 HostLimits limits = {}, bool built_in = true) const {
    const auto manifest = manifest_of(key);
    return HostState(home(), std::move(extra),
                     ReadRoots::make(home(), manifest.file_source_roots, manifest.history_file_roots,
                                     manifest.history_sqlite_roots),
                     std::move(operation), manifest.requested_permissions(), built_in, limits);
  }

  base::TemporaryDirectory home_ = base::testing::temporary_directory("agent-home-");
};

}  // namespace orvane::extension_runtime
