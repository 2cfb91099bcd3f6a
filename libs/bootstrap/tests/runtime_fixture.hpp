/*
 * Lets a test drive a runtime and its database side by side under one temporary root. open()
 * starts the runtime on the data and home paths with a sink that drops events; sql() then reaches
 * the same database from a separate process. SetUp makes home but not data, so a test opens a
 * runtime before it calls sql().
 */
#pragma once
// A runtime opened over a real data directory and home in a temporary folder, with short lock
// waits, and the sqlite3 command line to shape or read its state.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "storage_waits.hpp"

namespace orvane::bootstrap::runtime_testing {

class SilentEvents final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress&) override {}
};

// The exit status is dropped and a pipe that can't start gives an empty string, so a caller judges
// a command by its text.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RuntimeTest : public ::testing::Test {
protected:
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-runtime-");
  std::filesystem::path data = root.path() / "data";
  std::filesystem::path home = root.path() / "home";

  void SetUp() override { std::filesystem::create_directories(home); }

  Runtime::Result<std::unique_ptr<Runtime>> open() {
    RuntimeOptions options;
    options.storage = testing::short_waits();
    return Runtime::open_with_source_operation_events(data, home, std::make_shared<SilentEvents>(), options);
  }

  // The statement sits inside the shell's double quotes, so a caller escapes any of its own.
  // Errors join the output: "" means success without rows.
  std::string sql(const std::string& statement) {
    return run("sqlite3 -cmd '.timeout 10000' '" + (data / "state.sqlite3").string() + "' \"" + statement + "\" 2>&1");
  }
};

}  // namespace orvane::bootstrap::runtime_testing
