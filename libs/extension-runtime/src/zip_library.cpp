/*
 * Opens libzip by name at run time and collects the functions the package reader needs into one
 * table. The first use of either public function does this work, and its outcome, good or bad, is
 * kept for the rest of the process. A failed load is therefore not tried again.
 */
#include "zip_library.hpp"

#include <optional>

#include "orvane/host-services/loaded_library.hpp"

namespace orvane::extension_runtime {
namespace {

// `library` is set only when every function was found; otherwise `failure` holds the reason.
struct LoadedZip {
  std::optional<ZipLibrary> library;
  base::Error failure;
};

LoadedZip load_zip() {
  LoadedZip loaded;
  auto opened = host_services::LoadedLibrary::open("libzip.so.4");
  if (!opened) {
    loaded.failure = std::move(opened).error();
    return loaded;
  }
  ZipLibrary zip{};
  base::Error& failure = loaded.failure;
  // The chain stops at the first function that is missing, so `failure` keeps the error of that
  // lookup and later ones cannot overwrite it.
  const bool found = opened->find("zip_error_init", zip.error_init, failure) &&
                     opened->find("zip_error_init_with_code", zip.error_init_with_code, failure) &&
                     opened->find("zip_error_fini", zip.error_fini, failure) &&
                     opened->find("zip_error_code_zip", zip.error_code_zip, failure) &&
                     opened->find("zip_error_strerror", zip.error_strerror, failure) &&
                     opened->find("zip_source_buffer_create", zip.source_buffer_create, failure) &&
                     opened->find("zip_source_free", zip.source_free, failure) &&
                     opened->find("zip_open_from_source", zip.open_from_source, failure) &&
                     opened->find("zip_fdopen", zip.fdopen, failure) &&
                     opened->find("zip_discard", zip.discard, failure) &&
                     opened->find("zip_get_error", zip.get_error, failure) &&
                     opened->find("zip_get_num_entries", zip.get_num_entries, failure) &&
                     opened->find("zip_name_locate", zip.name_locate, failure) &&
                     opened->find("zip_stat_init", zip.stat_init, failure) &&
                     opened->find("zip_stat_index", zip.stat_index, failure) &&
                     opened->find("zip_file_get_external_attributes", zip.file_get_external_attributes, failure) &&
                     opened->find("zip_fopen_index", zip.fopen_index, failure) &&
                     opened->find("zip_fread", zip.fread, failure) &&
                     opened->find("zip_fclose", zip.fclose, failure) &&
                     opened->find("zip_file_get_error", zip.file_get_error, failure);
  // A partly filled table is never handed out, so callers need no null check for single functions.
  if (found) loaded.library = zip;
  return loaded;
}

// A local static is initialised once even when several threads arrive together; the others wait
// for the result.
const LoadedZip& loaded_zip_once() {
  static const LoadedZip loaded = load_zip();
  return loaded;
}

}  // namespace

// Points into the static result, so it stays valid until the process ends and the caller must not
// free it.
const ZipLibrary* zip_library() {
  const LoadedZip& loaded = loaded_zip_once();
  return loaded.library ? &*loaded.library : nullptr;
}

// Has a meaning only after `zip_library` gave nullptr. Called first, it starts the load itself.
std::string zip_library_failure() { return std::string(loaded_zip_once().failure.message()); }

}  // namespace orvane::extension_runtime
