/*
 * Gives a registry error its code and its text. The code is looked up by the numeric value of
 * `kind_`, so the table's order has to follow the kinds' declaration.
 */
#include "orvane/extension-runtime/registry_error.hpp"

#include <array>

namespace orvane::extension_runtime {

std::string_view RegistryError::code() const {
  constexpr std::array<std::string_view, 9> codes = {
      "extension_io",          "extension_package",   "extension_state_invalid",
      "extension_agent_required", "extension_stale_revision", "extension_not_found",
      "extension_id_conflict", "extension_permission_required", "extension_preview_expired"};
  return codes[static_cast<std::size_t>(kind_)];
}

std::string RegistryError::message() const {
  if (!detail_) return std::string(code());
  return std::string(code()) + ": " + *detail_;
}

}  // namespace orvane::extension_runtime
