#pragma once
// A shared library opened when it is first needed and kept until the process ends, and the
// functions looked up in it. Libraries that only a few commands use (the network, the keychain,
// the desktop's handlers) are reached this way rather than linked: every other command then starts
// without mapping them and the dozens of libraries they need in turn.

#include <expected>
#include <string>
#include <utility>

#include "orvane/base/error.hpp"

namespace orvane::host_services {

class LoadedLibrary {
public:
  // Opens the library by its file name ("libcurl.so.4"); when it cannot, "library_unavailable"
  // with the loader's reason.
  static std::expected<LoadedLibrary, base::Error> open(const char* file_name);

  // Sets `function` to the named function of the library (or of a library it needs); false, with
  // `failure` naming what is missing ("library_function_missing"), when there is none.
  template <typename Function>
  bool find(const char* name, Function& function, base::Error& failure) const {
    void* symbol = lookup(name);
    if (symbol == nullptr) {
      failure = base::Error("library_function_missing", file_name_ + " lacks " + name);
      return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
  }

private:
  LoadedLibrary(void* handle, std::string file_name) : handle_(handle), file_name_(std::move(file_name)) {}
  void* lookup(const char* name) const;

  void* handle_;
  std::string file_name_;
};

}  // namespace orvane::host_services
