#pragma once
// Test helper: asks npm's json5 (run by node, one process per call) what it makes of texts, and
// compares its answers with our values number bit for number bit.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"


namespace orvane::test {

// For each text: null when the reference reader refuses it, the string "lone surrogate" when
// its value holds one, else its tagged value (see oracle.js). Empty when node could not run.
inline std::vector<nlohmann::json> json5_oracle(const std::vector<std::string>& texts) {
  base::TemporaryDirectory folder = base::testing::temporary_directory("json5-oracle-");
  const std::string input = (folder.path() / "texts.json").string();
  const std::string output = (folder.path() / "answers.json").string();
  std::ofstream(input, std::ios::binary) << nlohmann::json(texts).dump();
  std::vector<std::string> words = {ORVANE_NODE, ORVANE_JSON5_ORACLE, input, output};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::ifstream in(output, std::ios::binary);
  std::string answers((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(answers).get<std::vector<nlohmann::json>>();
}

inline std::optional<double> number_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return std::nullopt;
}

// True when `ours` is exactly the tagged value of the reference reader.
inline bool same_as_oracle(const nlohmann::json& ours, const nlohmann::json& tagged) {
  const std::string tag = tagged.at(0).get<std::string>();
  if (tag == "null") return ours.is_null();
  if (tag == "bool") return ours.is_boolean() && ours.get<bool>() == tagged.at(1).get<bool>();
  if (tag == "string") return ours.is_string() && ours.get<std::string>() == tagged.at(1).get<std::string>();
  if (tag == "number") {
    auto number = number_of(ours);
    if (!number) return false;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(*number)));
    // Every NaN is the same value to both readers.
    if (*number != *number) return tagged.at(1).get<std::string>().substr(0, 3) == "7ff" ||
                                   tagged.at(1).get<std::string>().substr(0, 3) == "fff";
    return tagged.at(1).get<std::string>() == hex;
  }
  if (tag == "array") {
    const auto& elements = tagged.at(1);
    if (!ours.is_array() || ours.size() != elements.size()) return false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (!same_as_oracle(ours[i], elements[i])) return false;
    }
    return true;
  }
  const auto& members = tagged.at(1);
  if (!ours.is_object() || ours.size() != members.size()) return false;
  for (const auto& member : members) {
    auto found = ours.find(member.at(0).get<std::string>());
    if (found == ours.end() || !same_as_oracle(*found, member.at(1))) return false;
  }
  return true;
}

}  // namespace orvane::test
