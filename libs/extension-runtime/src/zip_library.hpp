#pragma once
// libzip, loaded when a package is first read rather than when the program starts: only installing
// and loading a user's extension reads a package, and libzip (with the libraries it needs) cost
// every other command its mapping and relocation at start.

#include <zip.h>

#include <string>

namespace orvane::extension_runtime {

// The libzip functions the package reader calls.
struct ZipLibrary {
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_code_zip) error_code_zip;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_fdopen) fdopen;
  decltype(&::zip_discard) discard;
  decltype(&::zip_get_error) get_error;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_name_locate) name_locate;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_get_error) file_get_error;
};

// The loaded library, the same for the whole process; nullptr when it cannot be loaded, and then
// `zip_library_failure` says why.
const ZipLibrary* zip_library();
std::string zip_library_failure();

}  // namespace orvane::extension_runtime
