#pragma once
// Paths as a guest sees them: text, absolute by the host's rules or by a Windows root, and joined
// with Windows rules (backslashes) only when the host is Windows or the base has a Windows root.

#include <string>
#include <string_view>

namespace orvane::extension_sdk {

// "C:\..." or "C:/..." (any drive letter) or a UNC form ("\\server\share").
bool has_windows_root(std::string_view path);

// Absolute for this host ("/..."), or with a Windows root.
bool is_absolute_host_path(std::string_view path);

// `base` joined with `relative` (written with "/"): one separator between them; with Windows rules
// every "/" of `relative` becomes "\". An absolute `relative` replaces `base`, as path joining does.
std::string join_host_path(std::string_view base, std::string_view relative, bool windows_rules);

// True when some whole component of `path` (split at "/" and "\") equals `name`.
bool has_component(std::string_view path, std::string_view name);

}  // namespace orvane::extension_sdk
