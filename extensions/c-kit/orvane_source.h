/* A source extension in C: the six exports of the world `source` (extensions/wit/source-provider) as
 * functions that the extension defines, and the host functions it may call. Build it with orvane_guest.c
 * and orvane_source.c. Every input and answer is JSON text, except `identity`, which answers the provider
 * id itself; extensions/README.md says what each holds. */
#ifndef ORVANE_SOURCE_H
#define ORVANE_SOURCE_H

#include "orvane_guest.h"

/* --- the exports: the extension defines each ----------------------------------------------------- */

orvane_text source_identity(void);
orvane_result source_normalize_input(orvane_text input);
orvane_result source_plan_add(orvane_text input);
orvane_result source_plan_refresh(orvane_text input);
orvane_result source_plan_discover(orvane_text input);
orvane_result source_plan_read(orvane_text input);

/* --- the host: files below the extension's `file_source_roots`, when `file_sources` is granted ---- */

/* "file", "directory", "missing" or "denied". */
orvane_text orvane_path_kind(orvane_text path);
/* A file's bytes, or a refusal ("permission_denied", "path_outside_grant", "file_too_large", …). */
orvane_result orvane_read_file(orvane_text path);
/* The names in a folder, sorted, at most 10,000. */
orvane_list orvane_list_directory(orvane_text path);

#endif
