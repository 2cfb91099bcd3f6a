#include "orvane/host-services/curl_library.hpp"

#include <dlfcn.h>

#include <optional>

namespace orvane::host_services {
namespace {

constexpr const char* curl_soname = "libcurl.so.4";

struct Loaded {
  std::optional<CurlLibrary> library;
  std::string failure;
};

template <typename Function>
bool resolve(void* handle, const char* name, Function& out, std::string& failure) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    failure = std::string(curl_soname) + " lacks " + name;
    return false;
  }
  out = reinterpret_cast<Function>(symbol);
  return true;
}

Loaded load() {
  Loaded loaded;
  // Never unloaded: handles and callbacks of the library live until the process ends.
  void* handle = ::dlopen(curl_soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    loaded.failure = reason != nullptr ? reason : std::string(curl_soname) + " could not be loaded";
    return loaded;
  }
  CurlLibrary library{};
  std::string& failure = loaded.failure;
  const bool found = resolve(handle, "curl_global_init", library.global_init, failure) &&
                     resolve(handle, "curl_version_info", library.version_info, failure) &&
                     resolve(handle, "curl_free", library.free, failure) &&
                     resolve(handle, "curl_easy_init", library.easy_init, failure) &&
                     resolve(handle, "curl_easy_reset", library.easy_reset, failure) &&
                     resolve(handle, "curl_easy_cleanup", library.easy_cleanup, failure) &&
                     resolve(handle, "curl_easy_setopt", library.easy_setopt, failure) &&
                     resolve(handle, "curl_easy_perform", library.easy_perform, failure) &&
                     resolve(handle, "curl_easy_getinfo", library.easy_getinfo, failure) &&
                     resolve(handle, "curl_url", library.url, failure) &&
                     resolve(handle, "curl_url_cleanup", library.url_cleanup, failure) &&
                     resolve(handle, "curl_url_set", library.url_set, failure) &&
                     resolve(handle, "curl_url_get", library.url_get, failure) &&
                     resolve(handle, "curl_url_strerror", library.url_strerror, failure);
  if (found) loaded.library = library;
  return loaded;
}

const Loaded& loaded_once() {
  static const Loaded loaded = load();
  return loaded;
}

}  // namespace

const CurlLibrary* curl_library() {
  const Loaded& loaded = loaded_once();
  return loaded.library ? &*loaded.library : nullptr;
}

std::string curl_library_failure() { return loaded_once().failure; }

}  // namespace orvane::host_services
