#pragma once
// The artifacts a storage last found to hold the content of their hash, with the stamps their
// files had when they were hashed. A copy made from files whose stamps are still those holds the
// same bytes, so it needs no hashing of its own. Shared by the copies of one storage.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/content-contracts/file_content_bundle.hpp"

namespace orvane::persistence::state {

class SoundArtifacts {
public:
  // Enough for the artifacts of one operation; past it those held are forgotten.
  static constexpr std::size_t most_held = 64;

  void remember(std::string_view artifact_hash, const content_contracts::FileContentBundle& observed);
  std::optional<content_contracts::FileContentBundle> find(std::string_view artifact_hash) const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, content_contracts::FileContentBundle, std::less<>> held_;
};

}  // namespace orvane::persistence::state
