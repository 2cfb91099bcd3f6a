#pragma once
// The document-start script that gives the page `window.orvaneBridge`.

#include <string>
#include <string_view>

namespace orvane::desktop {

inline constexpr std::string_view bridge_handler_name = "orvane";

// The script, bound to `nonce`: the host answers only messages that carry it, and only the top
// frame's copy of the script knows it.
std::string bridge_script(std::string_view nonce);

}  // namespace orvane::desktop
