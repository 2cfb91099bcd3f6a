/* An example source extension: "Team folder", skills that a team shares in folders below ~/Team. The
 * user adds a folder by its path; the host scans it and reads its skills (the plans below say where),
 * within the extension's `file_source_roots`. */
#include "orvane_source.h"

/* The provider id: the manifest's `provider_id` and the descriptor's "id". */
orvane_text source_identity(void) { return orvane_text_of("team-folder"); }

/* A text as a JSON string literal, for "%s". */
static const char* quoted(orvane_text text) { return orvane_json_quote(text).data; }

/* The plan of the folder at `path`: the host scans it itself ("local"). The state and metadata are the
 * extension's own; both are objects with a "version". */
static orvane_text local_plan(orvane_text path) {
  return orvane_format("{\"backend\":\"local\",\"locator\":%s,\"metadata\":{\"version\":1},\"name\":%s,"
                       "\"providerKey\":%s,\"providerState\":{\"version\":1},\"root\":%s}",
                       quoted(path), quoted(orvane_path_name(path)), quoted(path), quoted(path));
}

/* The add form's input, {"path": …}: a folder names one source, the path its key. */
orvane_result source_normalize_input(orvane_text input) {
  const orvane_text path = orvane_json_text(input, "path");
  if (!orvane_path_is_absolute(path)) return orvane_error("invalid_input");
  return orvane_ok(orvane_format("{\"canonicalInput\":{\"path\":%s},\"providerKey\":%s}", quoted(path), quoted(path)));
}

/* Adding a folder: it must be a folder the extension may read. */
orvane_result source_plan_add(orvane_text input) {
  const orvane_text path = orvane_json_text(input, "path");
  if (!orvane_path_is_absolute(path)) return orvane_error("invalid_input");
  if (!orvane_text_equals(orvane_path_kind(path), "directory")) return orvane_error("invalid_input");
  return orvane_ok(local_plan(path));
}

/* Refreshing a saved source (its "locator" is the folder); a saved configuration is not restored. */
orvane_result source_plan_refresh(orvane_text input) {
  if (orvane_json_member(input, "configurationRestore").data) return orvane_error("operation_not_supported");
  const orvane_text locator = orvane_json_text(input, "locator");
  if (!orvane_path_is_absolute(locator)) return orvane_error("invalid_input");
  return orvane_ok(local_plan(locator));
}

/* The descriptor has no "discoveryScopes", so the host never asks. */
orvane_result source_plan_discover(orvane_text input) {
  (void)input;
  return orvane_error("operation_not_supported");
}

/* Reading one skill of a saved source: from the same folder, at the path the host's read token names. */
orvane_result source_plan_read(orvane_text input) {
  const orvane_text source = orvane_json_member(input, "source");
  const orvane_text relative = orvane_json_text(input, "relative_path");
  orvane_text content = orvane_json_text(orvane_json_member(input, "read_token"), "contentPath");
  if (!content.data) content = relative;
  const orvane_text id = orvane_json_text(source, "source_id");
  const orvane_text revision = orvane_json_text(source, "revision");
  const orvane_text locator = orvane_json_text(source, "locator");
  if (!relative.data || !id.data || !revision.data || !locator.data) return orvane_error("invalid_input");
  return orvane_ok(orvane_format("{\"backend\":\"local\",\"contentPath\":%s,\"locator\":%s,\"relativePath\":%s,"
                                 "\"revision\":%s,\"sourceId\":%s}",
                                 quoted(content), quoted(locator), quoted(relative), quoted(revision), quoted(id)));
}
