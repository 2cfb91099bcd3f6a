/*
 * Builds bundles in memory from literals, with a fixed origin and name so that tests vary only
 * directories and files. Nothing is validated or sorted here, so tests can also build bundles that
 * are invalid or out of order.
 */
#pragma once
// Small builders of bundles for the tests.

#include <string>
#include <string_view>
#include <vector>

#include "orvane/content-contracts/content_bundle.hpp"

namespace orvane::content_contracts::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline ArtifactFile file(std::string path, std::string_view text, bool executable = false) {
  return ArtifactFile{std::move(path), bytes_of(text), executable};
}

inline ContentBundle bundle(std::vector<std::string> directories, std::vector<ArtifactFile> files) {
  return ContentBundle{"item-1", "skill", std::move(directories), std::move(files)};
}

// SKILL.md holding "abc": the smallest skill.
inline ContentBundle abc_skill() { return bundle({}, {file("SKILL.md", "abc")}); }

}  // namespace orvane::content_contracts::testing
