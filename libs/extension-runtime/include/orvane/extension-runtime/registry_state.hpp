#pragma once
// The content of the registry file `registry.json`: how many changes were committed and one
// record per extension, keyed by id in byte order.

#include <cstdint>
#include <map>
#include <string>

#include "orvane/extension-runtime/extension_record.hpp"

namespace orvane::extension_runtime {

struct RegistryState {
  // 0 for a registry that was never written; grows by exactly 1 with every committed change.
  std::uint64_t revision = 0;
  std::map<std::string, ExtensionRecord> records;

  friend bool operator==(const RegistryState&, const RegistryState&) = default;
};

}  // namespace orvane::extension_runtime
