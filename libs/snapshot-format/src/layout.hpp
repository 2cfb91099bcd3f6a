#pragma once
// Fixed paths of the snapshot file tree, shared by encoding and decoding.

#include <string>
#include <string_view>

namespace orvane::snapshot_format::layout {

inline constexpr std::string_view repository = "repository.json";
inline constexpr std::string_view preferences = "settings/preferences.json";
inline constexpr std::string_view agents = "settings/agents/";
inline constexpr std::string_view invocation = "/invocation.json";
inline constexpr std::string_view skill_intents = "/skill-intents.json";
inline constexpr std::string_view skills = "library/skills/";
inline constexpr std::string_view subagents = "library/subagents/";
inline constexpr std::string_view object = "/object.json";
inline constexpr std::string_view content_layout = "/content-layout.json";
inline constexpr std::string_view content = "/content/";
inline constexpr std::string_view prompt = "/prompt.md";
inline constexpr std::string_view sources = "sources/";
inline constexpr std::string_view source = "/source.json";
inline constexpr std::string_view candidates = "/candidates/";
inline constexpr std::string_view candidate_suffix = ".json";

// A path of the tree from up to three of its pieces.
inline std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

}  // namespace orvane::snapshot_format::layout
