#pragma once
// Small helpers the host-services tests share: scripts in a temporary folder, and file reads.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/host-services/host_process.hpp"

namespace orvane::host_services::testing {

// Writes an executable /bin/sh script with the given body.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string read_text(const std::filesystem::path& path) {
  // In blocks: a character at a time took a third of a test that reads back a 70 MB manifest.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// A /bin/sh -c command running the script.
inline HostProcessCommand shell(std::string script) {
  return HostProcessCommand("/bin/sh").args({"-c", std::move(script)});
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace orvane::host_services::testing
