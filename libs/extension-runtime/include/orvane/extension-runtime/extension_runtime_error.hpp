#pragma once
// The failure of loading or calling an extension, as its code and English text: an engine's trap,
// a component that does not check, a reader's message naming the member at fault ("extension_failed"
// when the text names no code), or a source host's refusal code ("path_outside_grant"). Callers
// fold it into errors of their own. The
// registry and package steps keep their coded errors (RegistryError, PackageError), and the agent
// host answers the extension kit's HostError.

#include <string_view>

#include "orvane/base/text_error.hpp"

namespace orvane::extension_runtime {

struct ExtensionRuntimeErrorTag {
  static constexpr std::string_view fallback_code = "extension_failed";
};
using ExtensionRuntimeError = base::TextError<ExtensionRuntimeErrorTag>;

}  // namespace orvane::extension_runtime
