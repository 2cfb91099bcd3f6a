/* The world `agent` of orvane:extension@1.0.0 in the canonical ABI: each export calls the extension's
 * function of the same name, each host function is imported from the interface `host`. */
#include "orvane_abi.h"
#include "orvane_agent.h"

/* Calls cross the WebAssembly boundary here in both directions, with strings flattened to a
   pointer and a length. Going out, a wrapper passes its text and the address of a local area, the
   host fills that area, and the orvane_abi helpers turn it into the kit's types. Coming in, the
   macros at the end wrap the host's input as a text, call the extension's function and return the
   address of a static answer area. */
#define HOST(name) __attribute__((import_module("orvane:extension/host@1.0.0"), import_name(name)))

/* An answer too wide for one machine value is written through a last pointer argument, so these
   imports return void and a wrapper may read its area only after the call. */
HOST("path-kind") extern void host_path_kind(const char* path, size_t length, orvane_abi_string* out);
HOST("canonical-path") extern void host_canonical_path(const char* path, size_t length, orvane_abi_case* out);
HOST("read-file") extern void host_read_file(const char* path, size_t length, orvane_abi_case* out);
HOST("list-directory") extern void host_list_directory(const char* path, size_t length, orvane_abi_case* out);
/* Two strings flatten to four arguments, in the order of the interface. */
HOST("query-sqlite")
extern void host_query_sqlite(const char* path, size_t path_length, const char* query, size_t query_length,
                              orvane_abi_case* out);
HOST("platform") extern void host_platform(orvane_abi_string* out);
HOST("resolve-cli") extern void host_resolve_cli(const char* name, size_t length, orvane_abi_case* out);

orvane_text orvane_path_kind(orvane_text path) {
  orvane_abi_string kind;
  host_path_kind(path.data, path.length, &kind);
  return orvane_abi_text(kind.pointer, kind.length);
}

/* The case byte is read first because the pointer and length mean nothing for none. In that case
   *text is left as it was, so callers must test the returned bool before using it. */
static bool some(const orvane_abi_case* area, orvane_text* text) {
  if (area->case_index == 0) return false;
  *text = orvane_abi_text(area->pointer, area->length);
  return true;
}

bool orvane_canonical_path(orvane_text path, orvane_text* canonical) {
  orvane_abi_case area;
  host_canonical_path(path.data, path.length, &area);
  return some(&area, canonical);
}

/* Contents and error message share one layout; the case byte, 0 or 1, tells them apart, so the
   whole area goes to the helper. */
orvane_result orvane_read_file(orvane_text path) {
  orvane_abi_case area;
  host_read_file(path.data, path.length, &area);
  return orvane_abi_host_result(&area);
}

/* On success the payload is an array of strings instead of bytes, hence the list helper. */
orvane_list orvane_list_directory(orvane_text path) {
  orvane_abi_case area;
  host_list_directory(path.data, path.length, &area);
  return orvane_abi_host_list(&area);
}

orvane_list orvane_query_sqlite(orvane_text path, orvane_text query) {
  orvane_abi_case area;
  host_query_sqlite(path.data, path.length, query.data, query.length, &area);
  return orvane_abi_host_list(&area);
}

orvane_text orvane_platform(void) {
  orvane_abi_string platform;
  host_platform(&platform);
  return orvane_abi_text(platform.pointer, platform.length);
}

bool orvane_resolve_cli(orvane_text name, orvane_text* path) {
  orvane_abi_case area;
  host_resolve_cli(name.data, name.length, &area);
  return some(&area, path);
}

/* An export without an argument answers a string; one with an argument answers result<string, string>. */
#define ANSWER(export, function)                                                                          \
  ORVANE_EXPORT(export) orvane_abi_string* orvane_export_##function(void);                                 \
  orvane_abi_string* orvane_export_##function(void) { return orvane_abi_answer(function()); }
/* The prototype comes first because it carries the export attribute. RESULT("skill-target",
   agent_skill_target) defines orvane_export_agent_skill_target. The returned area is static, so
   the next export answering a result reuses it. */
#define RESULT(export, function)                                                                          \
  ORVANE_EXPORT(export) orvane_abi_case* orvane_export_##function(const char* input, size_t length);      \
  orvane_abi_case* orvane_export_##function(const char* input, size_t length) {                           \
    return orvane_abi_result(function(orvane_abi_text(input, length)));                                   \
  }

/* The quoted names must match the world's exactly, and the macro must match the signature: ANSWER
   takes no parameters, RESULT a pointer and a length. Either one wrong gives an export that does
   not fit the world. */
ANSWER("identity", agent_identity)
ANSWER("cli-candidates", agent_cli_candidates)
ANSWER("subagent-capability", agent_subagent_capability)
RESULT("subagent-plan", agent_subagent_plan)
RESULT("skill-target", agent_skill_target)
RESULT("skill-sources", agent_skill_sources)
RESULT("locate-history", agent_locate_history)
ANSWER("invocation-descriptor", agent_invocation_descriptor)
ANSWER("invocation-compatibility", agent_invocation_compatibility)
ANSWER("reserved-arguments", agent_reserved_arguments)
RESULT("safety-probe", agent_safety_probe)
RESULT("verify-safety-probe", agent_verify_safety_probe)
RESULT("invocation-plan", agent_invocation_plan)
RESULT("parse-result", agent_parse_result)
