/* The world `source` of orvane:source-provider@1.0.0 in the canonical ABI: each export calls the
 * extension's function of the same name, each host function is imported from the interface `host`. */
#include "orvane_abi.h"
#include "orvane_source.h"

/* The linker records this module and name as the wasm import, so both must match the interface
   exactly, version included. */
#define HOST(name) __attribute__((import_module("orvane:source-provider/host@1.0.0"), import_name(name)))

HOST("path-kind") extern void host_path_kind(const char* path, size_t length, orvane_abi_string* out);
HOST("read-file") extern void host_read_file(const char* path, size_t length, orvane_abi_case* out);
HOST("list-directory") extern void host_list_directory(const char* path, size_t length, orvane_abi_case* out);

/* The host fills `kind` through the out pointer. The area may live on the stack because only its
   pointer and length are copied into the answer. */
orvane_text orvane_path_kind(orvane_text path) {
  orvane_abi_string kind;
  host_path_kind(path.data, path.length, &kind);
  return orvane_abi_text(kind.pointer, kind.length);
}

orvane_result orvane_read_file(orvane_text path) {
  orvane_abi_case area;
  host_read_file(path.data, path.length, &area);
  return orvane_abi_host_result(&area);
}

orvane_list orvane_list_directory(orvane_text path) {
  orvane_abi_case area;
  host_list_directory(path.data, path.length, &area);
  return orvane_abi_host_list(&area);
}

ORVANE_EXPORT("identity") orvane_abi_string* orvane_export_identity(void);
orvane_abi_string* orvane_export_identity(void) { return orvane_abi_answer(source_identity()); }

/* Declares and defines one export that wraps the input as a text, calls the extension's function
   and stores its result in the static result area. The declaration carries the export attribute. */
#define RESULT(export, function)                                                                          \
  ORVANE_EXPORT(export) orvane_abi_case* orvane_export_##function(const char* input, size_t length);      \
  orvane_abi_case* orvane_export_##function(const char* input, size_t length) {                           \
    return orvane_abi_result(function(orvane_abi_text(input, length)));                                   \
  }

/* The export name is given apart from the function because it has hyphens, which a C identifier
   cannot. This line defines orvane_export_source_normalize_input. */
RESULT("normalize-input", source_normalize_input)
RESULT("plan-add", source_plan_add)
RESULT("plan-refresh", source_plan_refresh)
RESULT("plan-discover", source_plan_discover)
RESULT("plan-read", source_plan_read)
