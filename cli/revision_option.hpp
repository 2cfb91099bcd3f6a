#pragma once
// A required option whose value is an unsigned 64-bit decimal number (a registry or subagent
// revision): digits only, 0 to 18446744073709551615; the parser refuses anything else.

#include <cstdint>

#include "command_tree.hpp"

namespace orvane::cli::tree {

CLI::Option* revision(CLI::App& app, const Argument& argument);
Read<std::uint64_t> required_revision(const CLI::App& app, const Argument& argument);

}  // namespace orvane::cli::tree
