#pragma once
// What the desktop window is built from: the front-end build's description (app-context.json),
// turned into constants by the build. Each program has its own (the product's front end, or a
// test page); the assets themselves are in the program's resource bundle.

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::desktop {

struct WindowConfiguration {
  std::string_view label;  // "main"
  std::string_view page;   // the page the window opens, under the asset root
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool devtools = false;
};

struct Asset {
  std::string_view path;          // as the page asks for it: "/index.html"
  std::string_view resource;      // the path inside the resource bundle
  std::string_view content_type;
};

struct ApplicationContext {
  std::string_view product_name;
  std::string_view package_name;
  std::string_view version;
  WindowConfiguration window;
  std::span<const Asset> assets;
  std::string_view content_security_policy;
  std::string_view window_icon;                  // an asset path, or empty
  std::span<const std::string_view> permitted;   // back-end commands and the window's own

  const Asset* asset(std::string_view path) const {
    for (const auto& candidate : assets) {
      if (candidate.path == path) return &candidate;
    }
    return nullptr;
  }
  bool permits(std::string_view name) const {
    for (const auto candidate : permitted) {
      if (candidate == name) return true;
    }
    return false;
  }
};

}  // namespace orvane::desktop
