/* Orvane's guest kit for C: texts, answers and JSON for extensions built with clang for wasm32-wasi.
 *
 * An extension includes orvane_agent.h or orvane_source.h (both include this header), writes one function
 * per export of its world, and is built with orvane_guest.c and orvane_agent.c or orvane_source.c. The kit
 * holds the canonical-ABI glue: the exports, the host functions, the memory the host writes into.
 *
 * Each call of an export runs in a fresh instance that is dropped after the call: nothing that the kit or
 * the extension allocates needs to be freed, and nothing survives from one call to the next. */
#ifndef ORVANE_GUEST_H
#define ORVANE_GUEST_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* UTF-8 text (or bytes) and its length. Every text that the kit makes or receives from the host ends
 * with a NUL byte that the length does not count, so `data` is also a C string. A text whose `data` is
 * NULL is absent (a JSON member that is not there, say). */
typedef struct {
  const char* data;
  size_t length;
} orvane_text;

/* The answer of an export that may fail, and of a host function that may: when `ok`, `value` is the
 * answer; otherwise `value` is the error code. */
typedef struct {
  bool ok;
  orvane_text value;
} orvane_result;

/* The answer of a host function that lists texts (the names in a folder, the rows of a query). */
typedef struct {
  bool ok;
  orvane_text error;
  size_t count;
  const orvane_text* items;
} orvane_list;

/* --- texts and answers ------------------------------------------------------------------------- */

/* A C string as a text; not copied. */
orvane_text orvane_text_of(const char* text);
/* A text made as printf makes it. */
orvane_text orvane_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool orvane_text_equals(orvane_text text, const char* other);
/* Whether the text is valid UTF-8: an answer must be, or the host cannot read it. */
bool orvane_is_utf8(orvane_text text);
/* A successful answer, and a refusal with a snake_case code ("invalid_arguments"). */
orvane_result orvane_ok(orvane_text value);
orvane_result orvane_error(const char* code);

/* A text built piece by piece; start from `orvane_builder out = {0};`. */
typedef struct {
  char* data;
  size_t length;
  size_t capacity;
} orvane_builder;

void orvane_add(orvane_builder* out, const char* text);
void orvane_add_text(orvane_builder* out, orvane_text text);
/* The text as a JSON string literal: quoted, with quotes, backslashes and control characters escaped. */
void orvane_add_json_string(orvane_builder* out, orvane_text text);
orvane_text orvane_built(orvane_builder* out);
/* The text as a JSON string literal, on its own (for orvane_format's "%s"). */
orvane_text orvane_json_quote(orvane_text text);

/* --- reading JSON ------------------------------------------------------------------------------ */
/* The host's inputs are JSON texts. These read one value of them without building a tree: each takes
 * the JSON text of a value and answers the JSON text of a part of it, absent when there is no such part. */

/* The value of an object's member. */
orvane_text orvane_json_member(orvane_text object, const char* key);
/* The value at an array's index (from 0). */
orvane_text orvane_json_item(orvane_text array, size_t index);
/* Whether the value is exactly this literal ("true", "false", "null"). */
bool orvane_json_is(orvane_text value, const char* literal);
/* The text of a JSON string value, unescaped; absent when the value is no string. */
orvane_text orvane_json_string(orvane_text value);
/* The text of an object's string member: orvane_json_string(orvane_json_member(object, key)). */
orvane_text orvane_json_text(orvane_text object, const char* key);
/* The bytes of a JSON array of numbers 0 to 255 (how the host sends a program's output); absent when
 * the value is not such an array. */
orvane_text orvane_json_bytes(orvane_text value);

/* --- paths ------------------------------------------------------------------------------------- */

bool orvane_path_is_absolute(orvane_text path);
/* A name that is one plain path component: not empty, no "/" or "\", not "." or "..". */
bool orvane_is_plain_name(orvane_text name);
/* `base`, a "/" and `name`. */
orvane_text orvane_path_join(orvane_text base, orvane_text name);
/* The last component of a path ("skills" of "/home/me/skills/"). */
orvane_text orvane_path_name(orvane_text path);

#ifdef __cplusplus
}
#endif

#endif
