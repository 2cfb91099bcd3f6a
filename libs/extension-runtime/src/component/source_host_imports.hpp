#pragma once
// `orvane:source-provider/host@1.0.0` on a call's linker, answered by that call's SourceHostState.

#include "component/component_instance.hpp"
#include "orvane/extension-runtime/source_host.hpp"

namespace orvane::extension_runtime::component {

void add_source_host_to_linker(HostLinker& linker, const SourceHostState& host);

}  // namespace orvane::extension_runtime::component
