#pragma once
// The failure of loading or calling an extension: its English text (an engine's trap, a component
// that does not check, a reader's message naming the member at fault). Callers fold it into errors
// of their own; the registry and package steps have their own coded errors (RegistryError,
// PackageError).

#include "orvane/base/text_error.hpp"

namespace orvane::extension_runtime {

struct ExtensionRuntimeErrorTag;
using ExtensionRuntimeError = base::TextError<ExtensionRuntimeErrorTag>;

}  // namespace orvane::extension_runtime
