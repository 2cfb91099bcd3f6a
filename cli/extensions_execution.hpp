#pragma once
// Runs one `extensions` command: one runtime operation on the extension registry, except
// `commit-install`, which reads the package again and commits it with the token and registry
// revision the user copied from the preview. The registry decides every outcome.

#include "extensions_commands.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "output.hpp"

namespace orvane::cli::extensions {

CommandResult execute(bootstrap::Runtime& runtime, const ExtensionsCommand& command);

}  // namespace orvane::cli::extensions
