#pragma once
// WASI 0.2 for extensions, linked whole and granting nothing: no arguments, no environment, no
// preopened directories, no network, no terminal; standard input is empty and standard output and
// error swallow what is written. Clocks and random numbers work. Any other function of a WASI
// interface answers the denial its type allows (an error case such as "access", "none", an empty
// list), so a guest sees a machine with nothing on it rather than a trap.

#include "component/component_instance.hpp"

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::component {

// `unrepeatable`, when given, is set once the guest reads a clock or random bytes: what it answers
// may then differ from one run to the next.
void add_wasi_to_linker(HostLinker& linker, bool* unrepeatable = nullptr);

// The value a WASI function gives when it grants nothing; a trap text when its type has none.
std::expected<std::optional<Val>, ExtensionRuntimeError> wasi_denial(const FuncSig& sig);

}  // namespace orvane::extension_runtime::component
