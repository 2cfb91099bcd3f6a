/*
 * Recognises a full disk, or a used-up quota, from an error text by searching for fixed wordings,
 * or from a cause name by exact comparison.
 */
#include "orvane/base/full_disk.hpp"

#include <array>

namespace orvane::base {
namespace {

constexpr std::array<std::string_view, 3> full_disk_texts{"No space left on device", "Disk quota exceeded",
                                                          "disk is full"};
constexpr std::array<std::string_view, 3> full_disk_causes{"enospc", "edquot", "sqlite_13"};

}  // namespace

// Matching is case-sensitive: "disk is full" is found, "Disk is full" is not.
bool names_full_disk(std::string_view text) {
  for (std::string_view wording : full_disk_texts)
    if (text.find(wording) != std::string_view::npos) return true;
  return false;
}

bool full_disk_cause(std::string_view cause) {
  for (std::string_view named : full_disk_causes)
    if (cause == named) return true;
  return false;
}

}  // namespace orvane::base
