/*
 * Builds, checks and takes apart the texts that an extension and its host exchange, on plain
 * malloc and realloc. Host data arrives in blocks from cabi_realloc and becomes texts through
 * orvane_abi_text; answers leave through two static areas. The JSON readers build no tree:
 * value_end finds where a value stops, next_entry steps from one value to the next, and the public
 * readers answer slices of the input or unescaped copies. Absent texts stay absent through these
 * readers, so lookups can be chained and checked once at the end. A failed allocation aborts the
 * call.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvane_abi.h"

/* --- memory ------------------------------------------------------------------------------------ */

/* The host writes every text and list it passes in here. One byte more than asked ends each with a
 * NUL; malloc's blocks are aligned for every type of the two worlds. */
ORVANE_EXPORT("cabi_realloc") void* cabi_realloc(void* old, size_t old_size, size_t alignment, size_t size);
void* cabi_realloc(void* old, size_t old_size, size_t alignment, size_t size) {
  (void)old_size;
  (void)alignment;
  /* With `old` NULL this is a plain allocation, otherwise the block grows or shrinks and keeps its
     bytes. A size of 0 still asks for one byte, so NULL can only mean failure. */
  char* block = realloc(old, size + 1);
  if (!block) abort();
  block[size] = '\0';
  return block;
}

static char* allocate(size_t size) {
  char* block = malloc(size);
  if (!block) abort();
  return block;
}

/* --- texts and answers ------------------------------------------------------------------------- */

orvane_text orvane_text_of(const char* text) { return (orvane_text){text, strlen(text)}; }

/* Formats twice: the first pass only measures, the second writes into a block of exactly that
   length plus the NUL. */
orvane_text orvane_format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  /* The first vsnprintf uses up `arguments`, so the second pass needs its own copy. */
  va_copy(again, arguments);
  const int length = vsnprintf(NULL, 0, format, arguments);
  va_end(arguments);
  if (length < 0) abort();
  char* data = allocate((size_t)length + 1);
  vsnprintf(data, (size_t)length + 1, format, again);
  va_end(again);
  return (orvane_text){data, (size_t)length};
}

/* An absent text equals nothing, not even "". The lengths are compared first, so a text with a NUL
   inside cannot match the shorter C string before it. */
bool orvane_text_equals(orvane_text text, const char* other) {
  return text.data && text.length == strlen(other) && memcmp(text.data, other, text.length) == 0;
}

/* The length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that starts none. */
static size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  /* 0x80 to 0xbf only continue a sequence, 0xc0 and 0xc1 could only start overlong forms, and from
     0xf5 on the point would pass U+10FFFF. */
  if (lead >= 0xc2 && lead < 0xe0) return 2;
  if (lead >= 0xe0 && lead < 0xf0) return 3;
  if (lead >= 0xf0 && lead < 0xf5) return 4;
  return 0;
}

bool orvane_is_utf8(orvane_text text) {
  const unsigned char* bytes = (const unsigned char*)text.data;
  for (size_t index = 0; index < text.length;) {
    const unsigned char lead = bytes[index];
    const size_t length = sequence_length(lead);
    if (length == 0 || index + length > text.length) return false;
    /* The mask keeps the payload bits of the lead byte: for length 3 it is 0x7f >> 3 = 0x0f. The
       bytes e2 82 ac give 0x2, then 0x82, then 0x20ac. */
    unsigned long point = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t next = 1; next < length; ++next) {
      if ((bytes[index + next] & 0xc0) != 0x80) return false;
      point = (point << 6) | (bytes[index + next] & 0x3f);
    }
    /* Overlong forms, surrogates and points past U+10FFFF. */
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10ffff)) ||
        (point >= 0xd800 && point < 0xe000)) {
      return false;
    }
    index += length;
  }
  return true;
}

orvane_result orvane_ok(orvane_text value) { return (orvane_result){true, value}; }
orvane_result orvane_error(const char* code) { return (orvane_result){false, orvane_text_of(code)}; }

/* Appends bytes and keeps a NUL after them that `length` does not count. Growing may move the
   buffer, so a text taken with orvane_built should not be used after more is added to the same
   builder. */
static void add_bytes(orvane_builder* out, const char* bytes, size_t length) {
  if (out->length + length + 1 > out->capacity) {
    /* Doubling what is needed keeps the number of reallocations low: 3 bytes added to an empty
       builder need 4 with the NUL and reserve 8. On a builder set to {0}, realloc gets NULL and
       allocates. */
    out->capacity = (out->length + length + 1) * 2;
    out->data = realloc(out->data, out->capacity);
    if (!out->data) abort();
  }
  memcpy(out->data + out->length, bytes, length);
  out->length += length;
  out->data[out->length] = '\0';
}

void orvane_add(orvane_builder* out, const char* text) { add_bytes(out, text, strlen(text)); }
void orvane_add_text(orvane_builder* out, orvane_text text) { add_bytes(out, text.data, text.length); }

/* Bytes from 0x80 up are copied as they are, so UTF-8 sequences stay whole; it is up to the caller
   that the text is valid UTF-8. */
void orvane_add_json_string(orvane_builder* out, orvane_text text) {
  add_bytes(out, "\"", 1);
  for (size_t index = 0; index < text.length; ++index) {
    const unsigned char c = (unsigned char)text.data[index];
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', (char)c};
      add_bytes(out, escaped, 2);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[7];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      add_bytes(out, escaped, 6);
    } else {
      add_bytes(out, (const char*)&c, 1);
    }
  }
  add_bytes(out, "\"", 1);
}

orvane_text orvane_built(orvane_builder* out) {
  /* A builder that got nothing still has NULL data, which would read as absent. Adding zero bytes
     allocates the buffer, so the answer is an empty text instead. */
  if (!out->data) add_bytes(out, "", 0);
  return (orvane_text){out->data, out->length};
}

orvane_text orvane_json_quote(orvane_text text) {
  orvane_builder out = {0};
  orvane_add_json_string(&out, text);
  return orvane_built(&out);
}

/* --- reading JSON ------------------------------------------------------------------------------ */

static const orvane_text absent = {NULL, 0};

static size_t skip_space(orvane_text json, size_t at) {
  while (at < json.length && (json.data[at] == ' ' || json.data[at] == '\t' || json.data[at] == '\n' ||
                              json.data[at] == '\r')) {
    ++at;
  }
  return at;
}

/* The end of the string that starts at `at` (its opening quote), or 0 when it does not end. */
static size_t string_end(orvane_text json, size_t at) {
  for (size_t index = at + 1; index < json.length; ++index) {
    /* Steps over the escaped character as well, so \" does not end the string. A backslash as the
       last byte runs past the end and answers 0. */
    if (json.data[index] == '\\') ++index;
    else if (json.data[index] == '"') return index + 1;
  }
  return 0;
}

/* The end of the value that starts at `at`, or 0 when there is none. */
static size_t value_end(orvane_text json, size_t at) {
  if (at >= json.length) return 0;
  const char first = json.data[at];
  if (first == '"') return string_end(json, at);
  if (first == '{' || first == '[') {
    /* Both kinds of bracket share one depth count. In {"a":[1]} it goes 1, 2, 1, 0, and the answer
       is 9, the index just after the last brace. */
    size_t depth = 0;
    for (size_t index = at; index < json.length; ++index) {
      const char c = json.data[index];
      if (c == '"') {
        index = string_end(json, index);
        if (index == 0) return 0;
        /* string_end answers the index after the closing quote; one step back lets the loop's own
           increment land there. Skipping whole strings keeps brackets inside them out of the
           count. */
        --index;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return index + 1;
      }
    }
    return 0;
  }
  /* Numbers, true, false and null are taken as a run of the characters they can contain; their
     spelling is not checked here. The test for a zero byte is needed because strchr also finds the
     NUL that ends its set. */
  size_t index = at;
  while (index < json.length && json.data[index] && strchr("+-.0123456789Eaeflnrstu", json.data[index])) ++index;
  return index > at ? index : 0;
}

/* Shares the bytes of `json` without copying. What follows the slice is the rest of the document
   and not a NUL, so its length must be respected. */
static orvane_text slice(orvane_text json, size_t from, size_t to) { return (orvane_text){json.data + from, to - from}; }

/* Steps through the values of an object (with keys) or an array; `at` starts after the opening bracket.
 * Answers false at the end. */
static bool next_entry(orvane_text json, size_t* at, bool keyed, orvane_text* key, orvane_text* value) {
  /* `at` moves only when an entry was read. An entry that cannot be read ends the walk just as the
     closing bracket does. `key` is written only when `keyed`, so array callers may pass NULL. */
  size_t index = skip_space(json, *at);
  if (index < json.length && json.data[index] == ',') index = skip_space(json, index + 1);
  if (index >= json.length || json.data[index] == '}' || json.data[index] == ']') return false;
  if (keyed) {
    const size_t key_end = string_end(json, index);
    if (json.data[index] != '"' || key_end == 0) return false;
    *key = orvane_json_string(slice(json, index, key_end));
    index = skip_space(json, key_end);
    if (index >= json.length || json.data[index] != ':') return false;
    index = skip_space(json, index + 1);
  }
  const size_t end = value_end(json, index);
  if (end == 0) return false;
  *value = slice(json, index, end);
  *at = end;
  return true;
}

/* Puts `at` just after the opening bracket. An absent text or a value of another kind answers
   false, which the callers turn into absent. */
static bool opens(orvane_text json, char bracket, size_t* at) {
  if (!json.data) return false;
  *at = skip_space(json, 0);
  if (*at >= json.length || json.data[*at] != bracket) return false;
  ++*at;
  return true;
}

/* Scans from the start on each call and answers the first member with this name when a key occurs
   twice. Keys are unescaped before they are compared, so an escaped spelling matches too; the
   value stays raw JSON, with quotes if it is a string. */
orvane_text orvane_json_member(orvane_text object, const char* key) {
  size_t at = 0;
  if (!opens(object, '{', &at)) return absent;
  orvane_text name;
  orvane_text value;
  while (next_entry(object, &at, true, &name, &value)) {
    if (orvane_text_equals(name, key)) return value;
  }
  return absent;
}

orvane_text orvane_json_item(orvane_text array, size_t index) {
  size_t at = 0;
  if (!opens(array, '[', &at)) return absent;
  orvane_text value;
  for (size_t count = 0; next_entry(array, &at, false, NULL, &value); ++count) {
    if (count == index) return value;
  }
  return absent;
}

/* Compares the spelling, not the meaning: 1.0 is not 1, and a string would need its quotes in
   `literal`. Space around the value is ignored, so " true " matches "true". */
bool orvane_json_is(orvane_text value, const char* literal) {
  if (!value.data) return false;
  const size_t at = skip_space(value, 0);
  const size_t end = value_end(value, at);
  return end > at && orvane_text_equals(slice(value, at, end), literal);
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The character that a backslash and `c` stand for, or 0 for "\u" and unknown escapes. */
static char unescaped(char c) {
  switch (c) {
    case '"': case '\\': case '/': return c;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

/* The code unit of "\uXXXX" at `at` (its backslash), or -1. */
static long code_unit(orvane_text json, size_t at) {
  if (at + 6 > json.length || json.data[at] != '\\' || json.data[at + 1] != 'u') return -1;
  long unit = 0;
  for (size_t index = at + 2; index < at + 6; ++index) {
    const int digit = hex_digit(json.data[index]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

/* Writes the point as one to four UTF-8 bytes, six bits in each byte after the first. U+00E9
   becomes c3 a9: 0xe9 >> 6 is 3, and the low six bits are 0x29. */
static void add_code_point(orvane_builder* out, unsigned long point) {
  char bytes[4];
  size_t length = 0;
  if (point < 0x80) {
    bytes[length++] = (char)point;
  } else if (point < 0x800) {
    bytes[length++] = (char)(0xc0 | (point >> 6));
    bytes[length++] = (char)(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    bytes[length++] = (char)(0xe0 | (point >> 12));
    bytes[length++] = (char)(0x80 | ((point >> 6) & 0x3f));
    bytes[length++] = (char)(0x80 | (point & 0x3f));
  } else {
    bytes[length++] = (char)(0xf0 | (point >> 18));
    bytes[length++] = (char)(0x80 | ((point >> 12) & 0x3f));
    bytes[length++] = (char)(0x80 | ((point >> 6) & 0x3f));
    bytes[length++] = (char)(0x80 | (point & 0x3f));
  }
  add_bytes(out, bytes, length);
}

orvane_text orvane_json_string(orvane_text value) {
  if (!value.data) return absent;
  const size_t at = skip_space(value, 0);
  const size_t end = at < value.length && value.data[at] == '"' ? string_end(value, at) : 0;
  if (end == 0) return absent;
  orvane_builder out = {0};
  /* Starts after the opening quote and stops before the closing one. An unknown or incomplete
     escape makes the whole answer absent, not a shortened text. */
  for (size_t index = at + 1; index + 1 < end; ++index) {
    const char c = value.data[index];
    if (c != '\\') {
      add_bytes(&out, &c, 1);
      continue;
    }
    const char plain = unescaped(value.data[index + 1]);
    if (plain) {
      add_bytes(&out, &plain, 1);
      ++index;
      continue;
    }
    long point = code_unit(value, index);
    if (point < 0) return absent;
    /* Moves to the last of the four digits; the loop's increment then steps past the escape. */
    index += 5;
    if (point >= 0xd800 && point < 0xdc00) {
      const long low = code_unit(value, index + 1);
      if (low < 0xdc00 || low >= 0xe000) return absent;
      point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
      index += 6;
    }
    add_code_point(&out, (unsigned long)point);
  }
  return orvane_built(&out);
}

orvane_text orvane_json_text(orvane_text object, const char* key) {
  return orvane_json_string(orvane_json_member(object, key));
}

orvane_text orvane_json_bytes(orvane_text value) {
  size_t at = 0;
  if (!opens(value, '[', &at)) return absent;
  orvane_builder out = {0};
  orvane_text item;
  while (next_entry(value, &at, false, NULL, &item)) {
    char* end = NULL;
    const long byte = strtol(item.data, &end, 10);
    /* strtol must stop exactly where the item ends, which rejects 1.5, 1e2, strings and literals;
       the range check rejects -1 and 256. An empty array answers an empty text, not an absent one. */
    if (end != item.data + item.length || byte < 0 || byte > 255) return absent;
    const char c = (char)byte;
    add_bytes(&out, &c, 1);
  }
  return orvane_built(&out);
}

/* --- paths ------------------------------------------------------------------------------------- */

bool orvane_path_is_absolute(orvane_text path) { return path.data && path.length > 0 && path.data[0] == '/'; }

bool orvane_is_plain_name(orvane_text name) {
  if (!name.data || name.length == 0 || orvane_text_equals(name, ".") || orvane_text_equals(name, "..")) return false;
  /* A NUL is refused as well, since code that reads the name as a C string would see only the part
     before it. */
  return !memchr(name.data, '/', name.length) && !memchr(name.data, '\\', name.length) &&
         !memchr(name.data, '\0', name.length);
}

orvane_text orvane_path_join(orvane_text base, orvane_text name) {
  /* Avoids a doubled slash: "/a/" and "b" give "/a/b", as do "/a" and "b". An empty base still
     gets the slash, so "b" becomes "/b". */
  const bool separated = base.length > 0 && base.data[base.length - 1] == '/';
  return orvane_format("%.*s%s%.*s", (int)base.length, base.data, separated ? "" : "/", (int)name.length, name.data);
}

/* Trailing slashes are dropped first. For "/home/me/skills/" the end moves from 16 to 15 and the
   start back to 9, which leaves "skills". The path "/" has no last component and gives an empty
   text. */
orvane_text orvane_path_name(orvane_text path) {
  size_t end = path.length;
  while (end > 1 && path.data[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path.data[start - 1] != '/') --start;
  return orvane_format("%.*s", (int)(end - start), path.data + start);
}

/* --- the glue's areas -------------------------------------------------------------------------- */

orvane_text orvane_abi_text(const char* pointer, size_t length) {
  /* Nothing is read through the pointer of an empty text; it is replaced by a real "", so that
     empty never looks absent. */
  return length == 0 ? orvane_text_of("") : (orvane_text){pointer, length};
}

/* Static because the export returns their address and they must outlive the function that fills
   them. Each holds one answer, and the next one overwrites it. */
static orvane_abi_string answer_area;
static orvane_abi_case result_area;

orvane_abi_string* orvane_abi_answer(orvane_text text) {
  answer_area.pointer = text.data;
  answer_area.length = text.length;
  return &answer_area;
}

orvane_abi_case* orvane_abi_result(orvane_result result) {
  /* Case 0 is success and case 1 is the error, the same order that the readers of host answers
     below expect. */
  result_area.case_index = result.ok ? 0 : 1;
  result_area.pointer = result.value.data;
  result_area.length = result.value.length;
  return &result_area;
}

orvane_result orvane_abi_host_result(const orvane_abi_case* area) {
  return (orvane_result){area->case_index == 0, orvane_abi_text(area->pointer, area->length)};
}

/* On an error `length` counts the bytes of the code; on success it counts the items. Only the
   pointer and length pairs are copied, and the texts keep pointing at the bytes the host wrote. */
orvane_list orvane_abi_host_list(const orvane_abi_case* area) {
  orvane_list list = {0};
  if (area->case_index != 0) {
    list.error = orvane_abi_text(area->pointer, area->length);
    return list;
  }
  const orvane_abi_string* items = (const orvane_abi_string*)area->pointer;
  /* One item more than needed, so an empty list does not ask malloc for 0 bytes, for which NULL is
     a valid answer that allocate would take as a failure. */
  orvane_text* texts = (orvane_text*)allocate(sizeof(orvane_text) * (area->length + 1));
  for (size_t index = 0; index < area->length; ++index) {
    texts[index] = orvane_abi_text(items[index].pointer, items[index].length);
  }
  list.ok = true;
  list.count = area->length;
  list.items = texts;
  return list;
}
