/*
 * Binds libcurl at run time: opens the shared library, looks up the functions the program calls
 * and keeps either the filled table or the reason there is none. The first call of either public
 * function does the loading; later calls of both read the same result, so a failed load is not
 * tried again in this process. Callers test curl_library() for null and turn to
 * curl_library_failure() only then.
 */
#include "orvane/host-services/curl_library.hpp"

#include <optional>

#include "orvane/host-services/loaded_library.hpp"

namespace orvane::host_services {
namespace {

struct Loaded {
  std::optional<CurlLibrary> library;
  base::Error failure;
};

Loaded load() {
  Loaded loaded;
  auto opened = LoadedLibrary::open("libcurl.so.4");
  if (!opened) {
    loaded.failure = std::move(opened).error();
    return loaded;
  }
  CurlLibrary curl{};
  base::Error& failure = loaded.failure;
  // The chain stops at the first lookup that fails, so no later lookup can overwrite what that one
  // left in failure.
  const bool found = opened->find("curl_global_init", curl.global_init, failure) &&
                     opened->find("curl_version_info", curl.version_info, failure) &&
                     opened->find("curl_free", curl.free, failure) &&
                     opened->find("curl_easy_init", curl.easy_init, failure) &&
                     opened->find("curl_easy_reset", curl.easy_reset, failure) &&
                     opened->find("curl_easy_cleanup", curl.easy_cleanup, failure) &&
                     opened->find("curl_easy_setopt", curl.easy_setopt, failure) &&
                     opened->find("curl_easy_perform", curl.easy_perform, failure) &&
                     opened->find("curl_easy_getinfo", curl.easy_getinfo, failure) &&
                     opened->find("curl_url", curl.url, failure) &&
                     opened->find("curl_url_cleanup", curl.url_cleanup, failure) &&
                     opened->find("curl_url_set", curl.url_set, failure) &&
                     opened->find("curl_url_get", curl.url_get, failure) &&
                     opened->find("curl_url_strerror", curl.url_strerror, failure);
  // A partly filled table is never handed out: one missing symbol leaves library empty.
  if (found) loaded.library = curl;
  return loaded;
}

// The static is initialised once even when several threads arrive together; the others wait until
// load() returns.
const Loaded& loaded_once() {
  static const Loaded loaded = load();
  return loaded;
}

}  // namespace

const CurlLibrary* curl_library() {
  const Loaded& loaded = loaded_once();
  return loaded.library ? &*loaded.library : nullptr;
}

const base::Error& curl_library_failure() { return loaded_once().failure; }

}  // namespace orvane::host_services
