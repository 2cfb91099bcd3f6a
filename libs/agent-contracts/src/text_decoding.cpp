/*
 * Views the raw bytes as characters, without copying them first, and leaves the repair to
 * base::to_valid_utf8.
 */
#include "orvane/agent-contracts/text_decoding.hpp"

#include <string_view>

namespace orvane::agent_contracts {

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return base::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace orvane::agent_contracts
