#pragma once
// Which files of an artifact are executable, kept as `modes.json` beside each artifact so that
// a second publication of the same content must agree with the first.
//
// Written exactly as:
//   {
//     "formatVersion": 1,
//     "executableFiles": [
//       "b/x"
//     ]
//   }
// with one line feed at the end ("executableFiles": [] when empty), paths in byte order.
// Reading refuses an unknown key, a repeated key, trailing content and a format version other
// than 1 ("unsupported logical artifact modes").

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"

namespace orvane::persistence::state {

struct LogicalModes {
  std::uint32_t format_version = 1;
  std::set<std::string> executable_files;

  friend bool operator==(const LogicalModes&, const LogicalModes&) = default;
};

std::string write_logical_modes(const LogicalModes& modes);
// Parses the record; the failure's message is the reader's text. The version is checked by
// the store, not here.
std::expected<LogicalModes, base::Error> parse_logical_modes(std::string_view text);

}  // namespace orvane::persistence::state
