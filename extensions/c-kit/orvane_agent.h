/* An agent extension in C: the fourteen exports of the world `agent` (extensions/wit/extension) as
 * functions that the extension defines, and the host functions it may call. Build it with orvane_guest.c
 * and orvane_agent.c. Every input and answer is JSON text; extensions/README.md says what each holds. */
#ifndef ORVANE_AGENT_H
#define ORVANE_AGENT_H

#include "orvane_guest.h"

/* --- the exports: the extension defines each ----------------------------------------------------- */

orvane_text agent_identity(void);
orvane_text agent_cli_candidates(void);
orvane_text agent_subagent_capability(void);
orvane_result agent_subagent_plan(orvane_text input);
orvane_result agent_skill_target(orvane_text input);
orvane_result agent_skill_sources(orvane_text input);
orvane_result agent_locate_history(orvane_text input);
orvane_text agent_invocation_descriptor(void);
orvane_text agent_invocation_compatibility(void);
orvane_text agent_reserved_arguments(void);
orvane_result agent_safety_probe(orvane_text input);
orvane_result agent_verify_safety_probe(orvane_text input);
orvane_result agent_invocation_plan(orvane_text input);
orvane_result agent_parse_result(orvane_text input);

/* --- the host: what the extension may ask, within its permissions and read roots ----------------- */

/* "file", "directory", "missing" or "denied". */
orvane_text orvane_path_kind(orvane_text path);
/* The path with its links resolved; false when it is refused or cannot be resolved. */
bool orvane_canonical_path(orvane_text path, orvane_text* canonical);
/* A file's bytes, or a refusal ("permission_denied", "path_outside_grant", "file_too_large", …). */
orvane_result orvane_read_file(orvane_text path);
/* The names in a folder, sorted, at most 10,000. */
orvane_list orvane_list_directory(orvane_text path);
/* The first column (text) of each row of one SELECT on a history database, at most 10,000 rows. */
orvane_list orvane_query_sqlite(orvane_text path, orvane_text query);
/* "macos" or another platform name: how the host joins paths. */
orvane_text orvane_platform(void);
/* Where the program of this name is on the host's PATH; false when it is not there or `cli_probe` is
 * not granted. */
bool orvane_resolve_cli(orvane_text name, orvane_text* path);

#endif
