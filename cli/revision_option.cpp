/*
 * Checks a revision option's text during parsing and converts it when the command is read back,
 * both through one conversion, so the two steps accept the same texts.
 */
#include "revision_option.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include "orvane/base/try.hpp"

namespace orvane::cli::tree {
namespace {

std::optional<std::uint64_t> parsed(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // "12x" converts to 12 but stops at the x, so the end is compared too; 18446744073709551616
  // fails as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::string unsigned_64(std::string& value) {
  // An empty string accepts the value, as in CLI11 validators.
  return parsed(value) ? std::string() : "value is not an unsigned 64-bit decimal number";
}

}  // namespace

CLI::Option* revision(CLI::App& app, const Argument& argument) {
  return checked(text(app, argument, true), unsigned_64);
}

Read<std::uint64_t> required_revision(const CLI::App& app, const Argument& argument) {
  ORVANE_TRY(value, required_text(app, argument));
  // This tests the optional, not the number, so revision 0 is returned like any other.
  if (auto number = parsed(*value)) return *number;
  return std::unexpected(not_provided(argument.id));
}

}  // namespace orvane::cli::tree
