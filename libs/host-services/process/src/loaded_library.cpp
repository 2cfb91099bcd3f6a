#include "orvane/host-services/loaded_library.hpp"

#include <dlfcn.h>

namespace orvane::host_services {

std::expected<LoadedLibrary, base::Error> LoadedLibrary::open(const char* file_name) {
  // Never closed: handles and callbacks of the library may live until the process ends.
  void* handle = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    std::string text = reason != nullptr ? std::string(reason) : std::string(file_name) + " could not be loaded";
    return std::unexpected(base::Error("library_unavailable", std::move(text)));
  }
  return LoadedLibrary(handle, file_name);
}

void* LoadedLibrary::lookup(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace orvane::host_services
